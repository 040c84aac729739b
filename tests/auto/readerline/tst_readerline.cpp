// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/readerline.h"

#include "tests/auto/steadydots.h"

#include <QtTest/QtTest>

// The line the reader shows for a text: lines, the caret's cursor, offsets in
// the application's unit, the copy of the text kept up to date, steady marks.
class tst_ReaderLine : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs these slots in the order declared here, each *_data slot before its test,
    // whatever order the definitions below follow.
    void lastFilledLines_data();
    void lastFilledLines();
    void framedLines_data();
    void framedLines();
    void lines_data();
    void lines();
    void lineSteps();
    void offsets_data();
    void offsets();
    void units_data();
    void units();
    void changes_data();
    void changes();
    void steadyDots_data();
    void steadyDots();
    void attributeDots_data();
    void attributeDots();
};

// Each row gives a text, a caret offset, the line expected with a blank after it, and the cursor's
// place in that line. For "one\ntwo\nthree" with caret 5, the line is "two", which starts at 4, so
// the cursor is 5 - 4 = 1.
void tst_ReaderLine::lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("cursor");

    QTest::newRow("caret inside one line") << "hello world" << 4 << "hello world " << 4;
    QTest::newRow("caret at the end sits on the blank") << "hello" << 5 << "hello " << 5;
    QTest::newRow("empty text") << "" << 0 << " " << 0;
    QTest::newRow("middle line") << "one\ntwo\nthree" << 5 << "two " << 1;
    // A caret on the break itself stays on the line that the break ends. In "one\ntwo", offset 3
    // is the '\n', so "one " is shown with the cursor on its blank.
    QTest::newRow("caret on a line break ends its line") << "one\ntwo" << 3 << "one " << 3;
    // After a final break the caret is on an empty last line, shown as the blank alone.
    QTest::newRow("caret after a final break") << "one\n" << 4 << " " << 0;
    // "\r\n" counts as one break: "two" starts at 5, so caret 6 gives cursor 1.
    QTest::newRow("carriage return and line feed") << "one\r\ntwo" << 6 << "two " << 1;
    QTest::newRow("paragraph separator") << QStringLiteral("one\u2029two") << 5 << "two " << 1;
}

void tst_ReaderLine::lines()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, shown);
    QFETCH(int, cursor);

    // lineAt picks the range that holds the caret, and showLine turns that range into text, cursor
    // and attributes for the same caret.
    const ReaderLine::Shown line = ReaderLine::showLine(text, ReaderLine::lineAt(text, caret), caret);
    QCOMPARE(line.text, shown);
    QCOMPARE(line.cursor, cursor);
    // The attributes carry no dots up to the cursor and the cursor's dots on it, so their length
    // is cursor + 1.
    QCOMPARE(line.attributes, QString(cursor, ReaderLine::NoDots) + ReaderLine::CursorDots);
}

// Panning from line to line, the caret staying where it is.
void tst_ReaderLine::lineSteps()
{
    const QString text = QStringLiteral("first\r\nsecond\n\nlast");
    ReaderLine::Range line = ReaderLine::lineAt(text, 2);
    QStringList seen{ReaderLine::showLine(text, line, 2).text};
    // nextLine moves the range forward in place and returns false at the last line. The caret
    // stays at 2, so every later line has cursor -1 and no attributes.
    while (ReaderLine::nextLine(text, line)) {
        const ReaderLine::Shown shown = ReaderLine::showLine(text, line, 2);
        QCOMPARE(shown.cursor, -1);
        QVERIFY(shown.attributes.isEmpty());
        seen << shown.text;
    }
    QCOMPARE(seen, QStringList({"first ", "second ", " ", "last "}));
    QStringList back;
    // Walking back starts from the range the forward loop left, so back equals seen only if the
    // failed nextLine left it on the last line. previousLine then fails on the first line, which
    // must be lineAt(text, 0).
    do {
        back.prepend(ReaderLine::showLine(text, line, 2).text);
    } while (ReaderLine::previousLine(text, line));
    QCOMPARE(back, seen);
    QCOMPARE(line, ReaderLine::lineAt(text, 0));
}

