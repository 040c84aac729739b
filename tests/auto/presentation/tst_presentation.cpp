// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/presentation.h"

#include "tests/auto/steadydots.h"

#include <QtTest/QtTest>

// What the line shows for an object, and for a block of a page, from plain
// snapshots of what the bus would say.
class tst_Presentation : public QObject
{
    Q_OBJECT

private slots:
    void fieldFrames_data();
    void fieldFrames();
    void presentation_data();
    void presentation();
    void shortcuts_data();
    void shortcuts();
    void blockLines_data();
    void blockLines();
    void embeddedTexts_data();
    void embeddedTexts();
    void blockCursor_data();
    void blockCursor();
    void blockIndexAt_data();
    void blockIndexAt();
    void focusedLink();
    void namesWithoutIcons_data();
    void namesWithoutIcons();
    void unreachableWindow_data();
    void unreachableWindow();
};

// Lets Snapshot be a column type in QTest data tables.
Q_DECLARE_METATYPE(Presentation::Snapshot)

namespace {

// A snapshot with only role, name and states set; every other field keeps its default.
Presentation::Snapshot object(const QString &role, const QString &name, uint states = 0)
{
    Presentation::Snapshot snapshot;
    snapshot.role = role;
    snapshot.name = name;
    snapshot.states = states;
    return snapshot;
}

// Takes the snapshot by value, sets one member through a pointer to member, and returns the copy.
// Calls nest to set several fields, as in with(with(object("table cell", ""), &S::text,
// "Analyst"), &S::header, "Role").
template <typename Member, typename Value>
Presentation::Snapshot with(Presentation::Snapshot snapshot, Member member, const Value &value)
{
    snapshot.*member = value;
    return snapshot;
}

} // namespace

