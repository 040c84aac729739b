// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIRTUALDEVICE_DEVICEKEYS_H
#define VIRTUALDEVICE_DEVICEKEYS_H

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVector>

// The keys of the virtual device that are not braille or routing keys, and
// the six-key entry from a PC keyboard. Free of widgets, so that it can be
// tested alone.
namespace VirtualDeviceKeys {

enum class Family {
    Quenta, // models 1 to 6
    Default, // every other model
    Tivra // models 14 to 17
};

Family familyOfModel(int model);

enum class Group {
    PanLeft, // at the left end of the line
    PanRight, // at the right end
    Command, // command keys or switch positions
    Thumb,
    Joystick,
    Function
};

struct Key
{
    Group group;
    QString label;
    QString toolTip;
    // Raw value of the command key message while held ("K"/"C"), or the
    // function key's number ("K"/"F").
    quint32 value;
};

// The keys of a family, in the order they are laid out within each group.
QVector<Key> keysOf(Family family);

// Raw command key values that pan the line on this family.
quint32 panLeftValue(Family family);
quint32 panRightValue(Family family);

// Key mask bits of a braille chord: dots 1 to 8, then the two extra keys.
constexpr quint16 ExtraKey9 = 0x0100;
constexpr quint16 ExtraKeyA = 0x0200; // the space key

// The chord bit a key of the PC keyboard stands for (a Qt::Key value), 0 for
// a key outside the six-key entry.
quint16 chordBitOfKey(int qtKey);

// Six-key entry: keys pressed together make one chord, sent when the last
// of them is released.
class ChordBuilder
{
public:
    // False when the key is not part of the entry.
    bool press(int qtKey);
    // The finished chord when this was the last key held, else 0.
    quint16 release(int qtKey);
    bool isHolding() const { return !m_held.isEmpty(); }
    // Forgets a chord under way, for example when the window loses the focus.
    void clear();

private:
    QSet<int> m_held;
    quint16 m_chord = 0;
};

// What the keyboard of the window does, for its help.
QString keyboardHelpText();

} // namespace VirtualDeviceKeys

#endif // VIRTUALDEVICE_DEVICEKEYS_H
