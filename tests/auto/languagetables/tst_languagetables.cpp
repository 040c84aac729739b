// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/braillekeytable.h"
#include "Velotact/brailletable.h"
#include "Velotact/velotact.h"
#include "tests/auto/debuglines.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

using BrailleDriver::BrailleKeyTable;

// The language tables shipped beside the programs, read by the real loaders
// from the working directory, where the host object looks for them.

namespace {

// A relative path, so the tables are found only if copies sit under the current working directory.
const QString tableDir = QStringLiteral("Velotact/BrailleTables/");
// Eight bases times the three extensions make the 24 files expected in each table directory.
const QStringList bases = {
    QStringLiteral("dotwave-us"), QStringLiteral("dotwave-de"), QStringLiteral("dotwave-nl"),
    QStringLiteral("dotwave-no"), QStringLiteral("dotwave-pl"), QStringLiteral("dotwave-sw"),
    QStringLiteral("dotwave-ar"), QStringLiteral("French2017"),
};
const QStringList extensions = {QStringLiteral(".dbr"), QStringLiteral(".kbr"), QStringLiteral(".fbr")};

// "456.13456" -> two cells. Written here rather than borrowed from the loaders
// under test.
QByteArray cells(const QString &dots)
{
    QByteArray result;
    // Each '.'-separated piece becomes one byte in which dot n sets bit n-1; "13" gives 0x05. An
    // empty string still splits into one empty piece, so it yields a single zero cell.
    for (const QString &cell : dots.split(QLatin1Char('.'))) {
        uchar bits = 0;
        for (const QChar dot : cell) {
            // Dots outside 1 to 8, such as the 0 the .kbr pattern allows, set no bit.
            if (dot >= QLatin1Char('1') && dot <= QLatin1Char('8'))
                bits |= uchar(1u << (dot.unicode() - '1'));
        }
        result.append(char(bits));
    }
    return result;
}

// charFromCells takes cells as a list of uchar, so typed dots are converted to that form.
QList<uchar> cellList(const QByteArray &bytes)
{
    QList<uchar> list;
    for (const char b : bytes)
        list.append(uchar(b));
    return list;
}

QByteArray bytes(const QVarLengthArray<uchar, 256> &array)
{
    // Copies the loader's cell array into a QByteArray so it can be compared with what cells()
    // builds.
    return QByteArray(reinterpret_cast<const char *>(array.constData()), array.size());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty rather than failing here; the callers check for
    // emptiness where it matters.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lines of a shipped file without their CR LF; comments and blank lines dropped.
QStringList entryLines(const QString &path)
{
    QStringList lines;
    // Splitting on '\n' and removing '\r' handles CR LF files; the empty piece after a final
    // newline is dropped by the isEmpty test.
    for (const QByteArray &line : readAll(path).split('\n')) {
        const QString text = QString::fromLatin1(line).remove(QLatin1Char('\r'));
        if (!text.isEmpty() && !text.startsWith(QLatin1Char(';')))
            lines.append(text);
    }
    return lines;
}

QStringList warnings()
{
    QStringList found;
    // Only the lines saying a loader fell back to its defaults are kept, so an empty result means
    // every shipped file was taken as it is.
    for (const QString &line : DebugLines::messages()) {
        if (line.startsWith(QLatin1String("WARNING : LOADING DEFAULT")))
            found.append(line);
    }
    return found;
}

} // namespace

class tst_LanguageTables : public QObject
{
    Q_OBJECT
private slots:
    void copiesBesideThePrograms();
    void everyLineLoads_data();
    void everyLineLoads();
    void brailleCells_data();
    void brailleCells();
    void typedCharacters_data();
    void typedCharacters();
    void hostObjectLoadsTheUsTables();
};

void tst_LanguageTables::copiesBesideThePrograms()
{
    // The variable points at the source tree; without it there is nothing to compare the
    // working-directory copies with, so the test is skipped.
    const QByteArray source = qgetenv("VELOTACT_TEST_SOURCE_DIR");
    if (source.isEmpty())
        QSKIP("VELOTACT_TEST_SOURCE_DIR is not set");
    const QDir sources(QFile::decodeName(source) + QLatin1Char('/') + tableDir);
    QVERIFY(sources.exists());

    QStringList expected;
    for (const QString &base : bases) {
        for (const QString &extension : extensions)
            expected.append(base + extension);
    }
    // Sorted like entryList with QDir::Name, so any file missing from or added to either directory
    // makes the comparison fail.
    expected.sort();
    QCOMPARE(sources.entryList(QDir::Files, QDir::Name), expected);
    QCOMPARE(QDir(tableDir).entryList(QDir::Files, QDir::Name), expected);
    for (const QString &name : expected) {
        const QByteArray shipped = readAll(sources.filePath(name));
        QVERIFY2(!shipped.isEmpty(), qPrintable(name));
        // Byte-for-byte equality, so a copy not refreshed after its source changed fails by name.
        QVERIFY2(readAll(tableDir + name) == shipped, qPrintable(name + QLatin1String(" is stale")));
    }

    // The French language files are the built-in ones.
    QCOMPARE(readAll(tableDir + QLatin1String("French2017.dbr")),
             readAll(QStringLiteral(":/Velotact/Resources/french2017.dbr")));
    QCOMPARE(readAll(tableDir + QLatin1String("French2017.kbr")),
             readAll(QStringLiteral(":/GenericDriver/Resources/french2017.kbr")));
    QCOMPARE(readAll(tableDir + QLatin1String("French2017.fbr")),
             readAll(QStringLiteral(":/GenericDriver/Resources/french2017.fbr")));
}

void tst_LanguageTables::everyLineLoads_data()
{
    QTest::addColumn<QString>("base");
    for (const QString &base : bases)
        QTest::newRow(qPrintable(base)) << base;
}

// Whatever a line says is what the loaders hold: no line is cut, merged with
// another or lost, and no file gives way to the built-in tables. The command
// chords are the built-in ones in every language.
void tst_LanguageTables::everyLineLoads()
{
    QFETCH(QString, base);
    const QString path = tableDir + base;

    DebugLines debug;
    BrailleTable table(nullptr, path);
    BrailleKeyTable keys(nullptr, path + QLatin1String(".kbr"), path + QLatin1String(".fbr"));
    // A fallback warning would mean the line checks below test the built-in table instead of the
    // shipped file.
    QCOMPARE(warnings(), QStringList());

    // A .dbr line is a decimal character code, '=', then its cells; "65=17" means 'A' shows as
    // dots 1 and 7, byte 0x41.
    const QRegularExpression dbrLine(QStringLiteral("^(\\d+)=([.1-8]*)$"));
    const QStringList dbr = entryLines(path + QLatin1String(".dbr"));
    // A minimum count keeps a file that reads as nearly empty from passing the loop with almost
    // nothing checked.
    QVERIFY(dbr.size() > 90);
    for (const QString &line : dbr) {
        const QRegularExpressionMatch m = dbrLine.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        const QChar c(ushort(m.captured(1).toUInt()));
        // A line without dots defines nothing: the character shows blank.
        const QByteArray expected = m.captured(2).isEmpty() ? QByteArray(1, '\0') : cells(m.captured(2));
        QVERIFY2(bytes(table.cellsForChar(c)) == expected, qPrintable(line));
    }

    // .kbr lines begin with a backslash and their dots may include 0, which cells() ignores; a
    // line such as "\49=16" expects cell 0x21 to type '1'.
    const QRegularExpression kbrLine(QStringLiteral("^\\\\(\\d+)=([.0-8]*)$"));
    const QStringList kbr = entryLines(path + QLatin1String(".kbr"));
    QVERIFY(kbr.size() > 90);
    // Of two lines for the same cells the first is in force (the built-in
    // French file gives the full cell to several codes).
    QHash<QByteArray, uint> firstLine;
    for (const QString &line : kbr) {
        const QRegularExpressionMatch m = kbrLine.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        const QByteArray dots = cells(m.captured(2));
        // If "\200=123456" comes before "\201=123456", both lines expect code 200 back from the
        // same cells.
        const uint expected = firstLine.contains(dots) ? firstLine.value(dots) : m.captured(1).toUInt();
        // Re-inserting the value already chosen keeps the first line's code for every later
        // duplicate.
        firstLine.insert(dots, expected);
        const QList<uchar> typed = cellList(dots);
        QChar c;
        // charFromCells returns how many cells it used, so the whole typed sequence must be taken
        // as one character.
        QVERIFY2(keys.charFromCells(typed, c) == typed.size(), qPrintable(line));
        QVERIFY2(c.unicode() == expected, qPrintable(line));
    }

    // Empty paths make the key table build only its built-in content, the reference for the
    // command chords.
    BrailleKeyTable builtIn(nullptr, QString(), QString());
    QCOMPARE(keys.commandKeys, builtIn.commandKeys);
}

void tst_LanguageTables::brailleCells_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dots");