void tst_ReaderLine::offsets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("utf16");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("index");

    // This text has one character outside the first plane: three characters but four UTF-16 units,
    // the wide one taking units 1 and 2.
    const QString wide = QStringLiteral("a\U0001F600b");
    QTest::newRow("plain") << "abc" << false << 2 << 2;
    // Character offset 2 is 'b', which sits at UTF-16 index 3, after the pair.
    QTest::newRow("after a character outside the first plane") << wide << false << 2 << 3;
    QTest::newRow("end after such a character") << wide << false << 3 << 4;
    // Offsets past the end clamp to the text's length, here 3.
    QTest::newRow("beyond the end is the end") << "abc" << false << 9 << 3;
    QTest::newRow("UTF-16 units: after the wide character") << wide << true << 3 << 3;
    QTest::newRow("UTF-16 units: the end") << wide << true << 4 << 4;
    QTest::newRow("UTF-16 units: beyond the end") << wide << true << 7 << 4;
}

void tst_ReaderLine::offsets()
{
    QFETCH(QString, text);
    QFETCH(bool, utf16);
    QFETCH(int, offset);
    QFETCH(int, index);

    const auto unit = utf16 ? ReaderLine::OffsetUnit::Utf16 : ReaderLine::OffsetUnit::Characters;
    const int length = utf16 ? text.size() : text.toUcs4().size();
    QCOMPARE(ReaderLine::indexOfOffset(text, offset, unit), index);
    // Going back must give the offset again, clamped to the length in the same unit. For offset 9
    // on "abc" that is 3.
    QCOMPARE(ReaderLine::offsetOfIndex(text, index, unit), qMin(offset, length));
}

void tst_ReaderLine::units_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("utf16");

    // Four characters, six UTF-16 units: a length of 4 or 6 tells the unit apart.
    const QString wide = QStringLiteral("a\U0001F600b\U0001F600");
    QTest::newRow("characters") << wide << 4 << true << false;
    QTest::newRow("UTF-16 units") << wide << 6 << true << true;
    // Without wide characters both counts are 3, so the unit cannot be told.
    QTest::newRow("first plane only cannot tell") << QStringLiteral("ab\u00E9") << 3 << false << false;
    QTest::newRow("a length that fits neither") << wide << 5 << false << false;
    QTest::newRow("empty") << QString() << 0 << false << false;
}

void tst_ReaderLine::units()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    QFETCH(bool, utf16);

    // Rows that cannot tell expect Characters, so the unit must end as Characters whenever the
    // call returns false.
    auto unit = ReaderLine::OffsetUnit::Characters;
    QTEST(ReaderLine::unitOfLength(text, length, &unit), "known");
    QCOMPARE(unit, utf16 ? ReaderLine::OffsetUnit::Utf16 : ReaderLine::OffsetUnit::Characters);
}

void tst_ReaderLine::changes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("insert");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("utf16");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("result");

    // An insert gives its offset in the chosen unit and its text. A delete also gives its length
    // and, when not empty, the text removed, which must match the copy.
    QTest::newRow("insert in the middle") << "helo" << true << 3 << 1 << "l" << false << true << "hello";
    QTest::newRow("insert at the end") << "hell" << true << 4 << 1 << "o" << false << true << "hello";
    QTest::newRow("insert after a wide character")
            << QStringLiteral("\U0001F600b") << true << 1 << 1 << "a" << false << true << QStringLiteral("\U0001F600ab");
    // A change that does not fit the kept copy is refused and leaves the copy as it was: inserting
    // at 3 in "ab" is past the end.
    QTest::newRow("insert past the end has drifted") << "ab" << true << 3 << 1 << "c" << false << false << "ab";
    QTest::newRow("delete with its text") << "hello" << false << 1 << 3 << "ell" << false << true << "ho";
    QTest::newRow("delete without text") << "hello" << false << 0 << 5 << "" << false << true << "";
    // Deleting "xyz" where the copy holds "ell" means the copy has drifted, so nothing is removed.
    QTest::newRow("delete of other text has drifted") << "hello" << false << 1 << 3 << "xyz" << false << false << "hello";
    QTest::newRow("delete past the end has drifted") << "hi" << false << 1 << 3 << "" << false << false << "hi";
    // In UTF-16 units the offset after the wide character is 2, not 1.
    QTest::newRow("UTF-16 units: insert after a wide character")
            << QStringLiteral("\U0001F600b") << true << 2 << 1 << "a" << true << true << QStringLiteral("\U0001F600ab");
    QTest::newRow("UTF-16 units: delete after a wide character")
            << QStringLiteral("\U0001F600ab") << false << 2 << 1 << "a" << true << true << QStringLiteral("\U0001F600b");
    QTest::newRow("UTF-16 units: insert past the end has drifted")
            << QStringLiteral("\U0001F600") << true << 3 << 1 << "a" << true << false << QStringLiteral("\U0001F600");
}

