// SPDX-License-Identifier: LGPL-2.1-or-later
#include "desktopsession.h"
#include "readertestkit.h"

#include "reader/desktopreader.h"

#include "Velotact/velotact.h"
#include "tests/auto/readerprogram.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtTest/QtTest>

#include <csignal>
#include <unistd.h>

using ReaderTest::Program;
using ReaderTest::writeFile;

namespace {

constexpr int Timeout = ReaderTest::ProgramTimeout;
const QChar Dots78(0x28C0);
const QChar Dot8(0x2880);

// A switch of org.a11y.Status (IsEnabled, ScreenReaderEnabled) on the bus
// launcher; Set when value is given, else Get.
QVariant accessibilitySwitch(const QString &name, const QVariant &value = QVariant())
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       value.isValid() ? QStringLiteral("Set") : QStringLiteral("Get"));
    QVariantList arguments{QStringLiteral("org.a11y.Status"), name};
    if (value.isValid())
        arguments << QVariant::fromValue(QDBusVariant(value));
    call.setArguments(arguments);
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call);
    if (answer.type() != QDBusMessage::ReplyMessage)
        return QVariant();
    return value.isValid() ? value : answer.arguments().value(0).value<QDBusVariant>().variant();
}

QVariant screenReaderSwitch(const QVariant &value = QVariant())
{
    return accessibilitySwitch(QStringLiteral("ScreenReaderEnabled"), value);
}

// The blinking line the reader's --virtual prints: blank but for the cursor.
QRegularExpression cursorLine(QChar dots)
{
    return QRegularExpression(QStringLiteral("(^|\n)\u2800*%1\u2800*\n").arg(dots));
}

// The virtual device of 40 cells in its own process: behind a link to its
// pseudo-terminal at tty, or a USB HID device when tty is empty. True once it
// has named its pseudo-terminal or socket.
bool startDevice(Program &device, const QString &tty)
{
    QStringList arguments{QStringLiteral("--length"), QStringLiteral("40")};
    if (tty.isEmpty())
        arguments << QStringLiteral("--hid");
    else
        arguments << QStringLiteral("--link") << tty;
    device.start(arguments);
    return device.waitForOutput(tty.isEmpty() ? QStringLiteral("/") : QStringLiteral("/dev/pts/"));
}

} // namespace

class tst_ReaderDay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // The program on the accessibility bus.
    void oneInstance();
    void endSignals_data();
    void endSignals();
    void liveSettings();
    void commandKeysOnTheDevice();
    void wordWrap();
    void noDeviceAtStart();
    void replug_data();
    void replug();
    void applicationKilled();
    void switchesAfterReplace_data();
    void switchesAfterReplace();
    void sessionBusGone();
    // Last: it replaces the session's accessibility bus.
    void busRestart();

private:
    QString cells(const QString &text);
    bool focusGtkWindow(QProcess **window);
    QProcessEnvironment environment() const;

    QTemporaryDir m_config;
    ReaderTest::SharedDesktop m_desktop;
    std::unique_ptr<Velotact::Velotact> m_host;
};

void tst_ReaderDay::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("velotact.*.debug=false"));
    QVERIFY(m_config.isValid());
    const QString unavailable = m_desktop.check();
    if (!unavailable.isEmpty() && desktopRequired())
        QFAIL(qPrintable(unavailable));
}

// A failed case leaves its application behind: the next would find it.
void tst_ReaderDay::cleanup()
{
    m_desktop.stopAll();
}

// Settings of this test only, whatever the user running it has.
QProcessEnvironment tst_ReaderDay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_config.filePath(QStringLiteral("system")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("VELOTACT_SERIAL_PORTS"), QStringLiteral("/nonexistent/velotact"));
    return environment;
}

