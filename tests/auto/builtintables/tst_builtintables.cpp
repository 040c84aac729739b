// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/braillekeytable.h"
#include "GenericDriver/tables/brailletable.h"
#include "GenericDriver/tables/brailletablefile.h"
#include "Velotact/brailletable.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtTest/QtTest>

using BrailleDriver::BrailleKeyTable;
using BrailleDriver::CellTable;

namespace {

// The driver and host resources are expected to hold identical bytes, as brailleTableFile checks.
const QString driverDbr = QStringLiteral(":/GenericDriver/Resources/french2017.dbr");
const QString hostDbr = QStringLiteral(":/Velotact/Resources/french2017.dbr");
const QString builtInFbr = QStringLiteral(":/GenericDriver/Resources/french2017.fbr");
const QString builtInKbr = QStringLiteral(":/GenericDriver/Resources/french2017.kbr");

// Windows-1252 at 0x80 to 0x9F; 0 where the code page has no character.
const ushort cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// An unreadable resource yields an empty array, which callers catch with isEmpty or a line count.
QByteArray readResource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lines without their CR LF; empty when a line lacks it.
QList<QByteArray> crlfLines(const QByteArray &content)
{
    // For "a\r\nb\r\n" the split gives "a\r", "b\r" and "". The empty last piece proves the
    // content ended with a newline.
    QList<QByteArray> lines = content.split('\n');
    if (lines.takeLast() != QByteArray())
        return {};
    for (QByteArray &line : lines) {
        // Any line without a trailing CR makes the whole result empty, so the caller's size check
        // fails.
        if (!line.endsWith('\r'))
            return {};
        line.chop(1);
    }
    return lines;
}

// Gives -1 when the code is absent or maps to more than one cell. This lets single-cell entries be
// compared as plain ints.
int cellOf(const CellTable &table, ushort code)
{
    int count = 0;
    const uchar *cells = table.find(code, &count);
    return cells && count == 1 ? cells[0] : -1;
}

// Copies the cells into a QByteArray so they can be compared with byte literals.
QByteArray toBytes(const QVarLengthArray<uchar, 256> &cells)
{
    return QByteArray(reinterpret_cast<const char *>(cells.constData()), cells.size());
}

} // namespace

// Covers the built-in French tables: the braille table file, its loaded rules, the input table,
// and the command bindings.
class tst_BuiltInTables : public QObject
{
    Q_OBJECT
private slots:
    // Runs first: the driver-side table is loaded by the first instance of the process.
    void driverSideLoadsBuiltIn();
    void brailleTableFile();
    void brailleTableRules();
    void sampleRows_data();
    void sampleRows();
    void inputTableFile();
    void inputTableTyping();
    void commandTableFile();
    void commandBindings_data();
    void commandBindings();
};

void tst_BuiltInTables::driverSideLoadsBuiltIn()
{
    // An empty path makes the table fall back to its built-in content and log this debug line,
    // which the test expects.
    QTest::ignoreMessage(QtDebugMsg, "WARNING : LOADING DEFAULT BRAILLE TABLE !!!");
    BrailleDriver::BrailleTable table(nullptr, QString());
    QVarLengthArray<int, 256> index;
    // 'a' gives 0x01 and the euro sign 0xD1. index maps each cell back to its character position,
    // 0 and 1.
    QCOMPARE(toBytes(table.cellsForText(QStringLiteral("a\u20ac"), index, false)), QByteArray("\x01\xd1"));
    QCOMPARE(index.size(), 2);
    QCOMPARE(index[0], 0);
    QCOMPARE(index[1], 1);
    // Space gives an empty cell. A character from the braille pattern block gives its own low
    // byte, here 0xFF.
    QCOMPARE(toBytes(table.cellsForText(QStringLiteral(" \u28ff"), index, false)), QByteArray("\x00\xff", 2));
}

// 6 comments, 537 entries and 2 blank mappings make 545 lines. Blank mappings are not counted by
// the loader, which reports 537.
void tst_BuiltInTables::brailleTableFile()
{
    const QByteArray content = readResource(driverDbr);
    QVERIFY(!content.isEmpty());
    QCOMPARE(readResource(hostDbr), content);

    const QList<QByteArray> lines = crlfLines(content);
    QCOMPARE(lines.size(), 545);

    // An entry is a decimal code, "=", and dot digits 1 to 8, possibly none.
    const QRegularExpression entry(QStringLiteral("^(\\d+)=([1-8]*)$"));
    int comments = 0;
    int entries = 0;
    QStringList blankLines;
    for (const QByteArray &line : lines) {
        for (const char ch : line)
            QVERIFY2(uchar(ch) >= 0x20 && uchar(ch) < 0x7F, line.constData());
        if (line.startsWith(';')) {
            ++comments;
            continue;
        }
        const QRegularExpressionMatch match = entry.match(QString::fromLatin1(line));
        QVERIFY2(match.hasMatch(), line.constData());
        if (match.captured(2).isEmpty())
            blankLines.append(match.captured(1));
        else
            ++entries;
    }
    QCOMPARE(entries, 537);
    QCOMPARE(blankLines, (QStringList{ QStringLiteral("32"), QStringLiteral("10240") }));
    QCOMPARE(comments, 6);

    CellTable table;
    QVERIFY(BrailleDriver::loadTableFile(driverDbr, &table));
    QCOMPARE(table.entryCount(), 537);
}

