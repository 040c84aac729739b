// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/contracted.h"

#include "tests/auto/louisreference.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

// Registering Contracted::Error as a metatype is what lets unknownTable_data use it as a column
// type and unknownTable read it back with QFETCH.
Q_DECLARE_METATYPE(Contracted::Error)

namespace {

using LouisReference::reference;

// English and German are bare file names. Contracted resolves them itself, while TablesDir
// supplies the full paths that the reference translation is given in tableNames.
const QString English = QStringLiteral("en-ueb-g2.ctb");
const QString German = QStringLiteral("de-g2.ctb");
const QString TablesDir = QStringLiteral("/usr/share/liblouis/tables/");

// A table that turns every "a" and "b" into dots 1456: planted where no
// table should be looked for.
const QByteArray Planted = "include " + TablesDir.toUtf8() + "en-ueb-g1.ctb\n"
                           "noback always a 1456\n"
                           "noback always b 1456\n";

// A line of some thousands of characters: words, capitals, numbers,
// punctuation and a passage in capitals, the same on every run.
QString longText(int length, const QString &extra = QString())
{
    // The list holds 27 entries. "the" appears twice and so is drawn more often. The last entry,
    // extra, is empty by default, so a draw that lands on it adds nothing and the loop simply
    // draws again.
    static const QStringList words{
            QStringLiteral("the"),       QStringLiteral("children"), QStringLiteral("were"),
            QStringLiteral("reading"),   QStringLiteral("their"),    QStringLiteral("books,"),
            QStringLiteral("together"),  QStringLiteral("in"),       QStringLiteral("the"),
            QStringLiteral("Quiet"),     QStringLiteral("library"),  QStringLiteral("about"),
            QStringLiteral("1984"),      QStringLiteral("people"),   QStringLiteral("knowledge."),
            QStringLiteral("and"),       QStringLiteral("because"),  QStringLiteral("would"),
            QStringLiteral("BBC"),       QStringLiteral("with"),     QStringLiteral("ever-after"),
            QStringLiteral("o'clock"),   QStringLiteral("(maybe)"),  QStringLiteral("should"),
            QStringLiteral("THE LOUD HEADLINE OF THE DAY"), QStringLiteral("3.14"), extra};
    QString text;
    // The fixed seed makes every call with the same arguments return the same text, so the
    // expected results stay the same from run to run.
    quint32 state = 12345;
    while (text.size() < length) {
        // This is a linear congruential step. The arithmetic is on quint32, so it wraps modulo
        // 2^32 by the language's unsigned rules.
        state = state * 1103515245u + 12345u;
        // The word is chosen from bits 16 and up of the state, because the low bits of a
        // power-of-two-modulus generator repeat with short periods.
        const QString &word = words.at(int((state >> 16) % uint(words.size())));
        if (!word.isEmpty())
            text += word + QLatin1Char(' ');
    }
    // The loop overshoots by up to one word plus a blank, so truncating gives exactly length
    // characters. The text may end in the middle of a word: longText(6000) is 6000 characters
    // long.
    text.truncate(length);
    return text;
}


} // namespace

// Each slot with a matching _data slot runs once per row added there, and QFETCH reads that row's
// columns.
class tst_Contracted : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void matchesLiblouis_data();
    void matchesLiblouis();
    void wordUnderTheCursorUncontracted_data();
    void wordUnderTheCursorUncontracted();
    void unknownTable_data();
    void unknownTable();
    void tableNames_data();
    void tableNames();
    void longLine_data();
    void longLine();
    void cellAttributes_data();
    void cellAttributes();
};

void tst_Contracted::initTestCase()
{
    // python3-louis is a build dependency (./run installs it): its absence fails.
    Contracted::Line probe;
    // A failure in initTestCase makes QtTest skip every later test function. A missing
    // python3-louis therefore shows up as one clear message rather than many comparison failures.
    QVERIFY2(reference(English, QStringLiteral("a"), -1, probe),
             "/usr/bin/python3 with the louis module (python3-louis) is needed");
}

