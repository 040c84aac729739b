/*
 * Tests how BrailleDisplay lays a line of content onto a window of cells and moves that window.
 * Most tests build a Line, which sets the line length and content and spies on the two position
 * signals. They place the window, call doUserFunction, deviceFunction, showPosition, showCursor,
 * placeNewContent or cellOfRoutingKey, then check windowStart, windowWidth, the return value and
 * the signal counts. Word wrap, switched by a function, narrows each window so it ends after a
 * blank. The host-translated tests instead load contracted cells with a cell-to-character map from
 * contractedLine().
 */
#include "Velotact/brailledisplay.h"
#include "tests/auto/hosttranslatedline.h"

#include <QtTest/QtTest>

using namespace Velotact;

namespace {

// Built-in table: every character below is one cell, a blank the empty cell.
QString repeated(char c, int count)
{
    return QString(count, QLatin1Char(c));
}

// 85 cells on a 40-cell line: "a" x33, blank (cell 33), "b" x20, blank
// (cell 54), "c" x30. With word wrap the windows start at 0, 34 and 55.
QString wrapText()
{
    return repeated('a', 33) + QLatin1Char(' ') + repeated('b', 20) + QLatin1Char(' ')
            + repeated('c', 30);
}

struct Line
{
    // The spies are built in the initializer list, before the body runs setLineLength and
    // setContent. Any signal those calls emit is therefore counted too, until placeAt clears the
    // spies.
    explicit Line(const QString &text, uchar length = 40)
        : moved(&display, &BrailleDisplay::displayPosChanged)
        , movedByUser(&display, &BrailleDisplay::displayPosChangedByUser)
    {
        display.setLineLength(length);
        display.setContent(1, text, QString(), false);
    }
    // Fails the test unless showPosition moves the window start exactly onto cell, so rows can
    // begin at unaligned starts such as 50. Clearing the spies afterwards leaves only the signals
    // of the call under test.
    void placeAt(int cell)
    {
        QVERIFY(display.showPosition(uint(cell)));
        QCOMPARE(display.windowStart(), cell);
        moved.clear();
        movedByUser.clear();
    }

    BrailleDisplay display;
    QSignalSpy moved;
    QSignalSpy movedByUser;
};

// contractedLine() on a 10-cell line, the window at the cell of a character.
bool showContracted(BrailleDisplay &display, bool wordWrap, int character)
{
    // The line is set to 10 cells, and word wrap is switched on before the cells are loaded.
    // Returning false on any failed step lets callers wrap the whole setup in QVERIFY.
    const HostTranslatedLine line = contractedLine();
    display.setLineLength(10);
    if (wordWrap && !display.doUserFunction(FUNCTION_WORD_WRAP_ON))
        return false;
    return display.setCells(1, line.text, line.cells, line.cellToCharacter, QByteArray())
            && display.showPosition(uint(character));
}

} // namespace

class tst_HostBrailleDisplay : public QObject
{
    Q_OBJECT
private slots:
    void initialState();
    void userFunctions_data();
    void userFunctions();
    void wordWrapWindows();
    void panLeftWithWordWrap_data();
    void panLeftWithWordWrap();
    void deviceFunctions_data();
    void deviceFunctions();
    void wordWrapSwitchResizesTheWindow();
    void showPosition();
    void showCursor_data();
    void showCursor();
    void cursorBeyondAWrappedWindow();
    void newContentPlacement_data();
    void newContentPlacement();
    void routingKeys_data();
    void routingKeys();
    void lineLengthZeroIgnored();
    void hostTranslatedMovements_data();
    void hostTranslatedMovements();
    void hostTranslatedPlacement_data();
    void hostTranslatedPlacement();
    void hostTranslatedRouting_data();
    void hostTranslatedRouting();
};

// A fresh display has 32 cells with the window as wide. Without word wrap, setLineLength changes
// both values together.
void tst_HostBrailleDisplay::initialState()
{
    BrailleDisplay display;
    QCOMPARE(display.lineLength(), uchar(32));
    QCOMPARE(display.windowWidth(), uchar(32));
    QCOMPARE(display.windowStart(), 0);
    QVERIFY(!display.wordWrap());
    QVERIFY(!display.panLeftAtStart());
    display.setLineLength(40);
    QCOMPARE(display.lineLength(), uchar(40));
    QCOMPARE(display.windowWidth(), uchar(40));
}

