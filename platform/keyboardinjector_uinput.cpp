// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/keyboardinjector.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QLibrary>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtCore/QVector>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Keystrokes through the kernel's virtual keyboard (/dev/uinput): they reach
// every reader of input devices, the text console and Wayland compositors
// included. The kernel knows keys, not characters: a character is typed with
// the key and modifiers that give it on the user's layout, which
// libxkbcommon compiles from the same names the desktop uses.

using BrailleDriver::KeyboardInjector;

namespace {

constexpr char DevicePath[] = "/dev/uinput";
constexpr char DeviceName[] = "Velotact virtual keyboard";
constexpr char UdevRuleName[] = "71-velotact-uinput.rules";
// The kernel's keyboard keys; codes from 256 on are buttons, which would make
// the device look like a mouse or a joystick.
constexpr int LastKey = 255;
// xkb key codes are the kernel's plus 8.
constexpr quint32 XkbKeycodeOffset = 8;
// How long a new keyboard waits for udev to announce it, at most: the
// machine may be loaded, but a first key should not wait for ever.
constexpr int AnnounceTimeoutMs = 3000;
constexpr int AnnouncePollMs = 10;
// From udev's record to the compositor's libinput opening the device.
constexpr int AnnounceGraceMs = 200;

// The keysyms this file needs by value.
enum : quint32 {
    KeysymBackSpace = 0xFF08,
    KeysymReturn = 0xFF0D,
    KeysymIsoLevel3Shift = 0xFE03
};

// libxkbcommon, loaded when first needed: its shared library comes with
// every desktop, the development files need not be there at build time.
struct Xkb
{
    struct RuleNames
    {
        const char *rules;
        const char *model;
        const char *layout;
        const char *variant;
        const char *options;
    };
    using ContextNew = void *(*)(int flags);
    using ContextUnref = void (*)(void *context);
    using KeymapNewFromNames = void *(*)(void *context, const RuleNames *names, int flags);
    using KeymapUnref = void (*)(void *keymap);
    using KeymapKeycode = quint32 (*)(void *keymap);
    using KeymapNumLevels = quint32 (*)(void *keymap, quint32 key, quint32 layout);
    using KeymapSymsByLevel = int (*)(void *keymap, quint32 key, quint32 layout, quint32 level,
                                      const quint32 **syms);
    using KeymapModsForLevel = size_t (*)(void *keymap, quint32 key, quint32 layout, quint32 level,
                                          quint32 *masks, size_t size);
    using KeymapModIndex = quint32 (*)(void *keymap, const char *name);
    using Utf32ToKeysym = quint32 (*)(quint32 ucs);

    bool load(QString *why)
    {
        library.setFileNameAndVersion(QStringLiteral("xkbcommon"), 0);
        if (!library.load()) {
            *why = QStringLiteral("libxkbcommon cannot be loaded (%1)").arg(library.errorString());
            return false;
        }
        bool ok = true;
        auto resolve = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
            ok = ok && function;
        };
        resolve(contextNew, "xkb_context_new");
        resolve(contextUnref, "xkb_context_unref");
        resolve(keymapNewFromNames, "xkb_keymap_new_from_names");
        resolve(keymapUnref, "xkb_keymap_unref");
        resolve(minKeycode, "xkb_keymap_min_keycode");
        resolve(maxKeycode, "xkb_keymap_max_keycode");
        resolve(numLevels, "xkb_keymap_num_levels_for_key");
        resolve(symsByLevel, "xkb_keymap_key_get_syms_by_level");
        resolve(modsForLevel, "xkb_keymap_key_get_mods_for_level");
        resolve(modIndex, "xkb_keymap_mod_get_index");
        resolve(utf32ToKeysym, "xkb_utf32_to_keysym");
        if (!ok)
            *why = QStringLiteral("libxkbcommon is older than 1.0");
        return ok;
    }

    QLibrary library;
    ContextNew contextNew = nullptr;
    ContextUnref contextUnref = nullptr;
    KeymapNewFromNames keymapNewFromNames = nullptr;
    KeymapUnref keymapUnref = nullptr;
    KeymapKeycode minKeycode = nullptr;
    KeymapKeycode maxKeycode = nullptr;
    KeymapNumLevels numLevels = nullptr;
    KeymapSymsByLevel symsByLevel = nullptr;
    KeymapModsForLevel modsForLevel = nullptr;
    KeymapModIndex modIndex = nullptr;
    Utf32ToKeysym utf32ToKeysym = nullptr;
};

