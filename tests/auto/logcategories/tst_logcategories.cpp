// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Velotact/velotact.h"
#include "GenericDriver/logcategories.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMutex>
#include <QtCore/QStringList>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

// The driver's lines live under velotact.*: quiet below warnings unless a rule
// asks for them, one rule per category or one for the whole driver.
class tst_LogCategories : public QObject
{
    Q_OBJECT
private slots:
    void categoryLevels_data();
    void categoryLevels();
    void rules_data();
    void rules();
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }
};

namespace {
QMutex linesLock;
QStringList categories;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &)
{
    if (type != QtDebugMsg)
        return;
    QMutexLocker locker(&linesLock);
    categories.append(QString::fromLatin1(context.category ? context.category : "default"));
}

QStringList driverCategories()
{
    QMutexLocker locker(&linesLock);
    QStringList driver;
    for (const QString &category : qAsConst(categories)) {
        if (category.startsWith(QLatin1String("velotact.")))
            driver.append(category);
    }
    driver.removeDuplicates();
    driver.sort();
    return driver;
}
} // namespace

using CategoryFunction = const QLoggingCategory &(*)();

void tst_LogCategories::categoryLevels_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("debugShown");

    const QStringList all{"velotact.host", "velotact.input", "velotact.link",
                          "velotact.protocol", "velotact.tables", "velotact.usb"};
    QTest::newRow("no rules") << QString() << QStringList();
    QTest::newRow("whole driver") << QStringLiteral("velotact.*.debug=true") << all;
    for (const QString &category : all)
        QTest::newRow(qPrintable(category)) << category + QStringLiteral(".debug=true") << QStringList{category};
    QStringList allButTables = all;
    allButTables.removeOne(QStringLiteral("velotact.tables"));
    QTest::newRow("all but tables") << QStringLiteral("velotact.*.debug=true\nvelotact.tables.debug=false")
                                    << allButTables;
    QTest::newRow("another library's rule") << QStringLiteral("qt.*.debug=true") << QStringList();
}

// Each category by its name: debug off unless a rule turns it on, info off
// (no row asks for it), warnings always on.
void tst_LogCategories::categoryLevels()
{
    QFETCH(QString, rules);
    QFETCH(QStringList, debugShown);

    QLoggingCategory::setFilterRules(rules);
    const QVector<CategoryFunction> driver{&BrailleDriver::lcHost, &BrailleDriver::lcInput,
                                               &BrailleDriver::lcLink, &BrailleDriver::lcProtocol,
                                               &BrailleDriver::lcTables, &BrailleDriver::lcUsb};
    QStringList shown;
    for (CategoryFunction function : driver) {
        const QLoggingCategory &category = function();
        const QString name = QString::fromLatin1(category.categoryName());
        QVERIFY2(category.isWarningEnabled(), qPrintable(name));
        QVERIFY2(category.isCriticalEnabled(), qPrintable(name));
        QVERIFY2(!category.isInfoEnabled(), qPrintable(name));
        if (category.isDebugEnabled())
            shown << name;
    }
    QCOMPARE(shown, debugShown);
}

void tst_LogCategories::rules_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("driverCategoriesSeen");
    QTest::addColumn<QStringList>("driverCategoriesSilenced");

    const QString link = QStringLiteral("velotact.link");
    const QString tables = QStringLiteral("velotact.tables");
    QTest::newRow("no rules") << QString() << QStringList() << QStringList{link, tables};
    QTest::newRow("driver shown") << QStringLiteral("velotact.*.debug=true") << QStringList{link, tables}
                                  << QStringList();
    QTest::newRow("tables silenced only") << QStringLiteral("velotact.*.debug=true\nvelotact.tables.debug=false")
                                          << QStringList{link} << QStringList{tables};
}

// The lines themselves, from a host that falls back to the built-in tables
// and tries a serial port: each reaches the output under its category, or not.
void tst_LogCategories::rules()
{
    QFETCH(QString, rules);
    QFETCH(QStringList, driverCategoriesSeen);
    QFETCH(QStringList, driverCategoriesSilenced);

    QLoggingCategory::setFilterRules(rules);
    {
        QMutexLocker locker(&linesLock);
        categories.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    {
        // A working directory without tables: the language falls back to the
        // built-in tables, which says so; COM1 is a terminal nobody answers on.
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        const auto closeMaster = qScopeGuard([master] { ::close(master); });
        QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
        const QString oldDir = QDir::currentPath();
        QDir::setCurrent(empty.path());
        qputenv("VELOTACT_SERIAL_PORTS", ptsname(master));

        Velotact::Velotact host;
        host.loadTranslator(QLocale(QLocale::German));
        host.initialize();
        host.selectPort(Velotact::CONNEXION_SERIAL, 1);
        QTRY_VERIFY_WITH_TIMEOUT(driverCategories().contains(QStringLiteral("velotact.link"))
                                     || !driverCategoriesSeen.contains(QStringLiteral("velotact.link")),
                                 20000);
        // Time for the link to try the port when its lines are silenced.
        QTest::qWait(driverCategoriesSeen.isEmpty() ? 2500 : 0);
        qDebug("a line of the host's own");
        host.quit();
        QDir::setCurrent(oldDir);
        qunsetenv("VELOTACT_SERIAL_PORTS");
    }
    qInstallMessageHandler(previous);

    const QStringList seen = driverCategories();
    for (const QString &category : qAsConst(driverCategoriesSeen))
        QVERIFY2(seen.contains(category), qPrintable(category));
    for (const QString &category : qAsConst(driverCategoriesSilenced))
        QVERIFY2(!seen.contains(category), qPrintable(category));
    if (driverCategoriesSeen.isEmpty())
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1Char(' '))));
    QMutexLocker locker(&linesLock);
    QVERIFY(categories.contains(QStringLiteral("default")));
}

int main(int argc, char **argv)
{
    // The library's own defaults are under test: no rules from the
    // environment, the user's configuration or the test suite's.
    qunsetenv("QT_LOGGING_RULES");
    qunsetenv("QT_LOGGING_CONF");
    qputenv("XDG_CONFIG_HOME", "/nonexistent");
    qputenv("XDG_CONFIG_DIRS", "/nonexistent");
    QApplication app(argc, argv);
    tst_LogCategories test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logcategories.moc"
