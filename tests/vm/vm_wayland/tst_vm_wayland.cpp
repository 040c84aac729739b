// SPDX-License-Identifier: LGPL-2.1-or-later
// Keys typed on the braille keyboard reach a Wayland application: the
// virtual device is a HID device of the kernel (uhid), the keystrokes go out
// through uinput, weston's DRM back end reads them from the kernel like any
// keyboard and hands them to a GTK 3 window in its own layout.
// Runs inside the VM of tests/vm with its display adapter (vm-run --gpu).

#include "Velotact/velotact.h"
#include "platform/keyboardinjector.h"
#include "platform/virtualhid.h"
#include "tools/virtualdevice/uhidtransport.h"
#include "tools/virtualdevice/virtualdevice.h"
#include "tests/auto/desktoprequired.h"
#include "tests/vm/typinghost.h"
#include "tests/auto/readerprogram.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <csignal>
#include <memory>

using namespace BrailleDriver;

namespace {

constexpr int Timeout = 60000;
const QString SocketName = QStringLiteral("velotact-wayland");
const QString RuntimeDir = QStringLiteral("/run/velotact-xdg");

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(Timeout) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// weston on the VM's display with a given keyboard layout, and the GTK
// window it shows; both stopped when this goes.
class Desktop
{
public:
    ~Desktop()
    {
        stop(&m_window);
        stop(&m_weston);
    }

    bool startWeston(const QByteArray &layout)
    {
        if (!m_dir.isValid())
            return false;
        QFile config(m_dir.filePath(QStringLiteral("weston.ini")));
        if (!config.open(QIODevice::WriteOnly) || config.write("[keyboard]\nkeymap_layout=" + layout + '\n') < 0)
            return false;
        config.close();
        QFile::remove(RuntimeDir + QLatin1Char('/') + SocketName);
        m_weston.setProcessEnvironment(environment());
        m_weston.setProcessChannelMode(QProcess::MergedChannels);
        m_weston.setStandardOutputFile(m_dir.filePath(QStringLiteral("weston.out")));
        m_weston.start(QStringLiteral("weston"),
                       {QStringLiteral("--backend=drm-backend.so"), QStringLiteral("--use-pixman"),
                        QStringLiteral("--shell=kiosk-shell.so"), QStringLiteral("--tty=1"),
                        QStringLiteral("--socket=") + SocketName, QStringLiteral("--config=") + config.fileName(),
                        QStringLiteral("--log=") + m_dir.filePath(QStringLiteral("weston.log"))});
        return m_weston.waitForStarted(Timeout)
                && QTest::qWaitFor([this] {
                       return QFileInfo::exists(RuntimeDir + QLatin1Char('/') + SocketName)
                               || m_weston.state() == QProcess::NotRunning;
                   }, Timeout)
                && m_weston.state() == QProcess::Running;
    }

    QString westonLog() const
    {
        return readFile(m_dir.filePath(QStringLiteral("weston.out")))
                + readFile(m_dir.filePath(QStringLiteral("weston.log")));
    }

    // accessible: on the accessibility bus of the session bus in the
    // environment; else with no session around it.
    bool startWindow(const QString &script, bool accessible = false)
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), SocketName);
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        if (!accessible)
            env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        m_window.setProcessEnvironment(env);
        m_window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_window.start(QStringLiteral("/usr/bin/python3"), {script});
        return m_window.waitForStarted(Timeout);
    }

    // The lines the window said so far.
    QStringList windowSaid()
    {
        m_said += QString::fromUtf8(m_window.readAllStandardOutput());
        return m_said.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString text()
    {
        const QStringList texts = windowSaid().filter(QRegularExpression(QStringLiteral("^text:")));
        return texts.isEmpty() ? QString() : texts.last().mid(5);
    }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeDir);
        env.remove(QStringLiteral("XKB_DEFAULT_LAYOUT"));
        return env;
    }