// A key of the layout and the modifiers held for it.
struct Stroke
{
    enum Modifier : quint8 { Shift = 0x1, Level3 = 0x2 };
    quint16 key = 0;
    quint8 modifiers = 0;
};

struct LayoutNames
{
    QByteArray model;
    QByteArray layout;
    QByteArray variant;
    QByteArray options;
};

// XKB_DEFAULT_* as the desktop sets them, else the system's keyboard
// settings (Debian's /etc/default/keyboard), else xkbcommon's default (us).
LayoutNames layoutNames()
{
    LayoutNames names;
    names.model = qgetenv("XKB_DEFAULT_MODEL");
    names.layout = qgetenv("XKB_DEFAULT_LAYOUT");
    names.variant = qgetenv("XKB_DEFAULT_VARIANT");
    names.options = qgetenv("XKB_DEFAULT_OPTIONS");
    if (!names.layout.isEmpty())
        return names;
    QFile file(QStringLiteral("/etc/default/keyboard"));
    if (!file.open(QIODevice::ReadOnly))
        return names;
    static const QRegularExpression line(QStringLiteral("^\\s*(XKB[A-Z]+)=\"?([^\"]*)\"?\\s*$"),
                                         QRegularExpression::MultilineOption);
    const QString text = QString::fromLocal8Bit(file.readAll());
    auto matches = line.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QByteArray value = match.captured(2).toLocal8Bit();
        if (match.captured(1) == QLatin1String("XKBMODEL"))
            names.model = value;
        else if (match.captured(1) == QLatin1String("XKBLAYOUT"))
            names.layout = value;
        else if (match.captured(1) == QLatin1String("XKBVARIANT"))
            names.variant = value;
        else if (match.captured(1) == QLatin1String("XKBOPTIONS"))
            names.options = value;
    }
    return names;
}

const char *orNull(const QByteArray &value)
{
    return value.isEmpty() ? nullptr : value.constData();
}

// The kernel's key for a virtual-key code that names a key rather than a
// character; 0 for letters, digits and unknown codes.
quint16 keyForVirtualKey(quint16 virtualKey)
{
    static const QHash<quint16, quint16> keys = {
        {0x08, KEY_BACKSPACE}, {0x09, KEY_TAB}, {0x0C, KEY_CLEAR}, {0x0D, KEY_ENTER},
        {0x10, KEY_LEFTSHIFT}, {0x11, KEY_LEFTCTRL}, {0x12, KEY_LEFTALT}, {0x13, KEY_PAUSE},
        {0x14, KEY_CAPSLOCK}, {0x1B, KEY_ESC}, {0x20, KEY_SPACE}, {0x21, KEY_PAGEUP},
        {0x22, KEY_PAGEDOWN}, {0x23, KEY_END}, {0x24, KEY_HOME}, {0x25, KEY_LEFT}, {0x26, KEY_UP},
        {0x27, KEY_RIGHT}, {0x28, KEY_DOWN}, {0x2C, KEY_SYSRQ}, {0x2D, KEY_INSERT},
        {0x2E, KEY_DELETE}, {0x5B, KEY_LEFTMETA}, {0x5C, KEY_RIGHTMETA}, {0x5D, KEY_COMPOSE},
        {0x60, KEY_KP0}, {0x61, KEY_KP1}, {0x62, KEY_KP2}, {0x63, KEY_KP3}, {0x64, KEY_KP4},
        {0x65, KEY_KP5}, {0x66, KEY_KP6}, {0x67, KEY_KP7}, {0x68, KEY_KP8}, {0x69, KEY_KP9},
        {0x6A, KEY_KPASTERISK}, {0x6B, KEY_KPPLUS},
        // The generator sends keypad Enter under this code.
        {0x6C, KEY_KPENTER},
        {0x6D, KEY_KPMINUS}, {0x6E, KEY_KPDOT}, {0x6F, KEY_KPSLASH},
        {0x70, KEY_F1}, {0x71, KEY_F2}, {0x72, KEY_F3}, {0x73, KEY_F4}, {0x74, KEY_F5},
        {0x75, KEY_F6}, {0x76, KEY_F7}, {0x77, KEY_F8}, {0x78, KEY_F9}, {0x79, KEY_F10},
        {0x7A, KEY_F11}, {0x7B, KEY_F12}, {0x7C, KEY_F13}, {0x7D, KEY_F14}, {0x7E, KEY_F15},
        {0x7F, KEY_F16}, {0x80, KEY_F17}, {0x81, KEY_F18}, {0x82, KEY_F19}, {0x83, KEY_F20},
        {0x84, KEY_F21}, {0x85, KEY_F22}, {0x86, KEY_F23}, {0x87, KEY_F24},
        {0x90, KEY_NUMLOCK}, {0x91, KEY_SCROLLLOCK}, {0xA0, KEY_LEFTSHIFT}, {0xA1, KEY_RIGHTSHIFT},
        {0xA2, KEY_LEFTCTRL}, {0xA3, KEY_RIGHTCTRL}, {0xA4, KEY_LEFTALT}, {0xA5, KEY_RIGHTALT}};
    return keys.value(virtualKey, 0);
}