// The shortNames column picks the abbreviated role ("btn" for "push button"). The cursor column is
// the expected Line cursor, with -1 where none is set.
void tst_Presentation::presentation_data()
{
    using namespace Presentation;
    using S = Snapshot;
    QTest::addColumn<Snapshot>("object");
    QTest::addColumn<bool>("shortNames");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("cursor");

    // The plain order is name, then role.
    QTest::newRow("button") << object("push button", "OK") << false << "OK push button" << -1;
    QTest::newRow("button, short role") << object("push button", "OK") << true << "OK btn" << -1;
    // A name of only blanks is dropped, leaving the role alone.
    QTest::newRow("no name") << object("panel", "  ") << false << "panel" << -1;
    // A line break and the blank after it become one space.
    QTest::newRow("name over lines") << object("label", "two\n lines") << false << "two lines label" << -1;
    // Check boxes put their state first: "< >" unchecked, "<x>" Checked, "<->" Checked with
    // Indeterminate.
    QTest::newRow("check box unchecked") << object("check box", "Bold") << false << "< > Bold check box" << -1;
    QTest::newRow("check box checked") << object("check box", "Bold", Checked) << false << "<x> Bold check box"
                                       << -1;
    QTest::newRow("check box partly") << object("check box", "Bold", Checked | Indeterminate) << true
                                      << "<-> Bold chk" << -1;
    // A check menu item shows no role word, and its shortcut goes after the name.
    QTest::newRow("check menu item") << with(object("check menu item", "Bold", Checked), &S::shortcut, "Ctrl+B")
                                     << false << "<x> Bold Ctrl+B" << -1;
    // Radio-like controls use "& y", and "&=y" when Checked (or Pressed for a toggle button).
    QTest::newRow("radio button") << object("radio button", "Small") << false << "& y Small radio button" << -1;
    QTest::newRow("radio button selected") << object("radio button", "Large", Checked) << true
                                           << "&=y Large radio" << -1;
    QTest::newRow("radio menu item") << object("radio menu item", "Left", Checked) << false << "&=y Left" << -1;
    QTest::newRow("toggle button pressed") << object("toggle button", "Mute", Pressed) << true << "&=y Mute tglbtn"
                                           << -1;
    QTest::newRow("switch off") << object("switch", "Wi-Fi") << false << "& y Wi-Fi switch" << -1;
    QTest::newRow("menu") << object("menu", "File") << false << "File menu" << -1;
    // Expandable without Expanded adds "collapsed" after the role.
    QTest::newRow("submenu collapsed") << object("menu", "Recent", Expandable) << true << "Recent mnu collapsed"
                                       << -1;
    QTest::newRow("menu item with shortcut") << with(object("menu item", "New"), &S::shortcut, "Ctrl+N") << false
                                             << "New Ctrl+N" << -1;
    QTest::newRow("checkable menu item") << object("menu item", "Wrap", Checkable | Checked) << false << "<x> Wrap"
                                         << -1;
    // With an empty name, a list item reads its children's texts; the empty one adds nothing,
    // giving "Apple red".
    QTest::newRow("list item by its labels")
            << with(object("list item", ""), &S::childText, QStringList{"Apple", "", "red"}) << false
            << "Apple red" << -1;
    // The item's text wins over its name "x".
    QTest::newRow("list item by its text") << with(object("list item", "x"), &S::text, "Pear") << false << "Pear"
                                           << -1;
    // The child text repeats the name, so "Fruit" shows once, followed by the state and then
    // "LEVEL 2".
    QTest::newRow("tree item expanded at level 2")
            << with(with(object("tree item", "Fruit", Expandable | Expanded), &S::level, 2), &S::childText,
                    QStringList{"Fruit"})
            << false << "Fruit expanded LEVEL 2" << -1;
    // A cell with a header reads the header, the words "column header", then its text.
    QTest::newRow("table cell under its header")
            << with(with(object("table cell", ""), &S::text, "Analyst"), &S::header, "Role") << false
            << "Role column header Analyst" << -1;
    QTest::newRow("table cell, short") << with(with(object("table cell", ""), &S::text, "Analyst"), &S::header,
                                               "Role")
                                       << true << "Role colhdr Analyst" << -1;
    // No header and no child text: the cell's name alone.
    QTest::newRow("table cell without header") << with(object("table cell", "Ann"), &S::childText, QStringList())
                                               << false << "Ann" << -1;
    // The cursor lands on the value: "Color " is 6 cells, so the value starts at 6. When the name
    // equals the value it is not repeated, and the cursor is 0.
    QTest::newRow("combo box, cursor on the value") << with(object("combo box", "Color"), &S::value, "Red")
                                                    << false << "Color Red combo box" << 6;
    QTest::newRow("combo box named after its item") << with(object("combo box", "Red"), &S::value, "Red")
                                                    << false << "Red combo box" << 0;
    // "Fruit " is 6 cells, so the cursor is 6 here too; the short role goes after the value.
    QTest::newRow("list") << with(object("list", "Fruit"), &S::value, "Pear") << true << "Fruit Pear lst" << 6;
    QTest::newRow("slider") << with(object("slider", "Level"), &S::value, "3") << false << "Level 3 slider" << -1;
    QTest::newRow("spin button") << with(object("spin button", "Count", Editable), &S::value, "12") << true
                                 << "Count 12 spin" << -1;
    // No name: the value, then the role.
    QTest::newRow("progress bar") << with(object("progress bar", ""), &S::value, "40") << false
                                  << "40 progress bar" << -1;
    // Loose texts of a dialog follow its role, in order.
    QTest::newRow("dialog with loose text")
            << with(object("dialog", "Save?"), &S::looseText, QStringList{"Save changes?", "They will be lost."})
            << false << "Save? dialog Save changes? They will be lost." << -1;
    QTest::newRow("alert, short") << object("alert", "Error") << true << "Error alrt" << -1;
    // A heading shows its level as "h2" in place of a role word.
    QTest::newRow("heading") << with(with(object("heading", ""), &S::text, "Intro"), &S::level, 2) << false
                             << "Intro h2" << -1;
    QTest::newRow("link") << object("link", "Home") << true << "Home lnk" << -1;
    // A role with no rule of its own reads value, name, role.
    QTest::newRow("unknown role: value, name, role") << with(object("ruler", "Top"), &S::value, "5") << false
                                                     << "5 Top ruler" << -1;
    // For such a role the check state goes after the name, not before it.
    QTest::newRow("unknown checkable role") << object("page tab", "Inbox", Checkable | Checked) << false
                                            << "Inbox <x> page tab" << -1;

    // A push button that stays down says so.
    QTest::newRow("push button pressed") << object("push button", "Bold", Pressed) << false
                                         << "Bold push button pressed" << -1;
    // A checked checkable push button reads "pressed" like a Pressed one; Checkable alone does
    // not.
    QTest::newRow("push button checked") << object("push button", "Bold", Checkable | Checked) << true
                                         << "Bold btn pressed" << -1;
    QTest::newRow("push button checkable, up") << object("push button", "Bold", Checkable) << false
                                               << "Bold push button" << -1;

    // A row read whole: the focused cell under its header, then the others.
    const S cool = with(with(object("table cell", "", Checkable | Checked), &S::header, "Cool"), &S::wholeRow, true);
    // In a whole row the header and the state come first, with no "column header" words, then the
    // other cells in order.
    QTest::newRow("row: the focused cell first with its header")
            << with(cool, &S::rowCells, QStringList{"Otto", "chaotic", "icon"}) << false
            << "Cool <x> Otto chaotic icon" << -1;
    // A cell that repeats the focused one still shows ("Ann Ann"), while the empty cell adds
    // nothing.
    QTest::newRow("row: cells that read the same each show")
            << with(with(with(object("table cell", "Ann"), &S::header, "Name"), &S::wholeRow, true), &S::rowCells,
                    QStringList{"Ann", "", "Analyst"})
            << true << "Name Ann Ann Analyst" << -1;
    QTest::newRow("row: an empty focused cell shows its header")
            << with(with(with(object("table cell", ""), &S::header, "Mood"), &S::wholeRow, true), &S::rowCells,
                    QStringList{"<x>", "Bob"})
            << false << "Mood <x> Bob" << -1;
    // The tree level goes right after the focused cell, before the other cells.
    QTest::newRow("row of a tree: its level after the cell")
            << with(with(with(object("table cell", "Fruit", Expandable | Expanded), &S::level, 1), &S::wholeRow, true),
                    &S::rowCells, QStringList{"3 kg"})
            << false << "Fruit expanded LEVEL 1 3 kg" << -1;
    // An image cell with no description shows "icon"; a description takes its place.
    QTest::newRow("an icon cell without a description")
            << with(with(object("table cell", ""), &S::header, "Icon"), &S::image, true) << false
            << "Icon column header icon" << -1;
    QTest::newRow("an icon cell with its description")
            << with(with(with(object("table cell", ""), &S::header, "Icon"), &S::image, true), &S::imageDescription,
                    "Folder")
            << false << "Icon column header Folder" << -1;
    // An empty text with no image leaves nothing after "column header".
    QTest::newRow("a text cell is no icon") << with(with(object("table cell", ""), &S::header, "Mood"), &S::text, "")
                                            << false << "Mood column header" << -1;
}

