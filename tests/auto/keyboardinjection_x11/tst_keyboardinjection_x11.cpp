// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/pckeygenerator.h"
#include "platform/keyboardinjector.h"
#include "platform/recordingkeyboardinjector.h"
#include "platform/x11keysyms.h"

#include "tests/auto/desktoprequired.h"
#include "x11focus.h"

#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

using BrailleDriver::KeyboardInjector;
using BrailleDriver::PCKeyGenerator;
using BrailleDriver::RecordingKeyboardInjector;

namespace {

// Upper bound for each QTRY wait on the line edit; a check returns as soon as the text matches.
constexpr int TypingTimeoutMs = 10000;

// One step of a scripted device session: Type sends its text through typeChar with the same
// modifiers on every character, Command sends one keyCommand code.
struct Op
{
    enum Kind { Type, Command };
    Kind kind;
    QString text;
    ushort code;
    uchar modifiers;
};

// Helpers that keep the data rows short; cmd leaves the text empty and the modifiers 0.
Op type(const QString &text, uchar modifiers = 0) { return Op{Op::Type, text, 0, modifiers}; }
Op cmd(ushort code) { return Op{Op::Command, QString(), code, 0}; }

// Replays one Op on the generator; text goes in one QChar at a time and in order, just as
// longTextOverManySpareKeys feeds characters by hand.
void run(PCKeyGenerator &generator, const Op &op)
{
    if (op.kind == Op::Command) {
        generator.keyCommand(op.code);
        return;
    }
    for (const QChar c : op.text)
        generator.typeChar(c.unicode(), op.modifiers);
}

} // namespace

// Lets QVector<Op> serve as a QTest data column and pass through QFETCH.
Q_DECLARE_METATYPE(QVector<Op>)

class tst_KeyboardInjectionX11 : public QObject
{
    Q_OBJECT
public:
    // main has already chosen the xcb or offscreen platform from withDisplay before this object
    // exists.
    explicit tst_KeyboardInjectionX11(bool withDisplay)
        : m_withDisplay(withDisplay)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void everyVirtualKeyHasASymbol();
    void noDisplayInjectsNothing();
    void lostServerLeavesProcessRunning();
    void typing_data();
    void typing();
    void pcCapsLockLeavesCharactersAlone_data();
    void pcCapsLockLeavesCharactersAlone();
    void shiftedNavigationExtendsSelection();
    void longTextOverManySpareKeys();
    void busyReceiverGetsEveryCharacter();

private:
    // Shows, activates and focuses the line edit, returning false when any step times out; callers
    // turn that into a failure.
    bool focusLineEdit();

    bool m_withDisplay;
    // Stays null without a display, which is how init knows to skip refocusing.
    QLineEdit *m_lineEdit = nullptr;
};

// Without a display no window is made and only the tests that need none run; otherwise the checks
// ensure keystrokes go through X server injection into this process's own window.
void tst_KeyboardInjectionX11::initTestCase()
{
    if (!m_withDisplay)
        return;
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QCOMPARE(KeyboardInjector::current()->backEndName(), QString("xtest"));
    m_lineEdit = new QLineEdit;
    m_lineEdit->setWindowTitle(QStringLiteral("keyboard injection"));
    m_lineEdit->resize(400, 40);
    QVERIFY(focusLineEdit());
}

void tst_KeyboardInjectionX11::cleanupTestCase()
{
    delete m_lineEdit;
}

// Runs before each test function and each data row, so every row starts with an empty, focused
// line edit.
void tst_KeyboardInjectionX11::init()
{
    if (!m_lineEdit)
        return;
    m_lineEdit->clear();
    QVERIFY(focusLineEdit());
}