void tst_ReaderLine::changes()
{
    QFETCH(QString, text);
    QFETCH(bool, insert);
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(QString, data);
    QFETCH(bool, utf16);

    const auto unit = utf16 ? ReaderLine::OffsetUnit::Utf16 : ReaderLine::OffsetUnit::Characters;
    const bool applied = insert ? ReaderLine::applyInsert(text, offset, data, unit)
                                : ReaderLine::applyDelete(text, offset, length, data, unit);
    QTEST(applied, "applied");
    QTEST(text, "result");
}

// QTest can only hold a column of a type known to the meta-type system, so the vector of marks is
// declared here.
Q_DECLARE_METATYPE(QVector<ReaderLine::Mark>)

void tst_ReaderLine::steadyDots_data()
{
    using ReaderLine::Mark;
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QVector<Mark>>("marks");
    QTest::addColumn<QString>("dots"); // per character: s dots 7-8, 7 dot 7, 8 dot 8, - none

    QTest::newRow("no marks") << 0 << 5 << QVector<Mark>() << "";
    // A mark covers its start up to, but not including, its end: {1, 3} dots characters 1 and 2 of
    // the line [0, 5).
    QTest::newRow("inside the line") << 0 << 5 << QVector<Mark>{{1, 3, 0xC0}} << "-ss--";
    // A mark wider than the line is clipped to it: [2, 12) on [4, 8) dots all four characters.
    QTest::newRow("over both ends of the line") << 4 << 8 << QVector<Mark>{{2, 12, 0xC0}} << "ssss";
    QTest::newRow("on another line") << 4 << 8 << QVector<Mark>{{0, 3, 0xC0}, {9, 12, 0xC0}} << "";
    // A mark ending at 4 stops before a line starting at 4, since the end is exclusive.
    QTest::newRow("ending where the line starts") << 4 << 8 << QVector<Mark>{{0, 4, 0xC0}} << "";
    // Dots from overlapping marks combine. 0x80 is dot 8 and 0x40 is dot 7, so character 1, under
    // both marks, gets both.
    QTest::newRow("marks add up") << 0 << 4 << QVector<Mark>{{0, 2, 0x80}, {1, 3, 0x40}} << "8s7-";
    QTest::newRow("empty mark") << 0 << 4 << QVector<Mark>{{2, 2, 0xC0}} << "";
    QTest::newRow("no dots") << 0 << 4 << QVector<Mark>{{0, 4, 0}} << "";
}

void tst_ReaderLine::steadyDots()
{
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QVector<ReaderLine::Mark>, marks);
    QFETCH(QString, dots);

    ReaderLine::Range line;
    line.start = start;
    line.end = end;
    QCOMPARE(ReaderLine::steadyDotsOf(line, marks), steady(dots));
}

void tst_ReaderLine::attributeDots_data()
{
    QTest::addColumn<QStringList>("attributes"); // name, value, name, value...
    QTest::addColumn<int>("dots");

    // Bold, italic and underline each give 0x80 (dot 8). Spelling errors give 0x40 (dot 7), and
    // both together give 0xC0.
    QTest::newRow("plain") << QStringList{"weight", "400", "style", "normal", "underline", "none"} << 0;
    QTest::newRow("bold by weight") << QStringList{"weight", "700"} << 0x80;
    QTest::newRow("bold by name") << QStringList{"weight", "bold"} << 0x80;
    QTest::newRow("italic") << QStringList{"style", "italic"} << 0x80;
    QTest::newRow("oblique") << QStringList{"style", "oblique"} << 0x80;
    QTest::newRow("underline") << QStringList{"underline", "single"} << 0x80;
    // An underline of value "error" gives dot 7 instead of the underline's dot 8.
    QTest::newRow("GTK spelling error") << QStringList{"underline", "error"} << 0x40;
    QTest::newRow("invalid spelling") << QStringList{"invalid", "spelling"} << 0x40;
    QTest::newRow("not invalid") << QStringList{"invalid", "false"} << 0;
    QTest::newRow("bold and misspelt") << QStringList{"weight", "700", "invalid", "spelling"} << 0xC0;
    QTest::newRow("nothing") << QStringList() << 0;
}

