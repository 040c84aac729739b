// SPDX-License-Identifier: LGPL-2.1-or-later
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

// This is the base name without an extension. tableFromDataDirectory appends ".dbr" when copying
// the table from the source tree.
const QString GermanTable = QStringLiteral("Velotact/BrailleTables/dotwave-de");
// U+00DF is 223 in decimal. That is the code the planted table "223=1" maps to dot 1.
const QChar SharpS(0x00DF);
// ß in the German and in the built-in French table.
constexpr uchar GermanSharpS = 0xBC;   // dots 3 4 5 6 8
constexpr uchar FrenchSharpS = 0x8E;   // dots 2 3 4 8

QString sourceFile(const QString &relative)
{
    // This builds a path into the source tree named by VELOTACT_TEST_SOURCE_DIR, from which
    // shipped tables and fonts are copied.
    return qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR") + QLatin1Char('/') + relative;
}

bool copy(const QString &from, const QString &to)
{
    // The parent directories are created first so a copy can land in a folder that does not exist
    // yet. QFile::copy still fails if the target already exists.
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to);
}

bool write(const QString &file, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    // The write counts as a success only if the file opens and every byte is written.
    return out.open(QIODevice::WriteOnly) && out.write(contents) == contents.size();
}

// The data directory beside the running program: the build tree's layout.
QString programData()
{
    // This is what the "PROGRAM" placeholder in the rows expands to.
    return QCoreApplication::applicationDirPath() + QLatin1String("/Velotact");
}

} // namespace

// Data files are looked up in absolute places only (never the working
// directory, which anyone may have written to): a host started anywhere finds
// the build tree's or an installed prefix's data, and nothing planted where it
// was started.
class tst_DataDirectories : public QObject
{
    Q_OBJECT
private slots:
    // init and cleanup run around each test row, so every row gets a fresh scratch directory and
    // environment.
    void init();
    void cleanup();
    void searchOrder_data();
    void searchOrder();
    void translationSearchOrder_data();
    void translationSearchOrder();
    void besideRealLibrary_data();
    void besideRealLibrary();
    void candidates_data();
    void candidates();
    void tableFromDataDirectory_data();
    void tableFromDataDirectory();
    void fallbackNamesTheSearch();
    void keyTablesFromDataDirectory();
    void translationFromDataDirectory();
    void fontFromDataDirectory_data();
    void fontFromDataDirectory();

private:
    QString m_previousDir;
    std::unique_ptr<QTemporaryDir> m_work;
    // This is the absolute WORK/data path that init puts into VELOTACT_DATA_DIR. Tests create
    // files under it as needed.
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
    // The working directory is moved to WORK/cwd, so anything a test plants relative to it stays
    // inside the scratch tree.
    QVERIFY(QDir::setCurrent(m_work->filePath(QStringLiteral("cwd"))));
    m_data = m_work->filePath(QStringLiteral("data"));
    qputenv("VELOTACT_DATA_DIR", m_data.toLocal8Bit());
    // Whatever this machine has installed stays out of the search.
    m_previousDataHome = qgetenv("XDG_DATA_HOME");
    m_previousDataDirs = qgetenv("XDG_DATA_DIRS");
    // XDG_DATA_HOME and XDG_DATA_DIRS point at absolute scratch folders that start out empty.
    qputenv("XDG_DATA_HOME", m_work->filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", m_work->filePath(QStringLiteral("system")).toLocal8Bit());
}

void tst_DataDirectories::cleanup()
{
    // The working directory is restored before m_work.reset() removes the scratch tree it was in.
    QDir::setCurrent(m_previousDir);
    qunsetenv("VELOTACT_DATA_DIR");
    qputenv("XDG_DATA_HOME", m_previousDataHome);
    qputenv("XDG_DATA_DIRS", m_previousDataDirs);
    m_work.reset();
}

void tst_DataDirectories::searchOrder_data()
{
    // WORK is the scratch directory, the working directory its "cwd".
    QTest::addColumn<QString>("dataDir");
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("dataDirs");
    QTest::addColumn<QStringList>("expected");

    // VELOTACT_DATA_DIR is used as given, but "/velotact" is appended to the XDG folders.
    // WORK/home appears again in XDG_DATA_DIRS yet only once in the result, so duplicates are
    // dropped. Relative values are left out of the list.
    QTest::newRow("every place, the user's folder named again among the system's")
        << "WORK/data" << "WORK/home" << "WORK/first:WORK/home:WORK/second"
        << QStringList{"WORK/data", "PROGRAM", "LIBRARY", "WORK/home/velotact", "WORK/first/velotact",
                       "WORK/second/velotact"};
    QTest::newRow("no VELOTACT_DATA_DIR") << QString() << "WORK/home" << "WORK/system"
                                          << QStringList{"PROGRAM", "LIBRARY", "WORK/home/velotact",
                                                         "WORK/system/velotact"};
    QTest::newRow("relative VELOTACT_DATA_DIR ignored") << "data" << "WORK/home" << "WORK/system"
                                                        << QStringList{"PROGRAM", "LIBRARY", "WORK/home/velotact",
                                                                       "WORK/system/velotact"};
    QTest::newRow("relative XDG_DATA_DIRS entries ignored")
        << "WORK/data" << "WORK/home" << "share:WORK/system:./local"
        << QStringList{"WORK/data", "PROGRAM", "LIBRARY", "WORK/home/velotact", "WORK/system/velotact"};
    QTest::newRow("relative XDG_DATA_HOME ignored") << "WORK/data" << "home" << "WORK/system"
                                                    << QStringList{"WORK/data", "PROGRAM", "LIBRARY",
                                                                   "WORK/system/velotact"};
}

void tst_DataDirectories::searchOrder()
{
    QFETCH(QString, dataDir);
    QFETCH(QString, dataHome);
    QFETCH(QString, dataDirs);
    QFETCH(QStringList, expected);

    // Linked into this program, the library's code is found in it.
    QCOMPARE(libraryFilePath(), QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath());

    const QString work = m_work->path();
    // An empty value unsets the variable. Otherwise "WORK" is expanded to the scratch path before
    // the variable is set.
    const auto set = [&work](const char *name, QString value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.replace(QLatin1String("WORK"), work).toLocal8Bit());
    };
    set("VELOTACT_DATA_DIR", dataDir);
    set("XDG_DATA_HOME", dataHome);
    set("XDG_DATA_DIRS", dataDirs);