// A second reader names the first and leaves; --replace takes over, and the
// first gives the line back and ends well.
void tst_ReaderDay::oneInstance()
{
    REQUIRE_DESKTOP(m_desktop.session());
    Program first(QStringLiteral("velotact-reader"), environment());
    first.start({QStringLiteral("--virtual")});
    QVERIFY2(first.waitForOutput(QStringLiteral("reading the desktop on")), qPrintable(first.report()));

    Program second(QStringLiteral("velotact-reader"), environment());
    second.start({QStringLiteral("--virtual")});
    QCOMPARE(second.finish(), 1);
    QVERIFY2(second.err().contains(QStringLiteral("a reader already runs in this session (process %1)")
                                           .arg(first.pid())),
             qPrintable(second.report()));
    QVERIFY(!second.out().contains(QStringLiteral("reading the desktop")));

    Program third(QStringLiteral("velotact-reader"), environment());
    third.start({QStringLiteral("--virtual"), QStringLiteral("--replace")});
    QVERIFY2(first.waitForOutput(QStringLiteral("another reader takes over")), qPrintable(first.report()));
    QCOMPARE(first.finish(), 0);
    QVERIFY2(third.waitForOutput(QStringLiteral("reading the desktop on")), qPrintable(third.report()));
    third.signal(SIGTERM);
    QCOMPARE(third.finish(), 0);
}

void tst_ReaderDay::endSignals_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// The device, in its own process, sees the line given back ("R"/"U") and the
// link closed; the reader ends with 0 and puts back what it switched on.
void tst_ReaderDay::endSignals()
{
    QFETCH(int, number);
    REQUIRE_DESKTOP(m_desktop.session());
    QTemporaryDir dir;
    const QString tty = dir.filePath(QStringLiteral("tty"));
    Program device(QStringLiteral("velotact-virtualdevice"), environment());
    QVERIFY2(startDevice(device, tty), qPrintable(device.report()));

    // The reader switches the screen reader on for the applications and,
    // having done so, off again when it ends.
    QCOMPARE(screenReaderSwitch(false), QVariant(false));
    Program reader(QStringLiteral("velotact-reader"), environment());
    reader.start({QStringLiteral("--serial"), tty});
    QVERIFY2(reader.waitForOutput(QStringLiteral("reading the desktop on")), qPrintable(reader.report()));
    QCOMPARE(screenReaderSwitch(), QVariant(true));
    QVERIFY2(device.waitForOutput(QStringLiteral("host R/B")), qPrintable(device.report()));
    reader.signal(number);
    QCOMPARE(reader.finish(), 0);
    QCOMPARE(screenReaderSwitch(), QVariant(false));
    QVERIFY2(device.waitForOutput(QStringLiteral("host R/U")), qPrintable(device.report()));
    QVERIFY2(device.waitForOutput(QStringLiteral("host disconnected")), qPrintable(device.report()));
}