// A cursor of -1 means no cursor. In the English text, index 5 is the "o" of "house", 3 is the
// blank after "The", 31 is the "2" of "12", and the last index is the trailing blank. In the
// German text, 13 is the "c" and 15 the "ö" of "schöner". In the French text, 10 is the "o" of
// "comment".
void tst_Contracted::matchesLiblouis_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");

    const QString english = QStringLiteral("The house of the people knows 12 ways. ");
    const QString german = QStringLiteral("Das ist ein schöner Tag und wir gehen nach Hause. ");
    QTest::newRow("English") << English << english << -1;
    QTest::newRow("English, cursor in a contracted word") << English << english << 5;
    QTest::newRow("English, cursor on a capital") << English << english << 0;
    QTest::newRow("English, cursor on a blank") << English << english << 3;
    QTest::newRow("English, cursor in a number") << English << english << 31;
    QTest::newRow("English, cursor on the blank after the line") << English << english << english.size() - 1;
    QTest::newRow("German") << German << german << -1;
    QTest::newRow("German, cursor in a contracted word") << German << german << 13;
    QTest::newRow("German, cursor on an umlaut") << German << german << 15;
    QTest::newRow("French") << QStringLiteral("fr-bfu-g2.ctb")
                            << QStringLiteral("Bonjour, comment allez-vous aujourd'hui ? ") << 10;
    // One character of two UTF-16 units that liblouis spells in many cells.
    const QString pair = QStringLiteral("a \U0001F600 b ");
    // pair is "a", blank, a surrogate pair at indices 2 and 3, blank, "b", blank. Index 5 is
    // therefore the "b" and index 3 is the low half of the pair.
    QTest::newRow("beyond the BMP") << English << pair << -1;
    QTest::newRow("beyond the BMP, cursor after it") << English << pair << 5;
    QTest::newRow("beyond the BMP, cursor on its low half") << English << pair << 3;
    QTest::newRow("80-character line") << English
            << QStringLiteral("Braille readers expect contractions everywhere except in the word they are editing")
            << 45;
}

void tst_Contracted::matchesLiblouis()
{
    QFETCH(QString, table);
    QFETCH(QString, text);
    QFETCH(int, cursor);

    Contracted::Line expected;
    QVERIFY(reference(table, text, cursor, expected));
    QCOMPARE(expected.error, Contracted::Error::None);

    // The result is compared field by field with the python reference: cells, both maps and the
    // cursor's cell.
    const Contracted::Line line = Contracted::translate(table, text, cursor);
    QCOMPARE(line.error, Contracted::Error::None);
    // Comparing the hex renderings with blank separators makes a failure print readable byte
    // values rather than raw control characters.
    QCOMPARE(line.cells.toHex(' '), expected.cells.toHex(' '));
    QCOMPARE(line.cellToCharacter, expected.cellToCharacter);
    QCOMPARE(line.characterToCell, expected.characterToCell);
    QCOMPARE(line.cursorCell, expected.cursorCell);
    // characterToCell has one entry per UTF-16 unit of the text, so both halves of a surrogate
    // pair have an entry.
    QCOMPARE(line.characterToCell.size(), text.size());
}

void tst_Contracted::wordUnderTheCursorUncontracted_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("wordStart");
    QTest::addColumn<int>("wordLength");

    // In "in the house ...", "house" starts at index 7 and has 5 letters. In "wir gehen ...",
    // "gehen" starts at index 4 and has 5 letters.
    QTest::newRow("English") << English << QStringLiteral("in the house of the people ") << 7 << 5;
    QTest::newRow("German") << German << QStringLiteral("wir gehen nach Hause und ") << 4 << 5;
}

// The cells of the word's characters, from the cell map.
static int cellsOf(const Contracted::Line &line, int start, int length)
{
    // The count is the number of cells whose source character falls in [start, start + length). A
    // contracted word yields fewer cells than it has letters.
    int count = 0;
    for (int c : line.cellToCharacter)
        count += c >= start && c < start + length;
    return count;
}

