// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/braillekeytable.h"
#include "GenericDriver/tables/brailletablefile.h"
#include "tests/auto/debuglines.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using BrailleDriver::BrailleKeyTable;
using BrailleDriver::BrailleSeqItem;

namespace {

// Turns the bytes into the uchar list that charFromCells takes and the pending-cell checks compare
// with.
QList<uchar> cellList(const QByteArray &bytes)
{
    QList<uchar> cells;
    for (const char b : bytes)
        cells.append(uchar(b));
    return cells;
}

// The lines printed when the built-in command table (.fbr) or input table (.kbr) is used in place
// of a file, as the fallbacks rows show.
const QString fbrWarning = QStringLiteral("WARNING : LOADING DEFAULT .fbr BRAILLE TABLE !!!");
const QString kbrWarning = QStringLiteral("WARNING : LOADING DEFAULT .kbr BRAILLE TABLE !!!");
// The line that names a table file and where it was looked for.
QString notLoaded(const QString &path)
{
    // The file name first, then the path given; for a directory the name is its last component.
    return QStringLiteral("table %1 not loaded from any of: %2").arg(QFileInfo(path).fileName(), path);
}

} // namespace

// Tables are built from files written into a temporary directory; several tests read members such
// as commandKeys and pendingCells to check state directly.
class tst_BrailleKeyTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keysFromText_data();
    void keysFromText();
    void commandLines_data();
    void commandLines();
    void commandNames_data();
    void commandNames();
    void inputLines_data();
    void inputLines();
    void typingStepByStep();
    void commandAbandonsSequence();
    void charFromCells_data();
    void charFromCells();
    void matchCellOnCallersList();
    void depthFollowsSmallestCell();
    void sequenceLimits_data();
    void sequenceLimits();
    void fallbacks_data();
    void fallbacks();
    void loadersAddUp();

private:
    QString writeFile(const QByteArray &content);
    // A key table holding only what the two files give.
    BrailleKeyTable *tableFor(const QByteArray &kbr, const QByteArray &fbr);

    // QTemporaryDir removes the directory and every table file when the test object goes.
    QTemporaryDir m_dir;
};

void tst_BrailleKeyTable::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

QString tst_BrailleKeyTable::writeFile(const QByteArray &content)
{
    // The counter is static, so every file in the run gets a new name and no data row overwrites
    // another's table.
    static int serial = 0;
    const QString path = m_dir.filePath(QStringLiteral("table%1").arg(++serial));
    QFile file(path);
    // A file that cannot be opened gives an empty path, which reaches the table like the "both
    // empty" row in fallbacks.
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return path;
}

BrailleKeyTable *tst_BrailleKeyTable::tableFor(const QByteArray &kbr, const QByteArray &fbr)
{
    // The input file comes first and the command file second; the table is parented to the test
    // object, so the tests never delete it.
    return new BrailleKeyTable(this, writeFile(kbr), writeFile(fbr));
}

// Digits 1 to 9 set bits 0 to 8 and "A" sets bit 9: "35A" gives 0x04 + 0x10 + 0x200 = 0x214, and
// any other character, 0 and lower-case "a" included, adds nothing.
void tst_BrailleKeyTable::keysFromText_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("keys");

    QTest::newRow("dots and key A") << QStringLiteral("35A") << 0x0214;
    QTest::newRow("dots and key 9") << QStringLiteral("169") << 0x0121;
    QTest::newRow("both extra keys") << QStringLiteral("9A") << 0x0300;
    QTest::newRow("all keys") << QStringLiteral("123456789A") << 0x03FF;
    // Order and repeats don't matter: A, 9 and 1 give 0x200 + 0x100 + 0x01 = 0x301.
    QTest::newRow("order and repetition") << QStringLiteral("A9119") << 0x0301;
    QTest::newRow("lower-case a skipped") << QStringLiteral("1a") << 0x0001;
    QTest::newRow("0 and letters skipped") << QStringLiteral("Numpad10") << 0x0001;
    QTest::newRow("empty") << QString() << 0;
}

void tst_BrailleKeyTable::keysFromText()
{
    QFETCH(QString, word);
    QFETCH(int, keys);
    QCOMPARE(int(BrailleKeyTable::keysFromText(word)), keys);
}

