// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/brailletable.h"
#include "GenericDriver/tables/brailletablefile.h"
#include "tests/auto/debuglines.h"
#include "Velotact/brailletable.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

namespace {

// Copies the cells into a QByteArray so QCOMPARE can match them against byte literals.
QByteArray toBytes(const QVarLengthArray<uchar, 256> &cells)
{
    return QByteArray(reinterpret_cast<const char *>(cells.constData()), cells.size());
}

// Converts the source index the same way, for comparison with QVector literals.
QVector<int> toVector(const QVarLengthArray<int, 256> &values)
{
    return QVector<int>(values.constBegin(), values.constEnd());
}

// The exact text logged when the built-in default table is loaded.
const QString defaultTableWarning = QStringLiteral("WARNING : LOADING DEFAULT BRAILLE TABLE !!!");
// The line that names a table file and where it was looked for.
QString notLoaded(const QString &path)
{
    // The message names the file and then the full path it was looked for at: "/d/absent.dbr"
    // gives "table absent.dbr not loaded from any of: /d/absent.dbr".
    return QStringLiteral("table %1 not loaded from any of: %2").arg(QFileInfo(path).fileName(), path);
}

} // namespace

// Slots run in declaration order, so driverTableLoadsOnce sees a process in which no driver-side
// table has been loaded yet.
class tst_BrailleTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs first: the driver-side table is loaded once per process.
    void driverTableLoadsOnce();
    void dotsToCell_data();
    void dotsToCell();
    void tableLines_data();
    void tableLines();
    void matcherAgreesWithPatterns();
    void addEntry_data();
    void addEntry();
    void loadTableFileResult_data();
    void loadTableFileResult();
    void cellsForText_data();
    void cellsForText();
    void cellsForCharAndCount_data();
    void cellsForCharAndCount();
    void sourceIndexKeepsCapacity();
    void shortResultsStayInline();
    void longResultsGrow();
    void setBrailleTable_data();
    void setBrailleTable();
    void hostInstancesShareOneTable();

private:
    QString writeFile(const QString &name, const QByteArray &content);
    // A table file name, without its extension, for content.
    QString fixture(const QByteArray &content);

    QTemporaryDir m_dir;
};

void tst_BrailleTable::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Returns an empty string when the file cannot be opened, so callers receive an empty path.
QString tst_BrailleTable::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(content);
    return path;
}

QString tst_BrailleTable::fixture(const QByteArray &content)
{
    // The static serial gives every fixture a new file name, fixture1.dbr, fixture2.dbr and so on,
    // across all rows. The four characters of ".dbr" are cut because the table constructors take
    // names without the extension.
    static int serial = 0;
    const QString path = writeFile(QStringLiteral("fixture%1.dbr").arg(++serial), content);
    return path.left(path.size() - 4);
}

void tst_BrailleTable::driverTableLoadsOnce()
{
    // The first instance loads first.dbr alone: 'a' is 0x02, and 'b' has no entry, so cellsForText
    // gives 0x80.
    const QString first = writeFile(QStringLiteral("first.dbr"), "97=2\r\n");
    const QString second = writeFile(QStringLiteral("second.dbr"), "97=3\r\n98=3\r\n");
    QVarLengthArray<int, 256> index;

    {
        DebugLines catcher;
        BrailleDriver::BrailleTable table(nullptr, first.left(first.size() - 4));
        QCOMPARE(catcher.messages(), QStringList());
        // Only the named file: nothing of the built-in table.
        QCOMPARE(toBytes(table.cellsForText(QStringLiteral("ab"), index, false)),
                 QByteArray("\x02\x80"));
    }
    {
        DebugLines catcher;
        // Nothing is logged and 'a' is still 0x02, so neither the empty name nor second.dbr loaded
        // anything once a table existed.
        BrailleDriver::BrailleTable fallback(nullptr, QString());
        BrailleDriver::BrailleTable other(nullptr, second.left(second.size() - 4));
        QCOMPARE(catcher.messages(), QStringList());
        QCOMPARE(toBytes(other.cellsForText(QStringLiteral("ab"), index, false)),
                 QByteArray("\x02\x80"));

        // Explicit loads add to the one table every instance sees.
        QVERIFY(other.loadTableFile(second));
        QCOMPARE(toBytes(fallback.cellsForText(QStringLiteral("ab"), index, false)),
                 QByteArray("\x04\x04"));
        // A missing file fails; the addEntry after it, with dots "14" = 0x01 + 0x08 = 0x09, is
        // seen through the other instance too.
        QVERIFY(!other.loadTableFile(m_dir.filePath(QStringLiteral("missing.dbr"))));
        QVERIFY(fallback.addEntry('c', QStringLiteral("14")));
        QCOMPARE(toBytes(other.cellsForText(QStringLiteral("c"), index, false)),
                 QByteArray("\x09"));
    }
}

