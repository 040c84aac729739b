// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/review.h"

#include "tests/auto/steadydots.h"

#include <QtTest/QtTest>

// The review of a window from objects with recorded extents: what each
// object adds to a line, how pieces are grouped into lines and ordered, and
// which object a routing key falls on.
class tst_Review : public QObject
{
    Q_OBJECT

private slots:
    // Each _data slot fills the rows that QtTest runs its namesake slot once for; marks() has no
    // data and runs a single time.
    void pieces_data();
    void pieces();
    void lines_data();
    void lines();
    void marks();
    void routing_data();
    void routing();
};

using Items = QVector<Review::Item>;
// QTest::addColumn and QFETCH only take types the meta-type system knows, so both the item and the
// vector alias are declared here.
Q_DECLARE_METATYPE(Review::Item)
Q_DECLARE_METATYPE(Items)

namespace {

using namespace Presentation;

// Used as the window for most line rows, and as the extents of the "before" item that pieces()
// puts ahead of the tested object.
const QRect Screen(0, 0, 1366, 768);

// role, name (or a label's text), extents, states.
Review::Item item(const QString &role, const QString &name, const QRect &extents, uint states = 0)
{
    // Only role, name, states and extents are set; text() builds on this to add the object's text.
    Review::Item item;
    item.object.role = role;
    item.object.name = name;
    item.object.states = states;
    item.extents = extents;
    return item;
}

// An object with a text of its own (a label, a field, a text view).
Review::Item text(const QString &role, const QString &contents, const QRect &extents, uint states = 0)
{
    // The name is passed empty, so only the given contents can reach the review.
    Review::Item object = item(role, QString(), extents, states);
    object.object.text = contents;
    return object;
}

// Collects each line's text in order, so that a whole review compares against one QStringList.
QStringList textsOf(const QVector<Review::Line> &lines)
{
    QStringList texts;
    for (const Review::Line &line : lines)
        texts << line.text;
    return texts;
}

} // namespace

void tst_Review::pieces_data()
{
    QTest::addColumn<Review::Item>("object");
    QTest::addColumn<bool>("shortNames");
    QTest::addColumn<QStringList>("texts");
    // The tops let a row check how a text of several lines is split over the object's height.
    QTest::addColumn<QList<int>>("tops"); // of each piece's extents

    // Top 50, height 60: a text of three lines gets 20 each, so its pieces start at 50, 70 and 90.
    const QRect box(100, 50, 300, 60);
    QTest::newRow("label: its text alone") << text("label", "Name:", box) << false << QStringList{"Name:"}
                                           << QList<int>{50};
    QTest::newRow("label without text: its name") << item("label", "Inset", box) << false << QStringList{"Inset"}
                                                  << QList<int>{50};
    // Contents of blanks alone give no piece at all, so both lists stay empty.
    QTest::newRow("empty label") << text("label", "  ", box) << false << QStringList() << QList<int>();
    QTest::newRow("check box as the line marks it") << item("check box", "Bold", box, Checked) << false
                                                    << QStringList{"<x> Bold check box"} << QList<int>{50};
    QTest::newRow("radio button, short roles") << item("radio button", "Page 1", box, Checked) << true
                                               << QStringList{"&=y Page 1 radio"} << QList<int>{50};
    QTest::newRow("unnamed button is still there") << item("push button", QString(), box) << false
                                                   << QStringList{"push button"} << QList<int>{50};
    QTest::newRow("empty field shows its role") << text("entry", QString(), box) << false
                                                << QStringList{"entry"} << QList<int>{50};
    QTest::newRow("field of one line with its role") << text("text", "Ann", box, SingleLine) << false
                                                     << QStringList{"Ann text"} << QList<int>{50};
    QTest::newRow("unnamed animation shows nothing") << item("animation", QString(), box) << false
                                                     << QStringList() << QList<int>();
    QTest::newRow("empty table cell shows nothing") << text("table cell", QString(), box) << false
                                                    << QStringList() << QList<int>();
    QTest::newRow("a cell that can be checked") << text("table cell", QString(), box, Checkable) << false
                                                << QStringList{"< >"} << QList<int>{50};
    // A dialog's message of three lines: a line of the review each, each in
    // its third of the label's height.
    QTest::newRow("message of three lines") << text("label", "First line\nSecond line\nThird line", box) << false
                                            << QStringList{"First line", "Second line", "Third line"}
                                            << QList<int>{50, 70, 90};
    // The empty middle line gives no piece, yet "Below" still starts at 90, the third of three
    // 20-pixel slices.
    QTest::newRow("blank line keeps its place") << text("label", "Above\n\nBelow", box) << false
                                                << QStringList{"Above", "Below"} << QList<int>{50, 90};
    // Height 40 over two lines gives 20 each, so the tops are 0 and 20; with MultiLine the role is
    // left out.
    QTest::newRow("text view, line by line, without role")
            << text("text", "Lorem ipsum\ndolor", QRect(0, 0, 100, 40), MultiLine) << false
            << QStringList{"Lorem ipsum", "dolor"} << QList<int>{0, 20};
}

