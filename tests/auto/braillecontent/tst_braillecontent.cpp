// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Velotact/brailledisplay.h"

#include <QtTest/QtTest>

using Cells = QVarLengthArray<uchar, 256>;

namespace {

// Copies the cells byte for byte into a QByteArray so QCOMPARE can show both sides; the length
// comes from the array, so zero cells such as padding are kept and do not end the data.
QByteArray bytes(const Cells &cells)
{
    return QByteArray(reinterpret_cast<const char *>(cells.constData()), cells.size());
}

// Builds a QList from the inline int array so it compares directly with the expected brace lists.
QList<int> ints(const QVarLengthArray<int, 256> &values)
{
    return QList<int>(values.begin(), values.end());
}

// Dot 7 and 8 under a character: the usual cursor mark.
const QChar Cursor(0x28C0);
// U+2800 is the braille pattern with no dots, so a NoMark attribute leaves the blink cells under
// its character at zero.
const QChar NoMark(0x2800);

} // namespace

// Each slot builds its own BrailleContent, while init and cleanup reset the process-wide table
// before and after every test function.
class tst_BrailleContent : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void setContentPadsTextToAttributes();
    void blinkDotsPairing_data();
    void blinkDotsPairing();
    void clearForgetsEverything();
    void lookupsOutsideTheContent();
    void windows_data();
    void windows();
    void wordStarts_data();
    void wordStarts();
    void longContent();
    void setCells_data();
    void setCells();
    void cellOfChar_data();
    void cellOfChar();
};

void tst_BrailleContent::init()
{
    // The host-side table is shared by the process: start from the built-in one.
    BrailleTable().setBrailleTable(QString());
}

// Resets once more after each test, the last included, so the shared table is left as built in
// when the run ends.
void tst_BrailleContent::cleanup()
{
    BrailleTable().setBrailleTable(QString());
}

// Two characters with four attributes: the text is padded with spaces to the attributes' length,
// giving four cells, "a" as 0x01, "b" as 0x03 and two blank ones, each mapped to its own
// character, with no blink dots since every attribute is NoMark.
void tst_BrailleContent::setContentPadsTextToAttributes()
{
    BrailleContent content;
    content.setContent(7, QStringLiteral("ab"), QString(4, NoMark), false);
    QCOMPARE(content.id(), 7u);
    QCOMPARE(content.text(), QStringLiteral("ab  "));
    QCOMPARE(content.cellTotal(), 4);
    QCOMPARE(bytes(content.cells()), QByteArray("\x01\x03\x00\x00", 4));
    QCOMPARE(bytes(content.blinkDots()), QByteArray(4, '\0'));
    QCOMPARE(ints(content.cellToChar()), QList<int>({0, 1, 2, 3}));
}