    // North American computer braille: lowered digits, capitals with dot 7.
    QTest::newRow("us digits") << "dotwave-us" << "1509" << "2.26.356.35";
    // The capital takes its letter's cell plus dot 7: 'A' is dots 1 and 7, 'Z' is 1356 plus 7.
    QTest::newRow("us letters") << "dotwave-us" << "aAzZ" << "1.17.1356.13567";
    QTest::newRow("us punctuation") << "dotwave-us" << ".,@#" << "46.6.47.3456";
    // German and Dutch: digits are the letters a to j with dot 6; accented
    // letters are their literary cell with dot 8.
    QTest::newRow("de digits") << "dotwave-de" << "1290" << "16.126.246.346";
    QTest::newRow("de letters") << "dotwave-de" << "aAzZ" << "1.17.1356.13567";
    QTest::newRow("de umlauts") << "dotwave-de" << QString::fromUtf8("äöü") << "3458.2468.12568";
    QTest::newRow("nl digits") << "dotwave-nl" << "1290" << "16.126.246.346";
    QTest::newRow("nl letters") << "dotwave-nl" << "aAzZ" << "1.17.1356.13567";
    QTest::newRow("nl accents") << "dotwave-nl" << QString::fromUtf8("ëé") << "12468.1234568";
    // The Nordic letters.
    QTest::newRow("no letters") << "dotwave-no" << "aAzZ" << "1.17.1356.13567";
    QTest::newRow("no national") << "dotwave-no" << QString::fromUtf8("æøåØ") << "345.246.16.2467";
    QTest::newRow("sw letters") << "dotwave-sw" << "aAzZ" << "1.17.1356.13567";
    QTest::newRow("sw national") << "dotwave-sw" << QString::fromUtf8("åäöÅ") << "16.345.246.167";
    QTest::newRow("pl letters") << "dotwave-pl" << "aAzZ" << "1.17.1356.13567";
    QTest::newRow("pl national") << "dotwave-pl" << QString::fromUtf8("łąęśżŁ") << "126.16.156.246.12346.1267";
    // Arabic letters keep their literary cells; Latin letters stay typable.
    QTest::newRow("ar letters") << "dotwave-ar" << QString::fromUtf8("ابتعي") << "1.12.2345.12356.24";
    QTest::newRow("ar latin") << "dotwave-ar" << "aAzZ" << "1.17.1356.13567";
    // The built-in French cells, from the French file.
    QTest::newRow("fr digits") << "French2017" << "10" << "16.3456";
    QTest::newRow("fr accents") << "French2017" << QString::fromUtf8("éÉ") << "123456.1234567";
}

