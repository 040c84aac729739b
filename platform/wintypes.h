// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef WINTYPES_H
#define WINTYPES_H

#include <QtCore/QMetaType>
#include <QtCore/QtGlobal>

// The keystroke generator builds the keyboard records of the Windows input
// injection call, whatever the platform, and hands them on unchanged. These
// are our own definitions of those records, laid out as the 32-bit ones.

typedef unsigned int UINT;

enum : quint32 { INPUT_KIND_KEYBOARD = 1 };

enum KeyboardInputFlag : quint32 {
    KEY_INPUT_EXTENDED = 0x1,
    KEY_INPUT_UP = 0x2,
    KEY_INPUT_UNICODE = 0x4,   // scanCode holds a UTF-16 code unit
    KEY_INPUT_SCANCODE = 0x8   // scanCode alone names the key
};

struct KeyboardInput
{
    quint32 kind = INPUT_KIND_KEYBOARD;
    quint16 virtualKey = 0;
    quint16 scanCode = 0;
    quint32 flags = 0;
    quint32 time = 0;
    quint32 extraInfo = 0;
    // The system record is as large as its mouse variant; receivers step
    // through a list by the record size that comes with it.
    quint32 reserved[2] = {0, 0};
};

constexpr int KEYBOARD_INPUT_SIZE = 28;
static_assert(sizeof(KeyboardInput) == KEYBOARD_INPUT_SIZE,
              "a list is handed on with a record size of 28 bytes");

typedef KeyboardInput *LPINPUT;

Q_DECLARE_METATYPE(LPINPUT)

// Makes UINT and LPINPUT usable in queued connections and signal spies.
void registerKeyboardInputMetaTypes();

#endif // WINTYPES_H
