// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/protocol/commandkeymaps.h"

namespace BrailleDriver {

namespace {

constexpr int ThumbCommands[4] = { VBD_THUMB_1, VBD_THUMB_2, VBD_THUMB_3, VBD_THUMB_4 };
constexpr int DirectionCommands[4] = { VBD_UP, VBD_DOWN, VBD_RIGHT, VBD_LEFT };

struct PrefixKey
{
    int prefix;
    int thumb;
};

// The pairs are not in matching order: VBD_PREFIX_2 stands for VBD_THUMB_1 and VBD_PREFIX_1 for
// VBD_THUMB_2.
constexpr PrefixKey PrefixKeys[4] = {
    { VBD_PREFIX_4, VBD_THUMB_4 },
    { VBD_PREFIX_3, VBD_THUMB_3 },
    { VBD_PREFIX_2, VBD_THUMB_1 },
    { VBD_PREFIX_1, VBD_THUMB_2 },
};

int thumbOfPrefix(int prefix)
{
    for (const PrefixKey &key : PrefixKeys) {
        if (key.prefix == prefix)
            return key.thumb;
    }
    // 0 means the command is not a prefix, which includes command 0.
    return 0;
}

void addSingleKeys(CommandKeyMap &map, bool withCenter, bool withExtra)
{
    for (int i = 0; i < 4; ++i)
        map.insert(RawKey::Directions[i], DirectionCommands[i]);
    if (withCenter)
        map.insert(RawKey::Center, VBD_CENTER);
    if (withExtra)
        map.insert(RawKey::Extra, VBD_EXTRA);
    for (int i = 0; i < 4; ++i)
        map.insert(RawKey::Thumbs[i], ThumbCommands[i]);
}

// Both the raw bits and the command bits are combined. Thumbs[0] | Directions[0] (0x01010000) maps
// to VBD_THUMB_1 | VBD_UP (0x1100).
void addThumbsWith(CommandKeyMap &map, const CommandKeyMap &others)
{
    for (int i = 0; i < 4; ++i) {
        for (auto it = others.cbegin(); it != others.cend(); ++it)
            map.insert(RawKey::Thumbs[i] | it.key(), ThumbCommands[i] | it.value());
    }
}

} // namespace

CommandKeyMap defaultCommandKeyMap()
{
    CommandKeyMap map;
    addSingleKeys(map, true, false);

    CommandKeyMap directions;
    for (int i = 0; i < 4; ++i)
        directions.insert(RawKey::Directions[i], DirectionCommands[i]);
    addThumbsWith(map, directions);

    // Six two-position switches: one bit per position, both bits for the middle.
    CommandKeyMap switches;
    CommandKeyMap switchesWithThumb;
    for (int group = 0; group < 6; ++group) {
        // In each group the high bit maps to VBD_KEY_1, the low bit to VBD_KEY_8, and both bits to
        // VBD_KEY_2 << group. Group 0 gives VBD_KEY_2 and group 5 gives 0x40, which is VBD_KEY_7.
        const int low = 1 << (2 * group);
        const int high = 1 << (2 * group + 1);
        switches.insert(high, VBD_KEY_1);
        switches.insert(low, VBD_KEY_8);
        switches.insert(low | high, VBD_KEY_2 << group);
        switchesWithThumb.insert(high, VBD_KEY_1);
        switchesWithThumb.insert(low, VBD_KEY_8);
        // A thumb with both bits of group 0 has no entry, so it looks up as no command.
        if (group > 0)
            switchesWithThumb.insert(low | high, VBD_KEY_2 << group);
    }
    // Entries with equal keys overwrite those already in map.
    map.insert(switches);
    addThumbsWith(map, switchesWithThumb);
    return map;
}

CommandKeyMap quentaCommandKeyMap()
{
    CommandKeyMap map;
    // These single bits and key groups map to themselves as key bits.
    for (int raw : { 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
                     0x03, 0x06, 0x0C, 0x30, 0x60, 0xC0, 0x07, 0xE0 })
        map.insert(raw, raw);
    map.insert(0x100, VBD_UP);
    map.insert(0x200, VBD_DOWN);
    map.insert(0x400, VBD_RIGHT);
    map.insert(0x800, VBD_LEFT);
    // These raw values combine two of the direction values above and map to prefixes, which
    // applyPrefixRule resolves.
    map.insert(0xA00, VBD_PREFIX_4);
    map.insert(0x600, VBD_PREFIX_3);
    map.insert(0x900, VBD_PREFIX_2);
    map.insert(0x500, VBD_PREFIX_1);
    return map;
}

CommandKeyMap tivraCommandKeyMap()
{
    CommandKeyMap keys;
    for (int first = 0; first < 8; ++first) {
        // second starts at first, so single bits are included too: 8 singles and 28 pairs, each
        // mapped to itself.
        for (int second = first; second < 8; ++second) {
            const int raw = (1 << first) | (1 << second);
            keys.insert(raw, raw);
        }
    }

    CommandKeyMap map = keys;
    // Four three-key values are added on top of the pairs.
    for (int raw : { 0x07, 0x0E, 0x70, 0xE0 })
        map.insert(raw, raw);
    addSingleKeys(map, true, true);

    CommandKeyMap directionsAndCenter;
    for (int i = 0; i < 4; ++i)
        directionsAndCenter.insert(RawKey::Directions[i], DirectionCommands[i]);
    directionsAndCenter.insert(RawKey::Center, VBD_CENTER);
    addThumbsWith(map, directionsAndCenter);

    CommandKeyMap singleKeys;
    for (int bit = 0; bit < 8; ++bit)
        singleKeys.insert(1 << bit, 1 << bit);
    // Each thumb combined with each single key bit maps to the thumb command with that key bit.
    addThumbsWith(map, singleKeys);
    return map;
}

int applyReleaseRule(int command, int &pendingCommand, bool &combinationUnderWay)
{
    const bool actsOnRelease = command == VBD_THUMB_1 || command == VBD_THUMB_2
            || command == VBD_THUMB_3 || command == VBD_THUMB_4 || command == VBD_EXTRA;
    int result = 0;
    // A thumb or extra press is stored only if no combination is under way. Any other command, 0
    // included, clears the stored one and is returned at once.
    if (actsOnRelease) {
        if (!combinationUnderWay)
            pendingCommand = command;
    } else {
        pendingCommand = 0;
        result = command;
    }
    // The flag is set by any thumb bit (0x100 to 0x800). Thumb 1 then Thumb 1 + Up returns
    // VBD_THUMB_1 | VBD_UP and clears the pending command, so the release sends nothing. VBD_EXTRA
    // alone leaves the flag false.
    combinationUnderWay = (command & 0xF00) != 0;
    return result;
}

int applyPrefixRule(int command, int &prefix)
{
    const int thumb = thumbOfPrefix(command);
    // The first prefix is stored and yields 0. The same prefix again yields its thumb, while a
    // different prefix replaces the stored one.
    if (thumb) {
        if (command != prefix) {
            prefix = command;
            return 0;
        }
        prefix = 0;
        return thumb;
    }
    // PREFIX_2 followed by VBD_UP yields VBD_THUMB_1 | VBD_UP. An unmapped raw (0) after a prefix
    // yields the thumb alone.
    if (prefix) {
        command |= thumbOfPrefix(prefix);
        prefix = 0;
    }
    return command;
}

} // namespace BrailleDriver