void tst_LanguageTables::brailleCells()
{
    QFETCH(QString, base);
    QFETCH(QString, text);
    QFETCH(QString, dots);

    DebugLines debug;
    BrailleTable table(nullptr, tableDir + base);
    QCOMPARE(warnings(), QStringList());
    QVarLengthArray<int, 256> index;
    // Every character in these rows maps to one cell, so the whole string compares with the dots
    // in order.
    QCOMPARE(bytes(table.cellsForText(text, index, false)), cells(dots));
}

void tst_LanguageTables::typedCharacters_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("dots");
    QTest::addColumn<QChar>("character");

    QTest::newRow("us 1") << "dotwave-us" << "2" << QChar(QLatin1Char('1'));
    QTest::newRow("us 0") << "dotwave-us" << "356" << QChar(QLatin1Char('0'));
    QTest::newRow("us A") << "dotwave-us" << "17" << QChar(QLatin1Char('A'));
    // An empty dot string makes one zero cell, which must type a space.
    QTest::newRow("us blank") << "dotwave-us" << "" << QChar(QLatin1Char(' '));
    QTest::newRow("de 1") << "dotwave-de" << "16" << QChar(QLatin1Char('1'));
    QTest::newRow("de ä") << "dotwave-de" << "3458" << QChar(0x00E4);
    QTest::newRow("nl 1") << "dotwave-nl" << "16" << QChar(QLatin1Char('1'));
    QTest::newRow("no ø") << "dotwave-no" << "246" << QChar(0x00F8);
    QTest::newRow("no å") << "dotwave-no" << "16" << QChar(0x00E5);
    QTest::newRow("sw ä") << "dotwave-sw" << "345" << QChar(0x00E4);
    QTest::newRow("pl ł") << "dotwave-pl" << "126" << QChar(0x0142);
    // The Arabic letters come before the Latin ones sharing their cells.
    QTest::newRow("ar alef") << "dotwave-ar" << "1" << QChar(0x0627);
    QTest::newRow("ar beh") << "dotwave-ar" << "12" << QChar(0x0628);
    QTest::newRow("fr 1") << "French2017" << "16" << QChar(QLatin1Char('1'));
}

