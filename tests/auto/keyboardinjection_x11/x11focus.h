#ifndef X11FOCUS_H
#define X11FOCUS_H

#include <QtGui/qwindowdefs.h>

// Kept apart from the test so that Xlib's macros never meet Qt's headers.
bool isXServerReachable();
void giveInputFocus(WId window);

#endif // X11FOCUS_H
