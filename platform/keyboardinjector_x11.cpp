// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/keyboardinjector.h"
#include "platform/x11keysyms.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QVector>

#include <limits>

// After Qt's headers: Xlib defines KeyPress, None, Bool and friends.
#include "platform/x11errortrap_p.h"
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

using BrailleDriver::KeyboardInjector;

namespace X11KeySyms {

unsigned long forVirtualKey(quint16 virtualKey)
{
    switch (virtualKey) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0C: return XK_Clear;
    case 0x0D: return XK_Return;
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    case 0x13: return XK_Pause;
    case 0x14: return XK_Caps_Lock;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2C: return XK_Print;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x5B: return XK_Super_L;
    case 0x5C: return XK_Super_R;
    case 0x5D: return XK_Menu;
    case 0x6A: return XK_KP_Multiply;
    case 0x6B: return XK_KP_Add;
    // The generator sends keypad Enter under this code.
    case 0x6C: return XK_KP_Enter;
    case 0x6D: return XK_KP_Subtract;
    case 0x6E: return XK_KP_Decimal;
    case 0x6F: return XK_KP_Divide;
    case 0x90: return XK_Num_Lock;
    case 0x91: return XK_Scroll_Lock;
    case 0xA0: return XK_Shift_L;
    case 0xA1: return XK_Shift_R;
    case 0xA2: return XK_Control_L;
    case 0xA3: return XK_Control_R;
    case 0xA4: return XK_Alt_L;
    case 0xA5: return XK_Alt_R;
    default:
        break;
    }
    if (virtualKey >= '0' && virtualKey <= '9')
        return XK_0 + (virtualKey - '0');
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return XK_a + (virtualKey - 'A');
    if (virtualKey >= 0x60 && virtualKey <= 0x69)
        return XK_KP_0 + (virtualKey - 0x60);
    if (virtualKey >= 0x70 && virtualKey <= 0x87)
        return XK_F1 + (virtualKey - 0x70);
    return 0;
}

unsigned long forCharacter(quint16 c)
{
    switch (c) {
    case 0x00: return 0;
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0A:
    case 0x0D: return XK_Return;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
    default:
        break;
    }
    if (c >= 0xD800 && c <= 0xDFFF)
        return 0;
    // Latin-1 symbols carry the character's own code, every other one the
    // code with the Unicode bit.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF))
        return c;
    return 0x01000000UL | c;
}

} // namespace X11KeySyms

namespace {

// One symbol per group and level, so that neither Shift nor the active
// group changes what a spare key types.
constexpr int SpareSymbolCount = 4;

// Xlib's default answer to a lost connection is exit(). Our own connection
// may be lost without the host going with it; other connections keep
// whatever handler they had.
QBasicMutex ownDisplaysMutex;
QVector<Display *> ownDisplays;
XIOErrorHandler previousIOErrorHandler = nullptr;

int onIOError(Display *display)
{
    XIOErrorHandler previous = nullptr;
    {
        QMutexLocker locker(&ownDisplaysMutex);
        if (ownDisplays.contains(display))
            return 0;
        previous = previousIOErrorHandler;
    }
    return previous ? previous(display) : 0;
}

void adoptDisplay(Display *display)
{
    QMutexLocker locker(&ownDisplaysMutex);
    if (!previousIOErrorHandler) {
        previousIOErrorHandler = XSetIOErrorHandler(onIOError);
        if (previousIOErrorHandler == onIOError)
            previousIOErrorHandler = nullptr;
    }
    ownDisplays.append(display);
}

void releaseDisplay(Display *display)
{
    QMutexLocker locker(&ownDisplaysMutex);
    ownDisplays.removeAll(display);
}

class XTestKeyboardInjector : public KeyboardInjector
{
public:
    explicit XTestKeyboardInjector(Display *display);
    ~XTestKeyboardInjector() override;

    void inject(const KeyboardInput *inputs, int count) override;
    quint32 keyScan(uchar character) override;
    quint32 extraInfo() override;
    QString backEndName() const override;

private:
    // A keycode without symbols that we borrow to type what the keymap lacks.
    struct Spare
    {
        KeyCode keycode = 0;
        KeySym keysym = NoSymbol;
        int down = 0;
        QElapsedTimer lastUse;
    };

    static void onConnectionLost(Display *display, void *injector);

    bool readKeymap();
    KeySym symbolAt(int keycode, int index) const;
    bool isSpare(int keycode) const;
    void checkSpares();
    int keycodeOf(KeySym keysym, int index) const;
    static qint64 idleMs(const Spare &spare);
    int spareKeycodeFor(KeySym keysym, bool down);
    void mapSpare(Spare &spare, KeySym keysym);
    void restoreSpares();
    bool releaseCapsLock();
    void sendKey(int keycode, bool down);