void tst_BrailleTable::dotsToCell_data()
{
    // Each digit 1 to 8 sets bit n-1, repeats change nothing, and every other character is
    // skipped. "8642" gives 0x80 + 0x20 + 0x08 + 0x02 = 0xAA; "a1.7-" gives 0x01 + 0x40 = 0x41.
    QTest::addColumn<QString>("digits");
    QTest::addColumn<int>("cell");

    QTest::newRow("empty") << QString() << 0x00;
    QTest::newRow("dot 1") << QStringLiteral("1") << 0x01;
    QTest::newRow("dot 8") << QStringLiteral("8") << 0x80;
    QTest::newRow("all dots") << QStringLiteral("12345678") << 0xFF;
    QTest::newRow("any order") << QStringLiteral("8642") << 0xAA;
    QTest::newRow("repeated dot") << QStringLiteral("111") << 0x01;
    QTest::newRow("9 and 0 add nothing") << QStringLiteral("90") << 0x00;
    QTest::newRow("other characters skipped") << QStringLiteral("a1.7-") << 0x41;
}

void tst_BrailleTable::dotsToCell()
{
    QFETCH(QString, digits);
    QFETCH(int, cell);
    QCOMPARE(int(BrailleDriver::dotsToCell(digits)), cell);
}

void tst_BrailleTable::tableLines_data()
{
    // Rows yielding 0x80 define no entry for the character: cellsForText gives 0x80 for any
    // missing character other than space.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("cells");

    const QString nulAndA = QString(QChar(0)) + QLatin1Char('A');

    QTest::newRow("decimal") << QByteArray("97=1\r\n") << "a" << QByteArray("\x01");
    QTest::newRow("U+ form") << QByteArray("U+00e9=123456") << "\u00e9" << QByteArray("\x3f");
    QTest::newRow("\\x form") << QByteArray("\\xE9=123456") << "\u00e9" << QByteArray("\x3f");
    QTest::newRow("decimal e acute") << QByteArray("233=123456") << "\u00e9" << QByteArray("\x3f");
    // Codes take 1 to 4 hex digits after "U+" or "\x", in those exact cases, or any decimal
    // number. Five digits, "\X" or "u+" match nothing.
    QTest::newRow("one hex digit") << QByteArray("U+9=1") << "\t" << QByteArray("\x01");
    QTest::newRow("five hex digits") << QByteArray("U+000E9=123456") << "\u00e9" << QByteArray("\x80");
    QTest::newRow("\\X is not hex") << QByteArray("\\XE9=123456") << "\u00e9" << QByteArray("\x80");
    QTest::newRow("u+ is not hex") << QByteArray("u+00E9=123456") << "\u00e9" << QByteArray("\x80");
    // Spaces and carriage returns are removed before matching, even inside a code, but a tab is
    // kept and breaks the match.
    QTest::newRow("spaces vanish") << QByteArray("65 = 1 7") << "A" << QByteArray("\x41");
    QTest::newRow("spaces inside a code") << QByteArray("U + 0 0 6 1 = 1") << "a" << QByteArray("\x01");
    QTest::newRow("tab breaks the line") << QByteArray("65\t=17") << "A" << QByteArray("\x80");
    QTest::newRow("tab before the dots") << QByteArray("65=\t17") << "A" << QByteArray("\x80");
    QTest::newRow("leading zeros") << QByteArray("0065=1") << "A" << QByteArray("\x01");
    QTest::newRow("largest code") << QByteArray("65535=1") << QString(QChar(0xFFFF)) << QByteArray("\x01");
    // 65601 is 65536 + 65, so a loader that truncated or wrapped the code would define U+0000 or
    // 'A'; both must stay missing.
    QTest::newRow("code above 65535 skipped") << QByteArray("65601=1") << nulAndA << QByteArray("\x80\x80");
    QTest::newRow("space line defines nothing") << QByteArray("32=") << " " << QByteArray("\x00", 1);
    QTest::newRow("space defined") << QByteArray("32=1") << " " << QByteArray("\x01");
    QTest::newRow("trailing comment") << QByteArray("49=16;comment") << "1" << QByteArray("\x21");
    // The dots take at most nine characters of [.1-8]: "1234.5678" gives 0x0F and 0xF0, and the
    // trailing ".1" is dropped.
    QTest::newRow("nine-character cut") << QByteArray("97=1234.5678.1") << "a" << QByteArray("\x0f\xf0");
    QTest::newRow("several cells") << QByteArray("97=46.17") << "a" << QByteArray("\x28\x41");
    // 9 and 0 are outside the dot class and end the run: "129" keeps "12" = 0x03.
    QTest::newRow("dot 9 ends the dots") << QByteArray("97=129") << "a" << QByteArray("\x03");
    QTest::newRow("dot 0 ends the dots") << QByteArray("97=103") << "a" << QByteArray("\x01");
    QTest::newRow("full stops only") << QByteArray("97=...") << "a" << QByteArray("\x80");
    QTest::newRow("no dots") << QByteArray("97=") << "a" << QByteArray("\x80");
    QTest::newRow("no equals sign") << QByteArray("U+0061") << "a" << QByteArray("\x80");
    QTest::newRow("comment line") << QByteArray(";97=1") << "a" << QByteArray("\x80");
    QTest::newRow("text before the code") << QByteArray("x97=1") << "a" << QByteArray("\x80");
    QTest::newRow("last line wins") << QByteArray("97=1\r\n97=2\r\n") << "a" << QByteArray("\x02");
    // A line whose dots yield no cell is ignored, so the earlier entry survives; a later line that
    // does yield cells replaces the whole list, as the next row shows.
    QTest::newRow("a line without cells replaces nothing")
        << QByteArray("97=1\r\n97=.\r\n") << "a" << QByteArray("\x01");
    QTest::newRow("longer list replaced by a shorter one")
        << QByteArray("97=1.2.3\n97=4\n98=5") << "ab" << QByteArray("\x08\x10");
    QTest::newRow("carriage returns removed anywhere") << QByteArray("9\r7=1\r\n") << "a" << QByteArray("\x01");
    // Once the carriage return is removed, the line reads "97=198=2": 'a' gets "1" up to the 9,
    // and no entry for 'b' is made.
    QTest::newRow("a lone carriage return ends no line")
        << QByteArray("97=1\r98=2") << "ab" << QByteArray("\x01\x80");
    // The '2' after the NUL is not read into 'a', which stays 0x01 and not 0x03; the text after
    // the newline still defines 'b' = 0x04.
    QTest::newRow("NUL ends the line") << QByteArray("97=1\0" "2\n98=3", 12) << "ab" << QByteArray("\x01\x04");
    // Byte 0xE9 is not a digit, so no pattern matches it.
    QTest::newRow("Latin-1 bytes are no code") << QByteArray("\xe9=1\n\xff\xfe") << "\u00e9" << QByteArray("\x80");
}

