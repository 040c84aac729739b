// SPDX-License-Identifier: LGPL-2.1-or-later
// velotact-reader --console on the kernel's text console: a shell on tty1,
// the virtual device as a HID device of the kernel (uhid), the reader
// showing the cursor's line, the braille keyboard typing into the shell and
// routing keys moving its cursor through uinput.
// Runs inside the VM of tests/vm (vm-run loads uinput, uhid and hid-generic).

#include "Velotact/velotact.h"
#include "platform/virtualhid.h"
#include "tools/virtualdevice/uhidtransport.h"
#include "tools/virtualdevice/virtualdevice.h"
#include "tests/auto/desktoprequired.h"

#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtTest/QtTest>

#include <memory>

using namespace BrailleDriver;

namespace {

constexpr int Timeout = 60000;
constexpr char Prompt[] = "$ ";

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(Timeout) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
}

// busybox-static is there for the VM; kbd, with its own chvt, may not be.
bool switchTo(int console)
{
    return run(QStringLiteral("busybox"), {QStringLiteral("chvt"), QString::number(console)});
}

bool writeTo(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The cursor of a console as the kernel has it: column, row.
QPoint consoleCursor(int console)
{
    QFile file(QStringLiteral("/dev/vcsa%1").arg(console));
    if (!file.open(QIODevice::ReadOnly))
        return QPoint(-1, -1);
    const QByteArray header = file.read(4);
    return header.size() == 4 ? QPoint(uchar(header.at(2)), uchar(header.at(3))) : QPoint(-1, -1);
}

} // namespace

class tst_VmConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void showsTheCursorLine();
    void brailleKeyboardTypesIntoTheShell();
    void routingKeyMovesTheCursor_data();
    void routingKeyMovesTheCursor();
    void followsTheConsoleOnTheScreen();

private:
    // The line on the device, read back through the braille table; "?" for
    // a cell that no printable character gives.
    QString shown() const;
    void type(const QString &text);

    VirtualDevice m_device;
    UhidTransport m_uhid;
    std::unique_ptr<Velotact::Velotact> m_table;
    QHash<uchar, QChar> m_characters;
    QProcess m_shell;
    QProcess m_reader;
};

void tst_VmConsole::initTestCase()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/uinput")) || !QFileInfo::exists(QStringLiteral("/dev/uhid")))
        VELOTACT_SKIP_WITHOUT_DESKTOP("no /dev/uinput or /dev/uhid: run inside the VM (tests/vm/vm-run, ctest -L vm)");
    QVERIFY(QFileInfo::exists(QStringLiteral("/dev/vcsa1")));
    QVERIFY(switchTo(1));

    // A shell whose terminal is tty1, its prompt known, nothing of the
    // machine's own set-up.
    QProcessEnvironment shellEnvironment;
    shellEnvironment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    shellEnvironment.insert(QStringLiteral("TERM"), QStringLiteral("linux"));
    shellEnvironment.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    shellEnvironment.insert(QStringLiteral("INPUTRC"), QStringLiteral("/dev/null"));
    shellEnvironment.insert(QStringLiteral("PS1"), QLatin1String(Prompt));
    m_shell.setProcessEnvironment(shellEnvironment);
    m_shell.setStandardInputFile(QStringLiteral("/dev/tty1"));
    m_shell.setStandardOutputFile(QStringLiteral("/dev/tty1"));
    m_shell.setStandardErrorFile(QStringLiteral("/dev/tty1"));
    QVERIFY(writeTo(QStringLiteral("/dev/tty1"), "\033[H\033[J"));
    m_shell.start(QStringLiteral("setsid"), {QStringLiteral("--ctty"), QStringLiteral("/bin/bash"), QStringLiteral("--norc"),
                                              QStringLiteral("--noprofile"), QStringLiteral("-i")});
    QVERIFY(m_shell.waitForStarted(Timeout));

    qunsetenv(VirtualHid::EnvironmentVariable);
    m_uhid.attach(&m_device);
    QVERIFY2(m_uhid.plug(), qPrintable(m_uhid.errorString()));

    // The reader's table, read backwards.
    m_table.reset(new Velotact::Velotact);
    m_table->loadTranslator(QLocale::system());
    for (ushort code = 0x20; code < 0x7F; ++code) {
        const auto cells = m_table->brailleFromUnicode(QChar(code));
        if (cells.size() == 1 && !m_characters.contains(cells.at(0)))
            m_characters.insert(cells.at(0), QChar(code));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keys typed on the braille keyboard go out through uinput, as a US keyboard.
    env.insert(QStringLiteral("XKB_DEFAULT_LAYOUT"), QStringLiteral("us"));
    env.remove(QStringLiteral("VELOTACT_KEYSTROKES"));
    m_reader.setProcessEnvironment(env);
    m_reader.setProcessChannelMode(QProcess::ForwardedChannels);
    m_reader.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velotact-reader"),
                   {QStringLiteral("--console"), QStringLiteral("--usb")});
    QVERIFY(m_reader.waitForStarted(Timeout));
    QTRY_VERIFY_WITH_TIMEOUT(m_device.hasFocus(), Timeout);
}