void tst_ReaderLine::attributeDots()
{
    QFETCH(QStringList, attributes);
    QHash<QString, QString> table;
    // Names and values alternate; a name left without a value at the end is dropped.
    for (int i = 0; i + 1 < attributes.size(); i += 2)
        table.insert(attributes.at(i), attributes.at(i + 1));
    QTEST(int(ReaderLine::attributeDots(table)), "dots");
}

void tst_ReaderLine::lastFilledLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    // The bottom is the prompt's row "$ ", the last one that holds a character.
    QTest::newRow("a terminal's empty rows below the prompt") << "$ ls\nfile\n$ \n\n\n" << "$ ";
    // Rows of only spaces or tabs count as empty.
    QTest::newRow("rows of blanks") << "one\ntwo\n   \n\t\n" << "two";
    QTest::newRow("a last line with text") << "one\ntwo" << "two";
    QTest::newRow("nothing but breaks: the last line") << "\n\n" << "";
    QTest::newRow("empty") << "" << "";
}

// The bottom of a text is its last line that holds something.
void tst_ReaderLine::lastFilledLines()
{
    QFETCH(QString, text);
    const ReaderLine::Range line = ReaderLine::lastFilledLine(text);
    QTEST(text.mid(line.start, line.end - line.start), "line");
    // When the text is only breaks, the line chosen is the empty one after the last break,
    // starting at the text's length: 2 for "\n\n".
    if (text.endsWith(QLatin1Char('\n')) && text.trimmed().isEmpty())
        QCOMPARE(line.start, text.size());
}


void tst_ReaderLine::framedLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("cursor");

    // The label's six characters push the cursor from 1 to 7; with caret 3 it goes to 9.
    QTest::newRow("label before the text") << "Ann" << 1 << "Name: " << "" << "Name: Ann " << 7;
    QTest::newRow("caret at the end") << "Ann" << 3 << "Name: " << "" << "Name: Ann " << 9;
    // An empty field shows the label, then the caret's blank, then what follows it: "Name: " + " "
    // + "text", with the cursor at 6.
    QTest::newRow("empty field: the caret's blank, then what it is")
            << "" << 0 << "Name: " << "text" << "Name:  text" << 6;
    QTest::newRow("empty field without a label") << "" << 0 << "" << "Search text" << " Search text" << 0;
    QTest::newRow("nothing around: the line as it was") << "Ann" << 0 << "" << "" << "Ann " << 0;
}

// A field's label before its line and its role after: the cursor and the
// steady dots stay under the text's characters.
void tst_ReaderLine::framedLines()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, shown);
    QFETCH(int, cursor);

    ReaderLine::Shown line = ReaderLine::showLine(text, ReaderLine::lineAt(text, caret), caret);
    // Every character of the text gets dot 8, so the test can check where the framed dots land.
    line.steadyDots = QByteArray(text.size(), char(ReaderLine::Dot8));
    const ReaderLine::Shown framed = ReaderLine::framed(line, before, after);
    QCOMPARE(framed.text, shown);
    QCOMPARE(framed.cursor, cursor);
    QCOMPARE(framed.attributes, QString(cursor, ReaderLine::NoDots) + ReaderLine::CursorDots);
    QCOMPARE(framed.text.mid(before.size(), text.size()), text);
    // The label's cells carry no steady dots. An empty text has none to shift, so no padding is
    // added for the label.
    QCOMPARE(framed.steadyDots, text.isEmpty() ? QByteArray()
                                               : QByteArray(before.size(), '\0') + line.steadyDots);
}


// These tests need no display, so they run under a core application.
QTEST_GUILESS_MAIN(tst_ReaderLine)
#include "tst_readerline.moc"
