#include "desktopsession.h"
#include "readertestkit.h"

#include "reader/desktopreader.h"
#include "reader/readersettings.h"

#include "Velotact/velotact.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalServer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtTest/QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Generous: the machine is shared and slow, and applications start cold.
constexpr int Timeout = 30000;
const QString SystemFile = QStringLiteral("/etc/xdg/velotact/reader.conf");
const QString UserFile = QStringLiteral("/home/u/.config/velotact/reader.conf");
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

// "key=value" or "key=value@line" into a layer of that origin.
ReaderSettings::Layer layer(const QString &origin, const QStringList &assignments)
{
    ReaderSettings::Layer result = ReaderSettings::fromAssignments({});
    result.origin = origin;
    for (const QString &assignment : assignments) {
        const int at = assignment.lastIndexOf(QLatin1Char('@'));
        const QString pair = at < 0 ? assignment : assignment.left(at);
        const int equals = pair.indexOf(QLatin1Char('='));
        result.values.append({pair.left(equals), pair.mid(equals + 1), at < 0 ? 0 : assignment.mid(at + 1).toInt()});
    }
    return result;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A program of the build run beside the test, what it printed kept.
class Program
{
public:
    explicit Program(const QString &name, const QProcessEnvironment &environment)
        : m_name(name)
    {
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_out += QString::fromUtf8(m_process.readAllStandardOutput()); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_err += QString::fromUtf8(m_process.readAllStandardError()); });
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void start(const QStringList &arguments)
    {
        m_process.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + m_name, arguments);
    }
    bool waitForOutput(const QString &text, int timeoutMs = Timeout)
    {
        QElapsedTimer clock;
        clock.start();
        while (!all().contains(text) && clock.elapsed() < timeoutMs)
            QTest::qWait(50);
        return all().contains(text);
    }
    bool waitForLine(const QRegularExpression &line, int timeoutMs = Timeout)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_out.contains(line) && clock.elapsed() < timeoutMs)
            QTest::qWait(50);
        return m_out.contains(line);
    }
    // Exit status, -1 when it did not end in time or crashed.
    int finish(int timeoutMs = Timeout)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_process.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs)
            QTest::qWait(50);
        if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    void write(const QByteArray &line) { m_process.write(line + '\n'); }
    qint64 pid() const { return m_process.processId(); }
    QString out() const { return m_out; }
    QString err() const { return m_err; }
    QString all() const { return m_out + m_err; }
    QString report() const { return m_name + QStringLiteral(" said:\n") + all(); }

private:
    QString m_name;
    QProcess m_process;
    QString m_out;
    QString m_err;
};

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

    // Settings, without a bus.
    void configFiles_data();
    void configFiles();
    void merge_data();
    void merge();
    void readFile_data();
    void readFile();
    void readFileRefused_data();
    void readFileRefused();
    void escapedOutput_data();
    void escapedOutput();
    void options_data();
    void options();
    void commandKeys_data();
    void commandKeys();

    // The program's settings.
    void printConfig_data();
    void printConfig();
    void printConfigFifo();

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

void tst_ReaderDay::configFiles_data()
{
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("configDirs");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("defaults") << QString() << QString()
                              << QStringList{SystemFile, QStringLiteral("/home/u/.config/velotact/reader.conf")};
    QTest::newRow("own home") << "/h" << QString()
                              << QStringList{SystemFile, QStringLiteral("/h/velotact/reader.conf")};
    QTest::newRow("first system directory read last")
            << "/h" << "/a:/b"
            << QStringList{"/b/velotact/reader.conf", "/a/velotact/reader.conf", "/h/velotact/reader.conf"};
    QTest::newRow("empty entries") << "/h" << ":/a:"
                                   << QStringList{"/a/velotact/reader.conf", "/h/velotact/reader.conf"};
    QTest::newRow("relative system directories ignored")
            << "/h" << "etc/xdg:/a:./b" << QStringList{"/a/velotact/reader.conf", "/h/velotact/reader.conf"};
    QTest::newRow("only relative system directories") << "/h" << "xdg"
                                                      << QStringList{SystemFile, "/h/velotact/reader.conf"};
    QTest::newRow("relative home ignored") << ".config" << "/a"
                                           << QStringList{"/a/velotact/reader.conf", UserFile};
}