// Each row gives a text and one attribute character per text character, then the cells, the blink
// dots laid under them and, for every cell, the index of the character it comes from.
void tst_BrailleContent::blinkDotsPairing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QByteArray>("cells");
    QTest::addColumn<QByteArray>("blinkDots");
    QTest::addColumn<QList<int>>("cellToChar");

    // The table below gives "A" two cells (dots 4-6, then dot 1); every other
    // character keeps its single built-in cell.
    const QString c = QString(Cursor);
    const QString n = QString(NoMark);
    // Here "a", "b" and "c" are 0x01, 0x03 and 0x09; the cursor attribute becomes 0xC0, dots 7 and
    // 8, under its character's cell.
    QTest::newRow("one cell per character")
            << QStringLiteral("abc") << n + c + n
            << QByteArray("\x01\x03\x09") << QByteArray("\x00\xC0\x00", 3) << QList<int>{0, 1, 2};
    // Characters past the end of the attributes get no blink dots.
    QTest::newRow("attributes shorter than the text")
            << QStringLiteral("abc") << c
            << QByteArray("\x01\x03\x09") << QByteArray("\xC0\x00\x00", 3) << QList<int>{0, 1, 2};
    // "A" takes cells 1 and 2, so the cursor on "c" lands on cell 3, and the map repeats index 1
    // for both cells of "A".
    QTest::newRow("mark after a two-cell character stays on its own character")
            << QStringLiteral("bAc") << n + n + c
            << QByteArray("\x03\x28\x01\x09") << QByteArray("\x00\x00\x00\xC0", 4)
            << QList<int>{0, 1, 1, 2};
    // A one-cell mark under "A" covers only the first of its two cells; the second stays 0.
    QTest::newRow("one-cell mark under a two-cell character")
            << QStringLiteral("bAc") << c + c + c
            << QByteArray("\x03\x28\x01\x09") << QByteArray("\xC0\xC0\x00\xC0", 4)
            << QList<int>{0, 1, 1, 2};
    // The mark "A" translates to the same two cells 0x28 and 0x01, and they fill both cells of the
    // text's "A".
    QTest::newRow("two-cell mark under a two-cell character")
            << QStringLiteral("bAc") << n + QStringLiteral("A") + n
            << QByteArray("\x03\x28\x01\x09") << QByteArray("\x00\x28\x01\x00", 4)
            << QList<int>{0, 1, 1, 2};
    // Under the one-cell "c" only the mark's first cell 0x28 is kept; its second cell is dropped,
    // so "d" still gets its own cursor on cell 2.
    QTest::newRow("two-cell mark under a one-cell character")
            << QStringLiteral("bcd") << n + QStringLiteral("A") + c
            << QByteArray("\x03\x09\x19") << QByteArray("\x00\x28\xC0", 3) << QList<int>{0, 1, 2};
    // Two attributes pad "A" to "A ", so the cells are 0x28, 0x01 and a blank cell 2 mapped to the
    // padding character 1, where the cursor goes.
    QTest::newRow("two-cell character in the padding")
            << QStringLiteral("A") << n + c
            << QByteArray("\x28\x01\x00", 3) << QByteArray("\x00\x00\xC0", 3) << QList<int>{0, 0, 1};
}

void tst_BrailleContent::blinkDotsPairing()
{
    QFETCH(QString, text);
    QFETCH(QString, attributes);
    QFETCH(QByteArray, cells);
    QFETCH(QByteArray, blinkDots);
    QFETCH(QList<int>, cellToChar);

    BrailleContent content;
    // In "46.1" the period separates cells: dots 4 and 6 are bits 3 and 5, 0x08 + 0x20 = 0x28,
    // then dot 1 is 0x01, the pair every row expects for "A".
    QVERIFY(content.table().addEntry('A', QStringLiteral("46.1")));
    content.setContent(1, text, attributes, false);
    QCOMPARE(bytes(content.cells()), cells);
    QCOMPARE(bytes(content.blinkDots()), blinkDots);
    QCOMPARE(ints(content.cellToChar()), cellToChar);
}

// clear drops the id, text, cells, blink dots and the cell-to-character map together; each is
// checked on its own so one left behind shows up.
void tst_BrailleContent::clearForgetsEverything()
{
    BrailleContent content;
    content.setContent(3, QStringLiteral("abc"), QString(Cursor), false);
    content.clear();
    QCOMPARE(content.id(), 0u);
    QVERIFY(content.text().isEmpty());
    QCOMPARE(content.cellTotal(), 0);
    QCOMPARE(content.blinkDots().size(), 0);
    QCOMPARE(content.cellToChar().size(), 0);
}