void tst_Contracted::wordUnderTheCursorUncontracted()
{
    QFETCH(QString, table);
    QFETCH(QString, text);
    QFETCH(int, wordStart);
    QFETCH(int, wordLength);

    const Contracted::Line contracted = Contracted::translate(table, text);
    // This precondition matters: if the word were not contracted without a cursor, the checks
    // below would pass without showing that the cursor uncontracts it.
    QVERIFY2(cellsOf(contracted, wordStart, wordLength) < wordLength, "the word is contracted without a cursor");
    // Every cursor position inside the word is tried, from its first letter to its last.
    for (int cursor = wordStart; cursor < wordStart + wordLength; ++cursor) {
        const Contracted::Line edited = Contracted::translate(table, text, cursor);
        // One cell for each letter, in order, and the cursor on its letter.
        QCOMPARE(cellsOf(edited, wordStart, wordLength), wordLength);
        // first is the cell of the word's first letter. The loop below requires the following
        // cells to map to the following letters one by one. For example, with the cursor at 9 in
        // "house" at 7, cursorCell must be first + 2.
        const int first = edited.characterToCell.at(wordStart);
        for (int i = 0; i < wordLength; ++i)
            QCOMPARE(edited.cellToCharacter.at(first + i), wordStart + i);
        QCOMPARE(edited.cursorCell, first + cursor - wordStart);
        // The other words stay contracted.
        QVERIFY(edited.cells.size() < text.size());
    }
}

void tst_Contracted::unknownTable_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<Contracted::Error>("error");

    // The "one unknown in a list" row shows that a single unknown member makes the whole
    // comma-separated list fail.
    QTest::newRow("known") << English << Contracted::Error::None;
    QTest::newRow("no such table") << QStringLiteral("xx-no-such-g2.ctb") << Contracted::Error::UnknownTable;
    QTest::newRow("no name") << QString() << Contracted::Error::UnknownTable;
    QTest::newRow("one unknown in a list") << English + QStringLiteral(",xx-no-such.cti")
                                           << Contracted::Error::UnknownTable;
}

void tst_Contracted::unknownTable()
{
    QFETCH(QString, table);
    QFETCH(Contracted::Error, error);

    // tableExists must agree with what translate reports for the same name.
    QCOMPARE(Contracted::tableExists(table), error == Contracted::Error::None);
    const Contracted::Line line = Contracted::translate(table, QStringLiteral("the house"), 2);
    QCOMPARE(line.error, error);
    // On failure the cells are empty, and cellToCharacter stays the same size as cells, which is
    // zero. On success, cursorCell is at least 0 because cursor 2 lies inside "the".
    QCOMPARE(line.cells.isEmpty(), error != Contracted::Error::None);
    QCOMPARE(line.cellToCharacter.size(), line.cells.size());
    QCOMPARE(line.cursorCell >= 0, error == Contracted::Error::None);
}