// Function numbers are cast to BRAILLE_DISPLAY_FUNCTION. In "one two  three" the blanks sit at 3,
// 7 and 8. Previous word goes from 12 to 9, from 9 to 4 and from 2 to 0, and next word goes from 5
// past both blanks to 9. Pan left moves back one whole line without aligning, from 50 to 10, and
// clamps at 0. For 100 cells, last full window is 100 - 40 = 60 and fails from beyond it, while
// line end goes to 80. Reserved numbers fail and leave the window alone.
void tst_HostBrailleDisplay::userFunctions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("function");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("end");

    const QString words = QStringLiteral("one two  three");
    const QString x60 = repeated('x', 60);
    const QString x100 = repeated('x', 100);
    const QString x30 = repeated('x', 30);

    QTest::newRow("report position") << words << 5 << 0 << true << 5;
    QTest::newRow("line start") << words << 12 << 3 << true << 0;
    QTest::newRow("line start, already there") << words << 0 << 3 << false << 0;
    QTest::newRow("previous word from inside a word") << words << 12 << 5 << true << 9;
    QTest::newRow("previous word from a word start") << words << 9 << 5 << true << 4;
    QTest::newRow("previous word from the first word") << words << 2 << 5 << true << 0;
    QTest::newRow("previous word at character 0") << words << 0 << 5 << false << 0;
    QTest::newRow("cell left") << words << 5 << 6 << true << 4;
    QTest::newRow("cell left at 0") << words << 0 << 6 << false << 0;
    QTest::newRow("next word") << words << 0 << 8 << true << 4;
    QTest::newRow("next word over two blanks") << words << 5 << 8 << true << 9;
    QTest::newRow("next word in the last word") << words << 10 << 8 << false << 10;
    QTest::newRow("cell right") << words << 0 << 9 << true << 1;
    QTest::newRow("cell right on the last cell") << words << 13 << 9 << false << 13;
    QTest::newRow("pan right") << x60 << 0 << 10 << true << 40;
    QTest::newRow("pan right beyond the end") << x60 << 40 << 10 << false << 40;
    QTest::newRow("pan left a whole line") << x100 << 50 << 11 << true << 10;
    QTest::newRow("pan left to the start") << x60 << 30 << 11 << true << 0;
    QTest::newRow("pan left at the start") << x60 << 0 << 11 << false << 0;
    QTest::newRow("word wrap on") << words << 4 << 12 << true << 4;
    QTest::newRow("word wrap off, already off") << words << 4 << 13 << false << 4;
    QTest::newRow("last full window") << x100 << 0 << 15 << true << 60;
    QTest::newRow("last full window, already there") << x100 << 60 << 15 << false << 60;
    QTest::newRow("last full window, beyond it") << x100 << 70 << 15 << false << 70;
    QTest::newRow("last full window, short content") << x30 << 0 << 15 << false << 0;
    QTest::newRow("line end") << x100 << 10 << 16 << true << 80;
    QTest::newRow("line end, short content") << x30 << 5 << 16 << true << 0;
    for (int reserved : {1, 2, 4, 7, 14, 17, 255})
        QTest::addRow("reserved %d", reserved) << x100 << 50 << reserved << false << 50;
}

void tst_HostBrailleDisplay::userFunctions()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, function);
    QFETCH(bool, result);
    QFETCH(int, end);

    Line line(text);
    line.placeAt(start);
    QCOMPARE(line.display.doUserFunction(BRAILLE_DISPLAY_FUNCTION(function)), result);
    QCOMPARE(line.display.windowStart(), end);
    // Every successful user function emits both signals once with the new start. This includes
    // report position, which does not move the window.
    QCOMPARE(line.moved.count(), result ? 1 : 0);
    QCOMPARE(line.movedByUser.count(), result ? 1 : 0);
    if (result) {
        QCOMPARE(line.moved.at(0).at(0).toUInt(), uint(end));
        QCOMPARE(line.movedByUser.at(0).at(0).toUInt(), uint(end));
    }
}