    // LIBRARY is the program directory joined with VELOTACT_LIBRARY_TO_DATA, cleaned so any ".."
    // segments collapse as they do in the expected list.
    const QString besideLibrary = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                                  + QLatin1String("/" VELOTACT_LIBRARY_TO_DATA));
    expected.replaceInStrings(QStringLiteral("WORK"), work);
    expected.replaceInStrings(QStringLiteral("PROGRAM"), programData());
    expected.replaceInStrings(QStringLiteral("LIBRARY"), besideLibrary);
    QCOMPARE(dataDirectories(), expected);
}

void tst_DataDirectories::translationSearchOrder_data()
{
    QTest::addColumn<QString>("dataDir");
    QTest::addColumn<QStringList>("expected");

    // The build compiles the translations beside the programs, not under
    // Velotact/translations/.
    QTest::newRow("every place") << "WORK/data"
                                 << QStringList{"WORK/data/translations", "PROGRAMS", "LIBRARY/translations",
                                                "WORK/home/velotact/translations",
                                                "WORK/system/velotact/translations"};
    // When VELOTACT_DATA_DIR names the program's own data folder, its translations subfolder still
    // comes first, and PROGRAMS is listed as well.
    QTest::newRow("VELOTACT_DATA_DIR naming the program's data")
        << "PROGRAMS/Velotact"
        << QStringList{"PROGRAMS/Velotact/translations", "PROGRAMS", "LIBRARY/translations",
                       "WORK/home/velotact/translations", "WORK/system/velotact/translations"};
}