// Each row is a command table file, a chord to look up, the code expected for it and the number of
// chords bound.
void tst_BrailleKeyTable::commandLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("keys");
    QTest::addColumn<int>("code");   // -1: the chord is not bound
    QTest::addColumn<int>("bound");  // number of chords in the table

    QTest::newRow("chord with key A") << QByteArray("CMD_INS=35A\r\n") << 0x0214 << 45 << 1;
    QTest::newRow("trailing comment")
        << QByteArray("CMD_END=169\t\t; Numpad1\r\n") << 0x0121 << 35 << 1;
    // With only a comment after "=", the comment's text still supplies the keys: "Numpad1" keeps
    // only its 1, binding 0x0001.
    QTest::newRow("value is only a comment") << QByteArray("CMD_HOME=;Numpad1") << 0x0001 << 36 << 1;
    // An unknown name still binds its chord, to code 0.
    QTest::newRow("name outside the list") << QByteArray("CMD_BREAK=14A") << 0x0209 << 0 << 1;
    QTest::newRow("lower-case name") << QByteArray("cmd_tab=256A") << 0x0232 << 9 << 1;
    QTest::newRow("spaces around =") << QByteArray("CMD_F1 \t= 19") << 0x0101 << 112 << 1;
    // Both lines use chord 159 (0x0111); the second replaces the first, so one chord is bound, to
    // F5's 116.
    QTest::newRow("later line wins")
        << QByteArray("CMD_NUM5=159\r\nCMD_F5=159\r\n") << 0x0111 << 116 << 1;
    // " ;;" holds no word, so HOME binds nothing and only TAB's chord remains.
    QTest::newRow("value without a word binds nothing")
        << QByteArray("CMD_TAB=1\r\nCMD_HOME= ;;\r\n") << 0x0001 << 9 << 1;
    QTest::newRow("empty value binds nothing") << QByteArray("CMD_HOME=") << 0 << -1 << 0;
    QTest::newRow("comment line") << QByteArray("; CMD_TAB=1") << 0x0001 << -1 << 0;
    QTest::newRow("space inside the name") << QByteArray("CMD TAB=1") << 0x0001 << -1 << 0;
    QTest::newRow("leading space") << QByteArray(" CMD_TAB=1") << 0x0001 << -1 << 0;
    // The explicit length keeps the NUL and the "2" after it; the 2 is not read, so the chord is
    // dot 1 alone.
    QTest::newRow("NUL ends the line") << QByteArray("CMD_TAB=1\0" "2", 11) << 0x0001 << 9 << 1;
    // Carriage returns are dropped wherever they stand, joining "CMD_TAB=12", chord 0x0003.
    QTest::newRow("carriage returns removed")
        << QByteArray("CMD_\rTAB=1\r2\r\n") << 0x0003 << 9 << 1;
}

void tst_BrailleKeyTable::commandLines()
{
    QFETCH(QByteArray, content);
    QFETCH(int, keys);
    QFETCH(int, code);
    QFETCH(int, bound);

    BrailleKeyTable *table = tableFor(QByteArray(), content);
    QCOMPARE(table->commandKeys.size(), bound);
    // 0xBEEF is a sentinel: commandForKeys must leave it untouched when nothing is bound.
    ushort found = 0xBEEF;
    QCOMPARE(table->commandForKeys(ushort(keys), found), code >= 0);
    QCOMPARE(int(found), code >= 0 ? code : 0xBEEF);
}