bool tst_KeyboardInjectionX11::focusLineEdit()
{
    if (!m_lineEdit->isVisible()) {
        m_lineEdit->show();
        // Injected keys go to the focused window, so a window not yet exposed would miss them.
        if (!QTest::qWaitForWindowExposed(m_lineEdit, 5000))
            return false;
    }
    if (QApplication::activeWindow() != m_lineEdit) {
        m_lineEdit->activateWindow();
        // Without a window manager activation may not take: set the X focus ourselves.
        if (!QTest::qWaitForWindowActive(m_lineEdit, 2000)) {
            giveInputFocus(m_lineEdit->winId());
            if (!QTest::qWaitForWindowActive(m_lineEdit, 5000))
                return false;
        }
    }
    // An active window does not mean the QLineEdit holds focus itself, and its text changes only
    // if it does.
    m_lineEdit->setFocus();
    return m_lineEdit->hasFocus();
}

// Every virtual key the generator can put in a record must reach a real key.
void tst_KeyboardInjectionX11::everyVirtualKeyHasASymbol()
{
    // This test uses the recorder instead of a display and has no skip, so it runs offscreen too;
    // each injection is kept as a step.
    const auto recorder = std::make_shared<RecordingKeyboardInjector>();
    recorder->setKeyScan('x', 53);
    KeyboardInjector::install(recorder);

    PCKeyGenerator generator;
    // Codes 0 to 299 reach every command the generator might handle; clearModifiers after each
    // pair means each code starts with no modifier still held.
    for (int code = 0; code < 300; ++code) {
        // Twice, so that modifier codes send their bare key the second time.
        generator.keyCommand(ushort(code));
        generator.keyCommand(ushort(code));
        generator.clearModifiers();
    }
    // The five modifier codes sent in a row, then command 13 and an 'x' with modifier bits 0x1F,
    // record modifiers sent together and alongside a character.
    for (ushort modifier : {ushort(91), ushort(16), ushort(17), ushort(18), ushort(45)})
        generator.keyCommand(modifier);
    generator.keyCommand(13);
    generator.typeChar('x', 0x1F);
    // The recorder is removed before any check, so a failing QCOMPARE, which returns at once,
    // cannot leave it installed for later tests.
    KeyboardInjector::install(nullptr);

    QSet<quint16> virtualKeys;
    for (const auto &step : recorder->steps()) {
        for (const KeyboardInput &input : step.inputs) {
            // Unicode and scan-code inputs carry no virtual key; only plain virtual-key inputs
            // need a keysym.
            if (!(input.flags & (KEY_INPUT_UNICODE | KEY_INPUT_SCANCODE)))
                virtualKeys.insert(input.virtualKey);
        }
    }
    // Each key of the command table, and the five modifiers.
    QCOMPARE(virtualKeys.size(), 39);
    // A zero keysym means X11KeySyms has no mapping; the message names the failing code.
    for (quint16 virtualKey : qAsConst(virtualKeys))
        QVERIFY2(X11KeySyms::forVirtualKey(virtualKey) != 0, qPrintable(QString::number(virtualKey)));
}

void tst_KeyboardInjectionX11::noDisplayInjectsNothing()
{
    // DISPLAY is missing only while the injector is created, and it is put back only if it was set
    // before.
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    // The expected debug line must appear or the test fails; ignoreMessage also keeps it out of
    // the log.
    QTest::ignoreMessage(QtDebugMsg, "No X display could be opened: keystrokes will not be injected");
    std::unique_ptr<KeyboardInjector> injector = KeyboardInjector::createDefault();
    if (!display.isNull())
        qputenv("DISPLAY", display);

    QCOMPARE(injector->backEndName(), QString("none"));
    QCOMPARE(injector->keyScan('a'), KeyboardInjector::NoKey);
    KeyboardInput inputs[2];
    inputs[0].scanCode = 'a';
    inputs[0].flags = KEY_INPUT_UNICODE;
    inputs[1] = inputs[0];
    inputs[1].flags |= KEY_INPUT_UP;
    // A press and release of a Unicode 'a': with no back end this must simply return, which is the
    // whole check.
    injector->inject(inputs, 2);
}