void tst_ReaderDay::configFiles()
{
    QFETCH(QString, configHome);
    QFETCH(QString, configDirs);
    QTEST(ReaderSettings::configFiles(configHome, configDirs, QStringLiteral("/home/u")), "files");
}

void tst_ReaderDay::merge_data()
{
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QStringList>("user");
    QTest::addColumn<QStringList>("commandLine");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<int>("line");
    QTest::addColumn<QStringList>("problems");

    QTest::newRow("default") << QStringList() << QStringList() << QStringList() << "cursor/style" << "dots78"
                             << "default" << 0 << QStringList();
    QTest::newRow("system file") << QStringList{"cursor/style=dot8@2"} << QStringList() << QStringList()
                                 << "cursor/style" << "dot8" << SystemFile << 2 << QStringList();
    QTest::newRow("user over system") << QStringList{"cursor/style=dot8@2"} << QStringList{"cursor/style=none@5"}
                                      << QStringList() << "cursor/style" << "none" << UserFile << 5 << QStringList();
    QTest::newRow("command line over files")
            << QStringList{"link=usb@1"} << QStringList{"link=auto@1"} << QStringList{"link=serial:/dev/ttyS0"}
            << "link" << "serial:/dev/ttyS0" << "command line" << 0 << QStringList();
    QTest::newRow("bad user value keeps the system's")
            << QStringList{"cursor/style=dot8@2"} << QStringList{"cursor/style=dots9@4"} << QStringList()
            << "cursor/style" << "dot8" << SystemFile << 2
            << QStringList{UserFile + ":4: cursor/style: \"dots9\" is not one of dots78, dot8, none; using \"dot8\" ("
                           + SystemFile + ":2)"};
    QTest::newRow("bad command line value keeps the default")
            << QStringList() << QStringList() << QStringList{"flash/ms=-5"} << "flash/ms" << "1500" << "default" << 0
            << QStringList{"command line: flash/ms: \"-5\" is not a time from 100 to 60000 ms; using \"1500\" (default)"};
    QTest::newRow("unknown key") << QStringList() << QStringList{"cursor/colour=red@7"} << QStringList()
                                 << "cursor/style" << "dots78" << "default" << 0
                                 << QStringList{UserFile + ":7: unknown key \"cursor/colour\", ignored"};
    QTest::newRow("serial without a port") << QStringList() << QStringList{"link=serial:@1"} << QStringList()
                                           << "link" << "auto" << "default" << 0
                                           << QStringList{UserFile + ":1: link: \"serial:\" names no serial port; "
                                                                     "using \"auto\" (default)"};
    QTest::newRow("dots repeated") << QStringList() << QStringList{"marks/selection=77@3"} << QStringList()
                                   << "marks/selection" << "78" << "default" << 0
                                   << QStringList{UserFile + ":3: marks/selection: \"77\" is not a set of dots 1 to "
                                                             "8 (such as 78) or none; using \"78\" (default)"};
    QTest::newRow("locale") << QStringList() << QStringList{"locale=de_DE@1", "locale=xx_YY@2"} << QStringList()
                            << "locale" << "de_DE" << UserFile << 1
                            << QStringList{UserFile + ":2: locale: \"xx_YY\" is not a locale name (such as de_DE); "
                                                      "using \"de_DE\" (" + UserFile + ":1)"};
    QTest::newRow("command on a free code") << QStringList() << QStringList{"keys/activate=40@2"} << QStringList()
                                            << "keys/activate" << "40" << UserFile << 2 << QStringList();
    QTest::newRow("command code out of range")
            << QStringList() << QStringList{"keys/readRow=42@3"} << QStringList() << "keys/readRow" << "14"
            << "default" << 0
            << QStringList{UserFile + ":3: keys/readRow: \"42\" is not a host function code from 7 to 41 or none; "
                                      "using \"14\" (default)"};
    QTest::newRow("a file's code takes it from the default")
            << QStringList() << QStringList{"keys/activate=12@2"} << QStringList() << "keys/topOfText" << "none"
            << UserFile << 2
            << QStringList{"default: keys/topOfText: \"12\" is the code of keys/activate too; using \"none\" ("
                           + UserFile + ":2)"};
    QTest::newRow("the later line of one file wins")
            << QStringList() << QStringList{"keys/readRow=30@2", "keys/activate=30@5"} << QStringList()
            << "keys/readRow" << "none" << UserFile << 5
            << QStringList{UserFile + ":2: keys/readRow: \"30\" is the code of keys/activate too; using \"none\" ("
                           + UserFile + ":5)"};
    QTest::newRow("a code with a leading zero is that number")
            << QStringList() << QStringList() << QStringList{"keys/readRow=07"} << "keys/attributes" << "none"
            << "command line" << 0
            << QStringList{"default: keys/attributes: \"7\" is the code of keys/readRow too; using \"none\" "
                           "(command line)"};
    QTest::newRow("a code with a plus sign is kept as the number")
            << QStringList() << QStringList{"keys/readRow=+7@2"} << QStringList() << "keys/readRow" << "7"
            << UserFile << 2
            << QStringList{"default: keys/attributes: \"7\" is the code of keys/readRow too; using \"none\" ("
                           + UserFile + ":2)"};
    const QString longTable = QString(300, QLatin1Char('a')) + QStringLiteral(".ctb");
    QTest::newRow("table list too long")
            << QStringList() << QStringList{"table=" + longTable + "@3"} << QStringList() << "table" << ""
            << "default" << 0
            << QStringList{UserFile + ":3: table: \"" + QString(60, QLatin1Char('a'))
                           + "...\" (304 characters) is longer than 255 characters; using \"\" (default)"};
    QTest::newRow("table with a slash")
            << QStringList() << QStringList{"table=/usr/share/liblouis/tables/en-ueb-g2.ctb@1"} << QStringList()
            << "table" << "" << "default" << 0
            << QStringList{UserFile + ":1: table: \"/usr/share/liblouis/tables/en-ueb-g2.ctb\" holds \"/\": a "
                                      "table name is made of letters, digits, '.', '_' and '-', and names no "
                                      "directory; using \"\" (default)"};
    QTest::newRow("table ..")
            << QStringList{"table=en-ueb-g2.ctb@4"} << QStringList{"table=..@2"} << QStringList() << "table"
            << "en-ueb-g2.ctb" << SystemFile << 4
            << QStringList{UserFile + ":2: table: \"..\" holds \"..\": a table name starts with a letter or a "
                                      "digit; using \"en-ueb-g2.ctb\" (" + SystemFile + ":4)"};
    QTest::newRow("table") << QStringList() << QStringList() << QStringList{"table=en-ueb-g2.ctb"} << "table"
                           << "en-ueb-g2.ctb" << "command line" << 0 << QStringList();
    QTest::newRow("table list") << QStringList() << QStringList{"table=en-ueb-g2.ctb,braille-patterns.cti@1"}
                                << QStringList() << "table" << "en-ueb-g2.ctb,braille-patterns.cti" << UserFile
                                << 1 << QStringList();
    QTest::newRow("a value with a line break")
            << QStringList() << QStringList() << QStringList{"cursor/style=dot8\nlink=usb"} << "cursor/style"
            << "dots78" << "default" << 0
            << QStringList{"command line: cursor/style: \"dot8\\nlink=usb\" holds a control character; using "
                           "\"dots78\" (default)"};
    QTest::newRow("an unknown key with an escape sequence")
            << QStringList() << QStringList{"cursor/\x1b[2Jcolour=red@6"} << QStringList() << "cursor/style"
            << "dots78" << "default" << 0 << QStringList{UserFile + ":6: unknown key \"cursor/\\x1b[2Jcolour\", ignored"};
    QTest::newRow("the command line over the system file")
            << QStringList{"keys/shortRoles=20@4"} << QStringList() << QStringList{"keys/attributes=20"}
            << "keys/attributes" << "20" << "command line" << 0
            << QStringList{SystemFile + ":4: keys/shortRoles: \"20\" is the code of keys/attributes too; using "
                                        "\"none\" (command line)"};
}