// Names match without regard to case (Cmd_F12), several names share a code, and names outside the
// list, such as CMD_F13 or a bare ENTER, bind to 0.
void tst_BrailleKeyTable::commandNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");

    const struct { const char *name; int code; } names[] = {
        { "CMD_ENTER", 13 }, { "CMD_NUMRETURN", 13 }, { "CMD_ESCAPE", 27 }, { "CMD_ESC", 27 },
        { "CMD_BACKSPACE", 8 }, { "CMD_SPACE", 32 }, { "CMD_TAB", 9 }, { "CMD_SHIFT_TAB", 257 },
        { "CMD_HOME", 36 }, { "CMD_END", 35 }, { "CMD_PAGEUP", 33 }, { "CMD_PAGEDOWN", 34 },
        { "CMD_NUM5", 101 }, { "CMD_LEFT", 37 }, { "CMD_RIGHT", 39 }, { "CMD_UP", 38 },
        { "CMD_DOWN", 40 }, { "CMD_INS", 45 }, { "CMD_DEL", 46 }, { "CMD_IMPECR", 44 },
        { "CMD_102HOME", 263 }, { "CMD_102END", 264 }, { "CMD_102PAGEUP", 265 },
        { "CMD_102PAGEDOWN", 266 }, { "CMD_102LEFT", 267 }, { "CMD_102RIGHT", 268 },
        { "CMD_102UP", 269 }, { "CMD_102DOWN", 270 }, { "CMD_102INS", 271 }, { "CMD_102DEL", 272 },
        { "CMD_F1", 112 }, { "CMD_F2", 113 }, { "CMD_F3", 114 }, { "CMD_F4", 115 },
        { "CMD_F5", 116 }, { "CMD_F6", 117 }, { "CMD_F7", 118 }, { "CMD_F8", 119 },
        { "CMD_F9", 120 }, { "CMD_F10", 121 }, { "CMD_F11", 122 }, { "CMD_F12", 123 },
        { "CMD_DIVIDE", 111 }, { "CMD_MULTIPLY", 106 }, { "CMD_SUBSTRACT", 109 }, { "CMD_ADD", 107 },
        { "CMD_CAPSLOCK_ON", 258 }, { "CMD_CAPSLOCK_OFF", 259 }, { "CMD_NUMLOCK_ON", 144 },
        { "CMD_NUMLOCK_OFF", 144 }, { "CMD_SHIFT_TOUCHE", 16 }, { "CMD_CTRL_TOUCHE", 17 },
        { "CMD_ALT_TOUCHE", 18 }, { "CMD_WIN", 91 }, { "CMD_APPS", 93 },
        { "CMD_FIRST_BRAILLE", 289 }, { "CMD_SECOND_BRAILLE", 290 },
        { "Cmd_F12", 123 }, { "CMD_F13", 0 }, { "CMD_BREAK", 0 }, { "ENTER", 0 },
    };
    for (const auto &entry : names)
        QTest::newRow(entry.name) << QString::fromLatin1(entry.name) << entry.code;
}

void tst_BrailleKeyTable::commandNames()
{
    QFETCH(QString, name);
    QFETCH(int, code);

    BrailleKeyTable *table = tableFor(QByteArray(), name.toLatin1() + "=1");
    // The default 0xBEEF makes a missing binding fail even on rows whose expected code is 0.
    QCOMPARE(table->commandKeys.value(0x0001, 0xBEEF), ushort(code));
}