void tst_BrailleTable::tableLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    QFETCH(QByteArray, cells);

    // Unqualified BrailleTable is the one from Velotact/brailletable.h, built on the fixture file.
    BrailleTable table(nullptr, fixture(content));
    QVarLengthArray<int, 256> index;
    QCOMPARE(toBytes(table.cellsForText(text, index, false)), cells);
}

// Lines made of the characters that matter to the patterns, read by the loader
// and by the patterns themselves as regular expressions.
void tst_BrailleTable::matcherAgreesWithPatterns()
{
    const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("^U\\+([a-fA-F0-9]{1,4})=([.1-8]{1,9})")),
        QRegularExpression(QStringLiteral("^\\\\x([a-fA-F0-9]{1,4})=([.1-8]{1,9})")),
        QRegularExpression(QStringLiteral("^(\\d+)=([.1-8]{1,9})")),
    };
    const int bases[] = { 16, 16, 10 };
    // Covers every character the patterns and the loader treat specially. sizeof minus one keeps
    // the terminating NUL out of the draw.
    static const char alphabet[] = "U+\\xX=.0123456789aFg \t;\r";

    // A fixed seed makes every run draw the same lines, so a failure can be reproduced.
    QRandomGenerator random(20240601);
    for (int round = 0; round < 20000; ++round) {
        QByteArray line;
        const int length = random.bounded(16);
        for (int i = 0; i < length; ++i)
            line.append(alphabet[random.bounded(int(sizeof alphabet) - 1)]);
        // Most random lines match nothing; start many with a plausible prefix.
        static const char *const prefixes[] = { "", "U+", "\\x", "1", "6" };
        line.prepend(prefixes[random.bounded(5)]);

        QString cleaned = QString::fromLatin1(line);
        // The loader removes carriage returns and spaces before matching, so the reference does
        // the same.
        cleaned.remove(QLatin1Char('\r')).remove(QLatin1Char(' '));
        bool expectEntry = false;
        ushort expectedCode = 0;
        QByteArray expectedCells;
        // The first pattern that matches decides; a later one is never tried.
        for (int p = 0; p < 3; ++p) {
            const QRegularExpressionMatch match = patterns[p].match(cleaned);
            if (!match.hasMatch())
                continue;
            bool ok = false;
            expectedCode = match.captured(1).toUShort(&ok, bases[p]);
            const QStringList runs = match.captured(2).split(QLatin1Char('.'), Qt::SkipEmptyParts);
            for (const QString &run : runs)
                expectedCells.append(char(BrailleDriver::dotsToCell(run)));
            // An entry needs a code that fits 16 bits and at least one cell: "70000=1" overflows
            // toUShort and "97=..." has no runs, so neither makes one.
            expectEntry = ok && !expectedCells.isEmpty();
            break;
        }

        BrailleDriver::CellTable table;
        BrailleDriver::CellTable::loadTableData(&table, line);
        int count = 0;
        // When no entry is expected, only entryCount is checked; the lookup of code 0 then does
        // not matter.
        const uchar *cells = table.find(expectedCode, &count);
        const QByteArray found = cells ? QByteArray(reinterpret_cast<const char *>(cells), count)
                                       : QByteArray();
        if (table.entryCount() != (expectEntry ? 1 : 0) || (expectEntry && found != expectedCells))
            QFAIL(qPrintable(QStringLiteral("line \"%1\": expected %2 entry for U+%3 %4, got %5 entries")
                                 .arg(QString::fromLatin1(line.toPercentEncoding()))
                                 .arg(expectEntry ? 1 : 0)
                                 .arg(expectedCode, 4, 16, QLatin1Char('0'))
                                 .arg(QString::fromLatin1(expectedCells.toHex()))
                                 .arg(table.entryCount())));
    }
}