void tst_Contracted::tableNames_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("tablePath");   // LOUIS_TABLEPATH, "DIR" for the planted table's directory
    QTest::addColumn<QString>("plantedName"); // planted in the current directory
    QTest::addColumn<QString>("reference");   // the table the cells must come from, empty: refused

    // An empty reference means the name must be refused. Otherwise it is the full path the cells
    // must match. "too long" (4090 characters) and "just too long" (252 characters plus ".ctb",
    // 256 in all) are both refused. So are a full path, "..", and a list ending in a comma, which
    // holds an empty name.
    QTest::newRow("list") << English << QString() << QString() << TablesDir + English;
    QTest::newRow("comma list") << English + QStringLiteral(",braille-patterns.cti") << QString() << QString()
                                << TablesDir + English + QStringLiteral(",") + TablesDir
                                   + QStringLiteral("braille-patterns.cti");
    QTest::newRow("too long") << QString(4090, QLatin1Char('a')) << QString() << QString() << QString();
    QTest::newRow("just too long") << QString(252, QLatin1Char('a')) + QStringLiteral(".ctb") << QString()
                                   << QString() << QString();
    QTest::newRow("a slash") << TablesDir + English << QString() << QString() << QString();
    QTest::newRow("..") << QStringLiteral("..") << QString() << QString() << QString();
    QTest::newRow("an empty name in the list") << English + QLatin1Char(',') << QString() << QString() << QString();
    // A copy of a real liblouis name is planted in the working directory. The expected cells come
    // from the system copy, so the planted rule giving dots 1456 to "a" and "b" must not take
    // effect.
    QTest::newRow("a liblouis table planted in the current directory")
            << QStringLiteral("en-us-g2.ctb") << QString() << QStringLiteral("en-us-g2.ctb")
            << TablesDir + QStringLiteral("en-us-g2.ctb");
    QTest::newRow("a table only in the current directory")
            << QStringLiteral("planted-here.ctb") << QString() << QStringLiteral("planted-here.ctb") << QString();
    // A relative LOUIS_TABLEPATH such as "." is refused. In the absolute row, "DIR" becomes the
    // scratch directory, and the planted table is accepted from there.
    QTest::newRow("a relative LOUIS_TABLEPATH")
            << QStringLiteral("planted-relative.ctb") << QStringLiteral(".") << QStringLiteral("planted-relative.ctb")
            << QString();
    QTest::newRow("an absolute LOUIS_TABLEPATH")
            << QStringLiteral("planted-absolute.ctb") << QStringLiteral("DIR")
            << QStringLiteral("planted-absolute.ctb") << QStringLiteral("DIR/planted-absolute.ctb");
}

// liblouis is given tables from its own directories (and LOUIS_TABLEPATH's
// absolute ones) only, by their full paths: never a file of the current
// directory, never a name it could not hold.
void tst_Contracted::tableNames()
{
    QFETCH(QString, table);
    QFETCH(QString, tablePath);
    QFETCH(QString, plantedName);
    QFETCH(QString, reference);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString here = QDir::currentPath();
    // back is declared after dir, so it is destroyed first. The working directory therefore leaves
    // dir before the scratch directory is removed, and this also happens when a QVERIFY returns
    // early.
    const auto back = qScopeGuard([&here] {
        QDir::setCurrent(here);
        qunsetenv("LOUIS_TABLEPATH");
    });
    QVERIFY(QDir::setCurrent(dir.path()));
    if (!plantedName.isEmpty()) {
        QFile planted(plantedName);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        QCOMPARE(planted.write(Planted), qint64(Planted.size()));
    }
    if (!tablePath.isEmpty())
        qputenv("LOUIS_TABLEPATH", QFile::encodeName(tablePath.replace(QLatin1String("DIR"), dir.path())));
    reference.replace(QLatin1String("DIR"), dir.path());

    // The text contains both "a" and "b", so a planted table's dots 1456 would appear in the
    // cells. Cursor 3 is the "a" of "bat".
    const QString text = QStringLiteral("a bat about ");
    QCOMPARE(Contracted::tableExists(table), !reference.isEmpty());
    const Contracted::Line line = Contracted::translate(table, text, 3);
    if (reference.isEmpty()) {
        QCOMPARE(line.error, Contracted::Error::UnknownTable);
        QVERIFY(line.cells.isEmpty());
        return;
    }
    Contracted::Line expected;
    // The name is qualified because the local QString reference hides the using-declaration of
    // LouisReference::reference.
    QVERIFY(LouisReference::reference(reference, text, 3, expected));
    QCOMPARE(expected.error, Contracted::Error::None);
    QCOMPARE(line.error, Contracted::Error::None);
    QCOMPARE(line.cells.toHex(' '), expected.cells.toHex(' '));
    QCOMPARE(line.cellToCharacter, expected.cellToCharacter);
}

