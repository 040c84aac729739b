// SPDX-License-Identifier: LGPL-2.1-or-later
#include "x11focus.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

// Opens its own connection to the display named by the environment and closes it at once, so the
// result only says whether a connection could be made.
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
    // RevertToParent sends focus to the window's parent if the window later becomes unviewable;
    // XSync waits until the server has handled the request, so the focus is set before the
    // connection closes and the function returns.
    XSetInputFocus(display, Window(window), RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// Presses the Caps Lock key as a user would, so that every client sees the
// change the way it sees a real one.
bool setServerCapsLock(bool on)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XkbStateRec state;
    // If the keyboard state cannot be read, done stays false and no key is pressed.
    bool done = XkbGetState(display, XkbUseCoreKbd, &state) == Success;
    const KeyCode key = XKeysymToKeycode(display, XK_Caps_Lock);
    // A press and release toggles Caps Lock, so the key is pressed only when the locked state
    // differs from the one asked for; pressing when it already matches would undo it.
    if (done && bool(state.locked_mods & LockMask) != on) {
        // A keysym with no keycode in the current map gives 0, which counts as failure.
        done = key != 0;
        if (done) {
            XTestFakeKeyEvent(display, key, True, CurrentTime);
            XTestFakeKeyEvent(display, key, False, CurrentTime);
        }
    }
    // The state is read again on the same connection after the fake key requests, so the result is
    // true only if Caps Lock now really is in the asked state.
    done = done && XkbGetState(display, XkbUseCoreKbd, &state) == Success
        && bool(state.locked_mods & LockMask) == on;
    XCloseDisplay(display);
    return done;
}

bool isServerCapsLockOn()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XkbStateRec state;
    // Both an unreachable server and an unreadable state give false, so false does not by itself
    // mean Caps Lock is off.
    const bool on = XkbGetState(display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
    XCloseDisplay(display);
    return on;
}