    QMutex m_mutex;
    Display *m_display;
    bool m_lost = false;
    int m_minKeycode = 0;
    int m_maxKeycode = 0;
    int m_symbolsPerKeycode = 0;
    QVector<KeySym> m_keymap;
    QVector<Spare> m_spares;
    bool m_noSpareReported = false;
};

XTestKeyboardInjector::XTestKeyboardInjector(Display *display)
    : m_display(display)
{
    adoptDisplay(m_display);
    XSetIOErrorExitHandler(m_display, &XTestKeyboardInjector::onConnectionLost, this);
    XDisplayKeycodes(m_display, &m_minKeycode, &m_maxKeycode);
    X11ErrorTrap trap(m_display);
    if (!readKeymap())
        return;
    // Take the highest free keycodes: the least likely to exist on a real keyboard.
    for (int keycode = m_maxKeycode; keycode >= m_minKeycode; --keycode) {
        bool empty = true;
        for (int i = 0; i < m_symbolsPerKeycode && empty; ++i)
            empty = symbolAt(keycode, i) == NoSymbol;
        if (empty) {
            Spare spare;
            spare.keycode = KeyCode(keycode);
            m_spares.append(spare);
        }
    }
}

XTestKeyboardInjector::~XTestKeyboardInjector()
{
    if (!m_lost) {
        X11ErrorTrap trap(m_display);
        restoreSpares();
    }
    // A lost connection is left as it is: closing it would only fail again.
    if (m_lost)
        return;
    releaseDisplay(m_display);
    XCloseDisplay(m_display);
}

void XTestKeyboardInjector::onConnectionLost(Display *, void *injector)
{
    // Returning instead of exiting leaves the connection unusable; the
    // injector stops using it.
    static_cast<XTestKeyboardInjector *>(injector)->m_lost = true;
}

void XTestKeyboardInjector::inject(const KeyboardInput *inputs, int count)
{
    QMutexLocker locker(&m_mutex);
    if (m_lost || !inputs || count <= 0)
        return;
    X11ErrorTrap trap(m_display);
    if (!readKeymap())
        return;
    checkSpares();
    bool capsLockReleased = false;
    for (int i = 0; i < count && !capsLockReleased; ++i) {
        if (inputs[i].flags & KEY_INPUT_UNICODE)
            capsLockReleased = releaseCapsLock();
    }

    for (int i = 0; i < count && !m_lost; ++i) {
        const KeyboardInput &input = inputs[i];
        if (input.kind != INPUT_KIND_KEYBOARD)
            continue;
        const bool down = !(input.flags & KEY_INPUT_UP);
        int keycode = 0;
        if (input.flags & KEY_INPUT_UNICODE) {
            const KeySym keysym = X11KeySyms::forCharacter(input.scanCode);
            if (keysym != 0)
                keycode = spareKeycodeFor(keysym, down);
        } else if (input.flags & KEY_INPUT_SCANCODE) {
            keycode = input.scanCode;
        } else {
            const KeySym keysym = X11KeySyms::forVirtualKey(input.virtualKey);
            if (keysym != 0) {
                keycode = keycodeOf(keysym, 0);
                if (keycode == 0)
                    keycode = spareKeycodeFor(keysym, down);
            }
        }
        if (keycode >= m_minKeycode && keycode <= m_maxKeycode)
            sendKey(keycode, down);
    }
    if (capsLockReleased)
        XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, LockMask);
    // The receiver reads the keymap when it handles the events; nothing may
    // touch a spare key before these have reached the server.
    XSync(m_display, False);
}

quint32 XTestKeyboardInjector::keyScan(uchar character)
{
    QMutexLocker locker(&m_mutex);
    if (m_lost)
        return NoKey;
    const KeySym keysym = X11KeySyms::forCharacter(character);
    if (keysym == 0)
        return NoKey;
    X11ErrorTrap trap(m_display);
    if (!readKeymap())
        return NoKey;
    if (const int keycode = keycodeOf(keysym, 0))
        return quint32(keycode);
    if (const int keycode = keycodeOf(keysym, 1))
        return quint32(keycode) | 0x10000u;
    return NoKey;
}

quint32 XTestKeyboardInjector::extraInfo()
{
    return 0;
}

QString XTestKeyboardInjector::backEndName() const
{
    return QStringLiteral("xtest");
}

bool XTestKeyboardInjector::readKeymap()
{
    const int keycodeCount = m_maxKeycode - m_minKeycode + 1;
    if (keycodeCount <= 0)
        return false;
    int perKeycode = 0;
    KeySym *symbols = XGetKeyboardMapping(m_display, KeyCode(m_minKeycode), keycodeCount, &perKeycode);
    if (!symbols)
        return false;
    m_symbolsPerKeycode = perKeycode;
    m_keymap = QVector<KeySym>(symbols, symbols + keycodeCount * perKeycode);
    XFree(symbols);
    return perKeycode > 0;
}