void tst_Contracted::longLine_data()
{
    QTest::addColumn<QString>("table");
    // An empty before makes longLine first translate a different table. Otherwise the same table
    // translates before, so the tested call can start from a line kept from before.
    QTest::addColumn<QString>("before"); // the line translated just before, empty: none
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");

    const QString text = longText(6000);
    // middle is the first blank at or after index 3000, plus 2, so it lands on the second
    // character of the next word. middle - 2 is that blank.
    const int middle = text.indexOf(QLatin1Char(' '), 3000) + 2;
    QTest::newRow("first translation, caret in the middle") << English << QString() << text << middle;
    QTest::newRow("caret at the start") << English << text << text << 0;
    QTest::newRow("caret in the middle") << English << text << text << middle;
    QTest::newRow("caret on a blank") << English << text << text << middle - 2;
    QTest::newRow("caret on the last character") << English << text << text << text.size() - 1;
    QTest::newRow("no caret") << English << text << text << -1;
    // The stretch translated again reaches the start or the end of the line.
    QTest::newRow("caret near the start") << English << text << text << 270;
    QTest::newRow("caret near the end") << English << text << text << text.size() - 270;
    // A cut falls around 256 characters before the caret's word.
    for (const int distance : {250, 256, 262, 300}) {
        // The caret is placed distance characters after the start of the capitals passage, or of
        // "1984", found after index 2000. This puts those constructs on either side of a cut.
        const int cursor = text.indexOf(QLatin1String("THE LOUD HEADLINE"), 2000) + distance;
        QTest::addRow("capitals %d characters before the caret", distance) << English << text << text << cursor;
        const int number = text.indexOf(QLatin1String("1984"), 2000) + distance;
        QTest::addRow("a number %d characters before the caret", distance) << English << text << text << number;
    }
    // These rows change the text relative to before. The caret follows the edit: middle + 1 is
    // just after the typed "x", and middle + 700 is just after the inserted line.
    QTest::newRow("a letter typed") << English << text << text.left(middle) + QLatin1Char('x') + text.mid(middle)
                                    << middle + 1;
    QTest::newRow("a word deleted") << English << text << text.left(middle) + text.mid(middle + 8) << middle;
    QTest::newRow("a line typed in") << English << text
                                     << text.left(middle) + longText(700) + text.mid(middle) << middle + 700;
    // Cursor 2 is the blank after "So". In the "typed at the end" row, text.size() + 2 is the "d"
    // of the appended "end".
    QTest::newRow("typed at the start") << English << text << QStringLiteral("So ") + text << 2;
    QTest::newRow("typed at the end") << English << text << text + QStringLiteral("end") << text.size() + 2;
    QTest::newRow("an edit away from the caret") << English << text
                                                 << text.left(500) + QStringLiteral("new ") + text.mid(500) << 4000;
    // Five thousand "b" characters with no blank form a single word, so there is no word boundary
    // to cut at.
    QTest::newRow("a line of one word") << English << QString(5000, QLatin1Char('b'))
                                        << QString(5000, QLatin1Char('b')) << 2500;
    // The extra word wraps "x" between two surrogate pairs and recurs through the line. The cursor
    // is indexOf(U+1D11E) + 1, which is that pair's low half.
    const QString astral = longText(5000, QStringLiteral("\U0001F600x\U0001D11E"));
    QTest::newRow("characters beyond the BMP")
            << English << astral << astral << astral.indexOf(QStringLiteral("\U0001D11E"), 2500) + 1;
    // The sentence is 50 characters long, repeated 80 times to make 4000 characters. Cursor 2003
    // is index 3 of the 41st repetition, the blank after "Das".
    const QString german = QStringLiteral("Das ist ein schöner Tag und wir gehen nach Hause. ").repeated(80);
    QTest::newRow("German") << German << german << german << 2003;
}

