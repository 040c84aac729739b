// SPDX-License-Identifier: LGPL-2.1-or-later
// Keystrokes through the kernel's virtual keyboard: what the library types
// comes back from the event device as the keys of the user's layout.
// Runs inside the VM of tests/vm (vm-run loads uinput, evdev, uhid and
// hid-generic).

#include "Velotact/velotact.h"
#include "platform/keyboardinjector.h"
#include "platform/virtualhid.h"
#include "tools/virtualdevice/uhidtransport.h"
#include "tools/virtualdevice/virtualdevice.h"
#include "tests/auto/desktoprequired.h"
#include "tests/vm/typinghost.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtTest/QtTest>

#include <memory>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

using namespace BrailleDriver;

namespace {

// Milliseconds, used for every wait, poll and child process in this file.
constexpr int Timeout = 60000;

// The kernel's key events, a key going down as its code, up as minus it.
using Keys = QVector<int>;

// Scans /sys/class/input/event* for an entry whose device/name, trimmed, equals name byte for
// byte. It returns /dev/input/eventN for the first match, or an empty string when none matches.
QString eventNodeOf(const QString &name)
{
    const QDir classDir(QStringLiteral("/sys/class/input"));
    for (const QString &entry : classDir.entryList({QStringLiteral("event*")}, QDir::Dirs | QDir::System)) {
        QFile file(classDir.filePath(entry + QStringLiteral("/device/name")));
        if (file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == name.toLatin1())
            return QStringLiteral("/dev/input/") + entry;
    }
    return QString();
}

// The event device of the injector's virtual keyboard, opened before
// anything is typed: events are not kept for readers that come later.
class KeyReader
{
public:
    bool open()
    {
        QString path;
        // Polls for up to Timeout, because the injector's device can take a moment to appear after
        // it is created.
        if (!QTest::qWaitFor([&] {
                path = eventNodeOf(QStringLiteral("Velotact virtual keyboard"));
                // A matching name alone is not enough: the path under /dev must exist too before
                // it is opened.
                return !path.isEmpty() && QFileInfo::exists(path);
            }, Timeout))
            return false;
        // O_NONBLOCK lets read() return as soon as the queue is empty, so the loop below never
        // blocks the test; O_CLOEXEC keeps the descriptor out of the tools the tests start.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return m_fd >= 0;
    }
    ~KeyReader()
    {
        // Closes only a descriptor that open() actually got.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Every key event since the last call, repeats left out.
    Keys read()
    {
        input_event event;
        // Takes whole input_event records until read() fails or comes back short, which on this
        // non-blocking descriptor happens once the queue is empty.
        while (::read(m_fd, &event, sizeof event) == ssize_t(sizeof event)) {
            // A value of 1 is a press, 0 a release and 2 an autorepeat. EV_SYN and other event
            // types are skipped, so a tapped A is recorded as 30 then -30.
            if (event.type == EV_KEY && event.value != 2)
                m_keys.append(event.value ? int(event.code) : -int(event.code));
        }
        // m_keys is never cleared, so each call returns everything read since open(), with the new
        // events appended.
        return m_keys;
    }

private:
    // Stays -1 until open() succeeds.
    int m_fd = -1;
    Keys m_keys;
};

// The layout variable is set only around the creation call and removed right after it, so it does
// not reach later injectors or tests.
std::unique_ptr<KeyboardInjector> uinputFor(const QByteArray &layout, QString *why)
{
    qputenv("XKB_DEFAULT_LAYOUT", layout);
    std::unique_ptr<KeyboardInjector> injector = createUinputKeyboardInjector(why);
    qunsetenv("XKB_DEFAULT_LAYOUT");
    return injector;
}

// "+30 -30" for a tapped A, so that a failure shows the keys.
QString describe(const Keys &keys)
{
    QStringList words;
    // The sign goes into %1 and the absolute code into %2.
    for (int key : keys)
        words << QStringLiteral("%1%2").arg(key < 0 ? '-' : '+').arg(qAbs(key));
    return words.join(QLatin1Char(' '));
}

// Press then release: tap(KEY_A) is {30, -30}.
Keys tap(int key)
{
    return {key, -key};
}

// The modifier is held around the key and released last: with(KEY_LEFTSHIFT, KEY_Z) is {42, 44,
// -44, -42}.
Keys with(int modifier, int key)
{
    return {modifier, key, -key, -modifier};
}

// The back end's warnings about /dev/uinput, kept instead of printed.
QStringList uinputWarnings;
// keepUinputWarnings forwards to it without a check, so it must be set from
// qInstallMessageHandler's return value before any message arrives.
QtMessageHandler previousHandler = nullptr;
void keepUinputWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Only warnings that mention /dev/uinput are kept; every other message goes on to the previous
    // handler.
    if (type == QtWarningMsg && text.contains(QLatin1String("/dev/uinput")))
        uinputWarnings << text;
    else
        previousHandler(type, context, text);
}

} // namespace