void tst_BrailleTable::addEntry_data()
{
    QTest::addColumn<QString>("dots");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QByteArray>("cells");

    // The entry for 'a' holds dot 1 before each row.
    QTest::newRow("one cell") << QStringLiteral("12") << true << QByteArray("\x03");
    QTest::newRow("two cells") << QStringLiteral("46.17") << true << QByteArray("\x28\x41");
    // addEntry takes any number of cells, more than the nine characters a file line allows. An
    // empty or dots-free string is refused and the entry keeps 0x01.
    QTest::newRow("longer than a file allows")
        << QStringLiteral("1.2.3.4.5.6.7.8") << true << QByteArray("\x01\x02\x04\x08\x10\x20\x40\x80");
    QTest::newRow("empty") << QString() << false << QByteArray("\x01");
    QTest::newRow("full stops only") << QStringLiteral("..") << false << QByteArray("\x01");
}

void tst_BrailleTable::addEntry()
{
    QFETCH(QString, dots);
    QFETCH(bool, stored);
    QFETCH(QByteArray, cells);

    // The fixture gives 'a' dot 1 before addEntry runs.
    BrailleTable table(nullptr, fixture("97=1"));
    QCOMPARE(table.addEntry('a', dots), stored);
    QCOMPARE(toBytes(table.cellsForChar(QLatin1Char('a'))), cells);
    QCOMPARE(table.cellCount(QLatin1Char('a')), cells.size());
}