void tst_BrailleContent::lookupsOutsideTheContent()
{
    BrailleContent content;
    QVERIFY(content.table().addEntry('A', QStringLiteral("46.1")));
    content.setContent(1, QStringLiteral("bAc"), QString(), false);

    // "bAc" lays out as cells 0x03, 0x28, 0x01, 0x09 mapped to characters 0, 1, 1, 2; cell 2 is
    // the second cell of "A", and cells outside 0..3 read as 0 with character -1.
    QCOMPARE(content.cellAt(-1), uchar(0));
    QCOMPARE(content.cellAt(4), uchar(0));
    QCOMPARE(content.cellAt(2), uchar(0x01));
    QCOMPARE(content.charIndexOfCell(-1), -1);
    QCOMPARE(content.charIndexOfCell(4), -1);
    QCOMPARE(content.charIndexOfCell(2), 1);
    // firstCellOfChar gives the first of a character's cells (1 for "A", 3 for "c") and -1 past
    // the last character; hasChar holds only for indexes 0 to 2.
    QCOMPARE(content.firstCellOfChar(1), 1);
    QCOMPARE(content.firstCellOfChar(2), 3);
    QCOMPARE(content.firstCellOfChar(3), -1);
    QVERIFY(content.hasChar(2));
    QVERIFY(!content.hasChar(3));
    QVERIFY(!content.hasChar(-1));
}

// Windows are cut from cell start over width cells and pad past the content with blank cells, no
// blink dots and spaces; in the text window a character sits on its last cell and "_" fills its
// earlier ones, as in "b_Ac".
void tst_BrailleContent::windows_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("cells");
    QTest::addColumn<QByteArray>("blinkDots");
    QTest::addColumn<QString>("text");

    // Content "bAc" with "A" in two cells and a cursor under "c".
    QTest::newRow("whole content, padded")
            << 0 << 6 << QByteArray("\x03\x28\x01\x09\x00\x00", 6)
            << QByteArray("\x00\x00\x00\xC0\x00\x00", 6) << QStringLiteral("b_Ac  ");
    QTest::newRow("window inside")
            << 1 << 2 << QByteArray("\x28\x01") << QByteArray(2, '\0') << QStringLiteral("_A");
    // Starting at cell 2, the last cell of "A", the text window still shows "A" there, since that
    // cell carries the letter.
    QTest::newRow("starting on the last cell of a character")
            << 2 << 2 << QByteArray("\x01\x09") << QByteArray("\x00\xC0", 2) << QStringLiteral("Ac");
    QTest::newRow("cut at the end")
            << 3 << 3 << QByteArray("\x09\x00\x00", 3) << QByteArray("\xC0\x00\x00", 3)
            << QStringLiteral("c  ");
    // A width of -1 ends at the last cell without padding: cells 1 to 3 here.
    QTest::newRow("width -1 runs to the end")
            << 1 << -1 << QByteArray("\x28\x01\x09") << QByteArray("\x00\x00\xC0", 3)
            << QStringLiteral("_Ac");
    // A start past the last cell still yields width blank cells and spaces.
    QTest::newRow("start beyond the end")
            << 9 << 2 << QByteArray(2, '\0') << QByteArray(2, '\0') << QStringLiteral("  ");
    QTest::newRow("empty width") << 0 << 0 << QByteArray() << QByteArray() << QString();
}

void tst_BrailleContent::windows()
{
    QFETCH(int, start);
    QFETCH(int, width);
    QFETCH(QByteArray, cells);
    QFETCH(QByteArray, blinkDots);
    QFETCH(QString, text);

    BrailleContent content;
    QVERIFY(content.table().addEntry('A', QStringLiteral("46.1")));
    content.setContent(1, QStringLiteral("bAc"), QString(NoMark) + NoMark + Cursor, false);
    QCOMPARE(content.cellsWindow(start, width), cells);
    QCOMPARE(content.blinkWindow(start, width), blinkDots);
    QCOMPARE(content.textWindow(start, width), text);
}