// By the rows: a lowercase hyphenated word at the start goes, and further on only one ending in
// "-symbolic" goes. A hyphenated word elsewhere stays, and a capital letter keeps a word.
void tst_Presentation::namesWithoutIcons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("an icon's cell before the text") << "emblem-default-symbolic Andrea" << "Andrea";
    QTest::newRow("an icon of a context") << "document-open Open" << "Open";
    QTest::newRow("a symbolic icon further on") << "Andrea emblem-important-symbolic" << "Andrea";
    QTest::newRow("nothing but an icon") << "folder-symbolic" << "";
    QTest::newRow("a hyphenated word further on stays") << "Open the user-defined list" << "Open the user-defined list";
    QTest::newRow("capitals are no icon name") << "Go-Between Otto" << "Go-Between Otto";
    QTest::newRow("a plain name") << "Otto" << "Otto";
}

void tst_Presentation::namesWithoutIcons()
{
    QFETCH(QString, name);
    QTEST(Presentation::withoutIconNames(name), "shown");
}

// The title's blanks and line breaks collapse to single spaces, and "no accessibility" follows. An
// empty title leaves that phrase alone.
void tst_Presentation::unreachableWindow_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");

    QTest::newRow("titled") << "xterm" << "xterm no accessibility";
    QTest::newRow("title over lines") << " Widget\nFactory " << "Widget Factory no accessibility";
    QTest::newRow("untitled") << "" << "no accessibility";
}

