// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

// Milliseconds allowed for each wait: the host's start, the first display on the device, and the
// host's finish.
constexpr int Timeout = 30000;

// Copies base.dbr, base.kbr and base.fbr from one folder into another, creating the target folder
// first. It returns false on the first failure and leaves the files already copied in place.
// QFile::copy also fails when the target file already exists.
bool copyTables(const QString &from, const QString &to, const QString &base)
{
    if (!QDir().mkpath(to))
        return false;
    for (const char *extension : {".dbr", ".kbr", ".fbr"}) {
        const QString name = base + QLatin1String(extension);
        if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

} // namespace

// A host that does nothing unusual, run as its own process against the
// virtual device: what its user finds on its standard error.
class tst_QuietHost : public QObject
{
    Q_OBJECT
private slots:
    void standardError_data();
    void standardError();
};

// Each row gives the host's locale, the QT_LOGGING_RULES value (none when empty), the categories
// whose lines must appear and alone may appear, and whether the data folder lacks tables for that
// locale.
void tst_QuietHost::standardError_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("debugCategories");
    QTest::addColumn<bool>("tablesMissing");

    QTest::newRow("no rules") << "de_DE" << QString() << QStringList() << false;
    QTest::newRow("driver debug lines asked for")
        << "de_DE" << "velotact.*.debug=true"
        << QStringList{"velotact.host", "velotact.link", "velotact.protocol", "velotact.tables"} << false;
    // The wildcard row above expects lines from four categories; this row expects velotact.link
    // only. Lines from the other three would therefore fail the check that every line belongs to a
    // listed category.
    QTest::newRow("one category asked for") << "de_DE" << "velotact.link.debug=true"
                                            << QStringList{"velotact.link"} << false;
    // Only the dotwave-de tables are copied, so pl_PL finds none; the single line it must produce
    // is compared at the end.
    QTest::newRow("locale without tables") << "pl_PL" << QString() << QStringList() << true;
}

