// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef X11INPUT_H
#define X11INPUT_H

// Input as the X server's own: the pointer moved and clicked, keys pressed,
// through XTest. Kept apart from the test so that Xlib's macros never meet
// Qt's headers.
bool fakeClick(int x, int y);
// A key by its keysym name ("f", "semicolon", "space", "Left").
bool fakeKey(const char *keysymName, bool press);

#endif // X11INPUT_H