void tst_HostBrailleDisplay::wordWrapWindows()
{
    Line line(wrapText());
    QVERIFY(line.display.doUserFunction(FUNCTION_WORD_WRAP_ON));
    QCOMPARE(line.display.windowWidth(), uchar(34));
    QCOMPARE(line.display.currentText(), repeated('a', 33) + QLatin1Char(' '));

    // Each pair is a start and a width. The first window is 34 wide (33 a's plus the blank), the
    // second is 21 wide (20 b's plus the blank), and the last keeps the full 40 although only 30
    // cells remain.
    const QList<QPair<int, int>> windows = {{34, 21}, {55, 40}};
    for (const auto &window : windows) {
        QVERIFY(line.display.doUserFunction(FUNCTION_PAN_RIGHT));
        QCOMPARE(line.display.windowStart(), window.first);
        QCOMPARE(int(line.display.windowWidth()), window.second);
    }
    QVERIFY(!line.display.doUserFunction(FUNCTION_PAN_RIGHT));
    QCOMPARE(line.display.windowStart(), 55);

    // Line end already at the last wrapped window still returns true and leaves the start at 55.
    QVERIFY(line.display.doUserFunction(FUNCTION_LINE_END));
    QCOMPARE(line.display.windowStart(), 55);

    // A word longer than the line is cut.
    Line longWord(repeated('w', 50) + QStringLiteral(" end"));
    longWord.display.doUserFunction(FUNCTION_WORD_WRAP_ON);
    // No blank falls within the first 40 cells, so the window stays the full line width.
    QCOMPARE(longWord.display.windowWidth(), uchar(40));
}

// Pan left lands on the start of a wrapped window. From 40, which is inside the window starting at
// 34, it returns to 34, not to the window before.
void tst_HostBrailleDisplay::panLeftWithWordWrap_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");

    QTest::newRow("from the third window") << 55 << 34;
    QTest::newRow("from the second window") << 34 << 0;
    QTest::newRow("from inside the first window") << 10 << 0;
    QTest::newRow("from between two windows") << 40 << 34;
}

void tst_HostBrailleDisplay::panLeftWithWordWrap()
{
    QFETCH(int, start);
    QFETCH(int, end);

    Line line(wrapText());
    line.display.doUserFunction(FUNCTION_WORD_WRAP_ON);
    line.placeAt(start);
    QVERIFY(line.display.doUserFunction(FUNCTION_PAN_LEFT));
    QCOMPARE(line.display.windowStart(), end);
}

// code is the answer deviceFunction writes, and -1 means it wrote none. A failed pan still writes
// a code: 3 or 4 without word wrap, 5 or 6 with it. A word-wrap switch already in the asked state
// and a host-only function write nothing. panLeftAtStart turns on only when pan left fails at the
// start.
void tst_HostBrailleDisplay::deviceFunctions_data()
{
    QTest::addColumn<bool>("wordWrap");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("function");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("panLeftAtStart");

    // code -1: left as it was.
    QTest::newRow("report position") << false << 40 << 0 << true << -1 << 40 << false;
    QTest::newRow("pan right") << false << 0 << 10 << true << 3 << 40 << false;
    QTest::newRow("pan right at the end") << false << 80 << 10 << false << 3 << 80 << false;
    QTest::newRow("pan right at the end, word wrap") << true << 55 << 10 << false << 5 << 55 << false;
    QTest::newRow("pan left") << false << 80 << 11 << true << 4 << 40 << false;
    QTest::newRow("pan left at the start") << false << 0 << 11 << false << 4 << 0 << true;
    QTest::newRow("pan left at the start, word wrap") << true << 0 << 11 << false << 6 << 0 << true;
    QTest::newRow("word wrap on") << false << 0 << 12 << true << 1 << 0 << false;
    QTest::newRow("word wrap on, already on") << true << 0 << 12 << false << -1 << 0 << false;
    QTest::newRow("word wrap off") << true << 0 << 13 << true << 2 << 0 << false;
    QTest::newRow("word wrap off, already off") << false << 0 << 13 << false << -1 << 0 << false;
    QTest::newRow("host-only function") << false << 40 << 3 << false << -1 << 40 << false;
}