void tst_Presentation::unreachableWindow()
{
    QFETCH(QString, title);
    QTEST(Presentation::unreachableWindow(title), "shown");
}

void tst_Presentation::presentation()
{
    QFETCH(Presentation::Snapshot, object);
    QFETCH(bool, shortNames);
    // present returns the shown text and the cursor together in one Line.
    const Presentation::Line line = Presentation::present(object, shortNames);
    QTEST(line.text, "shown");
    QTEST(line.cursor, "cursor");
}

// GTK bindings come as "mnemonic;path;accelerator". Only the accelerator part gives a shortcut,
// with <Control> and <Primary> both read as Ctrl. A Qt string is taken as it is, and a bare letter
// counts as a mnemonic, giving nothing.
void tst_Presentation::shortcuts_data()
{
    QTest::addColumn<QString>("binding");
    QTest::addColumn<QString>("shortcut");

    QTest::newRow("GTK: mnemonic, path, accelerator") << "n;<Alt>f:n;<Control>n" << "Ctrl+N";
    QTest::newRow("GTK: two modifiers") << "s;<Alt>f:s;<Primary><Shift>s" << "Ctrl+Shift+S";
    QTest::newRow("mnemonic only") << "f;<Alt>f;" << "";
    QTest::newRow("Qt: accelerator alone") << "Ctrl+Q" << "Ctrl+Q";
    QTest::newRow("a bare letter is a mnemonic") << "f" << "";
    QTest::newRow("function key") << ";;<Control>F5" << "Ctrl+F5";
    QTest::newRow("nothing") << "" << "";
}

void tst_Presentation::shortcuts()
{
    QFETCH(QString, binding);
    QTEST(Presentation::shortcutOf(binding), "shortcut");
}

// Lets QVector<Embedded> be a column type in the data table.
Q_DECLARE_METATYPE(QVector<Presentation::Embedded>)

void tst_Presentation::blockLines_data()
{
    using Presentation::Embedded;
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVector<Embedded>>("embedded");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("steady");
    QTest::addColumn<int>("offsetOfEnd"); // where the block's last offset lands

    // U+FFFC marks where each embedded object sits; the objects replace the marks in order.
    const QString object(QChar(0xFFFC));
    // With nothing replaced, the end offset is the text length, 11.
    QTest::newRow("plain paragraph") << "Rain today." << QVector<Embedded>() << 0 << "Rain today." << "" << 11;
    // The link text loses its double blank and becomes 12 cells. The steady pattern is four cells
    // for "see ", then 12 link cells, and the end lands at 20, the length of "see the forecast
    // now".
    QTest::newRow("link inside") << "see " + object + " now" << QVector<Embedded>{{"the  forecast", true}} << 0
                                 << "see the forecast now" << "----ssssssssssss" << 20;
    // Only a link gets steady dots; a field's text adds none.
    QTest::newRow("field, not a link") << "Town " + object << QVector<Embedded>{{"Lyon", false}} << 0 << "Town Lyon"
                                       << "" << 9;
    // Levels 1 to 6 append " hN". The end offset stays at the end of the block's own text, 7,
    // before the suffix, and level 7 adds nothing.
    QTest::newRow("heading") << "Weather" << QVector<Embedded>() << 1 << "Weather h1" << "" << 7;
    QTest::newRow("heading level 6") << "Notes" << QVector<Embedded>() << 6 << "Notes h6" << "" << 5;
    QTest::newRow("no such heading level") << "Notes" << QVector<Embedded>() << 7 << "Notes" << "" << 5;
    // The second mark has no object, so it stays as U+FFFC with no dots; the end offset is 2.
    QTest::newRow("more objects than known") << object + object << QVector<Embedded>{{"a", true}} << 0
                                             << "a" + object << "s" << 2;
    QTest::newRow("line breaks become spaces") << "two\nlines" << QVector<Embedded>() << 0 << "two lines" << "" << 9;
    // Controls and cells stand apart from what touches them; links do not.
    QTest::newRow("check box before its label")
            << object + object << QVector<Embedded>{{"< >", false, true}, {"Subscribe", false, false}} << 0
            << "< > Subscribe" << "" << 13;
    // Only objects marked apart get a blank against their neighbours. "Size" runs on into the
    // text, and the literal blank in the text is not doubled, giving 25 cells.
    QTest::newRow("radio buttons after a legend")
            << object + object + object + " " + object + object
            << QVector<Embedded>{{"Size", false, false}, {"& y", false, true}, {"Small", false, false},
                                 {"&=y", false, true}, {"Medium", false, false}}
            << 0 << "Size & y Small &=y Medium" << "" << 25;
    QTest::newRow("table row") << object + object << QVector<Embedded>{{"Monday", false, true}, {"Rain", false, true}}
                               << 0 << "Monday Rain" << "" << 11;
    // An empty cell adds no text and no blank, so "Monday Rain" has one space.
    QTest::newRow("empty cell adds no blank")
            << object + object + object
            << QVector<Embedded>{{"Monday", false, true}, {"", false, true}, {"Rain", false, true}} << 0
            << "Monday Rain" << "" << 11;
    // A link touches the full stop with no blank, and only its 7 cells are steady.
    QTest::newRow("link before a full stop") << "see " + object + "." << QVector<Embedded>{{"the map", true}} << 0
                                             << "see the map." << "----sssssss" << 12;
}