void tst_ReaderDay::merge()
{
    QFETCH(QStringList, system);
    QFETCH(QStringList, user);
    QFETCH(QStringList, commandLine);
    QFETCH(QString, key);

    const ReaderSettings::Merged merged = ReaderSettings::merge(
            {layer(SystemFile, system), layer(UserFile, user), ReaderSettings::fromAssignments(commandLine)});
    const ReaderSettings::Setting setting = merged.settings.value(key);
    QTEST(setting.value, "value");
    QTEST(setting.origin, "origin");
    QTEST(setting.line, "line");
    QStringList problems;
    for (const ReaderSettings::Problem &problem : merged.problems)
        problems << problem.text();
    QTEST(problems, "problems");
}

void tst_ReaderDay::readFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("line");

    const QByteArray file = "; the reader's settings\n"
                            "link=usb\n"
                            "\n"
                            "[cursor]\n"
                            "# steady dot 8\n"
                            "style = dot8\n"
                            "blink=false\n"
                            "[General]\n"
                            "locale=de_DE\n"
                            "[marks]\n"
                            "selection=1,2\n";
    QTest::newRow("top-level key") << file << "link" << "usb" << 2;
    QTest::newRow("key in a group, spaces around") << file << "cursor/style" << "dot8" << 6;
    QTest::newRow("second key of a group") << file << "cursor/blink" << "false" << 7;
    QTest::newRow("[General] is the top level") << file << "locale" << "de_DE" << 9;
    QTest::newRow("a value with a comma stays whole") << file << "marks/selection" << "1,2" << 11;
    QTest::newRow("last assignment wins") << QByteArray("[cursor]\nstyle=none\nstyle=dot8\n") << "cursor/style"
                                          << "dot8" << 3;
    QTest::newRow("comment after a value") << QByteArray("[cursor]\nstyle=dot8 ; steady\n") << "cursor/style"
                                           << "dot8" << 2;
    QTest::newRow("blanks around commas") << QByteArray("[marks]\nselection = 1, 2\n") << "marks/selection"
                                          << "1,2" << 2;
}