void tst_QuietHost::standardError()
{
    QFETCH(QString, locale);
    QFETCH(QString, rules);
    QFETCH(QStringList, debugCategories);
    QFETCH(bool, tablesMissing);

    // The virtual device answers on a pseudo-terminal. The host reaches it as a serial port
    // because VELOTACT_SERIAL_PORTS is set to the slave side below.
    VirtualDevice device;
    PtyTransport transport;
    transport.attach(&device);
    if (!transport.open())
        QSKIP(qPrintable(QStringLiteral("no pseudo-terminal: %1").arg(transport.errorString())));

    // Nothing of this machine's or this suite's configuration: no logging
    // rules, no installed tables. The data folder holds the German tables only.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString data = work.filePath(QStringLiteral("data"));
    const QString dataHome = work.filePath(QStringLiteral("home"));
    const QString dataDirs = work.filePath(QStringLiteral("system"));
    const QString config = work.filePath(QStringLiteral("config"));
    const QString current = work.filePath(QStringLiteral("current"));
    const QString runtime = work.filePath(QStringLiteral("runtime"));
    for (const QString &dir : {dataHome, dataDirs, config, current, runtime})
        QVERIFY(QDir().mkpath(dir));
    // Owner-only permissions (0700) on the runtime folder, as the XDG base directory rules
    // require; Qt otherwise warns on standard error, which would fail the rows that expect no
    // output.
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner));
    const QString programs = QCoreApplication::applicationDirPath();
    QVERIFY(copyTables(programs + QStringLiteral("/Velotact/BrailleTables"), data + QStringLiteral("/BrailleTables"),
                       QStringLiteral("dotwave-de")));
    QVERIFY(QFile::copy(programs + QStringLiteral("/Velotact/dorazovuzu.ttf"), data + QStringLiteral("/dorazovuzu.ttf")));
    // Run from a folder of its own, away from the tables beside the test programs.
    const QString hostDir = work.filePath(QStringLiteral("programs"));
    QVERIFY(QDir().mkpath(hostDir));
    // The copied host's own folder holds no Velotact/BrailleTables, which is the second place the
    // expected message lists.
    QVERIFY(QFile::copy(programs + QStringLiteral("/quiethost-host"), hostDir + QStringLiteral("/quiethost-host")));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Logging settings inherited from whatever runs the test are dropped, so each row's rules are
    // the only ones applied.
    for (const char *name : {"QT_LOGGING_RULES", "QT_LOGGING_CONF", "QT_MESSAGE_PATTERN", "QT_DEBUG_PLUGINS"})
        environment.remove(QLatin1String(name));
    if (!rules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    // The offscreen platform lets the host's QApplication start without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), config);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), dataDirs);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("VELOTACT_DATA_DIR"), data);
    environment.insert(QStringLiteral("VELOTACT_SERIAL_PORTS"), transport.slavePath());

    QProcess host;
    host.setProcessEnvironment(environment);
    host.setWorkingDirectory(current);
    host.start(hostDir + QStringLiteral("/quiethost-host"), {locale});
    QVERIFY2(host.waitForStarted(Timeout), qPrintable(host.errorString()));
    // Waits until the device has received a 'B','C' message or the host has exited; the next
    // comparison fails if it was the exit.
    QTRY_VERIFY_WITH_TIMEOUT(device.countOf('B', 'C') > 0 || host.state() == QProcess::NotRunning, Timeout);
    QCOMPARE(host.state(), QProcess::Running);
    QVERIFY(!device.raisedCells().isEmpty());
    // Closing the host's standard input is what makes it quit; the exit code and its single output
    // line are checked next.
    host.closeWriteChannel();
    QVERIFY(host.waitForFinished(Timeout));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    QCOMPARE(host.readAllStandardOutput(), QByteArray("shown\n"));

    const QString standardError = QString::fromLocal8Bit(host.readAllStandardError());
    const QStringList lines = standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // With no categories asked for and tables present, any line at all on standard error fails the
    // row; the message shows what was written.
    if (debugCategories.isEmpty() && !tablesMissing)
        QVERIFY2(lines.isEmpty(), qPrintable(standardError));
    // Every requested category must produce at least one line of the form "category: text".
    for (const QString &category : qAsConst(debugCategories)) {
        const QString prefix = category + QStringLiteral(": ");
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(prefix); }),
                 qPrintable(category));
    }
    // Every line must in turn come from a requested category, except when tables are missing; in
    // that case the exact single line is compared below.
    for (const QString &line : lines) {
        QVERIFY2(std::any_of(debugCategories.begin(), debugCategories.end(),
                             [&](const QString &category) { return line.startsWith(category + QStringLiteral(": ")); })
                     || tablesMissing,
                 qPrintable(line));
    }
    // The folders come from VELOTACT_DATA_DIR, the host's own folder, the test programs' folder
    // joined with VELOTACT_LIBRARY_TO_DATA, then XDG_DATA_HOME and XDG_DATA_DIRS.
    if (tablesMissing) {
        // Once, naming the locale and every folder searched, in that order.
        const QStringList places{
            data + QStringLiteral("/BrailleTables"),
            hostDir + QStringLiteral("/Velotact/BrailleTables"),
            QDir::cleanPath(programs + QStringLiteral("/" VELOTACT_LIBRARY_TO_DATA "/BrailleTables")),
            dataHome + QStringLiteral("/velotact/BrailleTables"),
            dataDirs + QStringLiteral("/velotact/BrailleTables"),
        };
        QCOMPARE(lines, QStringList(QStringLiteral("velotact.tables: no braille tables for locale pl_PL "
                                                   "(dotwave-pl.dbr, dotwave-pl.kbr, dotwave-pl.fbr) in ")
                                    + places.join(QStringLiteral(", "))
                                    + QStringLiteral(" - the built-in French tables are used")));
    }
}

// The test process itself needs no display; only the host creates a QApplication.
QTEST_GUILESS_MAIN(tst_QuietHost)
#include "tst_quiethost.moc"