// Lets Keys serve as a QFETCH column type.
Q_DECLARE_METATYPE(Keys)

class tst_VmKeys : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void backEndOrder_data();
    void backEndOrder();
    // Slots run in declaration order. This one runs before any slot that creates an injector,
    // because rmmod fails while the module is in use.
    void missingModuleIsSaidOnce();
    void defaultWithoutDisplayIsUinput();
    void charactersOfTheLayout_data();
    void charactersOfTheLayout();
    void keyScanGivesTheLayoutsKey();
    void brailleKeyboardTypesThroughTheKernel_data();
    void brailleKeyboardTypesThroughTheKernel();
    void udevRuleGivesTheNodeToTheSeat();
};

// Outside the VM the whole test is skipped. Inside, the variables that choose the back end or the
// layout are cleared, so each test sets only what it needs.
void tst_VmKeys::initTestCase()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/uinput")))
        VELOTACT_SKIP_WITHOUT_DESKTOP("no /dev/uinput: run inside the VM (tests/vm/vm-run, ctest -L vm)");
    qunsetenv(VirtualHid::EnvironmentVariable);
    qunsetenv("VELOTACT_KEYSTROKES");
    qunsetenv("XKB_DEFAULT_LAYOUT");
    qunsetenv("XKB_DEFAULT_VARIANT");
}

// Each row gives the request, the display, the Wayland display and the session type, then the back
// ends expected in order. An explicit request gives only that back end, and " X11 " shows that the
// request is trimmed and matched in any case. "none" gives no back end, and an unknown request
// falls back to the automatic order.
void tst_VmKeys::backEndOrder_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QStringList>("order");

    const QStringList x11First{"x11", "uinput"};
    const QStringList uinputFirst{"uinput", "x11"};
    QTest::newRow("X11 session") << "" << ":0" << "" << "x11" << x11First;
    QTest::newRow("X display, no session type") << "" << ":0" << "" << "" << x11First;
    // A display is set here, yet a Wayland session still puts uinput first.
    QTest::newRow("Wayland with XWayland") << "" << ":0" << "wayland-0" << "wayland" << uinputFirst;
    QTest::newRow("Wayland session type alone") << "" << ":1" << "" << "wayland" << uinputFirst;
    QTest::newRow("text console") << "" << "" << "" << "tty" << uinputFirst;
    QTest::newRow("nothing known") << "" << "" << "" << "" << uinputFirst;
    QTest::newRow("host asks for uinput") << "uinput" << ":0" << "" << "x11" << QStringList{"uinput"};
    QTest::newRow("host asks for X11, any case") << " X11 " << "" << "wayland-0" << "wayland" << QStringList{"x11"};
    QTest::newRow("host asks for none") << "none" << ":0" << "" << "x11" << QStringList();
    QTest::newRow("unknown request is automatic") << "kernel" << ":0" << "" << "x11" << x11First;
}

void tst_VmKeys::backEndOrder()
{
    QFETCH(QString, request);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, session);
    // QTEST compares the result with the row's "order" column.
    QTEST(KeyboardInjector::backEndOrder(request, display, wayland, session), "order");
}

