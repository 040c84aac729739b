#include "reader/contracted.h"

#include "tests/auto/louisreference.h"

#include <QtTest/QtTest>

Q_DECLARE_METATYPE(Contracted::Error)

namespace {

using LouisReference::reference;

const QString English = QStringLiteral("en-ueb-g2.ctb");
const QString German = QStringLiteral("de-g2.ctb");

} // namespace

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
    void cellAttributes_data();
    void cellAttributes();
};

void tst_Contracted::initTestCase()
{
    // python3-louis is a build dependency (./run installs it): its absence fails.
    Contracted::Line probe;
    QVERIFY2(reference(English, QStringLiteral("a"), -1, probe),
             "/usr/bin/python3 with the louis module (python3-louis) is needed");
}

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

    const Contracted::Line line = Contracted::translate(table, text, cursor);
    QCOMPARE(line.error, Contracted::Error::None);
    QCOMPARE(line.cells.toHex(' '), expected.cells.toHex(' '));
    QCOMPARE(line.cellToCharacter, expected.cellToCharacter);
    QCOMPARE(line.characterToCell, expected.characterToCell);
    QCOMPARE(line.cursorCell, expected.cursorCell);
    QCOMPARE(line.characterToCell.size(), text.size());
}

void tst_Contracted::wordUnderTheCursorUncontracted_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("wordStart");
    QTest::addColumn<int>("wordLength");

    QTest::newRow("English") << English << QStringLiteral("in the house of the people ") << 7 << 5;
    QTest::newRow("German") << German << QStringLiteral("wir gehen nach Hause und ") << 4 << 5;
}

// The cells of the word's characters, from the cell map.
static int cellsOf(const Contracted::Line &line, int start, int length)
{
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
    QVERIFY2(cellsOf(contracted, wordStart, wordLength) < wordLength, "the word is contracted without a cursor");
    for (int cursor = wordStart; cursor < wordStart + wordLength; ++cursor) {
        const Contracted::Line edited = Contracted::translate(table, text, cursor);
        // One cell for each letter, in order, and the cursor on its letter.
        QCOMPARE(cellsOf(edited, wordStart, wordLength), wordLength);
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

    QCOMPARE(Contracted::tableExists(table), error == Contracted::Error::None);
    const Contracted::Line line = Contracted::translate(table, QStringLiteral("the house"), 2);
    QCOMPARE(line.error, error);
    QCOMPARE(line.cells.isEmpty(), error != Contracted::Error::None);
    QCOMPARE(line.cellToCharacter.size(), line.cells.size());
    QCOMPARE(line.cursorCell >= 0, error == Contracted::Error::None);
}

void tst_Contracted::cellAttributes_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QByteArray>("dots");

    // Five characters on three cells: 0 and 1 share cell 0, 3 and 4 cell 2.
    const QChar none(0x2800);
    const QChar dots78(0x28C0);
    const QChar dot8(0x2880);
    const QChar dot7(0x2840);
    QTest::newRow("none") << QString() << QByteArray(3, '\0');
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
    line.cells = QByteArray("\x2e\x00\x1e", 3);
    line.cellToCharacter = {0, 2, 3};
    line.characterToCell = {0, 0, 1, 2, 2};
    QCOMPARE(Contracted::cellAttributes(line, attributes).toHex(' '), dots.toHex(' '));
}

QTEST_GUILESS_MAIN(tst_Contracted)
#include "tst_contracted.moc"
