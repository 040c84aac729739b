/*
 * Turns key messages from the display into typed characters, key presses, local messages or host
 * notifications. treatKeys dispatches each key subtype. Braille chords go through the key table
 * and the key generator in brailleInput. Command keys pass through a per-family map and the
 * release or prefix rule in lookUpCommandKeys, then through GenericCommandKeyTreatment, and only
 * what that leaves reaches the host. Braille, interactive and command keys first restore the main
 * line and end any running display test. State kept between messages includes m_pendingCommand,
 * m_combinationUnderWay, m_quentaPrefix and m_lumetryInhibited.
 */
#include "GenericDriver/protocol/brailletreatment.h"

#include "GenericDriver/protocol/brailledisplay.h"
#include "GenericDriver/protocol/messageletters.h"
#include "GenericDriver/tables/braillekeytable.h"
#include "GenericDriver/tables/keycodes.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>

namespace BrailleDriver {

namespace {

// The command codes a braille chord may still produce while m_lumetryInhibited is set;
// brailleInput drops every other command code in that state.
bool isAllowedWhileLumetryInhibited(ushort code)
{
    switch (code) {
    case KeyCode::Space: case KeyCode::Enter: case KeyCode::Backspace: case KeyCode::Ctrl:
    case KeyCode::Alt: case KeyCode::Apps: case KeyCode::LeftWindows: case KeyCode::Shift:
        return true;
    default:
        return false;
    }
}

} // namespace

void BrailleTreatment::setBrailleKeyboardMode(BRAILLE_KEYBOARD_MODE mode)
{
    m_device.setDeviceKeyboardMode(mode);
    // Kept in step with the stored mode even while disconnected, so that
    // keystrokes never go to the system when the host asked to receive them.
    m_keyGenerator.setSendThroughSignal(mode == KEYBOARD_THROUGH_HOST);
    // Without an open link only the local state changes and nothing is sent to the device.
    if (!isLinkOpened())
        return;
    if (mode == KEYBOARD_USB_HID)
        qCDebug(lcProtocol) << "+++++++++++++++++++++++++++++++++++++++ setBrailleKeyboardMode USB HID";
    else
        qCDebug(lcProtocol) << "--------------------------------------- setBrailleKeyboardMode by protocol";
    // The device receives "1" for USB HID and "0" for every other mode.
    send(MessageType::Keys, KeySubtype::UsbHidState, QByteArray(mode == KEYBOARD_USB_HID ? "1" : "0"));
}

void BrailleTreatment::loadKeyTables(const QString &kbr, const QString &fbr)
{
    // Deleting a null m_keyTable does nothing, so this also covers the first load.
    delete m_keyTable;
    m_keyTable = new BrailleKeyTable(this, kbr, fbr);
}

int BrailleTreatment::unicodeFromBraille(const QList<quint8> &cells, QChar &character)
{
    // -1 means no table is loaded; otherwise the table's own answer is returned.
    if (!m_keyTable)
        return -1;
    return m_keyTable->charFromCells(cells, character);
}

void BrailleTreatment::onKeyboardParametersChanged(bool lumetryInhibited, bool lumetryAppToggleInhibited)
{
    // GenericCommandKeyTreatment can also overwrite this flag through its Thumb 2 + Right and
    // Thumb 2 + Left shortcuts.
    m_lumetryInhibited = lumetryInhibited;
    m_keyGenerator.setAppToggleInhibited(lumetryAppToggleInhibited);
}

void BrailleTreatment::treatKeys(quint8 subtype, const QByteArray &payload, bool wrapped)
{
    // Only the braille, command and interactive paths use wrapped: they drop wrapped keys unless
    // specific protocol keys are accepted. Unknown subtypes are ignored.
    switch (subtype) {
    case KeySubtype::Braille: treatBrailleKeys(payload, wrapped); break;
    case KeySubtype::Command: treatCommandKeys(payload, wrapped); break;
    case KeySubtype::Interactive: treatInteractiveKey(payload, wrapped); break;
    case KeySubtype::Function: treatFunctionKey(payload); break;
    case KeySubtype::Optical: treatOpticalKey(payload); break;
    default: break;
    }
}

// Braille and interactive keys first end what the line shows on the driver's
// behalf; a key that ends a display test goes no further.
bool BrailleTreatment::keyPreambleDropsKey(const QByteArray &payload)
{
    // The callers have already required two bytes, so this guard only matters for other callers.
    if (payload.size() != 2)
        return false;
    onTimerDisplay();
    if (!isTestActive())
        return false;
    endTest();
    return true;
}

void BrailleTreatment::treatFunctionKey(const QByteArray &payload)
{
    if (payload.size() != 1)
        return;
    // The byte is sign-extended. For example, 0xFF becomes -1 and is reported as 0xFFFFFFFF in the
    // low 32 bits.
    notify(NOTIFY_FUNCTION_KEY, quint64(quint32(qint32(qint8(payload.at(0))))));
}

void BrailleTreatment::treatInteractiveKey(const QByteArray &payload, bool wrapped)
{
    if (payload.size() != 2)
        return;
    if (keyPreambleDropsKey(payload))
        return;
    if (wrapped && !m_specificProtocolKeysAccepted)
        return;
    const quint8 kind = quint8(payload.at(0));
    // Kinds 1 to 4 pick consecutive types from NOTIFY_INTERACTIVE_KEY_1, so kind 3 gives
    // NOTIFY_INTERACTIVE_KEY_1 + 2. Kind 0 and kinds 5 to 255 give NOTIFY_INTERACTIVE_KEY_OTHER.
    const quint32 type = kind >= 1 && kind <= 4 ? NOTIFY_INTERACTIVE_KEY_1 + kind - 1
                                                : quint32(NOTIFY_INTERACTIVE_KEY_OTHER);
    // Subtracting 1 makes the cell number zero-based. Byte 1 becomes 0, while byte 0 wraps to 0xFF
    // and is reported as -1.
    const qint8 cell = qint8(quint8(quint8(payload.at(1)) - 1));
    notify(type, quint64(quint32(qint32(cell))));
}

void BrailleTreatment::treatBrailleKeys(const QByteArray &payload, bool wrapped)
{
    if (payload.size() != 2)
        return;
    if (keyPreambleDropsKey(payload))
        return;
    if (wrapped && !m_specificProtocolKeysAccepted)
        return;
    // The first byte is the high byte. Bytes 0x01 0x23 give 0x0123, and brailleInput later takes
    // the low byte as the cell's dots.
    const quint16 keys = quint16(quint8(payload.at(0)) << 8 | quint8(payload.at(1)));
    // The modifiers are read before brailleInput, because brailleInput may clear them.
    const int modifiers = m_keyGenerator.modifierState();
    if (brailleInput(keys) == ChordOutcome::ForHost)
        notify(NOTIFY_BRAILLE_KEYS, quint64(keys) + quint64(quint32(modifiers)) * 65536);
}

// ForHost: not for the engine, the host gets the chord.
BrailleTreatment::ChordOutcome BrailleTreatment::brailleInput(quint16 keys)
{
    const int mode = m_device.deviceKeyboardMode();
    // In any other mode, such as USB HID, the modifiers are cleared and the chord goes to the host
    // untouched.
    if (mode != KEYBOARD_TYPED_CHARACTERS && mode != KEYBOARD_COMMANDS_ONLY
            && mode != KEYBOARD_BRAILLE_PATTERNS && mode != KEYBOARD_THROUGH_HOST) {
        m_keyGenerator.clearModifiers();
        return ChordOutcome::ForHost;
    }

    ushort code = 0;
    // The chord is a command only if a table is loaded and maps the full 16-bit value; code then
    // holds the key code.
    const bool isCommand = m_keyTable && m_keyTable->commandForKeys(keys, code);
    const uchar cell = uchar(keys & 0xFF);

    if (!isCommand) {
        // While a command modifier is latched, commands-only mode hands the chord to the host. The
        // other modes, braille patterns included, fall through and type the table character, so
        // the latched modifier applies to it.
        if (m_keyGenerator.isCommandModifierLatched()) {
            if (mode == KEYBOARD_COMMANDS_ONLY) {
                m_keyGenerator.clearModifiers();
                return ChordOutcome::ForHost;
            }
        } else if (mode == KEYBOARD_BRAILLE_PATTERNS) {
            // The low byte is added to the start of the Unicode braille patterns block.
            m_keyGenerator.typeChar(ushort(0x2800 + cell), 0);
            m_keyGenerator.clearModifiers();
            return ChordOutcome::TypedOrSent;
        } else if (mode == KEYBOARD_COMMANDS_ONLY) {
            m_keyGenerator.clearModifiers();
            return ChordOutcome::ForHost;
        }
        // Typing modes, or a latched modifier in modes 1, 3 and 5.
        QChar character;
        // An unmapped cell or a missing table yields Nothing and leaves the latched modifiers in
        // place.
        if (!m_keyTable || !m_keyTable->charFromCell(cell, character))
            return ChordOutcome::Nothing;
        m_keyGenerator.typeChar(character.unicode(), 0);
        m_keyGenerator.clearModifiers();
        return ChordOutcome::TypedOrSent;
    }

    // Inhibited commands are dropped without touching the latched modifiers.
    if (m_lumetryInhibited && !isAllowedWhileLumetryInhibited(code))
        return ChordOutcome::Nothing;
    // The host is told about a second Ctrl, and keyCommand still receives that Ctrl afterwards.
    if (m_keyGenerator.isCtrlLatched() && code == KeyCode::Ctrl)
        notify(NOTIFY_CTRL_TWICE, 0);
    if (mode == KEYBOARD_BRAILLE_PATTERNS && !m_keyGenerator.isCommandModifierLatched()
            && code == KeyCode::Space) {
        // In braille patterns mode Space is typed as a plain space, and the modifiers are not
        // cleared.
        m_keyGenerator.typeChar(ushort(' '), 0);
        return ChordOutcome::TypedOrSent;
    }
    const int answer = m_keyGenerator.keyCommand(code);
    // Answers that report a latch change show a local message instead of reaching the host; every
    // other answer counts as handled.
    switch (answer) {
    case LOCAL_SHIFT: case LOCAL_CTRL: case LOCAL_ALT: case LOCAL_WINDOW: case LOCAL_INSERT:
    case LOCAL_CAPS_LOCKED: case LOCAL_CAPS_UNLOCKED:
        showLocalMessageFor(answer);
        return ChordOutcome::LocalMessageShown;
    default:
        return ChordOutcome::TypedOrSent;
    }
}

void BrailleTreatment::showLocalMessageFor(int code)
{
    // LOCAL_LUMETRY_ON and LOCAL_LUMETRY_OFF come only from GenericCommandKeyTreatment. Unknown
    // codes show nothing.
    switch (code) {
    case LOCAL_SHIFT: showLocalMessage(tr("Shift...")); break;
    case LOCAL_CTRL: showLocalMessage(tr("Ctrl...")); break;
    case LOCAL_ALT: showLocalMessage(tr("Alt...")); break;
    case LOCAL_WINDOW: showLocalMessage(tr("Window...")); break;
    case LOCAL_INSERT: showLocalMessage(tr("Ins...")); break;
    case LOCAL_CAPS_LOCKED: showLocalMessage(tr("Upper case locked...")); break;
    case LOCAL_CAPS_UNLOCKED: showLocalMessage(tr("Upper case unlocked...")); break;
    case LOCAL_LUMETRY_ON: showLocalMessage(tr("Braille function on")); break;
    case LOCAL_LUMETRY_OFF: showLocalMessage(tr("Braille function off")); break;
    default: break;
    }
}

int BrailleTreatment::lookUpCommandKeys(int raw)
{
    // Both Tivra families share one map and the release rule, Quenta uses the prefix rule, and
    // every other device uses the default map. A raw value missing from a map looks up as 0.
    if (m_device.isTivraDevice() || m_device.isTivra2Device())
        return applyReleaseRule(m_tivraKeyMap.value(raw), m_pendingCommand, m_combinationUnderWay);
    if (m_device.isQuentaDevice())
        return applyPrefixRule(m_quentaKeyMap.value(raw), m_quentaPrefix);
    return applyReleaseRule(m_defaultKeyMap.value(raw), m_pendingCommand, m_combinationUnderWay);
}

void BrailleTreatment::treatCommandKeys(const QByteArray &payload, bool wrapped)
{
    if (payload.size() != 2 && payload.size() != 4)
        return;
    // The two or four bytes are read big-endian into raw.
    quint32 raw = 0;
    for (const char byte : payload)
        raw = raw << 8 | quint8(byte);

    int command = 0;
    // A nonzero raw is a press. Zero means every key is up: the stored thumb command is sent as it
    // stands and the combination flag is cleared. The wrapped check applies only to presses, so a
    // release is always handled.
    if (raw != 0) {
        if (wrapped && !m_specificProtocolKeysAccepted)
            return;
        command = lookUpCommandKeys(int(raw));
    } else {
        command = m_pendingCommand;
        m_combinationUnderWay = false;
    }
    treatDriverCommand(command);
}

// A command the engine does not execute itself goes to the host, unless the
// key only ends a display test; answers true in that last case.
bool BrailleTreatment::treatDriverCommand(int command)
{
    // VBD_NO_COMMAND comes back both for command 0 and for shortcuts the engine executed, so
    // neither of them ends a test or reaches the host.
    const int remaining = GenericCommandKeyTreatment(VBD_COMMAND(command));
    if (!remaining)
        return false;
    onTimerDisplay();
    // A command the engine left alone ends a running display test instead of reaching the host.
    if (isTestActive()) {
        endTest();
        return true;
    }
    notify(NOTIFY_COMMAND, quint64(qint64(qint32(remaining))));
    return false;
}

// Optical events are a press and its release in one go.
void BrailleTreatment::tivraCommandPath(int raw)
{
    // The press goes through the release rule first, and then a release is simulated. For example,
    // raw 0x80 maps to 0x80, which is not a thumb, so it is sent at once; the pending command is 0
    // and the second call does nothing.
    const int command = applyReleaseRule(m_tivraKeyMap.value(raw), m_pendingCommand, m_combinationUnderWay);
    if (treatDriverCommand(command))
        return;
    m_combinationUnderWay = false;
    treatDriverCommand(m_pendingCommand);
}

void BrailleTreatment::treatOpticalKey(const QByteArray &payload)
{
    if (payload.size() != 4)
        return;
    // The four bytes are read big-endian. Events 1 to 5 act only if their m_opticalFlags entry is
    // set, and events 6 to 9 are only logged.
    quint32 event = 0;
    for (const char byte : payload)
        event = event << 8 | quint8(byte);

    switch (event) {
    case 1:
        if (m_opticalFlags[2])
            tivraCommandPath(0x80);
        break;
    case 2:
        if (m_opticalFlags[2])
            tivraCommandPath(0x01);
        break;
    case 3:
        if (m_opticalFlags[3])
            m_keyGenerator.typeChar(ushort('O'), 0x02);
        break;
    case 4:
        if (m_opticalFlags[3]) {
            // Ctrl goes to keyCommand before F4, in that order.
            m_keyGenerator.keyCommand(KeyCode::Ctrl);
            m_keyGenerator.keyCommand(KeyCode::F4);
        }
        break;
    case 5:
        if (m_opticalFlags[0])
            tivraCommandPath(0x80);
        break;
    case 6:
        qCDebug(lcProtocol) << "TIVRA_OPTICAL_HOME event ?";
        break;
    case 7:
        qCDebug(lcProtocol) << "TIVRA_OPTICAL_END event ?";
        break;
    case 8:
        qCDebug(lcProtocol) << "TIVRA_OPTICAL_CTRL_HOME event ?";
        break;
    case 9:
        qCDebug(lcProtocol) << "TIVRA_OPTICAL_CTRL_END event ?";
        break;
    default:
        break;
    }
}

// Keys sent by the engine's own shortcuts: afterwards the line shows the
// host's content again.
void BrailleTreatment::pressKeys(std::initializer_list<int> codes)
{
    // The codes go to keyCommand in the order given: {Ctrl, Home} sends Ctrl, then Home.
    for (const int code : codes)
        m_keyGenerator.keyCommand(ushort(code));
    onTimerDisplay();
    if (isTestActive())
        endTest();
}

void BrailleTreatment::toggleLatch(int code)
{
    const int answer = m_keyGenerator.keyCommand(ushort(code));
    // A nonzero answer shows its local message and skips restoring the line, so the message stays
    // visible.
    if (answer) {
        showLocalMessageFor(answer);
        return;
    }
    onTimerDisplay();
    if (isTestActive())
        endTest();
}

VBD_COMMAND BrailleTreatment::GenericCommandKeyTreatment(VBD_COMMAND command)
{
    const int mode = m_device.deviceKeyboardMode();
    // Unlike brailleInput, this leaves through-host mode out, so in that mode every command goes
    // to the host.
    if (mode != KEYBOARD_TYPED_CHARACTERS && mode != KEYBOARD_COMMANDS_ONLY
            && mode != KEYBOARD_BRAILLE_PATTERNS)
        return command;

    // The match is exact. VBD_KEY_2 | VBD_KEY_3 (0x06) toggles the Windows latch, while any extra
    // bit falls to default and is returned to the caller.
    switch (int(command)) {
    case VBD_KEY_2: pressKeys({ KeyCode::Escape }); break;
    case VBD_KEY_3: pressKeys({ KeyCode::Tab }); break;
    case VBD_KEY_2 | VBD_KEY_3: toggleLatch(KeyCode::LeftWindows); break;
    case VBD_KEY_1 | VBD_KEY_2 | VBD_KEY_3: pressKeys({ KeyCode::Ctrl, KeyCode::Home }); break;
    case VBD_KEY_4: toggleLatch(KeyCode::Shift); break;
    case VBD_KEY_2 | VBD_KEY_4: toggleLatch(KeyCode::Apps); break;
    case VBD_KEY_3 | VBD_KEY_4: pressKeys({ KeyCode::Shift, KeyCode::Tab }); break;
    case VBD_KEY_5: toggleLatch(KeyCode::Ctrl); break;
    case VBD_KEY_3 | VBD_KEY_5: pressKeys({ KeyCode::Ctrl, KeyCode::Tab }); break;
    case VBD_KEY_6: toggleLatch(KeyCode::Alt); break;
    case VBD_KEY_2 | VBD_KEY_6: pressKeys({ KeyCode::Delete }); break;
    case VBD_KEY_3 | VBD_KEY_6: pressKeys({ KeyCode::Alt, KeyCode::Tab }); break;
    case VBD_KEY_5 | VBD_KEY_6: pressKeys({ KeyCode::Ctrl, KeyCode::Alt }); break;
    case VBD_KEY_7: toggleLatch(KeyCode::NavigationInsert); break;
    case VBD_KEY_6 | VBD_KEY_7 | VBD_KEY_8: pressKeys({ KeyCode::Ctrl, KeyCode::End }); break;
    case VBD_THUMB_2:
    case VBD_EXTRA:
        // Thumb 2 alone and the extra key both send Alt twice.
        pressKeys({ KeyCode::Alt, KeyCode::Alt });
        break;
    case VBD_UP: pressKeys({ KeyCode::Up }); break;
    case VBD_DOWN: pressKeys({ KeyCode::Down }); break;
    case VBD_RIGHT: pressKeys({ KeyCode::Right }); break;
    case VBD_LEFT: pressKeys({ KeyCode::Left }); break;
    case VBD_CENTER: pressKeys({ KeyCode::Enter }); break;
    case VBD_THUMB_2 | VBD_RIGHT:
        qCDebug(lcProtocol) << "Lumetry on";
        m_lumetryInhibited = false;
        showLocalMessageFor(LOCAL_LUMETRY_ON);
        // This emits the signal directly with value 1; Thumb 2 + Left below emits 0.
        emit notificationOccured(NOTIFY_LUMETRY, 1, 0);
        break;
    case VBD_THUMB_2 | VBD_LEFT:
        qCDebug(lcProtocol) << "Lumetry off";
        m_lumetryInhibited = true;
        showLocalMessageFor(LOCAL_LUMETRY_OFF);
        emit notificationOccured(NOTIFY_LUMETRY, 0, 0);
        break;
    default:
        return command;
    }
    // VBD_NO_COMMAND tells treatDriverCommand that nothing is left for the host.
    return VBD_NO_COMMAND;
}

} // namespace BrailleDriver
