#include "GenericDriver/datadirectories.h"
#include "GenericDriver/genericdriver.h"
#include "GenericDriver/tables/braillekeytable.h"
#include "Velotact/brailletable.h"
#include "Velotact/velotact.h"
#include "Velotact/velotact_p.h"
#include "platform/libraryfile.h"

#include "../debuglines.h"

#include <QtGui/QFontDatabase>
#include <QtTest/QtTest>

using namespace BrailleDriver;

namespace {

const QString GermanTable = QStringLiteral("Velotact/BrailleTables/dotwave-de");
const QChar SharpS(0x00DF);
// ß in the German and in the built-in French table.
constexpr uchar GermanSharpS = 0xBC;   // dots 3 4 5 6 8
constexpr uchar FrenchSharpS = 0x8E;   // dots 2 3 4 8

QString sourceFile(const QString &relative)
{
    return qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR") + QLatin1Char('/') + relative;
}

bool copy(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to);
}

} // namespace

// Data files are looked up in the working directory first, then in the data
// directories: a host started anywhere finds an installed prefix's data.
class tst_DataDirectories : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void searchOrder();
    void besideRealLibrary_data();
    void besideRealLibrary();
    void candidates_data();
    void candidates();
    void tableFromDataDirectory_data();
    void tableFromDataDirectory();
    void fallbackNamesTheSearch();
    void keyTablesFromDataDirectory();
    void translationFromDataDirectory();
    void fontFromDataDirectory();

private:
    QString m_previousDir;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_data;
    QByteArray m_previousDataHome;
    QByteArray m_previousDataDirs;
};

void tst_DataDirectories::init()
{
    m_previousDir = QDir::currentPath();
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    QVERIFY(QDir(m_work->path()).mkpath(QStringLiteral("cwd")));
    QVERIFY(QDir::setCurrent(m_work->filePath(QStringLiteral("cwd"))));
    m_data = m_work->filePath(QStringLiteral("data"));
    qputenv("VELOTACT_DATA_DIR", m_data.toLocal8Bit());
    // Whatever this machine has installed stays out of the search.
    m_previousDataHome = qgetenv("XDG_DATA_HOME");
    m_previousDataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", m_work->filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", m_work->filePath(QStringLiteral("system")).toLocal8Bit());
}

void tst_DataDirectories::cleanup()
{
    QDir::setCurrent(m_previousDir);
    qunsetenv("VELOTACT_DATA_DIR");
    qputenv("XDG_DATA_HOME", m_previousDataHome);
    qputenv("XDG_DATA_DIRS", m_previousDataDirs);
    m_work.reset();
}

void tst_DataDirectories::searchOrder()
{
    // Linked into this program, the library's code is found in it.
    QCOMPARE(libraryFilePath(), QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath());

    const QString home = m_work->filePath(QStringLiteral("home"));
    const QString first = m_work->filePath(QStringLiteral("first"));
    const QString second = m_work->filePath(QStringLiteral("second"));
    qputenv("XDG_DATA_HOME", home.toLocal8Bit());
    // The user's folder named again among the system's is searched once.
    qputenv("XDG_DATA_DIRS", (first + ':' + home + ':' + second).toLocal8Bit());

    const QString besideLibrary = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                                  + QLatin1String("/" VELOTACT_LIBRARY_TO_DATA));
    QCOMPARE(dataDirectories(), QStringList({m_data, besideLibrary, home + "/velotact", first + "/velotact",
                                             second + "/velotact"}));

    qunsetenv("VELOTACT_DATA_DIR");
    QCOMPARE(dataDirectories(), QStringList({besideLibrary, home + "/velotact", first + "/velotact",
                                             second + "/velotact"}));
}