void tst_DataDirectories::translationSearchOrder()
{
    QFETCH(QString, dataDir);
    QFETCH(QStringList, expected);

    const QString programs = QCoreApplication::applicationDirPath();
    const QString besideLibrary = QDir::cleanPath(programs + QLatin1String("/" VELOTACT_LIBRARY_TO_DATA));
    dataDir.replace(QLatin1String("WORK"), m_work->path()).replace(QLatin1String("PROGRAMS"), programs);
    qputenv("VELOTACT_DATA_DIR", dataDir.toLocal8Bit());
    expected.replaceInStrings(QStringLiteral("WORK"), m_work->path());
    expected.replaceInStrings(QStringLiteral("PROGRAMS"), programs);
    expected.replaceInStrings(QStringLiteral("LIBRARY"), besideLibrary);
    QCOMPARE(translationDirectories(), expected);
}

void tst_DataDirectories::besideRealLibrary_data()
{
    // Paths under the scratch directory: the real library is
    // usr/lib/libVelotact.so.0.1.0, with its usual links.
    QTest::addColumn<QString>("loadedAs");
    QTest::addColumn<QString>("realDir");
    // The real file is usr/lib/libVelotact.so.0.1.0. Every row that reaches it through a link must
    // yield the data directory beside usr/lib. A missing file is used as written.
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
    // A relative link target is resolved from the link's own directory. "lib" -> "usr/lib" makes a
    // whole directory a link, while the opt/host link has an absolute target.
    QVERIFY(QFile::link(QStringLiteral("libVelotact.so.0.1.0"), work.filePath(QStringLiteral("usr/lib/libVelotact.so.0"))));
    QVERIFY(QFile::link(QStringLiteral("usr/lib"), work.filePath(QStringLiteral("lib"))));
    QVERIFY(QFile::link(work.filePath(QStringLiteral("usr/lib/libVelotact.so.0")),
                        work.filePath(QStringLiteral("opt/host/libVelotact.so.0"))));

    // The expected path is built from the canonical scratch path, because the function resolves
    // links and would otherwise give a different spelling of the same directory.
    const QString root = QFileInfo(m_work->path()).canonicalFilePath();
    QCOMPARE(dataDirectoryBesideLibrary(work.filePath(loadedAs)),
             QDir::cleanPath(root + QLatin1Char('/') + realDir + QLatin1String("/" VELOTACT_LIBRARY_TO_DATA)));
}

void tst_DataDirectories::candidates_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("firstCandidates");
    // A leading "Velotact/" is replaced by each data directory. Another relative folder such as
    // "tables/" is kept whole. Absolute and ":/" resource paths give only themselves.
    QTest::newRow("table") << "Velotact/BrailleTables/dotwave-de.dbr"
                           << QStringList{"DATA/BrailleTables/dotwave-de.dbr",
                                          "PROGRAM/BrailleTables/dotwave-de.dbr"};
    QTest::newRow("font") << "Velotact/dorazovuzu.ttf"
                          << QStringList{"DATA/dorazovuzu.ttf", "PROGRAM/dorazovuzu.ttf"};
    QTest::newRow("other folder") << "tables/x.dbr" << QStringList{"DATA/tables/x.dbr", "PROGRAM/tables/x.dbr"};
    QTest::newRow("absolute") << "/opt/tables/x.dbr" << QStringList{"/opt/tables/x.dbr"};
    QTest::newRow("resource") << ":/GenericDriver/Resources/french2017.dbr"
                              << QStringList{":/GenericDriver/Resources/french2017.dbr"};
}

void tst_DataDirectories::candidates()
{
    QFETCH(QString, path);
    QFETCH(QStringList, firstCandidates);
    firstCandidates.replaceInStrings(QStringLiteral("DATA"), m_data);
    firstCandidates.replaceInStrings(QStringLiteral("PROGRAM"), programData());
    const QStringList found = dataFileCandidates(path);
    QCOMPARE(found.mid(0, firstCandidates.size()), firstCandidates);
    // A relative path gives one candidate for each entry of dataDirectories(). The rows check only
    // the first two of these.
    if (firstCandidates.size() == 1)
        QCOMPARE(found.size(), 1);
    else
        QCOMPARE(found.size(), dataDirectories().size());
}