// A long line is translated as a whole line is: every cell, every cell's
// character (the routing keys) and every character's cell (the cursor), the
// caret anywhere, after a caret move or an edit of the line before.
void tst_Contracted::longLine()
{
    QFETCH(QString, table);
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(int, cursor);

    // Another table in between forgets any line kept.
    if (before.isEmpty())
        QCOMPARE(Contracted::translate(QStringLiteral("en-us-g2.ctb"), longText(3000), 5).error,
                 Contracted::Error::None);
    else
        QCOMPARE(Contracted::translate(table, before, 100).error, Contracted::Error::None);
    // This is the call under test. It follows the priming translation above.
    const Contracted::Line line = Contracted::translate(table, text, cursor);

    Contracted::Line expected;
    QVERIFY(reference(table, text, cursor, expected));
    QCOMPARE(expected.error, Contracted::Error::None);
    QCOMPARE(line.error, Contracted::Error::None);
    QCOMPARE(line.cells.size(), expected.cells.size());
    // Comparing cell by cell reports the first differing index with both hex values and source
    // characters. This is clearer than a diff of arrays thousands of elements long.
    for (int k = 0; k < line.cells.size(); ++k) {
        if (line.cells.at(k) != expected.cells.at(k) || line.cellToCharacter.at(k) != expected.cellToCharacter.at(k))
            QFAIL(qPrintable(QStringLiteral("cell %1 differs: %2 from %3, expected %4 from %5")
                                     .arg(k)
                                     .arg(uchar(line.cells.at(k)), 2, 16, QLatin1Char('0'))
                                     .arg(line.cellToCharacter.at(k))
                                     .arg(uchar(expected.cells.at(k)), 2, 16, QLatin1Char('0'))
                                     .arg(expected.cellToCharacter.at(k))));
    }
    QCOMPARE(line.characterToCell, expected.characterToCell);
    QCOMPARE(line.cursorCell, expected.cursorCell);
    // And again from the kept line.
    const Contracted::Line again = Contracted::translate(table, text, cursor);
    // A second call with the same input must reproduce the first result exactly.
    QCOMPARE(again.cells, line.cells);
    QCOMPARE(again.cellToCharacter, line.cellToCharacter);
}

void tst_Contracted::cellAttributes_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QByteArray>("dots");

    // Five characters on three cells: 0 and 1 share cell 0, 3 and 4 cell 2.
    const QChar none(0x2800);
    // In the U+2800 braille block, bit 0x40 is dot 7 and bit 0x80 is dot 8, so 0x28C0 carries both
    // dots. Attribute i belongs to character i.
    const QChar dots78(0x28C0);
    const QChar dot8(0x2880);
    const QChar dot7(0x2840);
    QTest::newRow("none") << QString() << QByteArray(3, '\0');
    // The expected bytes show how attributes combine. Character 2's dots 7 and 8 go to cell 1, and
    // character 1's go to cell 0, the cell it shares. Dot 7 and dot 8 on characters 0 and 1 are
    // OR-ed into 0xC0. Characters that are not braille patterns give no dots, and attributes
    // beyond the fifth character are ignored.
    QTest::newRow("cursor on a cell of its own") << QString(none) + none + dots78 << QByteArray("\x00\xC0\x00", 3);
    QTest::newRow("cursor inside a contraction") << QString(none) + dots78 << QByteArray("\xC0\x00\x00", 3);
    QTest::newRow("two characters of one cell join") << QString(dot7) + dot8 << QByteArray("\xC0\x00\x00", 3);
    QTest::newRow("not a braille pattern") << QStringLiteral("xyz") << QByteArray(3, '\0');
    QTest::newRow("longer than the text") << QString(6, dot8) << QByteArray("\x80\x80\x80", 3);
}

void tst_Contracted::cellAttributes()
{
    QFETCH(QString, attributes);
    QFETCH(QByteArray, dots);

    Contracted::Line line;
    // The cells' own dots, 0x2e and 0x1e, never appear in the expected bytes, so cellAttributes
    // returns only the attribute dots, one byte per cell.
    line.cells = QByteArray("\x2e\x00\x1e", 3);
    line.cellToCharacter = {0, 2, 3};
    line.characterToCell = {0, 0, 1, 2, 2};
    QCOMPARE(Contracted::cellAttributes(line, attributes).toHex(' '), dots.toHex(' '));
}

// A GUI-less main is enough here because nothing in this test needs a QGuiApplication.
QTEST_GUILESS_MAIN(tst_Contracted)
#include "tst_contracted.moc"