// Left of "=" stands the character itself, "\" with a decimal code or "\x" with hex digits; right
// of it, cells of dots 1 to 8 separated by ".", "," or a space.
void tst_BrailleKeyTable::inputLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("used");         // what charFromCells returns
    QTest::addColumn<QChar>("character");  // what it stores; U+FFFF when it stores nothing

    const QChar none(0xFFFF);

    QTest::newRow("decimal code") << QByteArray("\\65=17") << QByteArray("\x41") << 1 << QChar('A');
    QTest::newRow("character itself") << QByteArray("A=17") << QByteArray("\x41") << 1 << QChar('A');
    QTest::newRow("hexadecimal code") << QByteArray("\\x41=17") << QByteArray("\x41") << 1 << QChar('A');
    // In the hex form dots are read up to the 9: 1 and 7 give 0x01 + 0x40 = 0x41, and the 0 after
    // it is not read.
    QTest::newRow("hexadecimal dots stop at 9")
        << QByteArray("\\x41=1790") << QByteArray("\x41") << 1 << QChar('A');
    // Only eight dots are read: 12345678 fill 0xff and the ninth digit is ignored.
    QTest::newRow("hexadecimal dots stop after eight")
        << QByteArray("\\x41=123456781") << QByteArray("\xff") << 1 << QChar('A');
    // Five hex digits make the line fail, as does a space before "=" in the hex form, while the
    // decimal form allows blanks on both sides.
    QTest::newRow("five hexadecimal digits") << QByteArray("\\x00041=1") << QByteArray("\x01") << -1 << none;
    QTest::newRow("space before = in the hexadecimal form")
        << QByteArray("\\x41 =1") << QByteArray("\x01") << -1 << none;
    QTest::newRow("spaces around = in the decimal form")
        << QByteArray("\\65 \t= 17") << QByteArray("\x41") << 1 << QChar('A');
    // 65601 - 65536 = 65, so the code wraps to "A".
    QTest::newRow("decimal code modulo 65536")
        << QByteArray("\\65601=1") << QByteArray("\x01") << 1 << QChar('A');
    QTest::newRow("empty value is the blank cell") << QByteArray("\\32=") << QByteArray("\x00", 1) << 1 << QChar(' ');
    QTest::newRow("value without digits is the blank cell")
        << QByteArray("x=;-") << QByteArray("\x00", 1) << 1 << QChar('x');
    QTest::newRow("space is a character") << QByteArray(" =1") << QByteArray("\x01") << 1 << QChar(' ');
    QTest::newRow("equals sign is a character") << QByteArray("==1") << QByteArray("\x01") << 1 << QChar('=');
    QTest::newRow("backslash is a character") << QByteArray("\\=1") << QByteArray("\x01") << 1 << QChar('\\');
    // The Latin-1 byte 0xE9 is read as its own character; dots 1 to 6 make 0x3f.
    QTest::newRow("Latin-1 character") << QByteArray("\xe9=123456") << QByteArray("\x3f") << 1 << QChar(0xE9);
    QTest::newRow("no equals sign") << QByteArray("\\65 17") << QByteArray("\x41") << -1 << none;
    // Commas split cells too: 6, 6 and 16 give 0x20, 0x20, 0x21, all three used.
    QTest::newRow("three-cell sequence")
        << QByteArray("\\65=6,6,16") << QByteArray("\x20\x20\x21") << 3 << QChar('A');
    // Dots 9 and 0 add no bit: "19" is 0x01 and "09" the blank cell.
    QTest::newRow("dots 9 and 0 add nothing")
        << QByteArray("\\65=19.09") << QByteArray("\x01\x00", 2) << 2 << QChar('A');
    QTest::newRow("first definition of a cell wins")
        << QByteArray("\\65=1\r\n\\66=1\r\n") << QByteArray("\x01") << 1 << QChar('A');
    // Sequences sharing a first cell must have the same length: whichever length came first stays
    // and the later line is dropped, as in the next two rows as well.
    QTest::newRow("one cell after a longer sequence is dropped")
        << QByteArray("\\65=1.2\r\n\\66=1\r\n") << QByteArray("\x01\x02") << 2 << QChar('A');
    QTest::newRow("longer sequence after one cell is dropped")
        << QByteArray("\\65=1\r\n\\66=1.2\r\n") << QByteArray("\x01\x02") << 1 << QChar('A');
    QTest::newRow("sequences of another length are dropped")
        << QByteArray("\\65=1.2\r\n\\66=1.3.4\r\n") << QByteArray("\x01\x04\x08") << -1 << none;
    // Sequences of equal length may branch at any cell: 0x20 then 0x22 reaches "B".
    QTest::newRow("sequences sharing a start")
        << QByteArray("\\65=6.16\r\n\\66=6.26\r\n") << QByteArray("\x20\x22") << 2 << QChar('B');
    QTest::newRow("sequences branching late")
        << QByteArray("\\65=6.6.16\r\n\\66=6.6.26\r\n") << QByteArray("\x20\x20\x22") << 3 << QChar('B');
    // The same sequence twice keeps the first character.
    QTest::newRow("repeated sequence keeps the first")
        << QByteArray("\\65=6.16\r\n\\66=6.16\r\n") << QByteArray("\x20\x21") << 2 << QChar('A');
    // The carriage returns vanish, leaving "\65=17".
    QTest::newRow("carriage return inside a line")
        << QByteArray("\\6\r5=1\r7\r\n") << QByteArray("\x41") << 1 << QChar('A');
}

void tst_BrailleKeyTable::inputLines()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, typed);
    QFETCH(int, used);
    QFETCH(QChar, character);

    BrailleKeyTable *table = tableFor(content, QByteArray());
    // U+FFFF shows whether charFromCells wrote a character.
    QChar c(0xFFFF);
    QCOMPARE(table->charFromCells(cellList(typed), c), used);
    QCOMPARE(c, character);
}

