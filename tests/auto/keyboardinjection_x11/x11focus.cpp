#include "x11focus.h"

#include <X11/Xlib.h>

bool isXServerReachable()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

void giveInputFocus(WId window)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XSetInputFocus(display, Window(window), RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}