void tst_VmConsole::cleanupTestCase()
{
    if (m_reader.state() != QProcess::NotRunning) {
        m_reader.terminate();
        if (!m_reader.waitForFinished(Timeout))
            m_reader.kill();
    }
    // An interactive shell ignores a termination request.
    m_shell.kill();
    m_shell.waitForFinished(Timeout);
}

QString tst_VmConsole::shown() const
{
    QString text;
    for (char cell : m_device.raisedCells())
        text += m_characters.value(uchar(cell), QLatin1Char('?'));
    return text;
}

void tst_VmConsole::type(const QString &text)
{
    for (const QChar c : text) {
        const auto cells = m_table->brailleFromUnicode(c);
        QCOMPARE(cells.size(), 1);
        m_device.sendBrailleKeys(cells.at(0));
    }
}

void tst_VmConsole::showsTheCursorLine()
{
    QTRY_COMPARE_WITH_TIMEOUT(shown().trimmed(), QString::fromLatin1(Prompt).trimmed(), Timeout);
}

void tst_VmConsole::brailleKeyboardTypesIntoTheShell()
{
    type(QStringLiteral("echo hi"));
    QTRY_COMPARE_WITH_TIMEOUT(shown().trimmed(), QStringLiteral("$ echo hi"), Timeout);
}

void tst_VmConsole::routingKeyMovesTheCursor_data()
{
    QTest::addColumn<int>("cell");
    QTest::addColumn<QString>("line");

    // On "$ echo hi", the cursor at its end; a key typed after each move.
    QTest::newRow("left, to the e") << 2 << "$ xecho hi";
    QTest::newRow("right, onto the h") << 8 << "$ xecho xhi";
    QTest::newRow("back to the start of the text") << 2 << "$ xxecho xhi";
}

void tst_VmConsole::routingKeyMovesTheCursor()
{
    QFETCH(int, cell);
    QFETCH(QString, line);

    m_device.sendRoutingKey(1, quint8(cell + 1));
    QTRY_COMPARE_WITH_TIMEOUT(consoleCursor(1).x(), cell, Timeout);
    type(QStringLiteral("x"));
    QTRY_COMPARE_WITH_TIMEOUT(shown().trimmed(), line, Timeout);
}

void tst_VmConsole::followsTheConsoleOnTheScreen()
{
    QVERIFY(writeTo(QStringLiteral("/dev/tty2"), "\033[H\033[Jsecond console"));
    QVERIFY(switchTo(2));
    QTRY_COMPARE_WITH_TIMEOUT(shown().trimmed(), QStringLiteral("second console"), Timeout);
    QVERIFY(switchTo(1));
    QTRY_COMPARE_WITH_TIMEOUT(shown().trimmed(), QStringLiteral("$ xxecho xhi"), Timeout);
}

QTEST_MAIN(tst_VmConsole)
#include "tst_vm_console.moc"