// Checks the cell rules the table must keep for codes 0 to 255 and for the braille pattern block.
void tst_BuiltInTables::brailleTableRules()
{
    CellTable table;
    QVERIFY(BrailleDriver::loadTableFile(driverDbr, &table));

    for (ushort code = 0; code < 256; ++code) {
        if (code != 32)
            QVERIFY2(cellOf(table, code) >= 0, qPrintable(QString::number(code)));
    }
    QCOMPARE(cellOf(table, ' '), -1);
    for (ushort small = 'a'; small <= 'z'; ++small)
        QCOMPARE(cellOf(table, small - 32), cellOf(table, small) | 0x40);
    for (ushort digit = 1; digit <= 9; ++digit)
        QCOMPARE(cellOf(table, '0' + digit), cellOf(table, 'a' + digit - 1) | 0x20);
    QCOMPARE(cellOf(table, '0'), 0x3C);

    QCOMPARE(cellOf(table, 0x2800), -1);
    // Every non-empty pattern U+2801 to U+28FF maps to its low byte. U+2800 has no entry.
    for (ushort cell = 1; cell < 256; ++cell)
        QCOMPARE(cellOf(table, 0x2800 + cell), int(cell));

    int characters = 0;
    // A defined Windows-1252 character shares its cell with its byte position. The 5 undefined
    // positions all give 0xFF, which leaves 32 - 5 = 27 characters.
    for (int position = 0x80; position <= 0x9F; ++position) {
        const ushort unicode = cp1252High[position - 0x80];
        if (unicode) {
            ++characters;
            QCOMPARE(cellOf(table, unicode), cellOf(table, ushort(position)));
        } else {
            QCOMPARE(cellOf(table, ushort(position)), 0xFF);
        }
    }
    QCOMPARE(characters, 27);

    // One code position per cell, so that the input table can give each back.
    QSet<int> cells;
    for (ushort position = 0; position < 256; ++position) {
        const ushort unicode = position >= 0x80 && position <= 0x9F && cp1252High[position - 0x80]
                                   ? cp1252High[position - 0x80] : position;
        const int cell = position == 32 ? 0 : cellOf(table, unicode);
        if (cell != 0xFF) {
            QVERIFY2(!cells.contains(cell), qPrintable(QString::number(position)));
            cells.insert(cell);
        }
    }
}

// The row names are the .dbr lines, where dot n is bit n - 1. For example, "8364=1578" gives 0x01
// + 0x10 + 0x40 + 0x80 = 0xD1.
void tst_BuiltInTables::sampleRows_data()
{
    QTest::addColumn<QChar>("character");
    QTest::addColumn<int>("cell");

    QTest::newRow("97=1") << QChar('a') << 0x01;
    QTest::newRow("65=17") << QChar('A') << 0x41;
    QTest::newRow("48=3456") << QChar('0') << 0x3C;
    QTest::newRow("49=16") << QChar('1') << 0x21;
    QTest::newRow("233=123456") << QChar(0xE9) << 0x3F;
    QTest::newRow("8364=1578") << QChar(0x20AC) << 0xD1;
    QTest::newRow("0=123458") << QChar(0) << 0x9F;
    QTest::newRow("129=12345678") << QChar(0x81) << 0xFF;
    QTest::newRow("space") << QChar(' ') << 0x00;
}

// The driver's default table and the host table must give the same single cell for each character.
void tst_BuiltInTables::sampleRows()
{
    QFETCH(QChar, character);
    QFETCH(int, cell);

    BrailleDriver::BrailleTable driver;
    QVarLengthArray<int, 256> index;
    QCOMPARE(toBytes(driver.cellsForText(character, index, false)), QByteArray(1, char(cell)));

    QTest::ignoreMessage(QtDebugMsg, "WARNING : LOADING DEFAULT BRAILLE TABLE !!!");
    BrailleTable host(nullptr, QString());
    QCOMPARE(toBytes(host.cellsForChar(character)), QByteArray(1, char(cell)));
}