// A focused entry's cursor follows cursor/style as soon as the file changes;
// SIGHUP reads the file again and says so on the line.
void tst_ReaderDay::liveSettings()
{
    REQUIRE_DESKTOP(m_desktop.session());
    QProcess *window = nullptr;
    QVERIFY(focusGtkWindow(&window));

    const QString userFile = m_config.filePath(QStringLiteral("home/velotact/reader.conf"));
    QVERIFY(writeFile(userFile, "[cursor]\nstyle=dots78\n"));
    Program reader(QStringLiteral("velotact-reader"), environment());
    reader.start({QStringLiteral("--virtual"), QStringLiteral("--locale"), QStringLiteral("en_US")});
    // The entry has the focus: its line and, under the caret, the cursor.
    QVERIFY2(reader.waitForLine(cursorLine(Dots78)), qPrintable(reader.report()));

    QVERIFY(writeFile(userFile, "[cursor]\nstyle=dot8\n"));
    // Said on the line for a moment, then the line with its new cursor.
    QVERIFY2(reader.waitForOutput(cells(QStringLiteral("settings reloaded"))), qPrintable(reader.report()));
    QVERIFY2(reader.waitForLine(cursorLine(Dot8)), qPrintable(reader.report()));

    // The reader's own line, not the text under the flashed cells (which
    // --virtual prints too, padded to the line's length).
    const QRegularExpression said(QStringLiteral("^settings reloaded$"), QRegularExpression::MultilineOption);
    const int before = reader.out().count(said);
    const int flashes = reader.out().count(cells(QStringLiteral("settings reloaded")));
    reader.signal(SIGHUP);
    QTRY_COMPARE_WITH_TIMEOUT(reader.out().count(said), before + 1, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(reader.out().count(cells(QStringLiteral("settings reloaded"))) > flashes, Timeout);
    reader.signal(SIGTERM);
    QCOMPARE(reader.finish(), 0);
    m_desktop->stop(window);
    QFile::remove(userFile);
}

// The settings say which device keys give the reader's commands.
void tst_ReaderDay::commandKeysOnTheDevice()
{
    REQUIRE_DESKTOP(m_desktop.session());
    QProcess *window = nullptr;
    QVERIFY(focusGtkWindow(&window));
    ReaderTest::GPtr<AtspiAccessible> application(
            m_desktop->waitForApplication(QStringLiteral("reader-gtk3-window"), Timeout));
    QVERIFY(application);
    ReaderTest::GPtr<AtspiAccessible> box(DesktopSession::find(application.get(), QStringLiteral("check:Bold")));
    QVERIFY(box);
    QVERIFY(ReaderTest::grabFocus(box.get()));

    const QString userFile = m_config.filePath(QStringLiteral("home/velotact/reader.conf"));
    QVERIFY(writeFile(userFile, "[keys]\nshortRoles=40\nactivate=15\n"));
    Program reader(QStringLiteral("velotact-reader"), environment());
    reader.start({QStringLiteral("--virtual"), QStringLiteral("--locale"), QStringLiteral("en_US")});
    QVERIFY2(reader.waitForOutput(cells(QStringLiteral("< > Bold check box"))), qPrintable(reader.report()));
    // Thumb key 1 with key 7 gives code 15, short role names by default.
    reader.write("keys 0x10040");
    QVERIFY2(reader.waitForOutput(cells(QStringLiteral("<x> Bold check box"))), qPrintable(reader.report()));
    // Thumb key 2 with key 5 gives code 40, no command by default.
    reader.write("keys 0x20010");
    QVERIFY2(reader.waitForOutput(cells(QStringLiteral("<x> Bold chk"))), qPrintable(reader.report()));
    reader.signal(SIGTERM);
    QCOMPARE(reader.finish(), 0);
    m_desktop->stop(window);
    QFile::remove(userFile);
}

// text/wordWrap ends the device's window at a word's end: from the start,
// and at once when the file changes.
void tst_ReaderDay::wordWrap()
{
    REQUIRE_DESKTOP(m_desktop.session());
    QProcess *window = nullptr;
    QVERIFY(focusGtkWindow(&window));
    ReaderTest::GPtr<AtspiAccessible> application(
            m_desktop->waitForApplication(QStringLiteral("reader-gtk3-window"), Timeout));
    QVERIFY(application);
    ReaderTest::GPtr<AtspiAccessible> entry(DesktopSession::find(application.get(), QStringLiteral("text:first")));
    QVERIFY(entry);
    // Word "between" across cell 40 of the device.
    const QString text = QStringLiteral("Braille lines are easier to read when words stay whole between windows");
    const int wordEnd = text.lastIndexOf(QLatin1Char(' '), 40) + 1;
    QVERIFY(wordEnd > 0 && wordEnd < 40 && text.at(40) != QLatin1Char(' '));
    QVERIFY(ReaderTest::setTextOf(entry.get(), text));
    QVERIFY(ReaderTest::grabFocus(entry.get()));
    QVERIFY(ReaderTest::setCaret(entry.get(), 0));
    const QString blank(1, QChar(0x2800));
    const QRegularExpression wrapped(QStringLiteral("(^|\n)%1%2\n")
                                             .arg(cells(text.left(wordEnd)), blank.repeated(40 - wordEnd)));
    const QRegularExpression cut(QStringLiteral("(^|\n)%1\n").arg(cells(text.left(40))));

    const QString userFile = m_config.filePath(QStringLiteral("home/velotact/reader.conf"));
    QVERIFY(writeFile(userFile, "[text]\nwordWrap=true\n[marks]\nselection=none\n"));
    const auto removeFile = qScopeGuard([&userFile] { QFile::remove(userFile); });
    Program reader(QStringLiteral("velotact-reader"), environment());
    reader.start({QStringLiteral("--virtual"), QStringLiteral("--locale"), QStringLiteral("en_US")});
    QVERIFY2(reader.waitForLine(wrapped), qPrintable(reader.report()));
    QVERIFY2(!reader.out().contains(cut), qPrintable(reader.report()));

    const int seen = reader.out().size();
    QVERIFY(writeFile(userFile, "[text]\nwordWrap=false\n[marks]\nselection=none\n"));
    QTRY_VERIFY2_WITH_TIMEOUT(reader.out().mid(seen).contains(cut), qPrintable(reader.report()), Timeout);

    const int again = reader.out().size();
    QVERIFY(writeFile(userFile, "[text]\nwordWrap=true\n[marks]\nselection=none\n"));
    QTRY_VERIFY2_WITH_TIMEOUT(reader.out().mid(again).contains(wrapped), qPrintable(reader.report()), Timeout);
    reader.signal(SIGTERM);
    QCOMPARE(reader.finish(), 0);
    m_desktop->stop(window);
}

// Started before its device, the reader says once why none opens, and
// presents when the device comes.
void tst_ReaderDay::noDeviceAtStart()
{
    REQUIRE_DESKTOP(m_desktop.session());
    QTemporaryDir dir;
    const QString tty = dir.filePath(QStringLiteral("tty"));
    Program reader(QStringLiteral("velotact-reader"), environment());
    reader.start({QStringLiteral("--serial"), tty});
    QVERIFY2(reader.waitForOutput(QStringLiteral("waiting for a braille device; ") + tty),
             qPrintable(reader.report()));
    // Several rounds of the port search go by.
    QTest::qWait(5000);
    QCOMPARE(reader.err().count(QStringLiteral("waiting for a braille device; ") + tty), 1);

    Program device(QStringLiteral("velotact-virtualdevice"), environment());
    QVERIFY2(startDevice(device, tty), qPrintable(device.report()));
    QVERIFY2(reader.waitForOutput(QStringLiteral("reading the desktop on")), qPrintable(reader.report()));
    QVERIFY2(device.waitForOutput(QStringLiteral("host B/C")), qPrintable(device.report()));
    reader.signal(SIGTERM);
    QCOMPARE(reader.finish(), 0);
}

void tst_ReaderDay::replug_data()
{
    QTest::addColumn<bool>("usb");
    QTest::newRow("serial") << false;
    QTest::newRow("USB") << true;
}

// Unplugged and plugged back, the device gets the line again with no key.
void tst_ReaderDay::replug()
{
    QFETCH(bool, usb);
    REQUIRE_DESKTOP(m_desktop.session());
    QTemporaryDir dir;
    const QString tty = dir.filePath(QStringLiteral("tty"));
    Program device(QStringLiteral("velotact-virtualdevice"), environment());
    QVERIFY2(startDevice(device, usb ? QString() : tty), qPrintable(device.report()));
    QProcessEnvironment environment = this->environment();
    QStringList arguments{QStringLiteral("--serial"), tty};
    if (usb) {
        QTRY_VERIFY_WITH_TIMEOUT(device.out().contains(QLatin1Char('\n')), Timeout);
        environment.insert(QStringLiteral("VELOTACT_VIRTUAL_HID"), device.out().section(QLatin1Char('\n'), 0, 0));
        arguments = QStringList{QStringLiteral("--usb")};
    }
    Program reader(QStringLiteral("velotact-reader"), environment);
    reader.start(arguments);
    QVERIFY2(reader.waitForOutput(QStringLiteral("reading the desktop on")), qPrintable(reader.report()));
    QVERIFY2(device.waitForOutput(QStringLiteral("host B/C")), qPrintable(device.report()));
    QTest::qWait(500);
    const QString lastLine = device.err().split(QLatin1Char('\n')).filter(QStringLiteral("host B/C")).last();
    QVERIFY2(lastLine.contains(QRegularExpression(QStringLiteral("[\u2801-\u28FF]"))), qPrintable(lastLine));

    device.write(usb ? "unplug" : "hangup");
    QVERIFY2(reader.waitForOutput(QStringLiteral("the device is gone")), qPrintable(reader.report()));
    const int framesBefore = device.err().count(QStringLiteral("host B/C"));
    device.write("plug");
    QTRY_COMPARE_WITH_TIMEOUT(reader.out().count(QStringLiteral("reading the desktop on")), 2, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(device.err().count(QStringLiteral("host B/C")) > framesBefore, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(
            device.err().split(QLatin1Char('\n')).filter(QStringLiteral("host B/C")).last(), lastLine, Timeout);
    reader.signal(SIGTERM);
    QCOMPARE(reader.finish(), 0);
}

// Text as the reader's --virtual prints it: Unicode braille of the English
// table (the reader runs with --locale en_US).
QString tst_ReaderDay::cells(const QString &text)
{
    if (!m_host) {
        m_host = std::make_unique<Velotact::Velotact>();
        m_host->loadTranslator(QLocale(QStringLiteral("en_US")));
    }
    QString braille;
    for (const QChar c : text) {
        for (const uchar cell : m_host->brailleFromUnicode(c))
            braille += QChar(0x2800 + cell);
    }
    return braille;
}

// The test's GTK window with the keyboard, its first entry focused.
bool tst_ReaderDay::focusGtkWindow(QProcess **window)
{
    const QString source = qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR");
    *window = m_desktop->launch(QStringLiteral("/usr/bin/python3"),
                                {source + QStringLiteral("/tests/auto/reader/gtkwindow.py")});
    QElapsedTimer clock;
    clock.start();
    while (!DesktopSession::focusWindow(QStringLiteral("reader-gtk3-window"))) {
        if (clock.elapsed() > Timeout)
            return false;
        QTest::qWait(200);
    }
    return true;
}

// Killed while it has the focus, an application leaves the line: the line
// says what has the focus now, here nothing.
void tst_ReaderDay::applicationKilled()
{
    REQUIRE_DESKTOP(m_desktop.session());
    QProcess *window = nullptr;
    QVERIFY(focusGtkWindow(&window));
    Program reader(QStringLiteral("velotact-reader"), environment());
    // GTK may select an entry's text as it takes the focus: no selection marks,
    // so that the entry reads the same either way.
    reader.start({QStringLiteral("--virtual"), QStringLiteral("--locale"), QStringLiteral("en_US"),
                  QStringLiteral("--set"), QStringLiteral("marks/selection=none")});
    QVERIFY2(reader.waitForOutput(cells(QStringLiteral("GTK first entry"))), qPrintable(reader.report()));
    const int seen = reader.out().size();

    window->kill();
    QVERIFY(window->waitForFinished(Timeout));
    QTRY_VERIFY2_WITH_TIMEOUT(reader.out().mid(seen).contains(cells(QStringLiteral("no focus"))),
                              qPrintable(reader.report()), Timeout);
    reader.signal(SIGTERM);
    QCOMPARE(reader.finish(), 0);
}

// The accessibility bus launcher ends (its bus and registry with it) and a new
// one starts: the reader joins the new bus by itself, says so, and follows the
// focus there.
void tst_ReaderDay::busRestart()
{
    REQUIRE_DESKTOP(m_desktop.session());
    Program reader(QStringLiteral("velotact-reader"), environment());
    reader.start({QStringLiteral("--virtual"), QStringLiteral("--locale"), QStringLiteral("en_US"),
                  QStringLiteral("--set"), QStringLiteral("marks/selection=none")});
    QVERIFY2(reader.waitForOutput(QStringLiteral("reading the desktop on")), qPrintable(reader.report()));

    QDBusConnectionInterface *daemon = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> launcherPid = daemon->servicePid(QStringLiteral("org.a11y.Bus"));
    QVERIFY(launcherPid.isValid());
    QCOMPARE(::kill(pid_t(launcherPid.value()), SIGTERM), 0);
    QVERIFY2(reader.waitForOutput(QStringLiteral("the accessibility bus is gone")), qPrintable(reader.report()));

    // In a process group of its own, ended whole however the case ends: a
    // bus left behind would hold ctest's output open until its timeout.
    QProcess launcher;
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
    launcher.start(QStringLiteral("setsid"),
                   {QStringLiteral("/usr/libexec/at-spi-bus-launcher"), QStringLiteral("--launch-immediately")});
    QVERIFY(launcher.waitForStarted(Timeout));
    const auto endGroup = qScopeGuard([&launcher] {
        ::kill(-pid_t(launcher.processId()), SIGTERM);
        launcher.waitForFinished(Timeout);
    });
    QVERIFY2(reader.waitForOutput(QStringLiteral("following the focus again")), qPrintable(reader.report()));

    const int seen = reader.out().size();
    QProcess *window = nullptr;
    QVERIFY(focusGtkWindow(&window));
    QTRY_VERIFY2_WITH_TIMEOUT(reader.out().mid(seen).contains(cells(QStringLiteral("GTK first entry"))),
                              qPrintable(reader.report()), Timeout);
    reader.signal(SIGTERM);
    QCOMPARE(reader.finish(), 0);
    m_desktop->stop(window);
}

void tst_ReaderDay::switchesAfterReplace_data()
{
    QTest::addColumn<bool>("byReader");
    QTest::newRow("a reader started with --replace takes over") << true;
    QTest::newRow("another process takes the reader's name") << false;
}

// The switches the first reader turned on stay on while a reader runs, and
// are off again once the last one has ended, whoever took the name.
void tst_ReaderDay::switchesAfterReplace()
{
    QFETCH(bool, byReader);
    REQUIRE_DESKTOP(m_desktop.session());
    const QStringList switches{QStringLiteral("IsEnabled"), QStringLiteral("ScreenReaderEnabled")};
    QVariantList before;
    for (const QString &name : switches)
        before << accessibilitySwitch(name);
    const auto putBack = qScopeGuard([&] {
        for (int i = 0; i < switches.size(); ++i)
            accessibilitySwitch(switches.at(i), before.at(i));
    });
    for (const QString &name : switches)
        QCOMPARE(accessibilitySwitch(name, false), QVariant(false));

    Program first(QStringLiteral("velotact-reader"), environment());
    first.start({QStringLiteral("--virtual")});
    QVERIFY2(first.waitForOutput(QStringLiteral("reading the desktop on")), qPrintable(first.report()));
    for (const QString &name : switches)
        QCOMPARE(accessibilitySwitch(name), QVariant(true));

    if (byReader) {
        Program second(QStringLiteral("velotact-reader"), environment());
        second.start({QStringLiteral("--virtual"), QStringLiteral("--replace")});
        QVERIFY2(first.waitForOutput(QStringLiteral("another reader takes over")), qPrintable(first.report()));
        QCOMPARE(first.finish(), 0);
        QVERIFY2(second.waitForOutput(QStringLiteral("reading the desktop on")), qPrintable(second.report()));
        // The reader that runs still needs them.
        for (const QString &name : switches)
            QCOMPARE(accessibilitySwitch(name), QVariant(true));
        second.signal(SIGTERM);
        QCOMPARE(second.finish(), 0);
    } else {
        const QString readerName = QStringLiteral("org.velotact.Reader");
        QDBusConnectionInterface *daemon = QDBusConnection::sessionBus().interface();
        const auto release = qScopeGuard([&] { daemon->unregisterService(readerName); });
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> taken = daemon->registerService(
                readerName, QDBusConnectionInterface::ReplaceExistingService,
                QDBusConnectionInterface::DontAllowReplacement);
        QCOMPARE(taken.value(), QDBusConnectionInterface::ServiceRegistered);
        QVERIFY2(first.waitForOutput(QStringLiteral("another reader takes over")), qPrintable(first.report()));
        QCOMPARE(first.finish(), 0);
    }
    for (const QString &name : switches)
        QVERIFY2(accessibilitySwitch(name) == QVariant(false), qPrintable(name + QStringLiteral(" stays on")));
}

// Logged out, the session bus goes: the reader gives the line back and ends
// instead of waiting for an accessibility bus that cannot come back.
void tst_ReaderDay::sessionBusGone()
{
    REQUIRE_DESKTOP(m_desktop.session());
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is missing (Debian package dbus-daemon)");
    // Without a display the launcher leaves the root window's bus, which
    // the shared session uses, alone; the reader asks the session bus.
    QProcessEnvironment environment = this->environment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));

    // The bus and the launcher in process groups of their own, ended whole
    // however the case ends: the bus starts services of its own.
    QProcess bus;
    bus.setProcessEnvironment(environment);
    bus.setStandardErrorFile(QProcess::nullDevice());
    bus.start(QStringLiteral("setsid"), {QStringLiteral("dbus-daemon"), QStringLiteral("--session"),
                                         QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(bus.waitForStarted(Timeout));
    const pid_t busGroup = pid_t(bus.processId());
    const auto endBus = qScopeGuard([&bus, busGroup] {
        ::kill(-busGroup, SIGTERM);
        bus.waitForFinished(Timeout);
    });
    QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), Timeout);
    const QString address = QString::fromLatin1(bus.readLine().trimmed());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
    launcher.start(QStringLiteral("setsid"),
                   {QStringLiteral("/usr/libexec/at-spi-bus-launcher"), QStringLiteral("--launch-immediately")});
    QVERIFY(launcher.waitForStarted(Timeout));
    const pid_t launcherGroup = pid_t(launcher.processId());
    const auto endLauncher = qScopeGuard([&launcher, launcherGroup] {
        ::kill(-launcherGroup, SIGTERM);
        launcher.waitForFinished(Timeout);
    });
    {
        QDBusConnection session = QDBusConnection::connectToBus(address, QStringLiteral("readerday-own-session"));
        const auto leave = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("readerday-own-session")); });
        QTRY_VERIFY_WITH_TIMEOUT(session.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value(),
                                 Timeout);
    }

    QTemporaryDir dir;
    const QString tty = dir.filePath(QStringLiteral("tty"));
    Program device(QStringLiteral("velotact-virtualdevice"), this->environment());
    QVERIFY2(startDevice(device, tty), qPrintable(device.report()));
    Program reader(QStringLiteral("velotact-reader"), environment);
    reader.start({QStringLiteral("--serial"), tty});
    QVERIFY2(reader.waitForOutput(QStringLiteral("reading the desktop on")), qPrintable(reader.report()));
    QVERIFY2(device.waitForOutput(QStringLiteral("host R/B")), qPrintable(device.report()));

    QCOMPARE(::kill(busGroup, SIGTERM), 0);
    QCOMPARE(reader.finish(), 0);
    QVERIFY2(reader.err().contains(QStringLiteral("the session bus is gone")), qPrintable(reader.report()));
    QVERIFY2(device.waitForOutput(QStringLiteral("host R/U")), qPrintable(device.report()));
    QVERIFY2(device.waitForOutput(QStringLiteral("host disconnected")), qPrintable(device.report()));
}

QTEST_MAIN(tst_ReaderDay)
#include "tst_readerday.moc"
