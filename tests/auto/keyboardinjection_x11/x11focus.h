// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef X11FOCUS_H
#define X11FOCUS_H

#include <QtGui/qwindowdefs.h>

// Kept apart from the test so that Xlib's macros never meet Qt's headers.
bool isXServerReachable();
void giveInputFocus(WId window);
// Turns the X server's Caps Lock on or off with its key; false if it failed.
bool setServerCapsLock(bool on);
bool isServerCapsLockOn();

#endif // X11FOCUS_H