// First, while nothing holds the module: without it there is no node.
void tst_VmKeys::missingModuleIsSaidOnce()
{
    // Exit code 0 only when the module was unloaded, which needs no holder of it.
    QCOMPARE(QProcess::execute(QStringLiteral("rmmod"), {QStringLiteral("uinput")}), 0);
    // The guard reloads the module on every way out, a failed check included, so later slots find
    // /dev/uinput again.
    const auto reload = qScopeGuard([] { QProcess::execute(QStringLiteral("modprobe"), {QStringLiteral("uinput")}); });
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/dev/uinput")), Timeout);

    const QString expected = QStringLiteral(
            "Cannot open /dev/uinput: No such file or directory; load the kernel's module: sudo modprobe uinput");
    uinputWarnings.clear();
    previousHandler = qInstallMessageHandler(keepUinputWarnings);
    // Both attempts must fail with the same reason, but the check at the end expects the warning
    // only once.
    for (int i = 0; i < 2; ++i) {
        QString why;
        const bool created = bool(createUinputKeyboardInjector(&why));
        // A failing QVERIFY returns from the slot, so the capturing handler is removed first and
        // does not stay installed for later tests.
        if (created || why != expected)
            qInstallMessageHandler(previousHandler);
        QVERIFY(!created);
        QCOMPARE(why, expected);
    }
    qInstallMessageHandler(previousHandler);
    // Exactly one entry: the second failure filled in why without logging again.
    QCOMPARE(uinputWarnings, QStringList(expected));
}

void tst_VmKeys::defaultWithoutDisplayIsUinput()
{
    // Waits for the reload done by the previous slot's guard.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QStringLiteral("/dev/uinput")), Timeout);
    // Precondition: the VM has no X display, so the default injector must not be x11.
    QVERIFY(qEnvironmentVariableIsEmpty("DISPLAY"));
    std::unique_ptr<KeyboardInjector> injector = KeyboardInjector::createDefault();
    QCOMPARE(injector->backEndName(), QStringLiteral("uinput"));

    // "none" still yields an injector, whose back end is named "none".
    qputenv("VELOTACT_KEYSTROKES", "none");
    injector = KeyboardInjector::createDefault();
    qunsetenv("VELOTACT_KEYSTROKES");
    QCOMPARE(injector->backEndName(), QStringLiteral("none"));
}

void tst_VmKeys::charactersOfTheLayout_data()
{
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Keys>("keys");

    QTest::newRow("us: letters") << QByteArray("us") << "ayz" << tap(KEY_A) + tap(KEY_Y) + tap(KEY_Z);
    QTest::newRow("us: shifted") << QByteArray("us") << "Z@" << with(KEY_LEFTSHIFT, KEY_Z) + with(KEY_LEFTSHIFT, KEY_2);
    QTest::newRow("us: punctuation, space, return") << QByteArray("us") << "- /\n"
        << tap(KEY_MINUS) + tap(KEY_SPACE) + tap(KEY_SLASH) + tap(KEY_ENTER);
    // The ü has no key in the us layout, so it is left out while a and b are still typed.
    QTest::newRow("us: no key for it") << QByteArray("us") << QString::fromUtf8("a\u00FCb") << tap(KEY_A) + tap(KEY_B);
    // The de layout is QWERTZ: y is on the key that evdev calls KEY_Z, and z is on KEY_Y.
    QTest::newRow("de: y and z swapped") << QByteArray("de") << "yzZ"
        << tap(KEY_Z) + tap(KEY_Y) + with(KEY_LEFTSHIFT, KEY_Y);
    // On de, '-' is on the key that evdev calls KEY_SLASH, and '/' is Shift+7.
    QTest::newRow("de: punctuation") << QByteArray("de") << "-/" << tap(KEY_SLASH) + with(KEY_LEFTSHIFT, KEY_7);
    // KEY_RIGHTALT is AltGr: '@' comes from AltGr+Q and '€' from AltGr+E.
    QTest::newRow("de: AltGr") << QByteArray("de") << QString::fromUtf8("@\u20AC")
        << with(KEY_RIGHTALT, KEY_Q) + with(KEY_RIGHTALT, KEY_E);
    QTest::newRow("de: umlauts") << QByteArray("de") << QString::fromUtf8("\u00FC\u00DF\u00C4")
        << tap(KEY_LEFTBRACE) + tap(KEY_MINUS) + with(KEY_LEFTSHIFT, KEY_APOSTROPHE);
}

