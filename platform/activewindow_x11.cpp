// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/activewindow.h"

#include <QtCore/QSocketNotifier>

// X11 defines names (Status, Bool) that Qt's headers use: it comes last.
#include "platform/x11errortrap_p.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

class X11ActiveWindowWatcher : public ActiveWindowWatcher
{
public:
    // Takes over the display connection, which the destructor closes; the atoms are looked up
    // once, and the root window's property changes are selected and flushed so they arrive as
    // events on the connection's socket.
    X11ActiveWindowWatcher(Display *display, std::function<void()> changed)
        : m_display(display)
        , m_changed(std::move(changed))
        , m_notifier(ConnectionNumber(display), QSocketNotifier::Read)
    {
        m_activeAtom = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        m_pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        m_nameAtom = XInternAtom(m_display, "_NET_WM_NAME", False);
        m_utf8Atom = XInternAtom(m_display, "UTF8_STRING", False);
        XSelectInput(m_display, DefaultRootWindow(m_display), PropertyChangeMask);
        XFlush(m_display);
        // The notifier fires from the event loop when the X socket has data, so no polling thread
        // is needed.
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { readEvents(); });
    }

    ~X11ActiveWindowWatcher() override { XCloseDisplay(m_display); }

    ActiveWindow active() override
    {
        X11ErrorTrap trap(m_display);
        ActiveWindow window;
        const QByteArray id = property(DefaultRootWindow(m_display), m_activeAtom, XA_WINDOW);
        // A root without the property, or with too short a value, leaves id 0: no active window.
        if (id.size() < int(sizeof(long)))
            return window;
        // Format-32 data comes as one unsigned long per item, so the first long is the window id.
        window.id = quint64(*reinterpret_cast<const unsigned long *>(id.constData()));
        if (!window.id)
            return window;
        const Window xid = Window(window.id);
        const QByteArray pid = property(xid, m_pidAtom, XA_CARDINAL);
        if (pid.size() >= int(sizeof(long)))
            window.pid = qint64(*reinterpret_cast<const unsigned long *>(pid.constData()));
        // The UTF-8 _NET_WM_NAME is tried first; WM_NAME as STRING is read only when that gives
        // nothing.
        QByteArray title = property(xid, m_nameAtom, m_utf8Atom);
        if (title.isEmpty())
            title = property(xid, XA_WM_NAME, XA_STRING);
        window.title = QString::fromUtf8(title);
        return window;
    }

private:
    // A property's data (32-bit formats as longs, as Xlib hands them over).
    QByteArray property(Window window, Atom name, Atom type)
    {
        Atom actualType = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        // The offset and length count 32-bit units, so at most 1024 of them are read, and the
        // property is not deleted.
        if (XGetWindowProperty(m_display, window, name, 0, 1024, False, type, &actualType, &format, &items, &after,
                               &data) != Success || !data) {
            return QByteArray();
        }
        // Example: format 32 with 2 items on a 64-bit system gives 16 bytes; format 8 with 5 items
        // gives 5.
        const int unit = format == 32 ? int(sizeof(long)) : format / 8;
        const QByteArray bytes(reinterpret_cast<const char *>(data), int(items) * unit);
        XFree(data);
        // Data of any type other than the one asked for counts as absent.
        return actualType == type ? bytes : QByteArray();
    }

    void readEvents()
    {
        bool activeChanged = false;
        // Every queued event is drained, so a burst of changes wakes the callback only once.
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == m_activeAtom)
                activeChanged = true;
        }
        if (activeChanged && m_changed)
            m_changed();
    }

    Display *m_display;
    std::function<void()> m_changed;
    QSocketNotifier m_notifier;
    Atom m_activeAtom = None;
    Atom m_pidAtom = None;
    Atom m_nameAtom = None;
    Atom m_utf8Atom = None;
};

} // namespace

std::unique_ptr<ActiveWindowWatcher> ActiveWindowWatcher::create(std::function<void()> changed, QString *why)
{
    // A null name opens the display that the DISPLAY environment variable names.
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        *why = QStringLiteral("no X display: the active window is not watched");
        return nullptr;
    }
    return std::make_unique<X11ActiveWindowWatcher>(display, std::move(changed));
}
