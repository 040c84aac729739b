// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/virtualdevice/devicekeys.h"

namespace VirtualDeviceKeys {

namespace {

// Thumb keys T1 to T4 each own one bit, from 0x00010000 upward.
constexpr quint32 Thumbs[4] = {0x00010000, 0x00020000, 0x00040000, 0x00080000};
// Only the Tivra family lists this key.
constexpr quint32 ExtraKey = 0x00100000;
// Up, down, right, left, then the centre press.
constexpr quint32 Directions[4] = {0x01000000, 0x02000000, 0x04000000, 0x08000000};
constexpr quint32 Centre = 0x10000000;
// Quenta arrows: up, down, right, left.
constexpr quint32 QuentaArrows[4] = {0x00000100, 0x00000200, 0x00000400, 0x00000800};

// The labels are arrows in the same up, down, right, left order as Directions and QuentaArrows,
// and the same index is used into each array.
const char *const DirectionLabels[4] = {"\u2191", "\u2193", "\u2192", "\u2190"};
const char *const DirectionNames[4] = {"up", "down", "right", "left"};

// Function keys carry plain numbers rather than bits: F3 sends 3.
constexpr int FunctionKeys = 4;

void appendThumbs(QVector<Key> &keys)
{
    for (int i = 0; i < 4; ++i) {
        keys.append({Group::Thumb, QStringLiteral("T%1").arg(i + 1),
                     QStringLiteral("Thumb key %1").arg(i + 1), Thumbs[i]});
    }
}

// This serves both the joystick and the Quenta arrows, always in Group::Joystick, so values must
// list up, down, right, left to match the labels.
void appendDirections(QVector<Key> &keys, const quint32 (&values)[4], const QString &what)
{
    for (int i = 0; i < 4; ++i) {
        keys.append({Group::Joystick, QString::fromUtf8(DirectionLabels[i]),
                     QStringLiteral("%1 %2").arg(what, QLatin1String(DirectionNames[i])), values[i]});
    }
}

void appendFunctionKeys(QVector<Key> &keys)
{
    for (int i = 1; i <= FunctionKeys; ++i)
        keys.append({Group::Function, QStringLiteral("F%1").arg(i), QStringLiteral("Function key %1").arg(i), quint32(i)});
}

// Eight command keys, the first and the last of which pan.
void appendEightKeys(QVector<Key> &keys)
{
    keys.append({Group::PanLeft, QStringLiteral("\u25C0"), QStringLiteral("Command key 1: pan left"), 0x01});
    // Command key n has bit n-1: key 5 is 0x10. Keys 1 (0x01) and 8 (0x80) are the pan keys added
    // around this loop.
    for (int i = 2; i <= 7; ++i)
        keys.append({Group::Command, QString::number(i), QStringLiteral("Command key %1").arg(i), 1u << (i - 1)});
    keys.append({Group::PanRight, QStringLiteral("\u25B6"), QStringLiteral("Command key 8: pan right"), 0x80});
}

} // namespace

// Models 1 to 6 are Quenta and 14 to 17 are Tivra. Any other number, such as 0 or 7 to 13, falls
// back to Default.
Family familyOfModel(int model)
{
    if (model >= 1 && model <= 6)
        return Family::Quenta;
    if (model >= 14 && model <= 17)
        return Family::Tivra;
    return Family::Default;
}

// Each family yields exactly one PanLeft key and one PanRight key, and the four function keys
// always come last.
QVector<Key> keysOf(Family family)
{
    QVector<Key> keys;
    switch (family) {
    case Family::Tivra:
        appendEightKeys(keys);
        keys.append({Group::Command, QStringLiteral("X"), QStringLiteral("Extra key"), ExtraKey});
        appendThumbs(keys);
        appendDirections(keys, Directions, QStringLiteral("Joystick"));
        keys.append({Group::Joystick, QStringLiteral("\u25CF"), QStringLiteral("Joystick centre press"), Centre});
        break;
    case Family::Quenta:
        appendEightKeys(keys);
        appendDirections(keys, QuentaArrows, QStringLiteral("Arrow key"));
        break;
    case Family::Default:
        // Six switches of two positions: the first position of any switch
        // pans left, the second pans right; the first switch sits at the ends.
        keys.append({Group::PanLeft, QStringLiteral("\u25C0"), QStringLiteral("Switch 1 back: pan left"), 0x02});
        // Switch g+1 uses bit 2g+1 for back and bit 2g for forward. Switch 3 (g=2) gets back 0x20
        // and forward 0x10, and switch 1 uses bits 1 and 0 at the ends.
        for (int g = 1; g < 6; ++g) {
            keys.append({Group::Command, QStringLiteral("%1\u25C0").arg(g + 1),
                         QStringLiteral("Switch %1 back").arg(g + 1), 1u << (2 * g + 1)});
            keys.append({Group::Command, QStringLiteral("%1\u25B6").arg(g + 1),
                         QStringLiteral("Switch %1 forward").arg(g + 1), 1u << (2 * g)});
        }
        keys.append({Group::PanRight, QStringLiteral("\u25B6"), QStringLiteral("Switch 1 forward: pan right"), 0x01});
        appendThumbs(keys);
        appendDirections(keys, Directions, QStringLiteral("Joystick"));
        keys.append({Group::Joystick, QStringLiteral("\u25CF"), QStringLiteral("Joystick centre press"), Centre});
        break;
    }
    appendFunctionKeys(keys);
    return keys;
}

namespace {

// This rebuilds the family's key list on every call and returns the value of the first key in the
// group, or 0 if there is none. For pan left, that gives 0x01 for Tivra and Quenta and 0x02 for
// Default.
quint32 valueOfGroup(Family family, Group group)
{
    for (const Key &key : keysOf(family)) {
        if (key.group == group)
            return key.value;
    }
    return 0;
}

} // namespace

quint32 panLeftValue(Family family)
{
    return valueOfGroup(family, Group::PanLeft);
}

quint32 panRightValue(Family family)
{
    return valueOfGroup(family, Group::PanRight);
}

// F, D, S, J, K and L give dots 1 to 6 as bits 0 to 5, and A and ';' give dots 7 and 8. Any other
// key gives 0, which press() takes as "not part of a chord".
quint16 chordBitOfKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_F: return 0x01;
    case Qt::Key_D: return 0x02;
    case Qt::Key_S: return 0x04;
    case Qt::Key_J: return 0x08;
    case Qt::Key_K: return 0x10;
    case Qt::Key_L: return 0x20;
    case Qt::Key_A: return 0x40;
    case Qt::Key_Semicolon: return 0x80;
    case Qt::Key_Backspace: return ExtraKey9;
    case Qt::Key_Space: return ExtraKeyA;
    default: return 0;
    }
}

