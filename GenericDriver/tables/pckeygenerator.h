// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef PCKEYGENERATOR_H
#define PCKEYGENERATOR_H

#include "platform/wintypes.h"

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QVector>

namespace BrailleDriver {

// Turns command codes and characters typed on the device into PC keystrokes.
// Modifier chords latch until the next key or character. Event lists are
// injected into the system, or handed out through sendInputToDo().
class PCKeyGenerator : public QObject
{
    Q_OBJECT
public:
    // Modifier bits of keyCommand(), modifierState() and typeChar().
    enum : int {
        MOD_SHIFT = 0x01,
        MOD_CTRL = 0x02,
        MOD_ALT = 0x04,
        MOD_WIN = 0x08,
        MOD_INSERT = 0x10,
        CAPS_LOCK_ON = 0x20,
        CAPS_LOCK_OFF = 0x40
    };

    struct ScanCodeEntry
    {
        int scanCode = 0;
        int extended = 0;
    };

    explicit PCKeyGenerator(QObject *parent = nullptr);
    ~PCKeyGenerator() override;

    int keyCommand(ushort code);
    void sendKey(ushort code);
    void typeChar(ushort c, uchar modifiers);
    void typeByScanCode(uchar b);
    void typeUnicode(ushort c);

    int modifierState();
    bool isCtrlLatched();
    bool isCommandModifierLatched();
    void clearModifiers();
    void setAppToggleInhibited(bool inhibited);
    void setSendThroughSignal(bool throughSignal);

signals:
    // The list is valid only while the signal is being delivered.
    void sendInputToDo(UINT cInputs, LPINPUT pInputs, int cbSize);

private:
    void clearLatches();
    void latch(uchar modifiers);
    int toggleLatch(bool &latched, ushort code, int bit);
    QVector<quint16> heldModifiers(bool shiftLast) const;
    void press(QVector<KeyboardInput> &list, const QVector<quint16> &keys) const;
    void release(QVector<KeyboardInput> &list, const QVector<quint16> &keys) const;
    KeyboardInput input(quint16 virtualKey, quint16 scanCode, quint32 flags) const;
    void injectList(QVector<KeyboardInput> &list);
    void pause();

    QMap<int, ScanCodeEntry> scanCodes;
    bool appToggleInhibited = false;
    bool sendThroughSignal = false;
    bool shiftLatched = false;
    bool ctrlLatched = false;
    bool altLatched = false;
    bool insertLatched = false;
    bool winLatched = false;
    bool capsLockOn = false;
    bool navigationShift = false;
};

} // namespace BrailleDriver

#endif // PCKEYGENERATOR_H