// "X" is cells 0x01 0x02 0x04, "a" is 0x01 0x02 0x08 and "b" the single cell 0x10; the table keeps
// partial typing in pendingCells between calls.
void tst_BrailleKeyTable::typingStepByStep()
{
    BrailleKeyTable *table = tableFor("\\88=1.2.3\r\n\\97=1.2.4\r\n\\98=5\r\n", QByteArray());
    QChar c('?');

    QVERIFY(!table->charFromCell(0x01, c));
    // While a sequence is unfinished the character is set to NUL rather than left alone.
    QCOMPARE(c, QChar(0));
    QCOMPARE(table->pendingCells, QList<uchar>{ 0x01 });

    // A cell that continues no sequence abandons what was typed.
    c = QLatin1Char('?');
    // 0x10 alone would be "b", yet here it is not tried again as a first cell, and c keeps its
    // value.
    QVERIFY(!table->charFromCell(0x10, c));
    QCOMPARE(c, QChar('?'));
    QVERIFY(table->pendingCells.isEmpty());

    QVERIFY(!table->charFromCell(0x01, c));
    QVERIFY(!table->charFromCell(0x02, c));
    QCOMPARE(table->pendingCells, (QList<uchar>{ 0x01, 0x02 }));
    // 0x08 completes 0x01 0x02 0x08 into "a" and empties the pending list.
    QVERIFY(table->charFromCell(0x08, c));
    QCOMPARE(c, QChar('a'));
    QVERIFY(table->pendingCells.isEmpty());

    QVERIFY(table->charFromCell(0x10, c));
    QCOMPARE(c, QChar('b'));

    // A first cell that starts nothing.
    c = QLatin1Char('?');
    QVERIFY(!table->charFromCell(0x40, c));
    QCOMPARE(c, QChar('?'));
    QVERIFY(table->pendingCells.isEmpty());
}

// With 0x01 pending, an unbound chord (key 9, 0x0100) returns false and leaves both code and the
// pending cell alone; key A's bound chord returns Tab's 9 and drops the pending cell.
void tst_BrailleKeyTable::commandAbandonsSequence()
{
    BrailleKeyTable *table = tableFor("\\88=1.2.3\r\n", "CMD_TAB=A\r\n");
    QChar c;
    QVERIFY(!table->charFromCell(0x01, c));

    ushort code = 0xBEEF;
    QVERIFY(!table->commandForKeys(0x0100, code));
    QCOMPARE(code, ushort(0xBEEF));
    QCOMPARE(table->pendingCells, QList<uchar>{ 0x01 });

    QVERIFY(table->commandForKeys(0x0200, code));
    QCOMPARE(code, ushort(9));
    QVERIFY(table->pendingCells.isEmpty());
}

// The table below has "a" as 0x01, "A" as 0x20 0x21 and "B" as 0x20 0x22; used counts the cells
// read up to and including the one that completes the character.
void tst_BrailleKeyTable::charFromCells_data()
{
    QTest::addColumn<QByteArray>("cells");
    QTest::addColumn<int>("used");
    QTest::addColumn<QChar>("character");

    QTest::newRow("one cell") << QByteArray("\x01") << 1 << QChar('a');
    QTest::newRow("later cells ignored") << QByteArray("\x01\x20\x21") << 1 << QChar('a');
    QTest::newRow("sequence") << QByteArray("\x20\x22") << 2 << QChar('B');
    // 0x40 starts nothing and is passed over, but it still counts, so used is 2.
    QTest::newRow("dead start, then a character") << QByteArray("\x40\x01") << 2 << QChar('a');
    // An unfinished sequence gives -1 and leaves the character alone, as does an empty list.
    QTest::newRow("unfinished sequence") << QByteArray("\x20") << -1 << QChar('?');
    QTest::newRow("no cells") << QByteArray() << -1 << QChar('?');
}