class UinputKeyboardInjector : public KeyboardInjector
{
public:
    UinputKeyboardInjector(int fd, const QHash<quint32, Stroke> &strokes, quint16 level3Key,
                           Xkb::Utf32ToKeysym utf32ToKeysym);
    ~UinputKeyboardInjector() override;

    void inject(const KeyboardInput *inputs, int count) override;
    quint32 keyScan(uchar character) override;
    quint32 extraInfo() override;
    QString backEndName() const override;

private:
    bool strokeOf(quint32 keysym, Stroke *stroke) const;
    quint32 keysymOfCharacter(quint16 c) const;
    void sendKey(quint16 key, bool down);
    void sendStroke(const Stroke &stroke, bool down);

    QMutex m_mutex;
    const int m_fd;
    const QHash<quint32, Stroke> m_strokes;
    const quint16 m_level3Key;
    const Xkb::Utf32ToKeysym m_utf32ToKeysym;
    bool m_missingReported = false;
};

UinputKeyboardInjector::UinputKeyboardInjector(int fd, const QHash<quint32, Stroke> &strokes, quint16 level3Key,
                                               Xkb::Utf32ToKeysym utf32ToKeysym)
    : m_fd(fd), m_strokes(strokes), m_level3Key(level3Key), m_utf32ToKeysym(utf32ToKeysym)
{
}

UinputKeyboardInjector::~UinputKeyboardInjector()
{
    ::ioctl(m_fd, UI_DEV_DESTROY);
    ::close(m_fd);
}

bool UinputKeyboardInjector::strokeOf(quint32 keysym, Stroke *stroke) const
{
    const auto found = m_strokes.constFind(keysym);
    if (found == m_strokes.constEnd())
        return false;
    *stroke = *found;
    return true;
}

quint32 UinputKeyboardInjector::keysymOfCharacter(quint16 c) const
{
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    if (c == 0x0A)
        return KeysymReturn;
    return m_utf32ToKeysym(c);
}

