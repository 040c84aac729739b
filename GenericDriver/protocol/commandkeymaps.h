// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef COMMANDKEYMAPS_H
#define COMMANDKEYMAPS_H

#include <QtCore/QMap>

namespace BrailleDriver {

// The command keys held down together, as the engine reports them.
enum VBD_COMMAND : int {
    VBD_NO_COMMAND = 0,
    VBD_KEY_1 = 0x00000001,
    VBD_KEY_2 = 0x00000002,
    VBD_KEY_3 = 0x00000004,
    VBD_KEY_4 = 0x00000008,
    VBD_KEY_5 = 0x00000010,
    VBD_KEY_6 = 0x00000020,
    VBD_KEY_7 = 0x00000040,
    VBD_KEY_8 = 0x00000080,
    VBD_THUMB_1 = 0x00000100,
    VBD_THUMB_2 = 0x00000200,
    VBD_THUMB_3 = 0x00000400,
    VBD_THUMB_4 = 0x00000800,
    VBD_UP = 0x00001000,
    VBD_DOWN = 0x00002000,
    VBD_RIGHT = 0x00004000,
    VBD_LEFT = 0x00008000,
    VBD_EXTRA = 0x00010000,
    VBD_CENTER = 0x00020000,
    // Quenta two-key prefixes; resolved inside the engine, never reported.
    VBD_PREFIX_1 = 0x10000000,
    VBD_PREFIX_2 = 0x20000000,
    VBD_PREFIX_3 = 0x40000000,
    VBD_PREFIX_4 = int(0x80000000u)
};

// Raw key values of the "K"/"C" message, whatever the family.
namespace RawKey {
constexpr int Thumbs[4] = { 0x00010000, 0x00020000, 0x00040000, 0x00080000 };
constexpr int Extra = 0x00100000;
constexpr int Directions[4] = { 0x01000000, 0x02000000, 0x04000000, 0x08000000 };
constexpr int Center = 0x10000000;
}

// Raw key value of a command key message to the command it stands for. A raw
// value that a map lacks stands for no command.
using CommandKeyMap = QMap<int, int>;

CommandKeyMap defaultCommandKeyMap();
CommandKeyMap quentaCommandKeyMap();
CommandKeyMap tivraCommandKeyMap();

// Thumb keys (and the Tivra extra key) act when every key is up, unless they
// were combined with another key while held; the caller keeps the state.
int applyReleaseRule(int command, int &pendingCommand, bool &combinationUnderWay);

// Quenta devices send some thumb keys as two-key prefixes: a prefix twice in a
// row is its own thumb key, a prefix then a key is the key with that thumb.
int applyPrefixRule(int command, int &prefix);

} // namespace BrailleDriver

#endif // COMMANDKEYMAPS_H