// The .kbr must hold one "\code=dots" line for each of the 256 byte positions. Windows-1252
// positions use their Unicode code instead.
void tst_BuiltInTables::inputTableFile()
{
    const QList<QByteArray> lines = crlfLines(readResource(builtInKbr));
    QCOMPARE(lines.size(), 256);

    CellTable dbr;
    QVERIFY(BrailleDriver::loadTableFile(driverDbr, &dbr));

    QSet<int> expectedCodes;
    for (int code = 0; code < 256; ++code) {
        if (code < 0x80 || code > 0x9F)
            expectedCodes.insert(code);
        else
            expectedCodes.insert(cp1252High[code - 0x80] ? cp1252High[code - 0x80] : code);
    }

    // Input lines start with a backslash, unlike the .dbr entries.
    const QRegularExpression entry(QStringLiteral("^\\\\(\\d+)=([1-8]*)$"));
    QSet<int> codes;
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = entry.match(QString::fromLatin1(line));
        QVERIFY2(match.hasMatch(), line.constData());
        const int code = match.captured(1).toInt();
        codes.insert(code);
        const int cell = BrailleDriver::dotsToCell(match.captured(2));
        // Space is written with no dots, which gives cell 0, since the .dbr has no entry for it.
        QCOMPARE(cell, code == 32 ? 0 : cellOf(dbr, ushort(code)));
    }
    QCOMPARE(codes, expectedCodes);
    QVERIFY(lines.contains("\\32="));
}

// Empty paths load the built-in .fbr and .kbr, each logging one expected debug line.
void tst_BuiltInTables::inputTableTyping()
{
    QTest::ignoreMessage(QtDebugMsg, "WARNING : LOADING DEFAULT .fbr BRAILLE TABLE !!!");
    QTest::ignoreMessage(QtDebugMsg, "WARNING : LOADING DEFAULT .kbr BRAILLE TABLE !!!");
    BrailleKeyTable keys(nullptr, QString(), QString());

    QCOMPARE(keys.sequenceRoots.size(), 252);
    QChar c;
    QCOMPARE(keys.charFromCells({ 0x01, 0x03 }, c), 1);
    QCOMPARE(c, QChar('a'));
    QVERIFY(keys.charFromCell(0xFF, c));
    // 0xFF is shared by the undefined Windows-1252 positions, and it gives back 0x81.
    QCOMPARE(c, QChar(0x81));
    QVERIFY(keys.charFromCell(0x00, c));
    QCOMPARE(c, QChar(' '));
    QVERIFY(keys.charFromCell(0xD1, c));
    QCOMPARE(c, QChar(0x20AC));
    QVERIFY(keys.charFromCell(0x41, c));
    QCOMPARE(c, QChar('A'));
    QVERIFY(keys.charFromCell(0x9F, c));
    QCOMPARE(c, QChar(0));

    // Every character of the braille table but the cells it shares comes back from its cell.
    CellTable dbr;
    QVERIFY(BrailleDriver::loadTableFile(driverDbr, &dbr));
    for (ushort code = 0; code < 256; ++code) {
        const int cell = cellOf(dbr, code);
        // Skipped codes are those with no single cell, those with the shared 0xFF, and positions
        // 0x80 to 0x9F, which come back as their Unicode characters.
        if (cell < 0 || cell == 0xFF || (code >= 0x80 && code <= 0x9F))
            continue;
        QVERIFY(keys.charFromCell(uchar(cell), c));
        QCOMPARE(c, QChar(code));
    }
}