// nextWordStart gives the first word start after from, or -1; previousWordStart gives the start of
// the word holding from when from is inside it, the start of the word before when from is already
// at a start, and 0 at the very beginning.
void tst_BrailleContent::wordStarts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("previous");

    //                      0123456789012345
    const QString words = QStringLiteral("one two  three");
    QTest::newRow("start of the text") << words << 0 << 4 << 0;
    QTest::newRow("inside the first word") << words << 2 << 4 << 0;
    QTest::newRow("blank after the first word") << words << 3 << 4 << 0;
    // From 4, the start of "two", the previous start is that of "one"; the two spaces before
    // "three" count as one break.
    QTest::newRow("start of the second word") << words << 4 << 9 << 0;
    QTest::newRow("inside the second word") << words << 5 << 9 << 4;
    QTest::newRow("between two blanks") << words << 8 << 9 << 4;
    QTest::newRow("start of the last word") << words << 9 << -1 << 4;
    QTest::newRow("inside the last word") << words << 12 << -1 << 9;
    QTest::newRow("trailing blanks") << QStringLiteral("one   ") << 1 << -1 << 0;
    // Only the space breaks words: the tab joins "a\tb" into one word starting at 0, so the next
    // start is "c" at 4.
    QTest::newRow("tab is not a word break") << QStringLiteral("a\tb c") << 2 << 4 << 0;
    // In "a b\t c" the word "b\t" starts at 2 and "c" at 5, so from 5 the previous start is 2 and
    // there is no next one.
    QTest::newRow("after a tab") << QStringLiteral("a b\t c") << 5 << -1 << 2;
}

void tst_BrailleContent::wordStarts()
{
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, next);
    QFETCH(int, previous);

    BrailleContent content;
    // Text only, with no attributes, so just the word positions matter.
    content.setContent(1, text, QString(), false);
    QCOMPARE(content.nextWordStart(from), next);
    QCOMPARE(content.previousWordStart(from), previous);
}

void tst_BrailleContent::longContent()
{
    // Beyond the 256 cells kept inline, the arrays grow and stay in step.
    BrailleContent content;
    // 299 "a" characters then a "b" with the cursor under it, so the only nonzero blink cell is
    // the last.
    QString text(300, QLatin1Char('a'));
    text[299] = QLatin1Char('b');
    QString attributes(300, NoMark);
    attributes[299] = Cursor;
    content.setContent(1, text, attributes, false);
    QCOMPARE(content.cellTotal(), 300);
    QCOMPARE(content.blinkDots().size(), 300);
    QCOMPARE(content.charIndexOfCell(299), 299);
    // The window from 296 runs two cells past the 300: three "a" cells (0x01), the "b" (0x03) at
    // 299, then two blank padding cells.
    QCOMPARE(content.cellsWindow(296, 6), QByteArray("\x01\x01\x01\x03\x00\x00", 6));
    QCOMPARE(content.blinkWindow(296, 6), QByteArray("\x00\x00\x00\xC0\x00\x00", 6));
}

// Rows feed setCells a text, its cells, a map giving each cell's character index, and blink dots;
// setCells must refuse a map whose length differs from the cell count, any index below 0 or at or
// past the text's length, and blink dots longer than the cells.
void tst_BrailleContent::setCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("cells");
    QTest::addColumn<QList<int>>("map");
    QTest::addColumn<QByteArray>("blinkDots");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("storedBlinkDots");

    const QString text = QStringLiteral("The ab");
    const QByteArray cells("\x20\x2e\x00\x01\x03", 5);
    // Over "The ab" the first two cells both belong to character 0, characters 1 and 2 have no
    // cell of their own, and the space at 3, "a" and "b" get one cell each.
    const QList<int> map = {0, 0, 3, 4, 5};
    QTest::newRow("accepted") << text << cells << map << QByteArray("\0\0\0\xC0\0", 5) << true
                              << QByteArray("\0\0\0\xC0\0", 5);
    // Blink dots shorter than the cells are kept at the front and padded with zeros to the cell
    // count.
    QTest::newRow("short blink dots padded") << text << cells << map << QByteArray("\x80", 1) << true
                                             << QByteArray("\x80\0\0\0\0", 5);
    QTest::newRow("empty line") << QString() << QByteArray() << QList<int>() << QByteArray() << true << QByteArray();
    QTest::newRow("map shorter than the cells") << text << cells << map.mid(1) << QByteArray() << false << QByteArray();
    QTest::newRow("map longer than the cells") << text << cells << map + QList<int>{5} << QByteArray() << false
                                               << QByteArray();
    QTest::newRow("negative index") << text << cells << QList<int>({-1, 0, 3, 4, 5}) << QByteArray() << false
                                    << QByteArray();
    // Index 6 equals the text's length, one past its last character.
    QTest::newRow("index beyond the text") << text << cells << QList<int>({0, 0, 3, 4, 6}) << QByteArray() << false
                                           << QByteArray();
    QTest::newRow("blink dots longer than the cells") << text << cells << map << QByteArray(6, '\0') << false
                                                      << QByteArray();
}