void tst_ReaderDay::readFileRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "missing" << QString();
    QTest::newRow("directory") << "directory" << "not read: a directory, not a settings file";
    QTest::newRow("socket") << "socket" << "not read: not a regular file (a socket)";
    QTest::newRow("unreadable") << "unreadable" << "not read: permission denied";
    QTest::newRow("NUL bytes") << "nul" << "not read: not a settings file (binary)";
    QTest::newRow("not UTF-8") << "latin1" << "not read: not a settings file (binary)";
    QTest::newRow("too large") << "large" << "not read: too large for a settings file (262145 bytes, more than 262144)";
    QTest::newRow("dangling link") << "dangling" << "not read: a dangling symbolic link";
    QTest::newRow("link loop") << "loop" << "not read: a loop of symbolic links";
    QTest::newRow("link to a file") << "link" << QString();
}

// Only a small regular file of text is read; anything else is said for what
// it is, with its path, and nothing of it is taken.
void tst_ReaderDay::readFileRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reader.conf"));
    const QByteArray link = QFile::encodeName(path);
    const QByteArray settings = "[cursor]\nstyle=dot8\n";
    QLocalServer server;
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("socket")) {
        QVERIFY(server.listen(path));
    } else if (kind == QLatin1String("unreadable")) {
        if (::geteuid() == 0)
            QSKIP("root reads any file");
        QVERIFY(writeFile(path, settings));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    } else if (kind == QLatin1String("nul")) {
        QVERIFY(writeFile(path, QByteArray("[cursor]\nstyle=dot8\n\0\0\x01", 22)));
    } else if (kind == QLatin1String("latin1")) {
        QVERIFY(writeFile(path, "[cursor]\nstyle=dot8\nname=H\xe9l\xe8ne\n"));
    } else if (kind == QLatin1String("large")) {
        QVERIFY(writeFile(path, settings + QByteArray(256 * 1024 + 1 - settings.size(), ';')));
    } else if (kind == QLatin1String("dangling")) {
        QCOMPARE(::symlink(QFile::encodeName(dir.filePath(QStringLiteral("gone.conf"))).constData(), link.constData()), 0);
    } else if (kind == QLatin1String("loop")) {
        const QByteArray other = QFile::encodeName(dir.filePath(QStringLiteral("other.conf")));
        QCOMPARE(::symlink(other.constData(), link.constData()), 0);
        QCOMPARE(::symlink(link.constData(), other.constData()), 0);
    } else if (kind == QLatin1String("link")) {
        const QString target = dir.filePath(QStringLiteral("target.conf"));
        QVERIFY(writeFile(target, settings));
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), link.constData()), 0);
    }

    const ReaderSettings::Layer read = ReaderSettings::readFile(path);
    QCOMPARE(read.origin, path);
    QCOMPARE(read.unreadable, reason);
    QCOMPARE(read.values.isEmpty(), kind != QLatin1String("link"));
    const ReaderSettings::Merged merged = ReaderSettings::merge({read});
    QStringList problems;
    for (const ReaderSettings::Problem &problem : merged.problems)
        problems << problem.text();
    QCOMPARE(problems, reason.isEmpty() ? QStringList() : QStringList{path + QStringLiteral(": ") + reason});
    QCOMPARE(merged.value(QStringLiteral("cursor/style")),
             kind == QLatin1String("link") ? QStringLiteral("dot8") : QStringLiteral("dots78"));
}