void tst_BrailleTable::loadTableFileResult_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("result");

    // Missing files, directories and files over MaxTableFileSize fail. A readable file counts as
    // loaded even when no line defines anything.
    QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("nothing.dbr")) << false;
    QTest::newRow("directory") << m_dir.path() << false;
    QTest::newRow("empty file") << writeFile(QStringLiteral("empty.dbr"), QByteArray()) << true;
    QTest::newRow("no valid line") << writeFile(QStringLiteral("junk.dbr"), "junk\r\n;97=1\r\n") << true;
    QTest::newRow("larger than any table")
        << writeFile(QStringLiteral("huge.dbr"), QByteArray(int(BrailleDriver::MaxTableFileSize) + 1, ' '))
        << false;
    QTest::newRow("built-in resource") << QStringLiteral(":/Velotact/Resources/french2017.dbr") << true;
}

void tst_BrailleTable::loadTableFileResult()
{
    QFETCH(QString, path);
    QFETCH(bool, result);

    // 19968 is decimal for U+4E00, checked after the load.
    BrailleTable table(nullptr, fixture("19968=1"));
    QCOMPARE(table.loadTableFile(path), result);
    // Whatever the outcome, what was loaded before stays.
    QCOMPARE(toBytes(table.cellsForChar(QChar(0x4E00))), QByteArray("\x01"));
}

void tst_BrailleTable::cellsForText_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("spaceAsDot8");
    QTest::addColumn<QByteArray>("cells");
    QTest::addColumn<QVector<int>>("sourceIndex");

    // The table redefines U+2801: lookups must not consult it for that range.
    const QByteArray withSpace("32=1\n97=1\n98=46.17\n8364=1578\n10241=2\n");
    const QByteArray withoutSpace("97=1\n");

    QTest::newRow("table hit") << withSpace << "a" << false << QByteArray("\x01") << QVector<int>{ 0 };
    // U+2800 to U+28FF become their low byte directly, so U+2801 gives 0x01 and not the table's
    // 0x02.
    QTest::newRow("braille patterns pass through") << withSpace << "\u2801\u28ff\u2800" << false
                                                   << QByteArray("\x01\xff\x00", 3) << QVector<int>{ 0, 1, 2 };
    QTest::newRow("space from the table") << withSpace << " " << false << QByteArray("\x01") << QVector<int>{ 0 };
    // With spaceAsDot8 each space is 0x80 even though the table defines space. A missing space
    // gives 0x00, unlike other missing characters, which give 0x80.
    QTest::newRow("space as dot 8 over the table") << withSpace << "a a" << true
                                                   << QByteArray("\x01\x80\x01") << QVector<int>{ 0, 1, 2 };
    QTest::newRow("space missing") << withoutSpace << " a" << false
                                   << QByteArray("\x00\x01", 2) << QVector<int>{ 0, 1 };
    QTest::newRow("space missing, as dot 8") << withoutSpace << " " << true << QByteArray("\x80") << QVector<int>{ 0 };
    QTest::newRow("missing character") << withSpace << "z" << false << QByteArray("\x80") << QVector<int>{ 0 };
    // Every cell records the position of the character it came from, so both cells of 'b' carry
    // index 1.
    QTest::newRow("several cells share an index") << withSpace << "ab\u20ac" << false
                                                   << QByteArray("\x01\x28\x41\xd1") << QVector<int>{ 0, 1, 1, 2 };
    // Each UTF-16 unit of the pair is looked up on its own, giving one 0x80 and one index for
    // each.
    QTest::newRow("surrogate pair is two units") << withSpace << QString::fromUtf8("\xf0\x9d\x84\x9e") << false
                                                 << QByteArray("\x80\x80") << QVector<int>{ 0, 1 };
    QTest::newRow("empty text") << withSpace << "" << false << QByteArray() << QVector<int>{};
}