void tst_VmKeys::charactersOfTheLayout()
{
    QFETCH(QByteArray, layout);
    QFETCH(QString, text);
    QFETCH(Keys, keys);

    QString why;
    std::unique_ptr<KeyboardInjector> injector = uinputFor(layout, &why);
    QVERIFY2(injector, qPrintable(why));
    KeyReader reader;
    QVERIFY(reader.open());

    QVector<KeyboardInput> inputs;
    for (const QChar c : text) {
        KeyboardInput input;
        // Each character becomes a down and an up input carrying its UTF-16 unit, so "ayz" gives
        // six inputs.
        input.scanCode = c.unicode();
        input.flags = KEY_INPUT_UNICODE;
        inputs << input;
        input.flags |= KEY_INPUT_UP;
        inputs << input;
    }
    injector->inject(inputs.constData(), inputs.size());
    // The count is awaited first and the contents compared after, since a matching count alone
    // could hide a wrong sequence.
    QTRY_COMPARE_WITH_TIMEOUT(reader.read().size(), keys.size(), Timeout);
    QCOMPARE(describe(reader.read()), describe(keys));
}

// Shortcuts are typed by key: keyScan's key comes back as a scan code, and
// virtual-key codes name the same keys.
void tst_VmKeys::keyScanGivesTheLayoutsKey()
{
    QString why;
    std::unique_ptr<KeyboardInjector> injector = uinputFor("de", &why);
    QVERIFY2(injector, qPrintable(why));
    KeyReader reader;
    QVERIFY(reader.open());

    // The evdev key code sits in the low 16 bits and modifiers in the bits above: Shift adds
    // 0x10000 and the AltGr characters 0x60000.
    QCOMPARE(injector->keyScan('z'), quint32(KEY_Y));
    QCOMPARE(injector->keyScan('Z'), quint32(KEY_Y) | 0x10000u);
    QCOMPARE(injector->keyScan('@'), quint32(KEY_Q) | 0x60000u);
    QCOMPARE(injector->keyScan(0xB5), quint32(KEY_M) | 0x60000u);
    // On de, é has no key of its own, so there is no single key to return.
    QCOMPARE(injector->keyScan(0xE9), KeyboardInjector::NoKey); // only through a dead key

    KeyboardInput inputs[6];
    // Virtual-key 0x11 comes back as KEY_LEFTCTRL.
    inputs[0].virtualKey = 0x11; // Control
    // z's key from keyScan, masked to its code and sent as a scan code, comes back as KEY_Y.
    inputs[1].scanCode = quint16(injector->keyScan('z') & 0xFFFF);
    inputs[1].flags = KEY_INPUT_SCANCODE;
    inputs[2] = inputs[1];
    inputs[2].flags |= KEY_INPUT_UP;
    // Virtual key 'Y' names the key that types y in the layout, which on de is KEY_Z.
    inputs[3].virtualKey = 'Y';
    inputs[4] = inputs[3];
    inputs[4].flags = KEY_INPUT_UP;
    inputs[5] = inputs[0];
    inputs[5].flags = KEY_INPUT_UP;
    injector->inject(inputs, 6);
    const Keys keys{KEY_LEFTCTRL, KEY_Y, -KEY_Y, KEY_Z, -KEY_Z, -KEY_LEFTCTRL};
    QTRY_COMPARE_WITH_TIMEOUT(reader.read().size(), keys.size(), Timeout);
    QCOMPARE(describe(reader.read()), describe(keys));
}

void tst_VmKeys::brailleKeyboardTypesThroughTheKernel_data()
{
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<Keys>("keys");

    // "yz-" typed on the braille keyboard.
    QTest::newRow("us") << QByteArray("us") << tap(KEY_Y) + tap(KEY_Z) + tap(KEY_MINUS);
    // Matches the de rows of charactersOfTheLayout: y on KEY_Z, z on KEY_Y, '-' on KEY_SLASH.
    QTest::newRow("de") << QByteArray("de") << tap(KEY_Z) + tap(KEY_Y) + tap(KEY_SLASH);
}