void tst_BrailleKeyTable::charFromCells()
{
    QFETCH(QByteArray, cells);
    QFETCH(int, used);
    QFETCH(QChar, character);

    BrailleKeyTable *table = tableFor("a=1\r\n\\65=6.16\r\n\\66=6.26\r\n", QByteArray());
    // A pending 0x20 is set first, so the rows also show that charFromCells neither reads nor
    // changes the table's own typing.
    table->pendingCells = { 0x20 };
    QChar c('?');
    QCOMPARE(table->charFromCells(cellList(cells), c), used);
    QCOMPARE(c, character);
    // The table's own typing is left alone.
    QCOMPARE(table->pendingCells, QList<uchar>{ 0x20 });
}

// Without a list matchCell cannot hold a partial sequence: the first cell of "A" returns false and
// c stays as it was.
void tst_BrailleKeyTable::matchCellOnCallersList()
{
    BrailleKeyTable *table = tableFor("\\65=6.16\r\n", QByteArray());
    QChar c('?');
    QVERIFY(!table->matchCell(0x20, nullptr, c));
    QCOMPARE(c, QChar('?'));

    QList<uchar> pending;
    // With the caller's list the progress goes there and the table's pendingCells stay empty; the
    // next cell completes "A" and empties the list.
    QVERIFY(!table->matchCell(0x20, &pending, c));
    QCOMPARE(pending, QList<uchar>{ 0x20 });
    QVERIFY(table->pendingCells.isEmpty());
    QVERIFY(table->matchCell(0x21, &pending, c));
    QCOMPARE(c, QChar('A'));
    QVERIFY(pending.isEmpty());
}

// Nodes are parented to owner and freed with it; depth counts levels down to a leaf, the leaf
// itself being 1: leaf 1, deep 3 (0x03, 0x04, leaf), top 4.
void tst_BrailleKeyTable::depthFollowsSmallestCell()
{
    QObject owner;
    auto *leaf = new BrailleSeqItem(&owner, QChar('x'));
    QVERIFY(leaf->isLeaf);
    QCOMPARE(leaf->character, QChar('x'));
    QCOMPARE(leaf->depth(), 1);

    auto *deep = new BrailleSeqItem(&owner, 0x03, new BrailleSeqItem(&owner, 0x04, leaf));
    QVERIFY(!deep->isLeaf);
    QCOMPARE(deep->character, QChar(0));
    QCOMPARE(deep->child(0x03)->child(0x04), leaf);
    QCOMPARE(deep->depth(), 3);

    auto *top = new BrailleSeqItem(&owner, 0x09, deep);
    QCOMPARE(top->depth(), 4);
    // With the leaf under 0x02 beside deep under 0x09, top's depth drops to 2, the short path.
    top->addChild(0x02, leaf);
    QCOMPARE(top->depth(), 2);
    // A second addChild on cell 0x02 replaces the child there.
    top->addChild(0x02, deep);
    QCOMPARE(top->child(0x02), deep);
    QCOMPARE(top->child(0x07), nullptr);
    // child's second argument is returned when the cell has no child.
    QCOMPARE(top->child(0x07, leaf), leaf);
}

// Cells as a table line writes them, "0" for the blank cell.
QByteArray dotsOf(uchar cell)
{
    QByteArray dots;
    // Bit n stands for dot n + 1, so 0x05 becomes "13".
    for (int dot = 0; dot < 8; ++dot) {
        if (cell & (1u << dot))
            dots += char('1' + dot);
    }
    return dots.isEmpty() ? QByteArray("0") : dots;
}