void tst_BrailleTable::cellsForText()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    QFETCH(bool, spaceAsDot8);
    QFETCH(QByteArray, cells);
    QFETCH(QVector<int>, sourceIndex);

    BrailleTable host(nullptr, fixture(content));
    // Output parameter: cellsForText resizes it to one entry per produced cell.
    QVarLengthArray<int, 256> index;
    QCOMPARE(toBytes(host.cellsForText(text, index, spaceAsDot8)), cells);
    QCOMPARE(toVector(index), sourceIndex);
}

void tst_BrailleTable::cellsForCharAndCount_data()
{
    QTest::addColumn<QChar>("character");
    QTest::addColumn<QByteArray>("cells");

    QTest::newRow("in the table") << QChar('a') << QByteArray("\x01");
    QTest::newRow("two cells") << QChar('b') << QByteArray("\x28\x41");
    // cellsForChar gives a single blank 0x00 for any missing character, where cellsForText gives
    // 0x80.
    QTest::newRow("missing gives the blank cell") << QChar('z') << QByteArray("\x00", 1);
    QTest::newRow("missing space") << QChar(' ') << QByteArray("\x00", 1);
    QTest::newRow("braille pattern over the table") << QChar(0x2801) << QByteArray("\x01");
    QTest::newRow("last braille pattern") << QChar(0x28FF) << QByteArray("\xff");
}

void tst_BrailleTable::cellsForCharAndCount()
{
    QFETCH(QChar, character);
    QFETCH(QByteArray, cells);

    BrailleTable host(nullptr, fixture("97=1\n98=46.17\n10241=2\n"));
    QCOMPARE(toBytes(host.cellsForChar(character)), cells);
    QCOMPARE(host.cellCount(character), cells.size());
}

void tst_BrailleTable::sourceIndexKeepsCapacity()
{
    BrailleTable host(nullptr, fixture("97=1\n"));
    QVarLengthArray<int, 256> index;
    // Grows the buffer to 1000 first; shrinking it to two entries must keep that storage.
    index.resize(1000);
    const int capacity = index.capacity();
    host.cellsForText(QStringLiteral("aa"), index, false);
    QCOMPARE(toVector(index), (QVector<int>{ 0, 1 }));
    QCOMPARE(index.capacity(), capacity);
}

void tst_BrailleTable::shortResultsStayInline()
{
    BrailleTable host(nullptr, fixture("97=1\n98=46.17\n"));
    // True when the data pointer lies inside the array object itself, that is, in
    // QVarLengthArray's 256-element preallocated buffer and not on the heap.
    const auto isInline = [](const auto &array) {
        const char *data = reinterpret_cast<const char *>(array.constData());
        const char *self = reinterpret_cast<const char *>(&array);
        return data >= self && data < self + sizeof array;
    };

    // Each text produces exactly 256 cells: 256 'a', 128 two-cell 'b', and 200 + 2 * 28. Filling
    // the buffer exactly must not move it to the heap.
    const QString texts[] = { QString(256, QLatin1Char('a')), QString(128, QLatin1Char('b')),
                              QString(200, QLatin1Char('a')) + QString(28, QLatin1Char('b')) };
    for (const QString &text : texts) {
        QVarLengthArray<int, 256> index;
        const QVarLengthArray<uchar, 256> cells = host.cellsForText(text, index, false);
        QCOMPARE(cells.size(), 256);
        QVERIFY(isInline(cells));
        QVERIFY(isInline(index));
    }
}

// Past the inline buffer, multi-cell characters make the result grow while it is written.
void tst_BrailleTable::longResultsGrow()
{
    // 'c' maps to five cells. The expected values are built with cellsForChar, which agrees with
    // cellsForText here because the text has no space and no missing character.
    BrailleTable host(nullptr, fixture("97=1\n98=46.17\n99=1.2.3.4.5\n"));
    QString text;
    // A fixed seed keeps the text the same on every run.
    QRandomGenerator random(7);
    for (int i = 0; i < 5000; ++i)
        text.append(QLatin1Char("abc"[random.bounded(3)]));

    QByteArray expectedCells;
    QVector<int> expectedIndex;
    for (int i = 0; i < text.size(); ++i) {
        const QByteArray cells = toBytes(host.cellsForChar(text.at(i)));
        expectedCells += cells;
        expectedIndex += QVector<int>(cells.size(), i);
    }
    QVarLengthArray<int, 256> index;
    QCOMPARE(toBytes(host.cellsForText(text, index, false)), expectedCells);
    QCOMPARE(toVector(index), expectedIndex);
}