void tst_LanguageTables::typedCharacters()
{
    QFETCH(QString, base);
    QFETCH(QString, dots);
    QFETCH(QChar, character);

    DebugLines debug;
    const QString path = tableDir + base;
    BrailleKeyTable keys(nullptr, path + QLatin1String(".kbr"), path + QLatin1String(".fbr"));
    QCOMPARE(warnings(), QStringList());
    QChar typed;
    // Exactly one cell must be used for the character.
    QCOMPARE(keys.charFromCells(cellList(cells(dots)), typed), 1);
    QCOMPARE(typed, character);
}

void tst_LanguageTables::hostObjectLoadsTheUsTables()
{
    DebugLines debug;
    Velotact::Velotact host;
    // The host may already warn about its starting tables; those warnings are the baseline, and
    // loading the US tables must add none.
    const QStringList builtIn = warnings(); // the tables it starts with
    host.loadTranslator(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(warnings(), builtIn);

    const QString digits = QStringLiteral("0123456789");
    // The US digits 0 to 9 in order, so expected.mid(i, 1) is the single cell for digit i.
    const QByteArray expected = cells(QStringLiteral("356.2.23.25.256.26.235.2356.236.35"));
    for (int i = 0; i < digits.size(); ++i)
        QCOMPARE(bytes(host.brailleFromUnicode(digits.at(i))), expected.mid(i, 1));

    QChar typed;
    // Index 1 holds the cell for '1', dot 2; typing it back through the host must use one cell and
    // give '1'.
    QCOMPARE(host.unicodeFromBraille({uchar(expected.at(1))}, typed), 1);
    QCOMPARE(typed, QLatin1Char('1'));
    // Stops the host before it is destroyed at the end of the scope.
    host.quit();
}

// QTEST_MAIN creates a QApplication, since QApplication is included.
QTEST_MAIN(tst_LanguageTables)
#include "tst_languagetables.moc"
