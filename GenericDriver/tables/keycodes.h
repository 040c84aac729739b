// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef KEYCODES_H
#define KEYCODES_H

#include <QtCore/QtGlobal>

// Command codes named where the driver's own logic needs them: Windows
// virtual-key codes below 256, the driver's own codes above.
namespace KeyCode {
enum : ushort {
    Backspace = 8,
    Tab = 9,
    Enter = 13,
    Shift = 16,
    Ctrl = 17,
    Alt = 18,
    Escape = 27,
    Space = 32,
    End = 35,
    Home = 36,
    Left = 37,
    Up = 38,
    Right = 39,
    Down = 40,
    Insert = 45,
    Delete = 46,
    LeftWindows = 91,
    Apps = 93,
    F4 = 115,
    ShiftTab = 257,
    CapsLockOn = 258,
    CapsLockOff = 259,
    NavigationHome = 263,
    NavigationInsert = 271,
    NavigationDelete = 272
};
} // namespace KeyCode

#endif // KEYCODES_H