void tst_HostBrailleDisplay::deviceFunctions()
{
    QFETCH(bool, wordWrap);
    QFETCH(int, start);
    QFETCH(int, function);
    QFETCH(bool, result);
    QFETCH(int, code);
    QFETCH(int, end);
    QFETCH(bool, panLeftAtStart);

    Line line(wrapText());
    if (wordWrap)
        line.display.doUserFunction(FUNCTION_WORD_WRAP_ON);
    line.placeAt(start);
    int answer = -1;
    QCOMPARE(line.display.deviceFunction(function, answer), result);
    QCOMPARE(answer, code);
    QCOMPARE(line.display.windowStart(), end);
    QCOMPARE(line.display.panLeftAtStart(), panLeftAtStart);
    // Afterwards word wrap is on after function 12 (the word wrap on row), off after 13, and
    // otherwise as it was.
    QCOMPARE(line.display.wordWrap(), function == 12 || (wordWrap && function != 13));
    // Only movements (and reports) are announced, never word wrap switches.
    const bool announced = result && function != 12 && function != 13;
    QCOMPARE(line.moved.count(), announced ? 1 : 0);
    QCOMPARE(line.movedByUser.count(), announced ? 1 : 0);
}

void tst_HostBrailleDisplay::wordWrapSwitchResizesTheWindow()
{
    // The window refreshed after a switch must be the one the next pan
    // continues from, or cells 34 to 39 would never be shown.
    Line line(wrapText());
    int code = 0;
    QVERIFY(line.display.deviceFunction(FUNCTION_WORD_WRAP_ON, code));
    QCOMPARE(line.display.windowWidth(), uchar(34));
    // Switching off restores the 40-cell width, so the next pan right goes from 0 to 40 instead of
    // 34.
    QVERIFY(line.display.deviceFunction(FUNCTION_WORD_WRAP_OFF, code));
    QCOMPARE(line.display.windowWidth(), uchar(40));
    QVERIFY(line.display.deviceFunction(FUNCTION_PAN_RIGHT, code));
    QCOMPARE(line.display.windowStart(), 40);
}

// A program-driven move emits displayPosChanged only, not the by-user signal. Position 7 equals
// the text length and is out of range, as is NO_INDEX. A failed call leaves the window and the
// spies unchanged.
void tst_HostBrailleDisplay::showPosition()
{
    Line line(QStringLiteral("one two"));
    QVERIFY(line.display.showPosition(4));
    QCOMPARE(line.display.windowStart(), 4);
    QCOMPARE(line.moved.count(), 1);
    QCOMPARE(line.moved.at(0).at(0).toUInt(), 4u);
    QCOMPARE(line.movedByUser.count(), 0);

    QVERIFY(!line.display.showPosition(7));
    QVERIFY(!line.display.showPosition(NO_INDEX));
    QCOMPARE(line.display.windowStart(), 4);
    QCOMPARE(line.moved.count(), 1);
}

// Unlike showPosition, showCursor aligns the start to multiples of the line length: 85 goes to 80,
// and 285 goes to 280, past what fits in a byte. A cursor equal to the text length, or NO_INDEX,
// fails.
void tst_HostBrailleDisplay::showCursor_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<uint>("cursor");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("start");

    QTest::newRow("first window") << 100 << 39u << true << 0;
    QTest::newRow("second window") << 100 << 40u << true << 40;
    QTest::newRow("cell 85") << 100 << 85u << true << 80;
    QTest::newRow("beyond 256 cells") << 300 << 285u << true << 280;
    QTest::newRow("past the text") << 100 << 100u << false << 0;
    QTest::newRow("no cursor") << 100 << NO_INDEX << false << 0;
}

void tst_HostBrailleDisplay::showCursor()
{
    QFETCH(int, length);
    QFETCH(uint, cursor);
    QFETCH(bool, result);
    QFETCH(int, start);

    Line line(repeated('x', length));
    QCOMPARE(line.display.showCursor(cursor), result);
    QCOMPARE(line.display.windowStart(), start);
    QCOMPARE(line.moved.count(), result ? 1 : 0);
    QCOMPARE(line.movedByUser.count(), 0);
}