void tst_Review::pieces()
{
    QFETCH(Review::Item, object);
    QFETCH(bool, shortNames);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, tops);

    // The tested object sits at index 1, after a label covering the whole screen, and only index 1
    // is asked for; each piece must name item 1, so nothing comes from the other object.
    const QVector<Review::Piece> pieces = Review::piecesOf({item("label", "before", Screen), object}, 1, shortNames,
                                                           0xC0);
    QStringList shown;
    QList<int> shownTops;
    for (const Review::Piece &piece : pieces) {
        shown << piece.text;
        shownTops << piece.extents.top();
        QCOMPARE(piece.item, 1);
    }
    QCOMPARE(shown, texts);
    QCOMPARE(shownTops, tops);
}

void tst_Review::lines_data()
{
    // Lines come out ordered by position, not by this walk order, as the first two rows show.
    QTest::addColumn<Items>("items"); // in the order of the walk
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QStringList>("lines");

    // OK is walked first, but Cancel starts at x 100 against OK's 200, so Cancel leads the line.
    QTest::newRow("one row, walked right to left")
            << Items{item("push button", "OK", QRect(200, 10, 80, 30)),
                     item("push button", "Cancel", QRect(100, 10, 80, 30))}
            << Screen << QStringList{"Cancel push button OK push button"};
    QTest::newRow("rows top to bottom, whatever the walk")
            << Items{text("label", "Below", QRect(10, 100, 50, 20)), text("label", "Above", QRect(10, 50, 50, 20))}
            << Screen << QStringList{"Above", "Below"};
    // The field, walked first, spans 100 to 134; the label's middle, 108 + 8.5, lies inside that
    // band, so both share a line and the label, further left, comes first.
    QTest::newRow("a label beside a taller field")
            << Items{text("entry", "Ann", QRect(70, 100, 200, 34)), text("label", "Name:", QRect(10, 108, 50, 17))}
            << Screen << QStringList{"Name: Ann entry"};
    // The row's band is the first piece's height: a piece whose middle is
    // inside it joins, one whose middle is at its bottom starts a line.
    QTest::newRow("middle just inside the row")
            << Items{text("label", "A", QRect(10, 100, 50, 20)), text("label", "B", QRect(100, 109, 50, 20))}
            << Screen << QStringList{"A B"};
    // B's middle is 110 + 10 = 120, exactly the bottom of A's band (100 + 20), so B starts a
    // second line; one pixel higher, as in the previous row, it joins A.
    QTest::newRow("middle at the row's bottom")
            << Items{text("label", "A", QRect(10, 100, 50, 20)), text("label", "B", QRect(100, 110, 50, 20))}
            << Screen << QStringList{"A", "B"};
    // A vertical slider beside three rows joins the first; the rows below
    // stay lines of their own.
    QTest::newRow("a tall object beside rows")
            << Items{item("slider", "Volume", QRect(300, 0, 30, 120)), text("label", "One", QRect(10, 0, 50, 20)),
                     text("label", "Two", QRect(10, 40, 50, 20)), text("label", "Three", QRect(10, 80, 50, 20))}
            << Screen << QStringList{"One Volume slider", "Two", "Three"};
    // The slider's middle, 40 + 60 = 100, lies below One's band of 0 to 20, so it makes a line of
    // its own between One and Two.
    QTest::newRow("a tall object below every row")
            << Items{text("label", "One", QRect(10, 0, 50, 20)), item("slider", "Volume", QRect(300, 40, 30, 120)),
                     text("label", "Two", QRect(10, 200, 50, 20)), text("label", "Three", QRect(10, 240, 50, 20))}
            << Screen << QStringList{"One", "Volume slider", "Two", "Three"};
    // Recorded from gtk3-widget-factory's first row: thin progress bars
    // beside a field do not split the row they are on.
    QTest::newRow("thin bars on a row")
            << Items{text("text", "comboboxentry", QRect(15, 61, 320, 34), SingleLine),
                     item("toggle button", "togglebutton", QRect(392, 61, 144, 34)),
                     item("progress bar", "", QRect(557, 61, 307, 4)), item("progress bar", "", QRect(557, 71, 307, 4)),
                     item("progress bar", "", QRect(557, 81, 307, 18)), text("label", "Inset", QRect(885, 61, 37, 17)),
                     item("table column header", "Cool", QRect(1082, 62, 46, 25)),
                     text("table cell", "Andrea", QRect(1174, 88, 70, 21))}
            << Screen
            << QStringList{"comboboxentry text & y togglebutton toggle button progress bar progress bar progress bar "
                           "Inset Cool table column header",
                           "Andrea"};
    // Three lines over 60 pixels give bands of 0–20, 20–40 and 40–60; Help's middle at 30 falls in
    // the second, so it joins "Two".
    QTest::newRow("a button beside a message's second line")
            << Items{text("label", "One\nTwo\nThree", QRect(10, 0, 100, 60)),
                     item("push button", "Help", QRect(120, 20, 50, 20))}
            << Screen << QStringList{"One", "Two Help push button", "Three"};
    // The minimum int is written as a sum because the literal 2147483648 does not fit an int; that
    // object and the one at y 900, below the 300-high window, are both left out.
    QTest::newRow("outside the window")
            << Items{text("label", "Hidden", QRect(-2147483647 - 1, -2147483647 - 1, 1, 1)),
                     text("label", "Shown", QRect(10, 10, 50, 20)), text("label", "Below it", QRect(10, 900, 50, 20))}
            << QRect(0, 0, 400, 300) << QStringList{"Shown"};
    // An object that shows nothing yields no line, not an empty one.
    QTest::newRow("nothing to show") << Items{text("label", "", QRect(10, 10, 50, 20))} << Screen << QStringList();
    // Recorded from zenity --question: its icon (not read), its message of
    // three lines, its buttons.
    QTest::newRow("message dialog")
            << Items{item("icon", "Question", QRect(530, 482, 48, 51)),
                     text("label", "First line of the message\nSecond line\nThird line", QRect(590, 482, 161, 51)),
                     item("push button", "No", QRect(582, 552, 85, 34)),
                     item("push button", "Yes", QRect(671, 552, 85, 34))}
            << QRect(517, 450, 247, 144)
            << QStringList{"First line of the message", "Second line", "Third line", "No push button Yes push button"};
    // Recorded from gtk3-widget-factory's header bar: the window's buttons,
    // its menu button and its page switcher, walked in that order.
    QTest::newRow("header bar")
            << Items{item("push button", "Minimize", QRect(1242, 12, 34, 30)),
                     item("push button", "Maximize", QRect(1282, 12, 34, 30)),
                     item("push button", "Close", QRect(1322, 12, 34, 30)),
                     item("toggle button", "Menu", QRect(1193, 4, 36, 46)),
                     item("radio button", "Page 1", QRect(501, 4, 121, 46), Checked),
                     item("radio button", "Page 2", QRect(622, 4, 121, 46)),
                     item("radio button", "Page 3", QRect(743, 4, 122, 46)),
                     item("combo box", "Left", QRect(15, 281, 119, 34))}
            << QRect(0, 0, 1366, 741)
            << QStringList{"&=y Page 1 radio button & y Page 2 radio button & y Page 3 radio button & y Menu toggle "
                           "button Minimize push button Maximize push button Close push button",
                           "Left combo box"};
}