void UinputKeyboardInjector::sendKey(quint16 key, bool down)
{
    input_event events[2];
    std::memset(events, 0, sizeof events);
    events[0].type = EV_KEY;
    events[0].code = key;
    events[0].value = down ? 1 : 0;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    for (;;) {
        const ssize_t n = ::write(m_fd, events, sizeof events);
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

// Modifiers go down first and come up last, in the reverse order.
void UinputKeyboardInjector::sendStroke(const Stroke &stroke, bool down)
{
    if (down) {
        if (stroke.modifiers & Stroke::Shift)
            sendKey(KEY_LEFTSHIFT, true);
        if (stroke.modifiers & Stroke::Level3)
            sendKey(m_level3Key, true);
        sendKey(stroke.key, true);
    } else {
        sendKey(stroke.key, false);
        if (stroke.modifiers & Stroke::Level3)
            sendKey(m_level3Key, false);
        if (stroke.modifiers & Stroke::Shift)
            sendKey(KEY_LEFTSHIFT, false);
    }
}

void UinputKeyboardInjector::inject(const KeyboardInput *inputs, int count)
{
    QMutexLocker locker(&m_mutex);
    if (!inputs || count <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        const KeyboardInput &input = inputs[i];
        if (input.kind != INPUT_KIND_KEYBOARD)
            continue;
        const bool down = !(input.flags & KEY_INPUT_UP);
        if (input.flags & KEY_INPUT_UNICODE) {
            Stroke stroke;
            if (strokeOf(keysymOfCharacter(input.scanCode), &stroke)) {
                sendStroke(stroke, down);
            } else if (!m_missingReported) {
                qCDebug(BrailleDriver::lcInput, "A character that no key of the keyboard layout types is dropped "
                                                "(said once)");
                m_missingReported = true;
            }
        } else if (input.flags & KEY_INPUT_SCANCODE) {
            // What keyScan() gave: the kernel's own key.
            if (input.scanCode > 0 && input.scanCode <= LastKey)
                sendKey(input.scanCode, down);
        } else if (const quint16 key = keyForVirtualKey(input.virtualKey)) {
            sendKey(key, down);
        } else {
            // Letters and digits: the key that types them on this layout.
            quint32 keysym = 0;
            if (input.virtualKey >= 'A' && input.virtualKey <= 'Z')
                keysym = input.virtualKey - 'A' + 'a';
            else if (input.virtualKey >= '0' && input.virtualKey <= '9')
                keysym = input.virtualKey;
            Stroke stroke;
            if (keysym && strokeOf(keysym, &stroke))
                sendKey(stroke.key, down);
        }
    }
}

quint32 UinputKeyboardInjector::keyScan(uchar character)
{
    QMutexLocker locker(&m_mutex);
    Stroke stroke;
    if (!strokeOf(keysymOfCharacter(character), &stroke))
        return NoKey;
    // The shift state as the generator reads it: Shift, and AltGr as
    // Control with Alt.
    quint32 state = 0;
    if (stroke.modifiers & Stroke::Shift)
        state |= 0x1;
    if (stroke.modifiers & Stroke::Level3)
        state |= 0x6;
    return quint32(stroke.key) | (state << 16);
}

quint32 UinputKeyboardInjector::extraInfo()
{
    return 0;
}

QString UinputKeyboardInjector::backEndName() const
{
    return QStringLiteral("uinput");
}

// Every keysym of the first layout with the key and modifiers that type it,
// the fewest modifiers first.
bool readLayout(Xkb &xkb, QHash<quint32, Stroke> *strokes, quint16 *level3Key, QString *why)
{
    void *context = xkb.contextNew(0);
    if (!context) {
        *why = QStringLiteral("libxkbcommon has no context");
        return false;
    }
    const LayoutNames names = layoutNames();
    const Xkb::RuleNames rules = {nullptr, orNull(names.model), orNull(names.layout), orNull(names.variant),
                                  orNull(names.options)};
    void *keymap = xkb.keymapNewFromNames(context, &rules, 0);
    if (!keymap) {
        xkb.contextUnref(context);
        *why = QStringLiteral("the keyboard layout \"%1\" cannot be compiled")
                       .arg(QString::fromLocal8Bit(names.layout.isEmpty() ? QByteArray("us") : names.layout));
        return false;
    }

    auto bit = [&](const char *name) -> quint32 {
        const quint32 index = xkb.modIndex(keymap, name);
        return index < 32 ? 1u << index : 0u;
    };
    const quint32 shift = bit("Shift");
    const quint32 level3 = bit("Mod5") | bit("LevelThree");

    // AltGr is the right Alt key where the layout says so; some layouts also
    // give the level-three shift to a key that no keyboard has.
    quint16 level3Found = 0;
    const quint32 last = qMin(xkb.maxKeycode(keymap), quint32(LastKey) + XkbKeycodeOffset);
    for (quint32 keycode = qMax(xkb.minKeycode(keymap), XkbKeycodeOffset + 1); keycode <= last; ++keycode) {
        const quint32 levels = xkb.numLevels(keymap, keycode, 0);
        for (quint32 level = 0; level < levels; ++level) {
            const quint32 *syms = nullptr;
            if (xkb.symsByLevel(keymap, keycode, 0, level, &syms) != 1)
                continue;
            quint32 masks[8];
            const size_t maskCount = xkb.modsForLevel(keymap, keycode, 0, level, masks, 8);
            int best = -1;
            for (size_t i = 0; i < maskCount && i < 8; ++i) {
                // Only what Shift and AltGr give; Caps Lock and Num Lock are the user's.
                if (masks[i] & ~(shift | level3))
                    continue;
                if (best < 0 || __builtin_popcount(masks[i]) < __builtin_popcount(masks[best]))
                    best = int(i);
            }
            if (best < 0)
                continue;
            Stroke stroke;
            stroke.key = quint16(keycode - XkbKeycodeOffset);
            if (masks[best] & shift)
                stroke.modifiers |= Stroke::Shift;
            if (masks[best] & level3)
                stroke.modifiers |= Stroke::Level3;
            if (level == 0 && syms[0] == KeysymIsoLevel3Shift && level3Found != KEY_RIGHTALT
                    && (level3Found == 0 || stroke.key == KEY_RIGHTALT))
                level3Found = stroke.key;
            const auto known = strokes->constFind(syms[0]);
            if (known == strokes->constEnd()
                    || __builtin_popcount(known->modifiers) > __builtin_popcount(stroke.modifiers))
                strokes->insert(syms[0], stroke);
        }
    }
    xkb.keymapUnref(keymap);
    xkb.contextUnref(context);
    *level3Key = level3Found ? level3Found : quint16(KEY_RIGHTALT);
    if (!strokes->contains(KeysymBackSpace)) {
        *why = QStringLiteral("the keyboard layout \"%1\" has no usable keys")
                       .arg(QString::fromLocal8Bit(names.layout));
        return false;
    }
    return true;
}

// Said once per process, as a warning: the user has something to do.
void reportUnusable(const QString &reason)
{
    static std::once_flag said;
    std::call_once(said, [&] {
        qCWarning(BrailleDriver::lcInput, "%s", qPrintable(reason));
    });
}

// A compositor (libinput) takes a keyboard only once udev has announced it,
// and keys sent before that are lost: the first characters typed. Where
// udevd runs, wait for its record of the keyboard's event node, and a little
// for the compositor to open it. The console's keyboard handler is there at
// once, and without udevd there is no one else to wait for.
void waitUntilAnnounced(int fd)
{
    if (!QFileInfo::exists(QStringLiteral("/run/udev/control")))
        return;
    char name[64] = {};
    if (::ioctl(fd, UI_GET_SYSNAME(sizeof name - 1), name) < 0)
        return;
    const QDir device(QStringLiteral("/sys/devices/virtual/input/") + QString::fromLatin1(name));
    const QStringList events = device.entryList({QStringLiteral("event*")}, QDir::Dirs);
    if (events.isEmpty())
        return;
    QFile numbers(device.filePath(events.first() + QStringLiteral("/dev")));
    if (!numbers.open(QIODevice::ReadOnly))
        return;
    const QString record = QStringLiteral("/run/udev/data/c") + QString::fromLatin1(numbers.readAll().trimmed());
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(record)) {
        if (clock.elapsed() > AnnounceTimeoutMs) {
            qCDebug(BrailleDriver::lcInput, "udev has not announced the virtual keyboard (%s) within %d ms",
                    qPrintable(record), AnnounceTimeoutMs);
            return;
        }
        QThread::msleep(AnnouncePollMs);
    }
    QThread::msleep(AnnounceGraceMs);
}

} // namespace