// What a control, a cell or a link shows inside a block of a page.
void tst_Presentation::embeddedTexts_data()
{
    using namespace Presentation;
    using S = Snapshot;
    // The apart column says whether the text stands apart from what touches it in the block.
    QTest::addColumn<Snapshot>("object");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("apart");

    // A check box labelled by the page's own text shows only its state, since that text already
    // shows beside it. Without labelledBy it shows the state and its name.
    QTest::newRow("check box before its label")
            << with(object("check box", "Subscribe to the newsletter"), &S::labelledBy, "Subscribe to the newsletter")
            << "< >" << true;
    QTest::newRow("check box named by the page, checked")
            << object("check box", "Agree", Checked | Checkable) << "<x> Agree" << true;
    QTest::newRow("radio button selected")
            << with(object("radio button", "Medium", Checked | Checkable), &S::labelledBy, "Medium") << "&=y" << true;
    // A combo box inside a block shows only its value.
    QTest::newRow("combo box: its value")
            << with(with(object("combo box", "Colour"), &S::value, "Red"), &S::labelledBy, "Colour") << "Red" << true;
    QTest::newRow("field: its text") << with(object("entry", "Town", Editable | SingleLine), &S::text, "Lyon")
                                     << "Lyon" << true;
    QTest::newRow("push button: its text") << with(object("push button", "Send order"), &S::text, "Send order")
                                           << "Send order" << true;
    QTest::newRow("table cell") << with(object("table cell", "Monday"), &S::text, "Monday") << "Monday" << true;
    QTest::newRow("column header") << with(object("column header", "Day"), &S::text, "Day") << "Day" << true;
    // A label is not apart, so it runs on into the text next to it.
    QTest::newRow("a label runs on") << with(object("label", "Size"), &S::text, "Size") << "Size" << false;
}

void tst_Presentation::embeddedTexts()
{
    QFETCH(Presentation::Snapshot, object);
    // Starts false, so a true row proves that embeddedText set it.
    bool apart = false;
    QTEST(Presentation::embeddedText(object, &apart), "shown");
    QTEST(apart, "apart");
}

void tst_Presentation::blockLines()
{
    QFETCH(QString, text);
    QFETCH(QVector<Presentation::Embedded>, embedded);
    QFETCH(int, level);
    QFETCH(QString, steady);

    const Presentation::BlockLine line = Presentation::blockLine(text, embedded, level, 0xC0);
    QTEST(line.text, "shown");
    // The :: reaches the steady() function, since the QFETCH variable named steady hides it here.
    QCOMPARE(line.steadyDots, ::steady(steady));
    // offsetMap holds one entry for each character of the source text plus one for its end.
    QCOMPARE(line.offsetMap.size(), text.size() + 1);
    QTEST(line.offsetMap.last(), "offsetOfEnd");
}