void tst_HostBrailleDisplay::cursorBeyondAWrappedWindow()
{
    // Cursor on cell 38: the aligned window 0 ends at the blank of cell 33,
    // so the cursor is in the wrapped window that starts at 34.
    Line line(wrapText());
    line.display.doUserFunction(FUNCTION_WORD_WRAP_ON);
    QVERIFY(line.display.showCursor(38));
    QCOMPARE(line.display.windowStart(), 34);
    // Cursor 20 lies in the first wrapped window, so the start returns to 0.
    QVERIFY(line.display.showCursor(20));
    QCOMPARE(line.display.windowStart(), 0);
}

void tst_HostBrailleDisplay::newContentPlacement_data()
{
    // The line before: a text of "previous" characters with its window on
    // the cursor "previousCursor"; then "text" comes with a position and a
    // cursor. Expected: the window start, the key over the cursor (-1 when
    // not shown), and whether the window was announced (a window left where
    // it was is not). 40 cells, word wrap as said.
    QTest::addColumn<int>("previous");
    QTest::addColumn<uint>("previousCursor");
    QTest::addColumn<bool>("wordWrap");
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("position");
    QTest::addColumn<uint>("cursor");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("announced");

    // Worked cases: a caret after 70 characters puts the window at 40 with key 70 - 40 = 30. After
    // 80 characters the window stays at 40 and no key is over the cursor. A previous cursor at 45
    // leaves the window at 40, and a 60-character text with neither a position nor a cursor keeps
    // that start without a signal.
    const uint none = NO_INDEX;
    const QString hello = QStringLiteral("hello");
    QTest::newRow("cursor on a character") << 100 << 90u << false << hello << 0u << 2u << 0 << 2 << true;
    QTest::newRow("caret after the last character") << 100 << 90u << false << hello << 0u << 5u << 0 << 5 << true;
    QTest::newRow("caret after the last character, no position") << 100 << 90u << false << hello << none << 5u
                                                                   << 0 << 5 << true;
    QTest::newRow("cursor beyond the text: the position") << 100 << 90u << false << hello << 3u << 9u
                                                          << 3 << -1 << true;
    QTest::newRow("cursor and position beyond the text: the start") << 100 << 90u << false << hello << 9u << 9u
                                                                    << 0 << -1 << true;
    QTest::newRow("position beyond the text: the start") << 100 << 90u << false << hello << 9u << none
                                                         << 0 << -1 << true;
    QTest::newRow("position at the end of the text: the start") << 100 << 90u << false << hello << 5u << none
                                                                << 0 << -1 << true;
    QTest::newRow("neither, the old window beyond the text") << 100 << 90u << false << hello << none << none
                                                             << 0 << -1 << true;
    QTest::newRow("neither, the old window inside the text") << 100 << 45u << false << repeated('y', 60) << none
                                                             << none << 40 << -1 << false;
    QTest::newRow("empty text, caret at 0") << 100 << 90u << false << QString() << 0u << 0u << 0 << 0 << true;
    QTest::newRow("caret after 70 characters") << 10 << 0u << false << repeated('y', 70) << 0u << 70u
                                               << 40 << 30 << true;
    QTest::newRow("caret after 80 characters: the last window") << 10 << 0u << false << repeated('y', 80) << 0u
                                                                << 80u << 40 << -1 << true;
    QTest::newRow("caret after the last character, word wrap") << 10 << 0u << true << wrapText() << 0u << 85u
                                                               << 80 << 5 << true;
    QTest::newRow("cursor beyond the text, word wrap") << 100 << 90u << true << hello << none << 6u
                                                       << 0 << -1 << true;
}

void tst_HostBrailleDisplay::newContentPlacement()
{
    QFETCH(int, previous);
    QFETCH(uint, previousCursor);
    QFETCH(bool, wordWrap);
    QFETCH(QString, text);
    QFETCH(uint, position);
    QFETCH(uint, cursor);
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(bool, announced);

    Line line(repeated('x', previous));
    if (wordWrap)
        line.display.doUserFunction(FUNCTION_WORD_WRAP_ON);
    QVERIFY(line.display.showCursor(previousCursor));
    line.moved.clear();
    line.movedByUser.clear();

    // The new content is loaded first, and placeNewContent then picks the window for it. No
    // placement signal is counted as by-user.
    line.display.setContent(2, text, QString(), false);
    line.display.placeNewContent(position, cursor);
    QCOMPARE(line.display.windowStart(), start);
    QCOMPARE(line.display.cursorKey(cursor), key);
    QCOMPARE(line.moved.count(), announced ? 1 : 0);
    QCOMPARE(line.movedByUser.count(), 0);
}