void tst_Review::lines()
{
    QFETCH(Items, items);
    QFETCH(QRect, window);
    QFETCH(QStringList, lines);

    // Full role names, and the same last argument as in pieces(), so link dots are produced too.
    QCOMPARE(textsOf(Review::linesOf(items, window, false, 0xC0)), lines);
}

// A link's dots stay under its name wherever it lands on the line, and the
// line shows after the mode mark.
void tst_Review::marks()
{
    // The link is walked before the label on its left, so "See" still comes first on the line.
    const Items items{item("link", "the forecast", QRect(100, 10, 80, 20)),
                      text("label", "See", QRect(10, 10, 50, 20))};
    const QVector<Review::Line> lines = Review::linesOf(items, Screen, false, 0xC0);
    // "See " takes 4 characters, so the 12 dots start at index 4 and cover "the forecast" but not
    // the role after it.
    QCOMPARE(textsOf(lines), QStringList{"See the forecast link"});
    QCOMPARE(lines.at(0).steadyDots, steady("    ssssssssssss"));
    // Showing prefixes the mode mark, which shifts every dot by two places; cursor -1 means the
    // shown line places no cursor.
    const ReaderLine::Shown shown = Review::shown(lines.at(0));
    QCOMPARE(shown.text, Review::modeMark() + lines.at(0).text);
    QCOMPARE(shown.text.at(0), QChar(0x28FF));
    QCOMPARE(shown.steadyDots, steady("      ssssssssssss"));
    QCOMPARE(shown.cursor, -1);
    // No link: no dots at all.
    QCOMPARE(Review::linesOf(items, Screen, false, 0).at(0).steadyDots, QByteArray());
}