// "See ￼ now": the link "the map" replaces index 4.
static Presentation::BlockLine linkBlock()
{
    // A heading level of -1 adds no heading suffix.
    return Presentation::blockLine(QStringLiteral("See \uFFFC now"), {{QStringLiteral("the map"), true}}, -1, 0xC0);
}

// Index is a character of the block's text and inner an offset inside the link's text. The link
// covers cells 4 to 10, so inner 3 gives 4+3=7. Inner 20 stops at 10. Index 6 sits one past the
// blank at 11, giving 12. Index 9 and beyond give 15, the line length.
void tst_Presentation::blockCursor_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("inner");
    QTest::addColumn<int>("cursor");

    // "See the map now": the link's text takes cells 4 to 10.
    QTest::newRow("before the link") << 2 << -1 << 2;
    QTest::newRow("on the link's character") << 4 << -1 << 4;
    QTest::newRow("inside the link's text") << 4 << 3 << 7;
    QTest::newRow("past the link's text stays on it") << 4 << 20 << 10;
    QTest::newRow("after the link") << 6 << -1 << 12;
    QTest::newRow("end of the block") << 9 << -1 << 15;
    QTest::newRow("beyond the block") << 40 << -1 << 15;
}

void tst_Presentation::blockCursor()
{
    QFETCH(int, index);
    QFETCH(int, inner);
    QFETCH(int, cursor);
    const Presentation::BlockLine line = linkBlock();
    QCOMPARE(line.text, QStringLiteral("See the map now"));
    QCOMPARE(Presentation::blockCursor(line, index, inner), cursor);
}

// The reverse of blockCursor. Cell 10 gives index 4 and inner 6, the last of the 7 link cells.
// Cells from 15 on lie past the block's text; with heading 2 the " h2" sits at 15 to 17, so 16
// gives -1.
void tst_Presentation::blockIndexAt_data()
{
    QTest::addColumn<int>("heading");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("inner");

    QTest::newRow("the block's own character") << -1 << 1 << 1 << -1;
    QTest::newRow("first cell of the link") << -1 << 4 << 4 << 0;
    QTest::newRow("last cell of the link") << -1 << 10 << 4 << 6;
    QTest::newRow("after the link") << -1 << 12 << 6 << -1;
    QTest::newRow("past the line") << -1 << 15 << -1 << -1;
    QTest::newRow("on a heading's level") << 2 << 16 << -1 << -1;
}

void tst_Presentation::blockIndexAt()
{
    QFETCH(int, heading);
    QFETCH(int, position);
    QFETCH(int, index);
    QFETCH(int, inner);
    const Presentation::BlockLine line = Presentation::blockLine(
            QStringLiteral("See \uFFFC now"), {{QStringLiteral("the map"), true}}, heading, 0xC0);
    // Starts at -2 so that the -1 rows prove blockIndexAt wrote -1 and did not leave the value
    // alone.
    int innerFound = -2;
    QCOMPARE(Presentation::blockIndexAt(line, position, &innerFound), index);
    QCOMPARE(innerFound, inner);
}

// A focused link shows its text under the link dots the options give.
void tst_Presentation::focusedLink()
{
    Presentation::Snapshot link;
    link.role = QStringLiteral("link");
    link.name = QStringLiteral("Home");
    // The steady dots cover the four cells of "Home" only, not " link". With options 0 there are
    // none, so the array is empty.
    const Presentation::Line line = Presentation::present(link, false, 0x40);
    QCOMPARE(line.text, QStringLiteral("Home link"));
    QCOMPARE(line.steadyDots, steady(QStringLiteral("7777")));
    QCOMPARE(Presentation::present(link, false, 0).steadyDots, QByteArray());
}