void tst_BrailleTable::setBrailleTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QByteArray>("cells");

    // These files are written again for each call of the data function.
    const QString named = writeFile(QStringLiteral("named.dbr"), "97=2\r\n");
    const QString junk = writeFile(QStringLiteral("junkonly.dbr"), "; nothing here\r\n");
    // A valid first line followed by MaxTableFileSize bytes puts the file over the limit, so the
    // whole file is refused, valid line included.
    const QString huge = writeFile(QStringLiteral("oversize.dbr"),
                                   "97=2\r\n" + QByteArray(int(BrailleDriver::MaxTableFileSize), ';'));

    // The cells of "a" and of the euro sign afterwards; the table before held only the euro sign.
    const QString absent = m_dir.filePath(QStringLiteral("absent"));
    // The default table gives 0x01 and 0xD1. A named file replaces the host's table rather than
    // adding to it, so the euro sign is lost (0x80). A file without valid lines leaves an empty
    // table and logs nothing.
    QTest::newRow("empty name") << QString() << QStringList{ defaultTableWarning } << QByteArray("\x01\xd1");
    // The message path carries ".dbr" while the name passed does not.
    QTest::newRow("missing file") << absent << QStringList{ notLoaded(absent + ".dbr"), defaultTableWarning }
                                  << QByteArray("\x01\xd1");
    QTest::newRow("named file") << named.left(named.size() - 4) << QStringList() << QByteArray("\x02\x80");
    QTest::newRow("file without a valid line") << junk.left(junk.size() - 4) << QStringList()
                                               << QByteArray("\x80\x80");
    QTest::newRow("oversized file") << huge.left(huge.size() - 4) << QStringList{ notLoaded(huge), defaultTableWarning }
                                    << QByteArray("\x01\xd1");
}

void tst_BrailleTable::setBrailleTable()
{
    QFETCH(QString, name);
    QFETCH(QStringList, messages);
    QFETCH(QByteArray, cells);

    // The host first holds only the euro sign (dot 7 = 0x40), so each row shows whether that table
    // survives setBrailleTable.
    BrailleTable host(nullptr, fixture("8364=7\r\n"));
    DebugLines catcher;
    host.setBrailleTable(name);
    QCOMPARE(catcher.messages(), messages);

    QVarLengthArray<int, 256> index;
    QCOMPARE(toBytes(host.cellsForText(QStringLiteral("a\u20ac"), index, false)), cells);
}

void tst_BrailleTable::hostInstancesShareOneTable()
{
    DebugLines catcher;
    // An empty name loads the default table and logs the warning, which stays the only message
    // logged here.
    BrailleTable first(nullptr, QString());
    QCOMPARE(toBytes(first.cellsForChar(QLatin1Char('a'))), QByteArray("\x01"));

    const QString path = writeFile(QStringLiteral("shared.dbr"), "97=2\r\n");
    // Constructing a second host with a file replaces the table the first one sees: 'a' becomes
    // 0x02, and the euro sign has no entry left (0x00).
    BrailleTable second(nullptr, path.left(path.size() - 4));
    QCOMPARE(toBytes(first.cellsForChar(QLatin1Char('a'))), QByteArray("\x02"));
    QCOMPARE(toBytes(first.cellsForChar(QChar(0x20AC))), QByteArray("\x00", 1));

    // Dot 3 gives 0x04, seen through the first host.
    second.addEntry('a', QStringLiteral("3"));
    QCOMPARE(toBytes(first.cellsForChar(QLatin1Char('a'))), QByteArray("\x04"));
    QCOMPARE(catcher.messages(), QStringList{ defaultTableWarning });
}

// Runs with a QCoreApplication only, since no widget is created.
QTEST_GUILESS_MAIN(tst_BrailleTable)
#include "tst_brailletable.moc"