// Xlib ends the process when a connection breaks, unless told otherwise:
// losing the X server must not take the host down.
void tst_KeyboardInjectionX11::lostServerLeavesProcessRunning()
{
    QProcess server;
    // With -displayfd 1 Xvfb writes the display number it picked to its standard output, so no
    // fixed display number is needed; no TCP listener is opened.
    server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x200x24"});
    if (!server.waitForStarted(5000))
        VELOTACT_SKIP_WITHOUT_DESKTOP("Xvfb is not installed: ./run test installs it");
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 10000);
    const QByteArray number = server.readLine().trimmed();
    QVERIFY(!number.isEmpty());

    const QByteArray display = qgetenv("DISPLAY");
    // The injector connects to whatever DISPLAY names when it is created; the previous value is
    // restored right after, so the rest of the process keeps its own display.
    qputenv("DISPLAY", ":" + number);
    std::unique_ptr<KeyboardInjector> injector = KeyboardInjector::createDefault();
    if (display.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", display);
    QCOMPARE(injector->backEndName(), QString("xtest"));

    // Injecting é (0xE9) and finding a key for 'a' show the injector really reached the new server
    // before it goes away.
    KeyboardInput inputs[2];
    inputs[0].scanCode = 0xE9;
    inputs[0].flags = KEY_INPUT_UNICODE;
    inputs[1] = inputs[0];
    inputs[1].flags |= KEY_INPUT_UP;
    injector->inject(inputs, 2);
    QVERIFY(injector->keyScan('a') != KeyboardInjector::NoKey);

    // After the kill both injections and keyScan must return normally, keyScan now with NoKey, and
    // destroying the injector must not end the test process either.
    server.kill();
    QVERIFY(server.waitForFinished(5000));
    injector->inject(inputs, 2);
    injector->inject(inputs, 2);
    QCOMPARE(injector->keyScan('a'), KeyboardInjector::NoKey);
    injector.reset();
}

void tst_KeyboardInjectionX11::typing_data()
{
    QTest::addColumn<QVector<Op>>("ops");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain ascii") << QVector<Op>{type("Hi, 42!")} << "Hi, 42!";
    QTest::newRow("e acute, missing from the keymap") << QVector<Op>{type(QString::fromUtf8("café"))}
                                                      << QString::fromUtf8("café");
    QTest::newRow("braille patterns") << QVector<Op>{type(QString::fromUtf8("⠁⠃⠉⠙⠑⣿"))}
                                      << QString::fromUtf8("⠁⠃⠉⠙⠑⣿");
    // 258 and 259 bracket the device's own caps lock: é rises to É as well, and the c after 259
    // stays lower case.
    QTest::newRow("capitals under caps lock")
        << QVector<Op>{cmd(258), type(QString::fromUtf8("aé")), cmd(259), type("c")}
        << QString::fromUtf8("AÉc");
    // 16 is a one-shot shift chord: it capitalises only the next character.
    QTest::newRow("shift chord makes one capital") << QVector<Op>{cmd(16), type("ab")} << "Ab";
    // Trace: abcd with the cursor at the end, 8 removes d, 36 takes the cursor to the start, 46
    // removes a, leaving bc.
    QTest::newRow("backspace and delete keys")
        << QVector<Op>{type("abcd"), cmd(8), cmd(36), cmd(46)} << "bc";
    // Modifier bit 0x02 on 'a' selects all of abc, which the z then replaces.
    QTest::newRow("control+a by its key selects all")
        << QVector<Op>{type("abc"), type("a", 0x02), type("z")} << "z";
    // Each repeat must arrive as its own character, so three é and two ⠿ give five characters, not
    // two.
    QTest::newRow("same character pressed in a row") << QVector<Op>{type(QString::fromUtf8("ééé⠿⠿"))}
                                                     << QString::fromUtf8("ééé⠿⠿");
    // The line edit reads the keymap only when it handles these, after all
    // of them have been sent: remapping must not overtake it.
    QTest::newRow("burst of characters the keymap lacks")
        << QVector<Op>{type(QString::fromUtf8("àéîõü⠿⠾⠽"))} << QString::fromUtf8("àéîõü⠿⠾⠽");
}