// before and after are the texts placed around the field's own text. The empty column says whether
// the field holds any text.
void tst_Presentation::fieldFrames_data()
{
    using namespace Presentation;
    using S = Snapshot;
    QTest::addColumn<Snapshot>("field");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<bool>("shortNames");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    const S entry = object("text", "", SingleLine | Editable);
    // A field with text shows only its label before it, with nothing after.
    QTest::newRow("labelled by") << with(entry, &S::labelledBy, "Name:") << false << false << "Name: " << "";
    QTest::newRow("labelled by, empty: the role after")
            << with(entry, &S::labelledBy, "Name:") << true << false << "Name: " << "text";
    QTest::newRow("empty, short role") << with(entry, &S::labelledBy, "Name:") << true << true << "Name: " << "txt";
    // labelBefore is used only when nothing sets labelledBy.
    QTest::newRow("the label before it when nothing labels it")
            << with(entry, &S::labelBefore, "City") << false << false << "City " << "";
    QTest::newRow("labelled by wins over the label before")
            << with(with(entry, &S::labelledBy, "Name:"), &S::labelBefore, "Other") << false << false << "Name: "
            << "";
    // An empty field shows its placeholder, then the role; once it has text, both go.
    QTest::newRow("empty with a placeholder")
            << with(with(entry, &S::labelledBy, "City:"), &S::placeholder, "Type a city") << true << false
            << "City: " << "Type a city text";
    QTest::newRow("a placeholder hides once there is text")
            << with(with(entry, &S::labelledBy, "City:"), &S::placeholder, "Type a city") << false << false
            << "City: " << "";
    // Qt 5 names a field after its buddy label, which also labels it.
    QTest::newRow("a name that repeats the label once")
            << with(with(entry, &S::labelledBy, "File name:"), &S::name, "File name:") << true << false
            << "File name: " << "text";
    // A name set by the application is not a label: it shows with the role
    // of an empty field, and the text alone once there is some.
    QTest::newRow("named, empty") << with(entry, &S::name, "first") << true << false << "" << "first text";
    QTest::newRow("named, with text") << with(entry, &S::name, "first") << false << false << "" << "";
    QTest::newRow("entry role") << with(object("entry", ""), &S::labelledBy, "Search") << true << false
                                << "Search " << "entry";
    QTest::newRow("password") << with(object("password text", ""), &S::labelledBy, "Password") << false << false
                              << "Password " << "";
    // A field without SingleLine, or a terminal, shows its lines with no label and no role.
    QTest::newRow("a text of many lines: its lines alone")
            << with(object("text", "Notes", Editable), &S::labelledBy, "Notes") << true << false << "" << "";
    QTest::newRow("a terminal: its lines alone") << object("terminal", "Shell") << true << false << "" << "";
    // The entry of an editable combo box: the combo box's label and role.
    const S comboEntry = with(with(entry, &S::inComboBox, true), &S::comboBoxLabel, "Find:");
    QTest::newRow("editable combo box, empty") << comboEntry << true << false << "Find: " << "combo box";
    QTest::newRow("editable combo box, short role") << comboEntry << true << true << "Find: " << "cbo";
    QTest::newRow("editable combo box, with text") << comboEntry << false << false << "Find: " << "";
    // The entry's own labelledBy takes over from the combo box's label.
    QTest::newRow("editable combo box, the entry's own label first")
            << with(comboEntry, &S::labelledBy, "Search for:") << false << false << "Search for: " << "";
    QTest::newRow("editable combo box without a label")
            << with(entry, &S::inComboBox, true) << true << false << "" << "combo box";
}

void tst_Presentation::fieldFrames()
{
    QFETCH(Presentation::Snapshot, field);
    QFETCH(bool, empty);
    QFETCH(bool, shortNames);
    const Presentation::FieldFrame frame = Presentation::fieldFrame(field, empty, shortNames);
    QTEST(frame.before, "before");
    QTEST(frame.after, "after");
}


// The tests need no GUI, so QTEST_GUILESS_MAIN creates no GUI application.
QTEST_GUILESS_MAIN(tst_Presentation)
#include "tst_presentation.moc"