void tst_BrailleContent::setCells()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, cells);
    QFETCH(QList<int>, map);
    QFETCH(QByteArray, blinkDots);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, storedBlinkDots);

    BrailleContent content;
    // A first line from setContent, so a refused setCells can be checked against it.
    content.setContent(2, QStringLiteral("xyz"), QString(), false);
    const QByteArray before = content.cellsWindow(0, -1);

    QCOMPARE(content.setCells(9, text, cells, map.toVector(), blinkDots), accepted);
    // isHostTranslated follows setCells' result: true only after an accepted line.
    QCOMPARE(content.isHostTranslated(), accepted);
    if (!accepted) {
        // A refused line leaves the last one whole.
        QCOMPARE(content.id(), 2u);
        QCOMPARE(content.text(), QStringLiteral("xyz"));
        QCOMPARE(content.cellsWindow(0, -1), before);
        return;
    }
    QCOMPARE(content.id(), 9u);
    QCOMPARE(content.text(), text);
    QCOMPARE(content.cellsWindow(0, -1), cells);
    QCOMPARE(ints(content.cellToChar()), map);
    QCOMPARE(content.blinkWindow(0, -1), storedBlinkDots);

    // A later setContent makes the content its own translation again and clears the flag.
    content.setContent(3, QStringLiteral("ab"), QString(), false);
    QVERIFY(!content.isHostTranslated());
}

// Rows give a map, a character index and the cell cellOfChar must return for it.
void tst_BrailleContent::cellOfChar_data()
{
    QTest::addColumn<QList<int>>("map");
    QTest::addColumn<int>("character");
    QTest::addColumn<int>("cell");

    // Over "The ab " (7 characters), one cell for each entry of the map.
    const QList<int> contracted = {0, 0, 3, 4, 5, 6};
    // In every row the expected cell is the first cell of the largest mapped character not above
    // the asked one, or cell 0 when every mapped character lies above it; indexes outside the text
    // and an empty map give -1.
    QTest::newRow("first of two cells") << contracted << 0 << 0;
    QTest::newRow("inside a contraction") << contracted << 1 << 0;
    // Characters 1 and 2 have no cell, so they resolve to cell 0, the first cell of character 0.
    QTest::newRow("end of a contraction") << contracted << 2 << 0;
    QTest::newRow("a cell of its own") << contracted << 4 << 3;
    QTest::newRow("last character") << contracted << 6 << 5;
    QTest::newRow("beyond the text") << contracted << 7 << -1;
    QTest::newRow("negative") << contracted << -1 << -1;
    QTest::newRow("before the first cell") << QList<int>({2, 3, 6}) << 1 << 0;
    QTest::newRow("after the last cell") << QList<int>({0, 1, 2}) << 5 << 2;
    // Out of order, cell 2 maps to character 1, the largest not above 2, so it is the answer
    // although cell 1 maps to 0.
    QTest::newRow("map out of order") << QList<int>({3, 0, 1, 5}) << 2 << 2;
    QTest::newRow("no cells") << QList<int>() << 2 << -1;
}

void tst_BrailleContent::cellOfChar()
{
    QFETCH(QList<int>, map);
    QFETCH(int, character);
    QFETCH(int, cell);

    BrailleContent content;
    // Every cell is 0x01, since only the map matters here; an empty blink array is accepted.
    QVERIFY(content.setCells(1, QStringLiteral("The ab "), QByteArray(map.size(), '\x01'), map.toVector(),
                             QByteArray()));
    QCOMPARE(content.cellOfChar(character), cell);
}

QTEST_GUILESS_MAIN(tst_BrailleContent)
#include "tst_braillecontent.moc"