private:
    static void stop(QProcess *process)
    {
        if (process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        if (!process->waitForFinished(Timeout))
            process->kill();
        process->waitForFinished(Timeout);
    }

    QTemporaryDir m_dir;
    QProcess m_weston;
    QProcess m_window;
    QString m_said;
};

} // namespace

class tst_VmWayland : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void brailleKeyboardTypesIntoGtk_data();
    void brailleKeyboardTypesIntoGtk();
    void readerTypesIntoGtkOverAtspi();

private:
    bool m_udevd = false;
};

void tst_VmWayland::initTestCase()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/uinput")) || !QFileInfo::exists(QStringLiteral("/dev/dri/card0")))
        VELOTACT_SKIP_WITHOUT_DESKTOP("no /dev/uinput or no /dev/dri/card0: run inside the VM (tests/vm/vm-run --gpu, ctest -L vm)");
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
        VELOTACT_SKIP_WITHOUT_DESKTOP("no weston: ./run test (vm_setup) installs it");
    qunsetenv(VirtualHid::EnvironmentVariable);
    qunsetenv("VELOTACT_KEYSTROKES");
    QVERIFY(QDir().mkpath(RuntimeDir));
    QVERIFY(QFile::setPermissions(RuntimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // libinput takes only the input devices udev has looked at, and weston
    // the display udev gives to the seat.
    QVERIFY(run(QStringLiteral("/lib/systemd/systemd-udevd"), {QStringLiteral("--daemon")}));
    m_udevd = true;
    QVERIFY(run(QStringLiteral("udevadm"), {QStringLiteral("trigger"), QStringLiteral("--action=add"),
                                            QStringLiteral("--subsystem-match=drm"),
                                            QStringLiteral("--subsystem-match=input")}));
    QVERIFY(run(QStringLiteral("udevadm"), {QStringLiteral("settle"), QStringLiteral("--timeout=120")}));
}

void tst_VmWayland::cleanupTestCase()
{
    if (m_udevd)
        run(QStringLiteral("udevadm"), {QStringLiteral("control"), QStringLiteral("--exit")});
}

void tst_VmWayland::brailleKeyboardTypesIntoGtk_data()
{
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<QString>("text");

    // Letters that the two layouts swap, and characters under Shift and
    // AltGr: the window shows them only when both sides agree on the keys.
    QTest::newRow("us") << QByteArray("us") << QStringLiteral("yz-@");
    QTest::newRow("de") << QByteArray("de") << QStringLiteral("yz-@");
}

void tst_VmWayland::brailleKeyboardTypesIntoGtk()
{
    QFETCH(QByteArray, layout);
    QFETCH(QString, text);

    // The keyboard first, so that weston finds it when it starts.
    qputenv("XKB_DEFAULT_LAYOUT", layout);
    QString why;
    std::shared_ptr<KeyboardInjector> injector = createUinputKeyboardInjector(&why);
    qunsetenv("XKB_DEFAULT_LAYOUT");
    QVERIFY2(injector, qPrintable(why));
    KeyboardInjector::install(injector);
    const auto uninstall = qScopeGuard([] { KeyboardInjector::install(nullptr); });
    QVERIFY(run(QStringLiteral("udevadm"), {QStringLiteral("settle"), QStringLiteral("--timeout=120")}));

    Desktop desktop;
    QVERIFY2(desktop.startWeston(layout), qPrintable(desktop.westonLog()));
    const QString script = qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR")
            + QStringLiteral("/tests/vm/vm_wayland/typedtext.py");
    QVERIFY(desktop.startWindow(script));
    QTRY_VERIFY2_WITH_TIMEOUT(desktop.windowSaid().contains(QStringLiteral("focus")),
                              qPrintable(desktop.westonLog()), Timeout);

    TypingHost typing;
    QVERIFY2(typing.start(Timeout, &why), qPrintable(why));
    VirtualDevice &device = typing.device;
    Velotact::Velotact *host = typing.host.get();

    for (int i = 0; i < text.size(); ++i) {
        const auto cells = host->brailleFromUnicode(text.at(i));
        QCOMPARE(cells.size(), 1);
        device.sendBrailleKeys(cells.at(0));
        // One character at a time, each seen before the next goes.
        QTRY_VERIFY2_WITH_TIMEOUT(desktop.text().size() > i, qPrintable(QStringLiteral("the window has \"%1\"")
                                                                                    .arg(desktop.text())),
                                  Timeout);
    }
    QCOMPARE(desktop.text(), text);
}

// The reader on a Wayland desktop: it finds the focused entry over AT-SPI
// (on a session bus of this test's own) and what the braille keyboard types
// reaches the entry through uinput and comes back on the braille line.
void tst_VmWayland::readerTypesIntoGtkOverAtspi()
{
    const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    if (!QFileInfo::exists(launcher))
        VELOTACT_SKIP_WITHOUT_DESKTOP("no at-spi-bus-launcher (Debian package at-spi2-core)");

    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--fork"),
                                             QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
    QVERIFY(bus.waitForFinished(Timeout) && bus.exitCode() == 0);
    const QStringList said = QString::fromLatin1(bus.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(said.size(), 2);
    qputenv("DBUS_SESSION_BUS_ADDRESS", said.at(0).toLatin1());
    const qint64 busPid = said.at(1).toLongLong();
    const auto endBus = qScopeGuard([busPid] {
        ::kill(pid_t(busPid), SIGTERM);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    });
    QProcess accessibilityBus;
    accessibilityBus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    accessibilityBus.setStandardOutputFile(QProcess::nullDevice());
    accessibilityBus.start(launcher, {QStringLiteral("--launch-immediately")});
    const auto endAccessibilityBus = qScopeGuard([&accessibilityBus] {
        accessibilityBus.terminate();
        accessibilityBus.waitForFinished(Timeout);
    });
    QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                                QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                                QStringLiteral("org.a11y.Bus.GetAddress")}),
                             Timeout);

    qputenv("XKB_DEFAULT_LAYOUT", "us");
    QString why;
    std::shared_ptr<KeyboardInjector> injector = createUinputKeyboardInjector(&why);
    QVERIFY2(injector, qPrintable(why));
    QVERIFY(run(QStringLiteral("udevadm"), {QStringLiteral("settle"), QStringLiteral("--timeout=120")}));
    Desktop desktop;
    QVERIFY2(desktop.startWeston("us"), qPrintable(desktop.westonLog()));
    const QString script = qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR")
            + QStringLiteral("/tests/vm/vm_wayland/typedtext.py");
    QVERIFY(desktop.startWindow(script, true));
    QTRY_VERIFY2_WITH_TIMEOUT(desktop.windowSaid().contains(QStringLiteral("focus")),
                              qPrintable(desktop.westonLog()), Timeout);
    injector.reset();

    // A Wayland session: the reader types through uinput (its own keyboard).
    QProcessEnvironment env = Desktop::environment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), SocketName);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("XKB_DEFAULT_LAYOUT"), QStringLiteral("us"));
    ReaderTest::Program reader(QStringLiteral("velotact-reader"), env);
    reader.start({QStringLiteral("--virtual")});
    QVERIFY2(reader.waitForOutput(QStringLiteral("reading the desktop on"), Timeout), qPrintable(reader.report()));
    // The first keys of all: the reader makes its keyboard only now.
    reader.write("type yz");
    QTRY_VERIFY2_WITH_TIMEOUT(desktop.text() == QLatin1String("yz"),
                              qPrintable(QStringLiteral("the window has \"%1\"; ").arg(desktop.text()) + reader.report()),
                              Timeout);
    QVERIFY2(reader.waitForLine(QRegularExpression(QStringLiteral("^.*\\byz\\b.*$"), QRegularExpression::MultilineOption),
                                Timeout),
             qPrintable(reader.report()));
}

QTEST_MAIN(tst_VmWayland)
#include "tst_vm_wayland.moc"