void tst_KeyboardInjectionX11::typing()
{
    if (!m_withDisplay)
        VELOTACT_SKIP_WITHOUT_DESKTOP("No X server is reachable (DISPLAY unset or refused): run through ./run test, which starts Xvfb");
    QFETCH(QVector<Op>, ops);
    QFETCH(QString, expected);

    PCKeyGenerator generator;
    for (const Op &op : ops)
        run(generator, op);
    // The text may arrive in several steps; the wait ends once it equals expected.
    QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->text(), expected, TypingTimeoutMs);
    // Nothing more arrives late.
    QTest::qWait(200);
    QCOMPARE(m_lineEdit->text(), expected);
}

// The device types characters, not keys: they go in as they are, whatever
// the PC's own Caps Lock says.
void tst_KeyboardInjectionX11::pcCapsLockLeavesCharactersAlone_data()
{
    QTest::addColumn<QVector<Op>>("beforeCapsLock");
    QTest::addColumn<QVector<Op>>("underCapsLock");
    QTest::addColumn<QString>("expected");

    // Typed twice: the second time on keys the line edit already knows.
    QTest::newRow("lower case") << QVector<Op>{type(QString::fromUtf8("aé⠃ z"))}
                                << QVector<Op>{type(QString::fromUtf8("aé⠃ z"))}
                                << QString::fromUtf8("aé⠃ zaé⠃ z");
    // Under the device's caps lock a and é rise, 259 ends it, and the 16 chord capitalises only
    // the b: AÉBc.
    QTest::newRow("capitals of the device") << QVector<Op>{type(QString::fromUtf8("aébc"))}
        << QVector<Op>{cmd(258), type(QString::fromUtf8("aé")), cmd(259), cmd(16), type("bc")}
        << QString::fromUtf8("aébcAÉBc");
}

void tst_KeyboardInjectionX11::pcCapsLockLeavesCharactersAlone()
{
    if (!m_withDisplay)
        VELOTACT_SKIP_WITHOUT_DESKTOP("No X server is reachable (DISPLAY unset or refused): run through ./run test, which starts Xvfb");
    QFETCH(QVector<Op>, beforeCapsLock);
    QFETCH(QVector<Op>, underCapsLock);
    QFETCH(QString, expected);

    PCKeyGenerator generator;
    for (const Op &op : beforeCapsLock)
        run(generator, op);
    // Waits for the first half only: both halves have the same length, so expected.size() / 2 is
    // where it ends, 5 of 10 or 4 of 8.
    QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->text().size(), expected.size() / 2, TypingTimeoutMs);

    // The X server's own Caps Lock goes on between the halves; the scope guard turns it off on
    // every exit, a failed check included, so later tests do not type under it.
    QVERIFY(setServerCapsLock(true));
    const auto unlock = qScopeGuard([] { setServerCapsLock(false); });
    for (const Op &op : underCapsLock)
        run(generator, op);
    QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->text(), expected, TypingTimeoutMs);
    QTest::qWait(200);
    QCOMPARE(m_lineEdit->text(), expected);
    // The generator must not have switched the PC's Caps Lock off to get its characters through.
    QVERIFY2(isServerCapsLockOn(), "the PC's Caps Lock must be left on");
}