KeySym XTestKeyboardInjector::symbolAt(int keycode, int index) const
{
    if (keycode < m_minKeycode || keycode > m_maxKeycode || index >= m_symbolsPerKeycode)
        return NoSymbol;
    return m_keymap.at((keycode - m_minKeycode) * m_symbolsPerKeycode + index);
}

bool XTestKeyboardInjector::isSpare(int keycode) const
{
    for (const Spare &spare : m_spares) {
        if (spare.keycode == keycode)
            return true;
    }
    return false;
}

// Someone else may have loaded a new keymap since we looked: forget what it
// replaced, and give up keycodes that now belong to it.
void XTestKeyboardInjector::checkSpares()
{
    for (int i = m_spares.size() - 1; i >= 0; --i) {
        Spare &spare = m_spares[i];
        const KeySym current = symbolAt(spare.keycode, 0);
        if (current == spare.keysym)
            continue;
        if (spare.keysym != NoSymbol && current == NoSymbol)
            spare.keysym = NoSymbol;
        else
            m_spares.remove(i);
    }
}

int XTestKeyboardInjector::keycodeOf(KeySym keysym, int index) const
{
    for (int keycode = m_minKeycode; keycode <= m_maxKeycode; ++keycode) {
        if (symbolAt(keycode, index) == keysym && !isSpare(keycode))
            return keycode;
    }
    return 0;
}

qint64 XTestKeyboardInjector::idleMs(const Spare &spare)
{
    return spare.lastUse.isValid() ? spare.lastUse.elapsed() : std::numeric_limits<qint64>::max();
}

// Characters rotate over the spare keycodes and a spare keeps its character
// until it is needed again, so that a receiver that is behind still finds
// the mapping its pending events were typed with.
int XTestKeyboardInjector::spareKeycodeFor(KeySym keysym, bool down)
{
    Spare *chosen = nullptr;
    for (Spare &spare : m_spares) {
        if (spare.keysym == keysym && (down || spare.down > 0)) {
            chosen = &spare;
            break;
        }
    }
    if (!chosen && !down)
        return 0;
    if (!chosen) {
        // An empty spare if there is one, else the one idle the longest.
        for (Spare &spare : m_spares) {
            if (spare.down > 0)
                continue;
            if (!chosen || (chosen->keysym != NoSymbol
                            && (spare.keysym == NoSymbol || idleMs(spare) > idleMs(*chosen))))
                chosen = &spare;
        }
        if (!chosen) {
            if (!m_noSpareReported) {
                qCDebug(BrailleDriver::lcInput, "No spare keycode on this X keyboard: characters missing from its map are not typed");
                m_noSpareReported = true;
            }
            return 0;
        }
        mapSpare(*chosen, keysym);
    }
    chosen->down += down ? 1 : -1;
    chosen->lastUse.start();
    return chosen->keycode;
}

void XTestKeyboardInjector::mapSpare(Spare &spare, KeySym keysym)
{
    KeySym symbols[SpareSymbolCount];
    for (KeySym &symbol : symbols)
        symbol = keysym;
    XChangeKeyboardMapping(m_display, spare.keycode, SpareSymbolCount, symbols, 1);
    spare.keysym = keysym;
    spare.down = 0;
}

// Only when we are done: however long ago a spare was used, an application
// that is behind may not have read its symbol yet.
void XTestKeyboardInjector::restoreSpares()
{
    bool synced = false;
    for (Spare &spare : m_spares) {
        if (spare.keysym == NoSymbol || spare.down > 0)
            continue;
        if (!synced) {
            XSync(m_display, False);
            synced = true;
        }
        KeySym symbols[SpareSymbolCount] = {NoSymbol, NoSymbol, NoSymbol, NoSymbol};
        XChangeKeyboardMapping(m_display, spare.keycode, SpareSymbolCount, symbols, 1);
        spare.keysym = NoSymbol;
    }
}

// Receivers apply the PC's Caps Lock to what a key types: a character
// typed as such must come out as it is, so Caps Lock is off while it goes
// in. True when it was on and is to be turned on again.
bool XTestKeyboardInjector::releaseCapsLock()
{
    XkbStateRec state;
    if (XkbGetState(m_display, XkbUseCoreKbd, &state) != Success || !(state.locked_mods & LockMask))
        return false;
    return XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, 0);
}

void XTestKeyboardInjector::sendKey(int keycode, bool down)
{
    XTestFakeKeyEvent(m_display, unsigned(keycode), down ? True : False, CurrentTime);
}

} // namespace

std::unique_ptr<KeyboardInjector> BrailleDriver::createX11KeyboardInjector(QString *why)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        *why = QStringLiteral("No X display could be opened");
        return nullptr;
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        *why = QStringLiteral("The X server lacks the XTest extension");
        return nullptr;
    }
    return std::make_unique<XTestKeyboardInjector>(display);
}
