#include "Velotact/velotact.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMutex>
#include <QtCore/QStringList>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

// The driver's debug lines live under velotact.*, so one rule silences the
// driver and nothing of the host.
class tst_LogCategories : public QObject
{
    Q_OBJECT
private slots:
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

void tst_LogCategories::rules_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("driverCategoriesSeen");
    QTest::addColumn<QStringList>("driverCategoriesSilenced");

    const QString link = QStringLiteral("velotact.link");
    const QString tables = QStringLiteral("velotact.tables");
    QTest::newRow("no rules") << QString() << QStringList{link, tables} << QStringList();
    QTest::newRow("driver silenced") << QStringLiteral("velotact.*.debug=false") << QStringList()
                                     << QStringList{link, tables};
    QTest::newRow("tables silenced only") << QStringLiteral("velotact.tables.debug=false")
                                          << QStringList{link} << QStringList{tables};
}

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

QTEST_MAIN(tst_LogCategories)
#include "tst_logcategories.moc"