void tst_BrailleKeyTable::sequenceLimits_data()
{
    // Rows give a whole input file, the lines expected on the debug output, cells to type and the
    // character each should give.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("messages");  // each after the file's path and a space
    QTest::addColumn<QList<QByteArray>>("typed");
    QTest::addColumn<QString>("characters");    // one per typed entry; U+FFFF: none

    const QString none(QChar(0xFFFF));
    const int maxCells = BrailleKeyTable::MaxSequenceCells;
    const QString tooLong = QStringLiteral("line %1: more than %2 cells, the sequence is not loaded");

    // A sequence of exactly MaxSequenceCells cells of dot 1, each followed by a space.
    QByteArray longest("\\65=");
    for (int i = 0; i < maxCells; ++i)
        longest += "1 ";
    // At the limit the sequence loads, and so does the line after it.
    QTest::newRow("longest sequence")
        << longest + "\n\\66=2\n" << QStringList()
        << QList<QByteArray>{QByteArray(maxCells, '\x01'), "\x02"} << QStringLiteral("AB");
    QTest::newRow("one cell too many, the lines around it load")
        << "\\66=2\n" + longest + "1\n\\67=3\n" << QStringList{tooLong.arg(2).arg(maxCells)}
        << QList<QByteArray>{QByteArray(maxCells + 1, '\x01'), "\x02", "\x04"} << none + "BC";

    // About 3.6 MB: a sequence of a million cells, then 270,000 lines of
    // two cells starting with its first cell (nine different ones).
    QByteArray huge("\\65=");
    huge.reserve(4 * 1000 * 1000);
    for (int i = 0; i < 1000 * 1000; ++i)
        huge += "1 ";
    huge += '\n';
    // Lines "a=1 0" to "i=1 8": a first cell of dot 1, then a blank cell or dot 1 to 8; the nine
    // distinct lines repeat 30,000 times each, and a repeat keeps the first.
    for (int i = 0; i < 270 * 1000; ++i)
        huge += QByteArray(1, char('a' + i % 9)) + "=1 " + QByteArray::number(i % 9) + '\n';
    QVERIFY(huge.size() < BrailleDriver::MaxTableFileSize);
    QList<QByteArray> typed;
    QString characters;
    for (int d = 0; d < 9; ++d) {
        // d = 0 types the blank second cell, d = 1 to 8 the cell of dot d, bit d - 1.
        typed << QByteArray(1, '\x01') + char(d ? 1 << (d - 1) : 0);
        characters += QChar('a' + d);
    }
    QTest::newRow("a million cells, then many sharing its first cell")
        << huge << QStringList{tooLong.arg(1).arg(maxCells)} << typed << characters;

    // One sequence more than a table holds, then a line that would fit.
    const int maxSequences = BrailleKeyTable::MaxSequences;
    QByteArray many;
    // Line i + 1 defines character 0x100 + i by two cells, the high and low bytes of i; line
    // MaxSequences + 1 is one too many and ends loading, so the "\65" line after it is never read
    // and its cell 0xff gives nothing.
    for (int i = 0; i <= maxSequences; ++i)
        many += "\\" + QByteArray::number(0x100 + i) + '=' + dotsOf(uchar(i >> 8)) + ' ' + dotsOf(uchar(i)) + '\n';
    many += "\\65=12345678\n";
    // The two cells that the line for index i defines.
    const auto cellsOf = [](int i) { return QByteArray(1, char(i >> 8)) + char(i); };
    QTest::newRow("one sequence too many")
        << many
        << QStringList{QStringLiteral("line %1: more than %2 sequences, the rest of the table is not loaded")
                               .arg(maxSequences + 1).arg(maxSequences)}
        << QList<QByteArray>{cellsOf(0), cellsOf(maxSequences - 1), cellsOf(maxSequences), "\xff"}
        << QString(QChar(0x100)) + QChar(0x100 + maxSequences - 1) + none + none;
}

// Loading stays linear in the file's size: a sequence longer than a braille
// keyboard's user would type, or more sequences than a table needs, is
// refused with the line that holds it, and the rest is still read.
void tst_BrailleKeyTable::sequenceLimits()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, messages);
    QFETCH(QList<QByteArray>, typed);
    QFETCH(QString, characters);

    const QString path = writeFile(content);
    const QString fbr = writeFile(QByteArray());
    DebugLines catcher;
    BrailleKeyTable table(nullptr, path, fbr);
    // Each message begins with the file's path and a space.
    for (QString &message : messages)
        message.prepend(path + QLatin1Char(' '));
    QCOMPARE(catcher.messages(), messages);

    QCOMPARE(typed.size(), characters.size());
    for (int i = 0; i < typed.size(); ++i) {
        const QByteArray &cells = typed.at(i);
        const QChar expected = characters.at(i);
        QChar c(0xFFFF);
        const int used = table.charFromCells(cellList(cells), c);
        QVERIFY2(c == expected, qPrintable(QStringLiteral("entry %1 gave U+%2").arg(i).arg(c.unicode(), 4, 16)));
        // A character uses all of its typed cells; no character gives -1.
        QCOMPARE(used, expected == QChar(0xFFFF) ? -1 : cells.size());
    }
}