// An unmapped key leaves the chord untouched and returns false, so the caller can handle it
// another way. A repeated press of a held key changes nothing.
bool ChordBuilder::press(int qtKey)
{
    const quint16 bit = chordBitOfKey(qtKey);
    if (bit == 0)
        return false;
    m_held.insert(qtKey);
    m_chord |= bit;
    return true;
}

// A chord is handed out only when the last held key is released, and then it is reset. Pressing F
// and D, then releasing F, gives 0; releasing D then gives 0x03. Releasing a key that is not held
// also gives 0.
quint16 ChordBuilder::release(int qtKey)
{
    if (!m_held.remove(qtKey) || !m_held.isEmpty())
        return 0;
    const quint16 chord = m_chord;
    m_chord = 0;
    return chord;
}

// Drops the held keys and the bits gathered so far without sending them, so a later release
// returns 0.
void ChordBuilder::clear()
{
    m_held.clear();
    m_chord = 0;
}

// The help is Qt rich text, so it can be shown as HTML.
QString keyboardHelpText()
{
    return QStringLiteral(
        "<p>While this window has the keyboard focus, the PC keyboard is the device's braille keyboard "
        "(six-key entry): keys pressed together make one chord, sent when the last of them is released.</p>"
        "<table>"
        "<tr><td><b>F D S</b></td><td>dots 1, 2, 3</td></tr>"
        "<tr><td><b>J K L</b></td><td>dots 4, 5, 6</td></tr>"
        "<tr><td><b>A</b> and <b>;</b></td><td>dots 7 and 8</td></tr>"
        "<tr><td><b>Space</b></td><td>the space key (extra key A)</td></tr>"
        "<tr><td><b>Backspace</b></td><td>the backspace key (extra key 9)</td></tr>"
        "<tr><td><b>\u2190</b> and <b>\u2192</b></td><td>pan left and pan right</td></tr>"
        "<tr><td><b>F1</b></td><td>this help</td></tr>"
        "</table>"
        "<p>With the mouse: a routing key above each cell; the command keys, thumb keys and joystick send "
        "their value while the button is held and all keys up when it is let go; the function keys send "
        "one message each. Hover a button to see which key it is.</p>");
}

} // namespace VirtualDeviceKeys