// cellOfRoutingKey adds the key to the window start: 40 + 5 = 45. It returns -1 at or past the
// content end (80 + 5 = 85 cells), past the line (key 40 on 40 cells), and for 0xFFFFFFFF. With
// word wrap, key 33 is the blank ending the first window, while key 36 falls past its width of 34.
void tst_HostBrailleDisplay::routingKeys_data()
{
    QTest::addColumn<bool>("wordWrap");
    QTest::addColumn<int>("start");
    QTest::addColumn<uint>("key");
    QTest::addColumn<int>("cell");

    QTest::newRow("first key") << false << 40 << 0u << 40;
    QTest::newRow("key 5 of the second window") << false << 40 << 5u << 45;
    QTest::newRow("last cell of the content") << false << 80 << 4u << 84;
    QTest::newRow("beyond the content") << false << 80 << 5u << -1;
    QTest::newRow("beyond the line") << false << 0 << 40u << -1;
    QTest::newRow("key numbered 0 by the device") << false << 40 << 0xFFFFFFFFu << -1;
    QTest::newRow("inside a wrapped window") << true << 0 << 33u << 33;
    QTest::newRow("over the padding of a wrapped window") << true << 0 << 36u << -1;
}

void tst_HostBrailleDisplay::routingKeys()
{
    QFETCH(bool, wordWrap);
    QFETCH(int, start);
    QFETCH(uint, key);
    QFETCH(int, cell);

    Line line(wrapText());
    if (wordWrap)
        line.display.doUserFunction(FUNCTION_WORD_WRAP_ON);
    line.placeAt(start);
    QCOMPARE(line.display.cellOfRoutingKey(key), cell);
}

// A zero length is ignored and 40 is kept, so line end and showCursor(85) still use 40-cell
// windows and land on 80.
void tst_HostBrailleDisplay::lineLengthZeroIgnored()
{
    Line line(repeated('x', 100));
    line.display.setLineLength(0);
    QCOMPARE(line.display.lineLength(), uchar(40));
    QVERIFY(line.display.doUserFunction(FUNCTION_LINE_END));
    QCOMPARE(line.display.windowStart(), 80);
    QVERIFY(line.display.showCursor(85));
    QCOMPARE(line.display.windowStart(), 80);
}

void tst_HostBrailleDisplay::hostTranslatedMovements_data()
{
    QTest::addColumn<bool>("wordWrap");
    QTest::addColumn<int>("fromCharacter");
    QTest::addColumn<int>("function");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("width");

    // contractedLine(), 21 cells, on a 10-cell line; with word wrap its
    // windows are cells 0-8, 9-17 and 18-20.
    QTest::newRow("pan right") << false << 0 << 10 << true << 10 << 10;
    QTest::newRow("pan right to the last window") << false << 13 << 10 << true << 20 << 10;
    QTest::newRow("pan right at the end") << false << 24 << 10 << false << 20 << 10;
    QTest::newRow("pan left") << false << 24 << 11 << true << 10 << 10;
    QTest::newRow("word wrap on") << false << 0 << 12 << true << 0 << 9;
    QTest::newRow("pan right, word wrap") << true << 0 << 10 << true << 9 << 9;
    QTest::newRow("pan right, word wrap, last window") << true << 12 << 10 << true << 18 << 10;
    QTest::newRow("pan left, word wrap") << true << 22 << 11 << true << 9 << 9;
    QTest::newRow("next word from a contraction") << false << 4 << 8 << true << 7 << 10;
    QTest::newRow("previous word from inside a word") << false << 15 << 5 << true << 9 << 10;
    QTest::newRow("previous word from a word start") << false << 22 << 5 << true << 9 << 10;
    QTest::newRow("cell right inside a two-cell character") << false << 0 << 9 << true << 1 << 10;
    QTest::newRow("last full window") << false << 0 << 15 << true << 11 << 10;
    QTest::newRow("line end") << false << 0 << 16 << true << 20 << 10;
}