void tst_ReaderDay::escapedOutput_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("printed");

    QTest::newRow("a file whose name has a line break")
            << "/tmp/a\nlink=usb\t# default/reader.conf" << "cursor/style" << "dot8"
            << "cursor/style=dot8\t# /tmp/a\\nlink=usb\\t# default/reader.conf:3";
    QTest::newRow("a bad value in a file whose name has a line break")
            << "/tmp/a\nlink=usb\t# default/reader.conf" << "cursor/style" << "dots9"
            << "cursor/style=dots78\t# default";
    QTest::newRow("a serial port with a line break")
            << "/tmp/reader.conf" << "link" << "serial:/dev/ttyS0\nlocale=de_DE" << "link=auto\t# default";
    QTest::newRow("a backslash") << "/tmp/reader.conf" << "link" << "serial:/dev/a\\b"
                                  << "link=serial:/dev/a\\\\b\t# /tmp/reader.conf:3";
}

// --print-config and the problems show one setting a line, whatever a file's
// name or a value holds.
void tst_ReaderDay::escapedOutput()
{
    QFETCH(QString, origin);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, printed);

    ReaderSettings::Layer file = layer(origin, {});
    file.values.append({key, value, 3});
    const ReaderSettings::Merged merged = ReaderSettings::merge({file});
    const QStringList lines = merged.describe().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), ReaderSettings::knownKeys().size());
    QVERIFY2(lines.contains(printed), qPrintable(merged.describe()));
    for (const ReaderSettings::Problem &problem : merged.problems)
        QVERIFY2(!problem.text().contains(QLatin1Char('\n')), qPrintable(problem.text()));
}

void tst_ReaderDay::readFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reader.conf"));
    QVERIFY(writeFile(path, content));

    const ReaderSettings::Layer read = ReaderSettings::readFile(path);
    QCOMPARE(read.origin, path);
    QVERIFY(read.unreadable.isEmpty());
    const auto found = std::find_if(read.values.cbegin(), read.values.cend(),
                                    [&](const ReaderSettings::Layer::Value &value) { return value.key == key; });
    QVERIFY2(found != read.values.cend(), qPrintable(key));
    QTEST(found->value, "value");
    QTEST(found->line, "line");
}