void tst_DataDirectories::tableFromDataDirectory_data()
{
    // Where the German table is, and where a planted one that gives ß dot 1
    // is: "cwd" (Velotact/BrailleTables/ under the working directory, where
    // the library used to look first), "data" ($VELOTACT_DATA_DIR), "system"
    // (an XDG_DATA_DIRS folder), or a relative VELOTACT_DATA_DIR, XDG_DATA_DIRS
    // entry or XDG_DATA_HOME that names a folder under the working directory.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QStringList>("german");
    QTest::addColumn<QStringList>("planted");
    // sharpS is the single cell expected for ß. A planted table maps code 223 to dot 1, which is
    // 0x01. FrenchSharpS means no German table was found, so the built-in French table was used.
    QTest::addColumn<int>("sharpS");

    const QString own = QStringLiteral("test-de");
    const QString shipped = QStringLiteral("dotwave-de");
    const int planted = 0x01;
    QTest::newRow("data directory") << own << QStringList{"data"} << QStringList() << int(GermanSharpS);
    QTest::newRow("working directory not searched") << own << QStringList() << QStringList{"cwd"}
                                                    << int(FrenchSharpS);
    QTest::newRow("data directory, not the working directory") << own << QStringList{"data"} << QStringList{"cwd"}
                                                               << int(GermanSharpS);
    QTest::newRow("the program's tables, not the working directory's")
        << shipped << QStringList() << QStringList{"cwd"} << int(GermanSharpS);
    QTest::newRow("VELOTACT_DATA_DIR before the program's tables") << shipped << QStringList() << QStringList{"data"}
                                                                   << planted;
    QTest::newRow("the program's tables before the XDG folders")
        << shipped << QStringList() << QStringList{"system"} << int(GermanSharpS);
    QTest::newRow("relative VELOTACT_DATA_DIR ignored") << own << QStringList() << QStringList{"relative data"}
                                                        << int(FrenchSharpS);
    QTest::newRow("relative XDG_DATA_DIRS entry ignored")
        << own << QStringList{"system"} << QStringList{"relative system"} << int(GermanSharpS);
    QTest::newRow("relative XDG_DATA_HOME ignored") << own << QStringList{"system"} << QStringList{"relative home"}
                                                    << int(GermanSharpS);
    QTest::newRow("nowhere: built-in French") << own << QStringList() << QStringList() << int(FrenchSharpS);
}

void tst_DataDirectories::tableFromDataDirectory()
{
    QFETCH(QString, base);
    QFETCH(QStringList, german);
    QFETCH(QStringList, planted);
    QFETCH(int, sharpS);

    const QString system = m_work->filePath(QStringLiteral("system"));
    QStringList systemDirs{system};
    // folder maps a place name to the BrailleTables folder for it. The relative cases have side
    // effects: one sets VELOTACT_DATA_DIR, one prepends to systemDirs, and any other name falls
    // through to setting XDG_DATA_HOME.
    const auto folder = [&](const QString &place) {
        if (place == QLatin1String("cwd"))
            return QDir::current().absoluteFilePath(QStringLiteral("Velotact/BrailleTables"));
        if (place == QLatin1String("data"))
            return m_data + QLatin1String("/BrailleTables");
        if (place == QLatin1String("system"))
            return system + QLatin1String("/velotact/BrailleTables");
        if (place == QLatin1String("relative data")) {
            qputenv("VELOTACT_DATA_DIR", "relative-data");
            return QDir::current().absoluteFilePath(QStringLiteral("relative-data/BrailleTables"));
        }
        if (place == QLatin1String("relative system")) {
            systemDirs.prepend(QStringLiteral("relative-system"));
            return QDir::current().absoluteFilePath(QStringLiteral("relative-system/velotact/BrailleTables"));
        }
        qputenv("XDG_DATA_HOME", "relative-home");
        return QDir::current().absoluteFilePath(QStringLiteral("relative-home/velotact/BrailleTables"));
    };
    for (const QString &place : qAsConst(german))
        QVERIFY(copy(sourceFile(GermanTable + ".dbr"), folder(place) + "/" + base + ".dbr"));
    for (const QString &place : qAsConst(planted))
        QVERIFY(write(folder(place) + "/" + base + ".dbr", "223=1\n"));
    // XDG_DATA_DIRS is set only after the loops, because folder() may have prepended a relative
    // entry to systemDirs.
    qputenv("XDG_DATA_DIRS", systemDirs.join(QLatin1Char(':')).toLocal8Bit());

    ::BrailleTable table(nullptr, QStringLiteral("Velotact/BrailleTables/") + base);
    // The table has searched the candidates when constructed. ß must come out as exactly one cell,
    // whose value shows which file was loaded.
    const QVarLengthArray<uchar, 256> cells = table.cellsForChar(SharpS);
    QCOMPARE(cells.size(), 1);
    QCOMPARE(int(cells.at(0)), sharpS);
}