void tst_HostBrailleDisplay::hostTranslatedMovements()
{
    QFETCH(bool, wordWrap);
    QFETCH(int, fromCharacter);
    QFETCH(int, function);
    QFETCH(bool, result);
    QFETCH(int, start);
    QFETCH(int, width);

    BrailleDisplay display;
    QVERIFY(showContracted(display, wordWrap, fromCharacter));
    QCOMPARE(display.doUserFunction(BRAILLE_DISPLAY_FUNCTION(function)), result);
    QCOMPARE(display.windowStart(), start);
    QCOMPARE(int(display.windowWidth()), width);
}

void tst_HostBrailleDisplay::hostTranslatedPlacement_data()
{
    QTest::addColumn<bool>("cursor");
    QTest::addColumn<uint>("character");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("start");

    // The window starts at cell 10 (character 13) before each placement.
    QTest::newRow("position on a character of its own") << false << 12u << true << 9;
    QTest::newRow("position inside a contraction") << false << 5u << true << 5;
    QTest::newRow("position on the second character of a contraction") << false << 17u << true << 13;
    QTest::newRow("position on a two-cell character") << false << 0u << true << 0;
    QTest::newRow("position beyond the text") << false << 25u << false << 10;
    QTest::newRow("cursor in the first window") << true << 9u << true << 0;
    QTest::newRow("cursor inside a contraction") << true << 17u << true << 10;
    QTest::newRow("cursor in the last window") << true << 24u << true << 20;
    QTest::newRow("cursor beyond the text") << true << 25u << false << 10;
    QTest::newRow("no cursor") << true << NO_INDEX << false << 10;
}

void tst_HostBrailleDisplay::hostTranslatedPlacement()
{
    QFETCH(bool, cursor);
    QFETCH(uint, character);
    QFETCH(bool, result);
    QFETCH(int, start);

    BrailleDisplay display;
    QVERIFY(showContracted(display, false, 13));
    QCOMPARE(display.windowStart(), 10);
    // The spy is created after setup, so only the placement under test is counted.
    QSignalSpy moved(&display, &BrailleDisplay::displayPosChanged);
    QCOMPARE(cursor ? display.showCursor(character) : display.showPosition(character), result);
    QCOMPARE(display.windowStart(), start);
    QCOMPARE(moved.count(), result ? 1 : 0);
}

void tst_HostBrailleDisplay::hostTranslatedRouting_data()
{
    QTest::addColumn<int>("fromCharacter");
    QTest::addColumn<uint>("key");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("character");

    // charIndexOfCell maps a cell back to its first character. Both cells of the two-cell
    // character give 0, and cell 5 gives 4, the first of its three characters. A key past the
    // content yields cell -1, which maps to -1 in turn.
    QTest::newRow("first cell of a two-cell character") << 0 << 0u << 0 << 0;
    QTest::newRow("second cell of a two-cell character") << 0 << 1u << 1 << 0;
    QTest::newRow("a contraction of three characters") << 0 << 5u << 5 << 4;
    QTest::newRow("after the contractions") << 0 << 9u << 9 << 12;
    QTest::newRow("a contraction inside a word") << 13 << 3u << 13 << 16;
    QTest::newRow("the character after it") << 13 << 4u << 14 << 18;
    QTest::newRow("last cell") << 24 << 0u << 20 << 24;
    QTest::newRow("beyond the content") << 24 << 1u << -1 << -1;
}

void tst_HostBrailleDisplay::hostTranslatedRouting()
{
    QFETCH(int, fromCharacter);
    QFETCH(uint, key);
    QFETCH(int, cell);
    QFETCH(int, character);

    BrailleDisplay display;
    QVERIFY(showContracted(display, false, fromCharacter));
    QCOMPARE(display.cellOfRoutingKey(key), cell);
    QCOMPARE(display.charIndexOfCell(cell), character);
}

QTEST_GUILESS_MAIN(tst_HostBrailleDisplay)
#include "tst_hostbrailledisplay.moc"