// Every line is a binding, a blank line or a ';' comment.
void tst_BuiltInTables::commandTableFile()
{
    const QByteArray content = readResource(builtInFbr);
    const QList<QByteArray> lines = crlfLines(content);
    QVERIFY(!lines.isEmpty());

    QStringList names;
    const QRegularExpression binding(QStringLiteral("^(\\w+)\\s*=(.*)"));
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = binding.match(QString::fromLatin1(line));
        if (match.hasMatch())
            names.append(match.captured(1));
        else
            QVERIFY2(line.isEmpty() || line.startsWith(';'), line.constData());
    }
    // 57 listed names, minus 3 unbound ones, plus CMD_BREAK, gives 55 bindings. The sorted
    // comparison also requires each name to appear exactly once.
    QCOMPARE(names.size(), 55);

    const QStringList unbound{ QStringLiteral("CMD_ESCAPE"), QStringLiteral("CMD_FIRST_BRAILLE"),
                               QStringLiteral("CMD_SECOND_BRAILLE") };
    const QStringList listed{
        "CMD_ENTER", "CMD_NUMRETURN", "CMD_ESCAPE", "CMD_ESC", "CMD_BACKSPACE", "CMD_SPACE",
        "CMD_TAB", "CMD_SHIFT_TAB", "CMD_HOME", "CMD_END", "CMD_PAGEUP", "CMD_PAGEDOWN",
        "CMD_NUM5", "CMD_LEFT", "CMD_RIGHT", "CMD_UP", "CMD_DOWN", "CMD_INS", "CMD_DEL",
        "CMD_IMPECR", "CMD_102HOME", "CMD_102END", "CMD_102PAGEUP", "CMD_102PAGEDOWN",
        "CMD_102LEFT", "CMD_102RIGHT", "CMD_102UP", "CMD_102DOWN", "CMD_102INS", "CMD_102DEL",
        "CMD_F1", "CMD_F2", "CMD_F3", "CMD_F4", "CMD_F5", "CMD_F6", "CMD_F7", "CMD_F8",
        "CMD_F9", "CMD_F10", "CMD_F11", "CMD_F12", "CMD_DIVIDE", "CMD_MULTIPLY",
        "CMD_SUBSTRACT", "CMD_ADD", "CMD_CAPSLOCK_ON", "CMD_CAPSLOCK_OFF", "CMD_NUMLOCK_ON",
        "CMD_NUMLOCK_OFF", "CMD_SHIFT_TOUCHE", "CMD_CTRL_TOUCHE", "CMD_ALT_TOUCHE", "CMD_WIN",
        "CMD_APPS", "CMD_FIRST_BRAILLE", "CMD_SECOND_BRAILLE",
    };
    QStringList expected{ QStringLiteral("CMD_BREAK") };
    for (const QString &name : listed) {
        if (!unbound.contains(name))
            expected.append(name);
    }
    QStringList sortedNames = names;
    sortedNames.sort();
    expected.sort();
    QCOMPARE(sortedNames, expected);

    // CMD_NUM5 and CMD_F5 use the same chord 159. The later line is the one that takes effect, as
    // commandBindings expects for 159.
    QVERIFY(lines.indexOf("CMD_NUM5=159\t\t; Numpad5") < lines.indexOf("CMD_F5=159\t\t; remplace CMD_NUM5"));
    QVERIFY(lines.contains("CMD_INS=35A"));
    QVERIFY(lines.contains("CMD_BREAK=14A\t\t; Attn : nom hors liste, aucune touche"));
    QVERIFY(lines.contains("CMD_END=169\t\t; Numpad1"));
    // The comments are French, in Latin-1.
    QVERIFY(content.contains("; Touches d'\xe9" "dition\r\n"));
}

// Each row pairs a chord written as key characters with the command code it must resolve to.
void tst_BuiltInTables::commandBindings_data()
{
    QTest::addColumn<QString>("chord");
    QTest::addColumn<int>("code");

    QTest::newRow("CMD_INS=35A") << QStringLiteral("35A") << 45;
    QTest::newRow("CMD_END=169") << QStringLiteral("169") << 35;
    QTest::newRow("CMD_BREAK=14A") << QStringLiteral("14A") << 0;
    QTest::newRow("CMD_F5 over CMD_NUM5") << QStringLiteral("159") << 116;
    QTest::newRow("CMD_F1=19") << QStringLiteral("19") << 112;
    QTest::newRow("CMD_F2=129") << QStringLiteral("129") << 113;
    QTest::newRow("CMD_F12=1239") << QStringLiteral("1239") << 123;
    QTest::newRow("key 9 alone") << QStringLiteral("9") << 8;
    QTest::newRow("key A alone") << QStringLiteral("A") << 32;
    QTest::newRow("keys 9 and A") << QStringLiteral("9A") << 13;
    QTest::newRow("separate block Home") << QStringLiteral("12456A") << 263;
}

// Loads both built-in files by path, with no default fallback.
void tst_BuiltInTables::commandBindings()
{
    QFETCH(QString, chord);
    QFETCH(int, code);

    BrailleKeyTable keys(nullptr, builtInKbr, builtInFbr);
    // Every chord but the one keypad 5 gives up to F5 is bound once.
    QCOMPARE(keys.commandKeys.size(), 54);
    // The odd start value shows that commandForKeys actually wrote found, including the 0 expected
    // for CMD_BREAK.
    ushort found = 0xBEEF;
    QVERIFY(keys.commandForKeys(BrailleKeyTable::keysFromText(chord), found));
    QCOMPARE(int(found), code);
    QVERIFY(!keys.commandKeys.values().contains(101));
}

QTEST_GUILESS_MAIN(tst_BuiltInTables)
#include "tst_builtintables.moc"