void tst_KeyboardInjectionX11::shiftedNavigationExtendsSelection()
{
    if (!m_withDisplay)
        VELOTACT_SKIP_WITHOUT_DESKTOP("No X server is reachable (DISPLAY unset or refused): run through ./run test, which starts Xvfb");
    PCKeyGenerator generator;
    run(generator, type("abcd"));
    QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->text(), QString("abcd"), TypingTimeoutMs);

    // One 16 chord covers the three navigation commands that follow: the anchor stays after d
    // while 37 grows and 39 shrinks the selection, and 263 reaches back to take all of abcd.
    generator.keyCommand(16);
    generator.keyCommand(37);
    QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->selectedText(), QString("d"), TypingTimeoutMs);
    generator.keyCommand(37);
    QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->selectedText(), QString("cd"), TypingTimeoutMs);
    generator.keyCommand(39);
    QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->selectedText(), QString("d"), TypingTimeoutMs);
    generator.keyCommand(263);
    QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->selectedText(), QString("abcd"), TypingTimeoutMs);

    // Enter ends the extended selection: Left only moves the cursor.
    generator.keyCommand(13);
    // With the selection ended, 39 puts the cursor at the end (4) without selecting, and 37 then
    // moves it to 3.
    generator.keyCommand(39);
    QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->cursorPosition(), 4, TypingTimeoutMs);
    QVERIFY(!m_lineEdit->hasSelectedText());
    generator.keyCommand(37);
    QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->cursorPosition(), 3, TypingTimeoutMs);
    QVERIFY(!m_lineEdit->hasSelectedText());
    QCOMPARE(m_lineEdit->text(), QString("abcd"));
}

// As from the device, one character at a time: far more distinct characters
// than there are spare keycodes, each arriving intact.
void tst_KeyboardInjectionX11::longTextOverManySpareKeys()
{
    if (!m_withDisplay)
        VELOTACT_SKIP_WITHOUT_DESKTOP("No X server is reachable (DISPLAY unset or refused): run through ./run test, which starts Xvfb");
    // Forty braille patterns 0x2805, 0x280A and so on up to 0x28C8, all distinct and inside the
    // braille block, then Latin and symbol characters.
    QString text;
    for (int cell = 1; cell <= 40; ++cell)
        text += QChar(0x2800 + cell * 5);
    text += QString::fromUtf8("Zoë, naïve façade — ½ €");

    PCKeyGenerator generator;
    QString typed;
    // Each character must appear before the next is typed, so a failure points at the exact
    // character that went wrong.
    for (const QChar c : qAsConst(text)) {
        generator.typeChar(c.unicode(), 0);
        typed += c;
        QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->text(), typed, TypingTimeoutMs);
    }
}

// The line edit handles nothing while these go in, like an application busy
// for seconds: when it catches up, each character must still find its key.
void tst_KeyboardInjectionX11::busyReceiverGetsEveryCharacter()
{
    if (!m_withDisplay)
        VELOTACT_SKIP_WITHOUT_DESKTOP("No X server is reachable (DISPLAY unset or refused): run through ./run test, which starts Xvfb");
    PCKeyGenerator generator;
    // After two characters the main thread sleeps, so the event loop cannot run and the line edit
    // handles none of them for 2.5 seconds while more keys are sent.
    generator.typeChar(0xE9, 0);
    generator.typeChar(0x2801, 0);
    QThread::msleep(2500);
    generator.typeChar('a', 0);
    generator.typeChar(0x2802, 0);
    // All four must appear in order once events are processed again.
    QTRY_COMPARE_WITH_TIMEOUT(m_lineEdit->text(), QString::fromUtf8("é⠁a⠂"), TypingTimeoutMs);
}

int main(int argc, char **argv)
{
    // The other tests run offscreen; this one needs the real X server, when
    // there is one.
    const bool withDisplay = isXServerReachable();
    // Set before QApplication is built, because the platform is chosen when it is constructed.
    qputenv("QT_QPA_PLATFORM", withDisplay ? "xcb" : "offscreen");
    QApplication app(argc, argv);
    tst_KeyboardInjectionX11 test(withDisplay);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyboardinjection_x11.moc"
