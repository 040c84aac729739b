// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/pckeygenerator.h"

#include "GenericDriver/tables/keycodes.h"
#include "platform/keyboardinjector.h"

#include <QtCore/QChar>

namespace BrailleDriver {

namespace {

// Milliseconds handed to the injector's pause() after each batch that sendKey() injects; the
// typeChar() paths inject without pausing.
constexpr unsigned long KeyPauseMs = 50;

// Keys of the separate navigation block go out as the ordinary keys.
constexpr quint16 BlockVirtualKeys[] = {36, 35, 33, 34, 37, 39, 38, 40, 45, 46};

// True for the ordinary navigation codes 33 to 40 and the block codes 263 to 270. The block's
// Insert (271) and Delete (272) do not count, so they neither keep nor carry a navigation Shift.
bool isNavigationCode(int code)
{
    return (code >= 33 && code <= 40) || (code >= KeyCode::NavigationHome && code <= 270);
}

quint16 virtualKeyOf(int code)
{
    // Block codes 263 to 272 index the table from 0: 267 reads entry 4, which is 37, the same
    // virtual key as KeyCode::Left. Every other code is its own virtual key.
    if (code >= KeyCode::NavigationHome && code <= KeyCode::NavigationDelete)
        return BlockVirtualKeys[code - KeyCode::NavigationHome];
    return quint16(code);
}

} // namespace

PCKeyGenerator::PCKeyGenerator(QObject *parent)
    : QObject(parent)
{
    registerKeyboardInputMetaTypes();

    // Each row gives a command code, its scan code and whether its events carry the extended flag.
    // For codes missing from this map, Shift (16) and Ctrl (17) among them, sendKey() drops all
    // latches and sends nothing.
    struct Row { int code; int scanCode; int extended; };
    static const Row rows[] = {
        {8, 14, 0}, {9, 15, 0}, {13, 28, 0}, {18, 0, 0}, {27, 1, 0}, {32, 57, 0},
        {33, 73, 1}, {34, 81, 1}, {35, 79, 1}, {36, 71, 1},
        {37, 75, 1}, {38, 72, 1}, {39, 77, 1}, {40, 80, 1},
        {44, 129, 0}, {45, 82, 0}, {46, 83, 0}, {91, 91, 0}, {93, 93, 0},
        {101, 76, 0}, {106, 55, 0}, {107, 78, 0}, {108, 28, 1}, {109, 74, 0}, {111, 53, 1},
        {122, 87, 0}, {123, 88, 0},
        {263, 71, 1}, {264, 79, 1}, {265, 73, 1}, {266, 81, 1}, {267, 75, 1},
        {268, 77, 1}, {269, 72, 1}, {270, 80, 1}, {271, 82, 1}, {272, 83, 1},
    };
    for (const Row &row : rows)
        scanCodes.insert(row.code, ScanCodeEntry{row.scanCode, row.extended});
    // F1 to F10 sit on consecutive scan codes.
    for (int i = 0; i < 10; ++i)
        scanCodes.insert(112 + i, ScanCodeEntry{59 + i, 0});
}

PCKeyGenerator::~PCKeyGenerator() = default;

// Returns the modifier bit just latched, CAPS_LOCK_ON or CAPS_LOCK_OFF, or 0 when a key went out,
// a latch was released or the command was dropped.
int PCKeyGenerator::keyCommand(ushort code)
{
    switch (code) {
    case KeyCode::Shift:
        // A second Shift, or a Shift after a shifted navigation key, releases it. sendKey(16)
        // finds no scan code, so every latch is dropped and no key is sent.
        if (shiftLatched || navigationShift) {
            shiftLatched = false;
            navigationShift = false;
            sendKey(code);
            return 0;
        }
        shiftLatched = true;
        return MOD_SHIFT;
    case KeyCode::Ctrl:
        return toggleLatch(ctrlLatched, code, MOD_CTRL);
    case KeyCode::Alt:
        return toggleLatch(altLatched, code, MOD_ALT);
    case KeyCode::LeftWindows:
        // While application switching is inhibited, Windows never latches and a Windows latch set
        // earlier is cleared.
        if (appToggleInhibited) {
            winLatched = false;
            return 0;
        }
        return toggleLatch(winLatched, code, MOD_WIN);
    case KeyCode::Insert:
    case KeyCode::NavigationInsert:
        return toggleLatch(insertLatched, code, MOD_INSERT);
    case KeyCode::CapsLockOn:
        // Only the state changes and no key goes out; typeChar() upper-cases while it is set.
        capsLockOn = true;
        return CAPS_LOCK_ON;
    case KeyCode::CapsLockOff:
        capsLockOn = false;
        return CAPS_LOCK_OFF;
    case KeyCode::Space:
    case KeyCode::Tab:
    case KeyCode::Escape:
    case KeyCode::F4:
        // No Alt+Space, Alt+Tab, Alt+Escape or Alt+F4 when switching
        // applications is inhibited.
        if (appToggleInhibited && altLatched) {
            clearLatches();
            navigationShift = false;
            return 0;
        }
        sendKey(code);
        return 0;
    default:
        sendKey(code);
        return 0;
    }
}

void PCKeyGenerator::sendKey(ushort code)
{
    // Shift+Tab goes out as Tab with Shift latched, so Shift joins the held modifiers below.
    if (code == KeyCode::ShiftTab) {
        code = KeyCode::Tab;
        shiftLatched = true;
    }
    if (appToggleInhibited && ctrlLatched && code == KeyCode::Escape) {
        clearLatches();
        navigationShift = false;
        return;
    }
    const auto entry = scanCodes.constFind(code);
    if (entry == scanCodes.constEnd()) {
        clearLatches();
        navigationShift = false;
        return;
    }
    const bool navigation = isNavigationCode(code);
    // A navigation key after a shifted one extends the selection.
    if (!shiftLatched && navigation)
        shiftLatched = navigationShift;

    // Shift goes down second, after Windows. With Ctrl and Shift latched the events read Shift
    // down, Ctrl down, key down, key up, Ctrl up, Shift up.
    const QVector<quint16> held = heldModifiers(false);
    QVector<KeyboardInput> list;
    press(list, held);
    // When injecting directly, the modifier presses, the key and the releases go out as three
    // batches with a pause after each. Through the signal the list keeps growing and goes out
    // once, below.
    if (!sendThroughSignal && !list.isEmpty()) {
        injectList(list);
        pause();
    }

    const quint16 virtualKey = virtualKeyOf(code);
    const quint16 scanCode = quint16(entry->scanCode);
    const quint32 flags = entry->extended ? quint32(KEY_INPUT_EXTENDED) : 0u;
    list.append(input(virtualKey, scanCode, flags));
    list.append(input(virtualKey, scanCode, flags | KEY_INPUT_UP));
    if (!sendThroughSignal) {
        injectList(list);
        pause();
    }

    release(list, held);

    // Read before clearLatches() wipes shiftLatched; any key that is not a navigation key resets
    // it.
    navigationShift = navigation && shiftLatched;
    clearLatches();

    if (!list.isEmpty()) {
        injectList(list);
        pause();
    }
}

void PCKeyGenerator::typeChar(ushort c, uchar modifiers)
{
    // These bits add to those latched by earlier keyCommand() calls. Every path below clears all
    // latches, so they last for this one character.
    latch(modifiers);
    if (isCommandModifierLatched()) {
        // Shortcuts need a real key; a character without one is dropped.
        const char latin1 = QChar(c).toLatin1();
        if (latin1 != 0)
            typeByScanCode(uchar(latin1));
        clearLatches();
        return;
    }
    // Shift or caps lock upper-cases the character; typeUnicode() then clears the latches, while
    // capsLockOn stays.
    if (!capsLockOn && !shiftLatched)
        typeUnicode(c);
    else
        typeUnicode(QChar(c).toUpper().unicode());
}

void PCKeyGenerator::typeByScanCode(uchar b)
{
    const std::shared_ptr<KeyboardInjector> injector = KeyboardInjector::current();
    // A character the injector has no key for is dropped here without touching the latches, which
    // typeChar() clears afterwards. Only the low 16 bits serve as the scan code.
    const quint32 key = injector->keyScan(b);
    if (key == KeyboardInjector::NoKey)
        return;
    const quint16 scanCode = quint16(key & 0xFFFF);
    const QVector<quint16> held = heldModifiers(true);

    QVector<KeyboardInput> list;
    press(list, held);
    // The key-down carries the character byte as its virtual key and the key-up carries 0. Both
    // are flagged as scan-code events and go out as one list.
    list.append(input(b, scanCode, KEY_INPUT_SCANCODE));
    list.append(input(0, scanCode, KEY_INPUT_SCANCODE | KEY_INPUT_UP));
    release(list, held);
    injectList(list);
}

void PCKeyGenerator::typeUnicode(ushort c)
{
    // Clearing first means a Unicode character never carries modifiers.
    clearLatches();
    QVector<KeyboardInput> list;
    // The character travels in the scan code field, flagged as a Unicode event.
    list.append(input(0, c, KEY_INPUT_UNICODE));
    list.append(input(0, c, KEY_INPUT_UNICODE | KEY_INPUT_UP));
    injectList(list);
}

int PCKeyGenerator::modifierState()
{
    int state = 0;
    if (shiftLatched)
        state |= MOD_SHIFT;
    if (ctrlLatched)
        state |= MOD_CTRL;
    if (altLatched)
        state |= MOD_ALT;
    if (winLatched)
        state |= MOD_WIN;
    if (insertLatched)
        state |= MOD_INSERT;
    if (capsLockOn)
        state |= CAPS_LOCK_ON;
    return state;
}

bool PCKeyGenerator::isCtrlLatched()
{
    return ctrlLatched;
}

bool PCKeyGenerator::isCommandModifierLatched()
{
    // Shift is left out, so a shifted character is still typed as Unicode.
    return ctrlLatched || altLatched || winLatched || insertLatched;
}

void PCKeyGenerator::clearModifiers()
{
    clearLatches();
    navigationShift = false;
}

void PCKeyGenerator::setAppToggleInhibited(bool inhibited)
{
    appToggleInhibited = inhibited;
}

void PCKeyGenerator::setSendThroughSignal(bool throughSignal)
{
    sendThroughSignal = throughSignal;
}

void PCKeyGenerator::clearLatches()
{
    // Neither navigationShift nor capsLockOn is touched; callers needing a fuller reset clear
    // navigationShift themselves.
    shiftLatched = false;
    ctrlLatched = false;
    altLatched = false;
    insertLatched = false;
    winLatched = false;
}

// The same modifier chord twice releases the latch and sends what the key
// sends alone (nothing for Control, the bare key for the others).
int PCKeyGenerator::toggleLatch(bool &latched, ushort code, int bit)
{
    if (latched) {
        // Cleared before sendKey() so the key is not held down around itself. Any other latched
        // modifiers still go with it, and then all latches are dropped.
        latched = false;
        sendKey(code);
        return 0;
    }
    latched = true;
    return bit;
}

void PCKeyGenerator::latch(uchar modifiers)
{
    if (modifiers & MOD_SHIFT)
        shiftLatched = true;
    if (modifiers & MOD_CTRL)
        ctrlLatched = true;
    if (modifiers & MOD_ALT)
        altLatched = true;
    if (modifiers & MOD_WIN)
        winLatched = true;
    if (modifiers & MOD_INSERT)
        insertLatched = true;
}

// The keys of the latched modifiers in the order they go down: Shift
// second, or last for a key sent by its scan code.
QVector<quint16> PCKeyGenerator::heldModifiers(bool shiftLast) const
{
    QVector<quint16> keys;
    // A Windows latch is left out while application switching is inhibited.
    if (winLatched && !appToggleInhibited)
        keys.append(KeyCode::LeftWindows);
    if (shiftLatched && !shiftLast)
        keys.append(KeyCode::Shift);
    if (ctrlLatched)
        keys.append(KeyCode::Ctrl);
    if (altLatched)
        keys.append(KeyCode::Alt);
    if (insertLatched)
        keys.append(KeyCode::Insert);
    if (shiftLatched && shiftLast)
        keys.append(KeyCode::Shift);
    return keys;
}

void PCKeyGenerator::press(QVector<KeyboardInput> &list, const QVector<quint16> &keys) const
{
    for (const quint16 key : keys)
        list.append(input(key, 0, 0));
}

// In the reverse order of press().
void PCKeyGenerator::release(QVector<KeyboardInput> &list, const QVector<quint16> &keys) const
{
    for (auto key = keys.crbegin(); key != keys.crend(); ++key)
        list.append(input(*key, 0, KEY_INPUT_UP));
}

KeyboardInput PCKeyGenerator::input(quint16 virtualKey, quint16 scanCode, quint32 flags) const
{
    KeyboardInput record;
    record.virtualKey = virtualKey;
    record.scanCode = scanCode;
    record.flags = flags;
    record.extraInfo = KeyboardInjector::current()->extraInfo();
    return record;
}

// Empties the list once it is handed on.
void PCKeyGenerator::injectList(QVector<KeyboardInput> &list)
{
    // Through the signal the receiver reads the list's own storage, so the list is cleared only
    // after emit returns.
    if (sendThroughSignal)
        emit sendInputToDo(UINT(list.size()), list.data(), KEYBOARD_INPUT_SIZE);
    else
        KeyboardInjector::current()->inject(list.constData(), list.size());
    list.clear();
}

void PCKeyGenerator::pause()
{
    KeyboardInjector::current()->pause(KeyPauseMs);
}

} // namespace BrailleDriver