void tst_DataDirectories::besideRealLibrary_data()
{
    // Paths under the scratch directory: the real library is
    // usr/lib/libVelotact.so.0.1.0, with its usual links.
    QTest::addColumn<QString>("loadedAs");
    QTest::addColumn<QString>("realDir");
    QTest::newRow("real path") << "usr/lib/libVelotact.so.0.1.0" << "usr/lib";
    QTest::newRow("SONAME link") << "usr/lib/libVelotact.so.0" << "usr/lib";
    QTest::newRow("directory reached through a link (/lib -> usr/lib)") << "lib/libVelotact.so.0" << "usr/lib";
    QTest::newRow("library linked from elsewhere") << "opt/host/libVelotact.so.0" << "usr/lib";
    QTest::newRow("no such file: taken as given") << "gone/libVelotact.so.0" << "gone";
}

void tst_DataDirectories::besideRealLibrary()
{
    QFETCH(QString, loadedAs);
    QFETCH(QString, realDir);
    QDir work(m_work->path());
    QVERIFY(work.mkpath(QStringLiteral("usr/lib")));
    QVERIFY(work.mkpath(QStringLiteral("opt/host")));
    QFile library(work.filePath(QStringLiteral("usr/lib/libVelotact.so.0.1.0")));
    QVERIFY(library.open(QIODevice::WriteOnly));
    library.close();
    QVERIFY(QFile::link(QStringLiteral("libVelotact.so.0.1.0"), work.filePath(QStringLiteral("usr/lib/libVelotact.so.0"))));
    QVERIFY(QFile::link(QStringLiteral("usr/lib"), work.filePath(QStringLiteral("lib"))));
    QVERIFY(QFile::link(work.filePath(QStringLiteral("usr/lib/libVelotact.so.0")),
                        work.filePath(QStringLiteral("opt/host/libVelotact.so.0"))));

    const QString root = QFileInfo(m_work->path()).canonicalFilePath();
    QCOMPARE(dataDirectoryBesideLibrary(work.filePath(loadedAs)),
             QDir::cleanPath(root + QLatin1Char('/') + realDir + QLatin1String("/" VELOTACT_LIBRARY_TO_DATA)));
}

void tst_DataDirectories::candidates_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("firstCandidates");
    QTest::newRow("table") << "Velotact/BrailleTables/dotwave-de.dbr"
                           << QStringList{"Velotact/BrailleTables/dotwave-de.dbr",
                                          "DATA/BrailleTables/dotwave-de.dbr"};
    QTest::newRow("font") << "Velotact/dorazovuzu.ttf"
                          << QStringList{"Velotact/dorazovuzu.ttf", "DATA/dorazovuzu.ttf"};
    QTest::newRow("other folder") << "tables/x.dbr" << QStringList{"tables/x.dbr", "DATA/tables/x.dbr"};
    QTest::newRow("absolute") << "/opt/tables/x.dbr" << QStringList{"/opt/tables/x.dbr"};
    QTest::newRow("resource") << ":/GenericDriver/Resources/french2017.dbr"
                              << QStringList{":/GenericDriver/Resources/french2017.dbr"};
}

void tst_DataDirectories::candidates()
{
    QFETCH(QString, path);
    QFETCH(QStringList, firstCandidates);
    firstCandidates.replaceInStrings(QStringLiteral("DATA"), m_data);
    const QStringList found = dataFileCandidates(path);
    QCOMPARE(found.mid(0, firstCandidates.size()), firstCandidates);
    if (firstCandidates.size() == 1)
        QCOMPARE(found.size(), 1);
    else
        QCOMPARE(found.size(), 1 + dataDirectories().size());
}

void tst_DataDirectories::tableFromDataDirectory_data()
{
    QTest::addColumn<bool>("inWorkingDirectory");
    QTest::addColumn<bool>("inDataDirectory");
    QTest::addColumn<int>("sharpS");
    QTest::newRow("data directory") << false << true << int(GermanSharpS);
    // The working directory's file comes first: here it only defines ß as dot 1.
    QTest::newRow("working directory first") << true << true << 0x01;
    QTest::newRow("nowhere: built-in French") << false << false << int(FrenchSharpS);
}