std::unique_ptr<KeyboardInjector> BrailleDriver::createUinputKeyboardInjector(QString *why)
{
    static Xkb xkb;
    static QString xkbFailure;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        if (!xkb.load(&xkbFailure) && xkbFailure.isEmpty())
            xkbFailure = QStringLiteral("libxkbcommon cannot be used");
    });
    if (!xkbFailure.isEmpty()) {
        *why = QStringLiteral("Keystrokes through %1 need %2").arg(QLatin1String(DevicePath), xkbFailure);
        reportUnusable(*why);
        return nullptr;
    }

    const int fd = ::open(DevicePath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        QString remedy;
        if (error == EACCES || error == EPERM)
            remedy = QStringLiteral("; install the udev rule %1 (package velotact-tools) and log in again, "
                                    "which lets the user at the seat type through it")
                             .arg(QLatin1String(UdevRuleName));
        else if (error == ENOENT || error == ENODEV)
            remedy = QStringLiteral("; load the kernel's module: sudo modprobe uinput");
        *why = QStringLiteral("Cannot open %1: %2%3")
                       .arg(QLatin1String(DevicePath), QString::fromLocal8Bit(std::strerror(error)), remedy);
        reportUnusable(*why);
        return nullptr;
    }

    QHash<quint32, Stroke> strokes;
    quint16 level3Key = KEY_RIGHTALT;
    if (!readLayout(xkb, &strokes, &level3Key, why)) {
        ::close(fd);
        reportUnusable(*why);
        return nullptr;
    }

    bool ok = ::ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ::ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    for (int key = 1; key <= LastKey && ok; ++key)
        ok = ::ioctl(fd, UI_SET_KEYBIT, key) == 0;
    uinput_setup setup;
    std::memset(&setup, 0, sizeof setup);
    setup.id.bustype = BUS_VIRTUAL;
    std::strncpy(setup.name, DeviceName, sizeof setup.name - 1);
    ok = ok && ::ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
        *why = QStringLiteral("%1 refused the virtual keyboard: %2")
                       .arg(QLatin1String(DevicePath), QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        reportUnusable(*why);
        return nullptr;
    }
    waitUntilAnnounced(fd);
    return std::make_unique<UinputKeyboardInjector>(fd, strokes, level3Key, xkb.utf32ToKeysym);
}
