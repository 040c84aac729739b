// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef X11ERRORTRAP_P_H
#define X11ERRORTRAP_P_H

#include <X11/Xlib.h>

// Xlib's default handler ends the process on any protocol error (a window
// gone between an event and the question about it); ours must never take
// the host or the reader down. Errors while the trap lives are dropped.
class X11ErrorTrap
{
public:
    explicit X11ErrorTrap(Display *display)
        : m_display(display)
        , m_previous(XSetErrorHandler([](Display *, XErrorEvent *) { return 0; }))
    {
    }
    ~X11ErrorTrap()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    X11ErrorTrap(const X11ErrorTrap &) = delete;
    X11ErrorTrap &operator=(const X11ErrorTrap &) = delete;

private:
    Display *m_display;
    XErrorHandler m_previous;
};

#endif // X11ERRORTRAP_P_H