void tst_DataDirectories::tableFromDataDirectory()
{
    QFETCH(bool, inWorkingDirectory);
    QFETCH(bool, inDataDirectory);
    QFETCH(int, sharpS);
    if (inDataDirectory)
        QVERIFY(copy(sourceFile(GermanTable + ".dbr"), m_data + "/BrailleTables/dotwave-de.dbr"));
    if (inWorkingDirectory) {
        QVERIFY(QDir().mkpath(QStringLiteral("Velotact/BrailleTables")));
        QFile own(GermanTable + ".dbr");
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("223=1\n");
    }
    ::BrailleTable table(nullptr, GermanTable);
    const QVarLengthArray<uchar, 256> cells = table.cellsForChar(SharpS);
    QCOMPARE(cells.size(), 1);
    QCOMPARE(int(cells.at(0)), sharpS);
}

void tst_DataDirectories::fallbackNamesTheSearch()
{
    DebugLines lines;
    ::BrailleTable table(nullptr, QStringLiteral("Velotact/BrailleTables/dotwave-xx"));
    QStringList places{QDir::current().absoluteFilePath(QStringLiteral("Velotact/BrailleTables/dotwave-xx.dbr"))};
    for (const QString &dir : dataDirectories())
        places << dir + QLatin1String("/BrailleTables/dotwave-xx.dbr");
    QCOMPARE(DebugLines::messages(),
             QStringList({"table dotwave-xx.dbr not loaded from any of: " + places.join(QLatin1String(", ")),
                          "WARNING : LOADING DEFAULT BRAILLE TABLE !!!"}));
}

void tst_DataDirectories::keyTablesFromDataDirectory()
{
    // The command table binds CMD_ENTER to dots 1 and 2, the input table "z" to dot 3.
    QVERIFY(QDir().mkpath(m_data + "/BrailleTables"));
    QFile fbr(m_data + "/BrailleTables/test.fbr");
    QVERIFY(fbr.open(QIODevice::WriteOnly));
    fbr.write("CMD_ENTER=12\n");
    fbr.close();
    QFile kbr(m_data + "/BrailleTables/test.kbr");
    QVERIFY(kbr.open(QIODevice::WriteOnly));
    kbr.write("z=3\n");
    kbr.close();

    DebugLines lines;
    BrailleKeyTable keys(nullptr, QStringLiteral("Velotact/BrailleTables/test.kbr"),
                         QStringLiteral("Velotact/BrailleTables/test.fbr"));
    QVERIFY2(DebugLines::messages().isEmpty(), qPrintable(DebugLines::messages().join('\n')));
    QChar character;
    QCOMPARE(keys.charFromCells({0x04}, character), 1);
    QCOMPARE(character, QLatin1Char('z'));
}

void tst_DataDirectories::translationFromDataDirectory()
{
    const QString compiled = QDir(m_previousDir).filePath(QStringLiteral("GenericDriver_fr.qm"));
    QVERIFY2(QFile::exists(compiled), qPrintable(compiled));
    QVERIFY(copy(compiled, m_data + "/translations/GenericDriver_fr.qm"));
    GenericDriver driver;
    driver.loadTranslator(QLocale(QLocale::French, QLocale::France));
    QCOMPARE(QCoreApplication::translate("BrailleDriver::BrailleTreatment", "Shift..."), QStringLiteral("Maj..."));
}

void tst_DataDirectories::fontFromDataDirectory()
{
    QVERIFY(copy(sourceFile(QStringLiteral("Velotact/dorazovuzu.ttf")), m_data + "/dorazovuzu.ttf"));
    Velotact::Velotact host;
    QCOMPARE(Velotact::VelotactPrivate::get(&host)->fontPath, m_data + "/dorazovuzu.ttf");
    QVERIFY(QFontDatabase().families().contains(QStringLiteral("dorazovuzu")));
}

QTEST_MAIN(tst_DataDirectories)
#include "tst_datadirectories.moc"