void tst_ReaderDay::options_data()
{
    QTest::addColumn<QStringList>("assignments");
    QTest::addColumn<int>("cursorDots");
    QTest::addColumn<bool>("blinks");
    QTest::addColumn<int>("selectionDots");
    QTest::addColumn<bool>("shortRoles");
    QTest::addColumn<int>("flashMs");

    QTest::newRow("defaults") << QStringList() << int(ReaderOptions::CursorDots::Dots78) << true << 0xC0 << false
                              << 1500;
    QTest::newRow("steady dot 8, short roles")
            << QStringList{"cursor/style=dot8", "cursor/blink=false", "roles/names=short"}
            << int(ReaderOptions::CursorDots::Dot8) << false << 0xC0 << true << 1500;
    QTest::newRow("no cursor, selection dots 1 and 8, long flash")
            << QStringList{"cursor/style=none", "marks/selection=81", "flash/ms=4000"}
            << int(ReaderOptions::CursorDots::None) << true << 0x81 << false << 4000;
    QTest::newRow("no selection dots") << QStringList{"marks/selection=none"}
                                       << int(ReaderOptions::CursorDots::Dots78) << true << 0 << false << 1500;
}

void tst_ReaderDay::commandKeys_data()
{
    QTest::addColumn<QStringList>("assignments");
    QTest::addColumn<QStringList>("commands");

    QTest::newRow("defaults") << QStringList()
                              << QStringList{"7 attributes", "12 top", "13 bottom", "14 row", "15 roles", "41 activate"};
    QTest::newRow("moved, and one without a key")
            << QStringList{"keys/shortRoles=40", "keys/activate=15", "keys/readRow=none"}
            << QStringList{"7 attributes", "12 top", "13 bottom", "15 activate", "40 roles"};
}

void tst_ReaderDay::commandKeys()
{
    QFETCH(QStringList, assignments);
    const ReaderSettings::Merged merged = ReaderSettings::merge({ReaderSettings::fromAssignments(assignments)});
    QVERIFY(merged.problems.isEmpty());
    const QMap<ReaderCommand, QString> names{
            {ReaderCommand::TopOfText, "top"},   {ReaderCommand::BottomOfText, "bottom"},
            {ReaderCommand::ReadRow, "row"},     {ReaderCommand::ShortRoles, "roles"},
            {ReaderCommand::Attributes, "attributes"}, {ReaderCommand::Activate, "activate"}};
    const ReaderOptions options = merged.options();
    QStringList commands;
    for (auto command = options.commandKeys.cbegin(); command != options.commandKeys.cend(); ++command)
        commands << QStringLiteral("%1 %2").arg(command.key()).arg(names.value(command.value()));
    QTEST(commands, "commands");
}

void tst_ReaderDay::options()
{
    QFETCH(QStringList, assignments);
    const ReaderSettings::Merged merged = ReaderSettings::merge({ReaderSettings::fromAssignments(assignments)});
    QVERIFY(merged.problems.isEmpty());
    const ReaderOptions options = merged.options();
    QTEST(int(options.cursorDots), "cursorDots");
    QTEST(options.cursorBlinks, "blinks");
    QTEST(int(options.selectionDots), "selectionDots");
    QTEST(options.shortRoleNames, "shortRoles");
    QTEST(options.flashMs, "flashMs");
}