void tst_VmKeys::brailleKeyboardTypesThroughTheKernel()
{
    QFETCH(QByteArray, layout);
    QFETCH(Keys, keys);

    QString why;
    // install() takes shared ownership, so the unique_ptr from uinputFor is converted here.
    std::shared_ptr<KeyboardInjector> injector = uinputFor(layout, &why);
    QVERIFY2(injector, qPrintable(why));
    KeyboardInjector::install(injector);
    // Uninstalls on every way out, so later slots do not type through this injector.
    const auto uninstall = qScopeGuard([] { KeyboardInjector::install(nullptr); });
    KeyReader reader;
    QVERIFY(reader.open());

    // Plugs the virtual device over uhid and waits until it is identified and focused; its braille
    // keys are then expected as key events from the injector.
    TypingHost typing;
    QVERIFY2(typing.start(Timeout, &why), qPrintable(why));
    VirtualDevice &device = typing.device;
    Velotact::Velotact *host = typing.host.get();

    int typed = 0;
    for (const QChar c : QStringLiteral("yz-")) {
        // The cells come from the host's own table, and each character must be a single cell.
        const auto cells = host->brailleFromUnicode(c);
        QCOMPARE(cells.size(), 1);
        device.sendBrailleKeys(cells.at(0));
        // One character at a time: each is two key events.
        typed += 2;
        // The count is checked against the running total, because read() returns every event since
        // open().
        QTRY_VERIFY_WITH_TIMEOUT(reader.read().size() >= typed, Timeout);
    }
    QCOMPARE(describe(reader.read()), describe(keys));
}

// The shipped rule, as udevd applies it: the node gets the tag that makes
// logind give the user at the seat access to it.
void tst_VmKeys::udevRuleGivesTheNodeToTheSeat()
{
    // With the variable unset, the path becomes absolute from the root, and the check below prints
    // it.
    const QString rule = qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR")
            + QStringLiteral("/platform/udev/71-velotact-uinput.rules");
    QVERIFY2(QFileInfo::exists(rule), qPrintable(rule));
    QVERIFY(QDir().mkpath(QStringLiteral("/run/udev/rules.d")));
    // QFile::copy does not replace an existing file, so this expects /run/udev/rules.d to have no
    // copy yet.
    QVERIFY(QFile::copy(rule, QStringLiteral("/run/udev/rules.d/71-velotact-uinput.rules")));

    // Standard output is read after the process finishes, and only when the caller asks for it.
    auto run = [](const QString &program, const QStringList &arguments, QByteArray *output = nullptr) {
        QProcess process;
        process.start(program, arguments);
        const bool ok = process.waitForFinished(Timeout) && process.exitStatus() == QProcess::NormalExit
                && process.exitCode() == 0;
        if (output)
            *output = process.readAllStandardOutput();
        return ok;
    };
    // --daemon forks and returns, and the guard below asks that daemon to exit on every way out.
    QVERIFY(run(QStringLiteral("/lib/systemd/systemd-udevd"), {QStringLiteral("--daemon")}));
    const auto stop = qScopeGuard([&] { run(QStringLiteral("udevadm"), {QStringLiteral("control"), QStringLiteral("--exit")}); });
    // This node alone: every device of the machine takes half a minute here.
    QVERIFY(run(QStringLiteral("udevadm"), {QStringLiteral("trigger"), QStringLiteral("--action=add"),
                                            QStringLiteral("--subsystem-match=misc"),
                                            QStringLiteral("--sysname-match=uinput")}));
    // Waits until udevd has handled the triggered event before its properties are read.
    QVERIFY(run(QStringLiteral("udevadm"), {QStringLiteral("settle"), QStringLiteral("--timeout=120")}));
    QByteArray properties;
    QVERIFY(run(QStringLiteral("udevadm"), {QStringLiteral("info"), QStringLiteral("--query=property"),
                                            QStringLiteral("/dev/uinput")}, &properties));
    // udev writes TAGS as a list separated by colons, so ":uaccess:" matches the tag as a whole
    // word. MultilineOption lets ^ match at the start of each property line.
    static const QRegularExpression tags(QStringLiteral("^TAGS=.*:uaccess:"), QRegularExpression::MultilineOption);
    QVERIFY2(tags.match(QString::fromLatin1(properties)).hasMatch(), properties.constData());
}

// Runs the slots in declaration order, which the module tests above depend on.
QTEST_MAIN(tst_VmKeys)
#include "tst_vm_keys.moc"