void tst_DataDirectories::fallbackNamesTheSearch()
{
    // DebugLines gathers the debug messages emitted while it exists. DebugLines::messages() reads
    // them back.
    DebugLines lines;
    ::BrailleTable table(nullptr, QStringLiteral("Velotact/BrailleTables/dotwave-xx"));
    QStringList places;
    // The expected message names every candidate, in dataDirectories() order, because "dotwave-xx"
    // exists in none of them.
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
    // An empty message list shows that both key tables were found under the data directory without
    // a warning.
    QVERIFY2(DebugLines::messages().isEmpty(), qPrintable(DebugLines::messages().join('\n')));
    QChar character;
    // 0x04 is dot 3 in the bit layout seen in GermanSharpS, where bit n-1 is dot n. It must read
    // back as "z" from the .kbr table.
    QCOMPARE(keys.charFromCells({0x04}, character), 1);
    QCOMPARE(character, QLatin1Char('z'));
}

void tst_DataDirectories::translationFromDataDirectory()
{
    // The build puts the compiled .qm beside the program. Copying it under WORK/data/translations
    // makes that copy the first place translationDirectories() lists.
    const QString compiled = QCoreApplication::applicationDirPath() + QLatin1String("/GenericDriver_fr.qm");
    QVERIFY2(QFile::exists(compiled), qPrintable(compiled));
    QVERIFY(copy(compiled, m_data + "/translations/GenericDriver_fr.qm"));
    GenericDriver driver;
    driver.loadTranslator(QLocale(QLocale::French, QLocale::France));
    // The French text coming back shows the translator from the data directory was installed.
    QCOMPARE(QCoreApplication::translate("BrailleDriver::BrailleTreatment", "Shift..."), QStringLiteral("Maj..."));
}

void tst_DataDirectories::fontFromDataDirectory_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("used");

    // A font placed in the data directory is used. One placed under the working directory's
    // Velotact folder is ignored in favour of the program's copy.
    QTest::newRow("data directory") << "DATA/dorazovuzu.ttf" << "DATA/dorazovuzu.ttf";
    QTest::newRow("working directory: the program's font") << "CWD/Velotact/dorazovuzu.ttf"
                                                           << "PROGRAM/dorazovuzu.ttf";
}

void tst_DataDirectories::fontFromDataDirectory()
{
    QFETCH(QString, place);
    QFETCH(QString, used);
    // The row is skipped when the build has not put the font beside the program, because the
    // second row expects that copy.
    if (!QFile::exists(programData() + QLatin1String("/dorazovuzu.ttf")))
        QSKIP("the simulator font is not beside the test program");
    const auto expand = [this](QString path) {
        return path.replace(QLatin1String("DATA"), m_data)
                .replace(QLatin1String("CWD"), QDir::currentPath())
                .replace(QLatin1String("PROGRAM"), programData());
    };
    QVERIFY(copy(sourceFile(QStringLiteral("Velotact/dorazovuzu.ttf")), expand(place)));
    Velotact::Velotact host;
    // VelotactPrivate::get exposes the fontPath the host chose when it was constructed.
    QCOMPARE(Velotact::VelotactPrivate::get(&host)->fontPath, expand(used));
    QVERIFY(QFontDatabase().families().contains(QStringLiteral("dorazovuzu")));
}

// QTEST_MAIN is used here because QFontDatabase and the Velotact host need a GUI application
// object.
QTEST_MAIN(tst_DataDirectories)
#include "tst_datadirectories.moc"