// Rows give the input and command table paths, the lines expected on the debug output, and whether
// each built-in table should be in use.
void tst_BrailleKeyTable::fallbacks_data()
{
    QTest::addColumn<QString>("kbr");
    QTest::addColumn<QString>("fbr");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("builtInCommands");
    QTest::addColumn<bool>("builtInInput");

    const QString kbr = writeFile("\\97=8\r\n");
    const QString fbr = writeFile("CMD_TAB=A\r\n");
    const QString missing = m_dir.filePath(QStringLiteral("missing.kbr"));

    // An empty path gives only the warning, a missing file or a directory first prints where it
    // was looked for, and the command table's lines come before the input table's.
    QTest::newRow("both empty") << QString() << QString() << QStringList{ fbrWarning, kbrWarning } << true << true;
    QTest::newRow("both missing") << missing << missing
                                  << QStringList{ notLoaded(missing), fbrWarning, notLoaded(missing), kbrWarning }
                                  << true << true;
    QTest::newRow("both given") << kbr << fbr << QStringList() << false << false;
    QTest::newRow("input table missing") << missing << fbr << QStringList{ notLoaded(missing), kbrWarning }
                                         << false << true;
    // An empty command path falls back on its own while the input file still loads.
    QTest::newRow("command table missing") << kbr << QString() << QStringList{ fbrWarning } << true << false;
    QTest::newRow("directories") << m_dir.path() << m_dir.path()
                                 << QStringList{ notLoaded(m_dir.path()), fbrWarning, notLoaded(m_dir.path()), kbrWarning }
                                 << true << true;
}

void tst_BrailleKeyTable::fallbacks()
{
    QFETCH(QString, kbr);
    QFETCH(QString, fbr);
    QFETCH(QStringList, messages);
    QFETCH(bool, builtInCommands);
    QFETCH(bool, builtInInput);

    DebugLines catcher;
    BrailleKeyTable table(nullptr, kbr, fbr);
    QCOMPARE(catcher.messages(), messages);

    // Key A alone is Space in the built-in table, Tab in the fixture.
    ushort code = 0;
    QVERIFY(table.commandForKeys(0x0200, code));
    QCOMPARE(code, ushort(builtInCommands ? 32 : 9));
    // Dot 8 alone is the fixture's a; the built-in table gives it the middle dot.
    QChar c;
    QVERIFY(table.charFromCell(0x80, c));
    QCOMPARE(c, builtInInput ? QChar(0xB7) : QChar('a'));
}

// Each load adds to the table: a second input file gives "a" a second cell 0x02 beside 0x01 and
// adds "b", and the command file adds HOME beside TAB.
void tst_BrailleKeyTable::loadersAddUp()
{
    BrailleKeyTable *table = tableFor("\\97=1\r\n", "CMD_TAB=1\r\n");
    QVERIFY(table->loadInputTable(writeFile("\\97=2\r\n\\98=3\r\n")));
    QVERIFY(table->loadCommandTable(writeFile("CMD_HOME=2\r\n")));
    // A missing file makes either loader return false, and the table keeps its entries.
    QVERIFY(!table->loadInputTable(m_dir.filePath(QStringLiteral("none"))));
    QVERIFY(!table->loadCommandTable(m_dir.filePath(QStringLiteral("none"))));
    // An empty file loads without error and removes nothing.
    QVERIFY(table->loadInputTable(writeFile(QByteArray())));

    QChar c;
    QCOMPARE(table->charFromCells({ 0x01 }, c), 1);
    QCOMPARE(c, QChar('a'));
    QCOMPARE(table->charFromCells({ 0x02 }, c), 1);
    QCOMPARE(c, QChar('a'));
    QCOMPARE(table->charFromCells({ 0x04 }, c), 1);
    QCOMPARE(c, QChar('b'));
    // commandKeys holds exactly the two chords: dot 1 for Tab (9) and dot 2 for Home (36).
    QCOMPARE(table->commandKeys, (QMap<ushort, ushort>{ { 0x0001, 9 }, { 0x0002, 36 } }));
}

QTEST_GUILESS_MAIN(tst_BrailleKeyTable)
#include "tst_braillekeytable.moc"