void tst_ReaderDay::printConfig_data()
{
    QTest::addColumn<QByteArray>("system");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QStringList>("said");

    QTest::newRow("defaults") << QByteArray() << QByteArray() << QStringList()
                              << QStringList{"cursor/style=dots78\t# default", "link=auto\t# default"}
                              << QStringList();
    QTest::newRow("system, user and command line")
            << QByteArray("[cursor]\nstyle=dot8\nblink=false\n") << QByteArray("[cursor]\n\nstyle=none\n")
            << QStringList{"--set", "roles/names=short", "--usb"}
            << QStringList{"cursor/style=none\t# USER:3", "cursor/blink=false\t# SYSTEM:3",
                           "roles/names=short\t# command line", "link=usb\t# command line"}
            << QStringList();
    QTest::newRow("contracted table from the command line over the user's")
            << QByteArray() << QByteArray("table=en-ueb-g2.ctb\n") << QStringList{"--contracted", "de-g2.ctb"}
            << QStringList{"table=de-g2.ctb\t# command line"} << QStringList();
    QByteArray manyUnknown = "[cursor]\n";
    QStringList firstProblems;
    for (int i = 1; i <= 1000; ++i) {
        manyUnknown += "unknown" + QByteArray::number(i) + "=1\n";
        if (i <= 20)
            firstProblems << QStringLiteral("velotact-reader: USER:%1: unknown key \"cursor/unknown%2\", ignored")
                                     .arg(i + 1)
                                     .arg(i);
    }
    QTest::newRow("problems said up to twenty")
            << QByteArray() << manyUnknown << QStringList() << QStringList{"cursor/style=dots78\t# default"}
            << firstProblems + QStringList{"velotact-reader: 980 more problems in the settings not listed"};
    QTest::newRow("bad value named with its file and line")
            << QByteArray("[cursor]\nstyle=dot8\n") << QByteArray("link=usb\n[cursor]\nstyle=dots9\n")
            << QStringList() << QStringList{"cursor/style=dot8\t# SYSTEM:2"}
            << QStringList{"velotact-reader: USER:3: cursor/style: \"dots9\" is not one of dots78, dot8, none; "
                           "using \"dot8\" (SYSTEM:2)"};
}

// --print-config needs no bus and no device.
void tst_ReaderDay::printConfig()
{
    QFETCH(QByteArray, system);
    QFETCH(QByteArray, user);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, printed);
    QFETCH(QStringList, said);

    QTemporaryDir dir;
    const QString systemFile = dir.filePath(QStringLiteral("system/velotact/reader.conf"));
    const QString userFile = dir.filePath(QStringLiteral("home/velotact/reader.conf"));
    if (!system.isEmpty())
        QVERIFY(writeFile(systemFile, system));
    if (!user.isEmpty())
        QVERIFY(writeFile(userFile, user));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("system")));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    Program reader(QStringLiteral("velotact-reader"), environment);
    reader.start(QStringList{QStringLiteral("--print-config")} + arguments);
    QCOMPARE(reader.finish(), 0);
    const QStringList out = reader.out().split(QLatin1Char('\n'));
    for (QString line : printed) {
        line.replace(QLatin1String("SYSTEM"), systemFile).replace(QLatin1String("USER"), userFile);
        QVERIFY2(out.contains(line), qPrintable(line + QStringLiteral("\nnot in\n") + reader.out()));
    }
    QStringList expected;
    for (QString line : said)
        expected << line.replace(QLatin1String("SYSTEM"), systemFile).replace(QLatin1String("USER"), userFile);
    QCOMPARE(reader.err().split(QLatin1Char('\n')).filter(QStringLiteral("velotact-reader: ")), expected);
}

// A FIFO where the settings file should be is said and passed over: the
// reader neither waits for a writer nor reads what one would write.
void tst_ReaderDay::printConfigFifo()
{
    QTemporaryDir dir;
    const QString userFile = dir.filePath(QStringLiteral("home/velotact/reader.conf"));
    QVERIFY(QDir().mkpath(QFileInfo(userFile).absolutePath()));
    QCOMPARE(::mkfifo(QFile::encodeName(userFile).constData(), 0600), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("system")));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    Program reader(QStringLiteral("velotact-reader"), environment);
    reader.start({QStringLiteral("--print-config")});
    const int status = reader.finish();
    if (status < 0) {
        // Let a reader stuck in open() go, so that the test ends.
        QFile writer(userFile);
        if (writer.open(QIODevice::WriteOnly))
            writer.close();
    }
    QCOMPARE(status, 0);
    QVERIFY2(reader.out().split(QLatin1Char('\n')).contains(QStringLiteral("cursor/style=dots78\t# default")),
             qPrintable(reader.report()));
    QCOMPARE(reader.err().split(QLatin1Char('\n')).filter(QStringLiteral("velotact-reader: ")),
             QStringList{QStringLiteral("velotact-reader: %1: not read: not a regular file (a FIFO)").arg(userFile)});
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