void tst_Review::routing_data()
{
    // An index on the shown line, which lineIndexOf maps back past the mode mark before itemAt
    // looks it up.
    QTest::addColumn<int>("shownIndex"); // a routing key's character on the shown line
    QTest::addColumn<int>("item");

    // "⣿ Name: OK push button": the mark, the label (item 1), the button (item 0).
    QTest::newRow("on the mode mark") << 0 << -1;
    QTest::newRow("on the blank after the mark") << 1 << -1;
    // Indices 2 to 6 hold "Name:", all on item 1.
    QTest::newRow("first character of the label") << 2 << 1;
    QTest::newRow("last character of the label") << 6 << 1;
    QTest::newRow("blank between the pieces") << 7 << -1;
    // "OK" starts at 8 and "push button" runs from 11 to 21, so 18 falls inside the role and still
    // routes to the button.
    QTest::newRow("the button's name") << 8 << 0;
    QTest::newRow("the button's role") << 18 << 0;
    // The shown line is 22 characters long, 0 to 21, so 22 is past its end and falls on no item.
    QTest::newRow("the blank after the line") << 22 << -1;
}

void tst_Review::routing()
{
    QFETCH(int, shownIndex);
    QFETCH(int, item);

    // "::item" reaches the helper, since the fetched int named item hides it here; the label's
    // middle at 25 lies in the button's band of 10 to 40, so both share a line, and itemAt answers
    // walk indices, not line positions.
    const Items items{::item("push button", "OK", QRect(100, 10, 80, 30)), text("label", "Name:", QRect(10, 15, 50, 20))};
    // Passing 0 as the last argument leaves the line without dots; only the text and routing are
    // checked here.
    const QVector<Review::Line> lines = Review::linesOf(items, Screen, false, 0);
    QCOMPARE(Review::shown(lines.at(0)).text, QString(QChar(0x28FF)) + QStringLiteral(" Name: OK push button"));
    QCOMPARE(Review::itemAt(lines.at(0), Review::lineIndexOf(shownIndex)), item);
}

// Runs the tests with a core application only, as the review needs no GUI.
QTEST_GUILESS_MAIN(tst_Review)
#include "tst_review.moc"
