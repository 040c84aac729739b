// SPDX-License-Identifier: LGPL-2.1-or-later
#include "x11input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

bool fakeClick(int x, int y)
{
    // Each call opens its own connection to the display that DISPLAY names and closes it before
    // returning, so false here means there is no X server to reach.
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // Screen -1 stands for the current screen; the && chain stops at the first request Xlib
    // refuses, so true means the move, press and release of button 1 were all sent.
    bool done = XTestFakeMotionEvent(display, -1, x, y, CurrentTime)
        && XTestFakeButtonEvent(display, 1, True, CurrentTime)
        && XTestFakeButtonEvent(display, 1, False, CurrentTime);
    // XSync sends the queued requests and waits for the server before the connection goes away.
    XSync(display, False);
    XCloseDisplay(display);
    return done;
}

bool fakeKey(const char *keysymName, bool press)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeySym symbol = XStringToKeysym(keysymName);
    // The keycode is 0 when the name is not a keysym or the current keymap has no key for it, and
    // then no event is sent.
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    const bool done = code != 0 && XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return done;
}
