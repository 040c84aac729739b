// SPDX-License-Identifier: LGPL-2.1-or-later
// The toolkits' side of the reader without a bus: which toolkit an
// application gets from the names it gives, and each toolkit's fixes over
// snapshots recorded from the tests' own applications on Debian 12 (GTK 3.24,
// Qt 5.15, Firefox ESR 153), as the reader read them
// (velotact.reader.snapshots.debug=true).

#include "reader/presentation.h"
#include "reader/toolkits/toolkit.h"

#include <QtTest/QtTest>

using Presentation::Snapshot;

Q_DECLARE_METATYPE(Presentation::Snapshot)
Q_DECLARE_METATYPE(AtspiRole)

class tst_ReaderToolkits : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void choice_data();
    void choice();
    void fixes_data();
    void fixes();
    void fields_data();
    void fields();
    void oneLineStates_data();
    void oneLineStates();
    void blocks_data();
    void blocks();
    void offsetUnits_data();
    void offsetUnits();
};

void tst_ReaderToolkits::choice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<AtspiRole>("role");
    QTest::addColumn<QString>("toolkit");
    QTest::addColumn<QString>("application");

    // As the applications answer on Debian 12.
    QTest::newRow("GTK 3") << "gtk" << "3.24.38" << ATSPI_ROLE_PUSH_BUTTON << "GTK 3" << "";
    QTest::newRow("VTE terminal in GTK 3") << "gtk" << "3.24.38" << ATSPI_ROLE_TERMINAL << "VTE" << "";
    QTest::newRow("Qt 5") << "Qt" << "5.15.8" << ATSPI_ROLE_PUSH_BUTTON << "Qt 5" << "";
    QTest::newRow("a terminal of Qt 5 is Qt 5's") << "Qt" << "5.15.8" << ATSPI_ROLE_TERMINAL << "Qt 5" << "";
    // Its web process gives no toolkit name: the objects' attribute tells.
    QTest::newRow("WebKitGTK page") << "WebKitGTK" << "" << ATSPI_ROLE_PARAGRAPH << "WebKitGTK" << "";
    QTest::newRow("GTK 4") << "GTK" << "4.8.3" << ATSPI_ROLE_PUSH_BUTTON << "GTK 4" << "";
    QTest::newRow("Qt 6 has no file yet") << "Qt" << "6.4.2" << ATSPI_ROLE_PUSH_BUTTON << "generic" << "";
    QTest::newRow("Firefox") << "Gecko" << "153.9.0" << ATSPI_ROLE_PUSH_BUTTON << "Gecko" << "Firefox";
    QTest::newRow("FLTK has no file") << "FLTK" << "1.3.8" << ATSPI_ROLE_PUSH_BUTTON << "generic" << "";
    QTest::newRow("no name") << "" << "" << ATSPI_ROLE_PUSH_BUTTON << "generic" << "";
    // LibreOffice's GTK 3 plugin names GTK; the application's name tells.
    QTest::newRow("LibreOffice, GTK 3 plugin") << "gtk" << "3.24.38" << ATSPI_ROLE_PARAGRAPH << "LibreOffice"
                                               << "soffice";
    QTest::newRow("LibreOffice by its long name") << "gtk" << "3.24.38" << ATSPI_ROLE_TEXT << "LibreOffice"
                                                  << "LibreOffice";
    QTest::newRow("another GTK 3 application") << "gtk" << "3.24.38" << ATSPI_ROLE_PARAGRAPH << "GTK 3"
                                               << "gedit";
    QTest::newRow("an application named after LibreOffice in Qt 5") << "Qt" << "5.15.8" << ATSPI_ROLE_TEXT
                                                                      << "Qt 5" << "soffice";
}

void tst_ReaderToolkits::choice()
{
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(AtspiRole, role);
    QFETCH(QString, toolkit);
    QFETCH(QString, application);
    QCOMPARE(QString::fromLatin1(Toolkits::toolkitNamed(name, version, role, application).name()), toolkit);
}

void tst_ReaderToolkits::fixes_data()
{
    QTest::addColumn<QString>("toolkit");
    QTest::addColumn<QString>("version");
    QTest::addColumn<Snapshot>("read");
    QTest::addColumn<QString>("line");

    const QString gtk = QStringLiteral("gtk");
    const QString gtkVersion = QStringLiteral("3.24.38");
    const QString qt = QStringLiteral("Qt");
    const QString qtVersion = QStringLiteral("5.15.8");

    // GTK 3: a combo box named after its item and labelled by "Color".
    QTest::newRow("GTK 3 combo box by its label")
            << gtk << gtkVersion << Snapshot{"combo box", "Red", 0x0, "Red", "", {}, "", "", -1, {}, "Color", 0, false, ""}
            << "Color Red combo box";
    // A toggle column's cell says it is checked, never that it could be.
    QTest::newRow("GTK 3 toggle cell checked")
            << gtk << gtkVersion << Snapshot{"table cell", "", 0x21, "", "", {}, "", "Active", 0, {}, "", 0, true, ""}
            << "Active column header <x>";
    QTest::newRow("GTK 3 toggle cell unchecked")
            << gtk << gtkVersion << Snapshot{"table cell", "", 0x20, "", "", {}, "", "Active", 0, {}, "", 0, true, ""}
            << "Active column header < >";
    QTest::newRow("GTK 3 cell under its header")
            << gtk << gtkVersion
            << Snapshot{"table cell", "Ann", 0x20, "", "Ann", {}, "", "Name", 0, {}, "", 0, false, ""}
            << "Name column header Ann";
    // A tree's cells have no level attribute: node-child-of relations tell it.
    QTest::newRow("GTK 3 tree cell of the second level")
            << gtk << gtkVersion
            << Snapshot{"table cell", "Apple", 0x20, "", "Apple", {}, "", "", 0, {}, "", 2, false, ""}
            << "Apple LEVEL 2";
    QTest::newRow("GTK 3 tree top node, open")
            << gtk << gtkVersion
            << Snapshot{"table cell", "Fruit", 0x38, "", "Fruit", {}, "", "", 0, {}, "", 1, false, ""}
            << "Fruit expanded LEVEL 1";
    QTest::newRow("GTK 3 tree top node, closed")
            << gtk << gtkVersion
            << Snapshot{"table cell", "Vegetables", 0x28, "", "Vegetables", {}, "", "", 0, {}, "", 1, false, ""}
            << "Vegetables collapsed LEVEL 1";

    // Qt 5: a combo box named after its item, with no selection, labelled.
    QTest::newRow("Qt 5 combo box by its label")
            << qt << qtVersion << Snapshot{"combo box", "Red", 0x0, "", "", {}, "", "", -1, {}, "Color", 0, false, ""}
            << "Color Red combo box";
    // Every action is a menu item: the one that opens a menu holds it.
    QTest::newRow("Qt 5 menu opener")
            << qt << qtVersion
            << Snapshot{"menu item", "File", 0x0, "", "", {}, "Alt+F", "", -1, {}, "", 0, false, "popup menu"}
            << "File Alt+F menu";
    QTest::newRow("Qt 5 menu item")
            << qt << qtVersion << Snapshot{"menu item", "New", 0x0, "", "", {}, "Ctrl+N", "", -1, {}, "", 0, false, ""}
            << "New Ctrl+N";
    QTest::newRow("Qt 5 tree item without a level")
            << qt << qtVersion << Snapshot{"table cell", "Fruit", 0x38, "", "", {}, "", "", 0, {}, "", 0, false, ""}
            << "Fruit expanded";
    QTest::newRow("Qt 5 cell under its header")
            << qt << qtVersion << Snapshot{"table cell", "Ann", 0x20, "", "", {}, "", "Name", 0, {}, "", 0, false, ""}
            << "Name column header Ann";

    // A tab widget's empty page that takes the focus (the tests' Qt tabs
    // window): a filler without a name, shown as its tab's page.
    QTest::newRow("Qt 5 tab page")
            << qt << qtVersion
            << Snapshot{"filler", "", 0x0, "", "", {}, "", "", -1, {}, "", 0, false, "", "", "", "",
                        false, {}, false, "", false, "", "Fonts"}
            << "Fonts page";
    QTest::newRow("Qt 5 filler outside a tab widget")
            << qt << qtVersion
            << Snapshot{"filler", "", 0x0, "", "", {}, "", "", -1, {}, "", 0, false, "", "", "", "",
                        false, {}, false, "", false, "", ""}
            << "filler";

    // The same facts from a toolkit without a file: no toolkit's own fix.
    QTest::newRow("generic: a toggle action alone checks nothing")
            << "FLTK" << "1.3.8"
            << Snapshot{"table cell", "", 0x20, "", "", {}, "", "Active", 0, {}, "", 0, true, ""}
            << "Active column header";
    QTest::newRow("generic: a menu item with a menu stays an item")
            << "FLTK" << "1.3.8"
            << Snapshot{"menu item", "File", 0x0, "", "", {}, "Alt+F", "", -1, {}, "", 0, false, "popup menu"}
            << "File Alt+F";
    QTest::newRow("generic: a combo box by its label")
            << "FLTK" << "1.3.8"
            << Snapshot{"combo box", "Red", 0x0, "", "", {}, "", "", -1, {}, "Color", 0, false, ""}
            << "Color Red combo box";

    // Firefox ESR: a select names itself by its label, its item is the one
    // its list below it selects; the controls as the focus shows them.
    const QString gecko = QStringLiteral("Gecko");
    const QString geckoVersion = QStringLiteral("153.9.0");
    QTest::newRow("Gecko select")
            << gecko << geckoVersion
            << Snapshot{"combo box", "Colour", 0x8, "Green", "", {}, "", "", -1, {}, "Colour", 0, false, ""}
            << "Colour Green combo box";
    QTest::newRow("Gecko check box")
            << gecko << geckoVersion
            << Snapshot{"check box", "Subscribe to the newsletter", 0x4, "", "", {}, "", "", -1, {},
                        "Subscribe to the newsletter", 0, false, ""}
            << "< > Subscribe to the newsletter check box";
    QTest::newRow("Gecko radio button selected")
            << gecko << geckoVersion
            << Snapshot{"radio button", "Medium", 0x5, "", "", {}, "", "", -1, {}, "Medium", 0, false, ""}
            << "&=y Medium radio button";
    QTest::newRow("Gecko table cell under its header")
            << gecko << geckoVersion
            << Snapshot{"table cell", "Monday", 0x0, "", "Monday", {}, "", "Day", 0, {}, "", 0, false, ""}
            << "Day column header Monday";

    // Rows read whole on reaching another row: the tests' forms window (GTK
    // 3), zenity --list (GTK 3) and the Qt widgets window.
    QTest::newRow("GTK 3 row from its toggle cell")
            << gtk << gtkVersion
            << Snapshot{"table cell", "", 0x21, "", "", {}, "", "Cool", 0, {}, "", 0, true, "", "", "", "",
                        true, {"Otto", "chaotic", "icon"}, false, "", false, ""}
            << "Cool <x> Otto chaotic icon";
    QTest::newRow("GTK 3 row with an empty cell")
            << gtk << gtkVersion
            << Snapshot{"table cell", "", 0x21, "", "", {}, "", "Cool", 0, {}, "", 0, true, "", "", "", "",
                        true, {"Bob", "icon"}, false, "", false, ""}
            << "Cool <x> Bob icon";
    QTest::newRow("GTK 3 icon cell alone")
            << gtk << gtkVersion
            << Snapshot{"table cell", "", 0x20, "", "", {}, "", "Icon", 0, {}, "", 0, false, "", "", "", "",
                        false, {}, true, "", false, ""}
            << "Icon column header icon";
    QTest::newRow("zenity list row")
            << gtk << gtkVersion
            << Snapshot{"table cell", "Ann", 0x220, "", "Ann", {}, "", "Name", 0, {}, "", 0, false, "", "", "", "",
                        true, {"calm"}, false, "", false, ""}
            << "Name Ann calm";
    QTest::newRow("Qt 5 row from its second cell")
            << qt << qtVersion
            << Snapshot{"table cell", "Builder", 0x20, "", "", {}, "", "Role", 0, {}, "", 0, false, "", "", "", "",
                        true, {"Bob"}, false, "", false, ""}
            << "Role Builder Bob";
    QTest::newRow("Qt 5 tree of one column, read whole")
            << qt << qtVersion
            << Snapshot{"table cell", "Fruit", 0x38, "", "", {}, "", "", 0, {}, "", 0, false, "", "", "", "",
                        true, {}, false, "", false, ""}
            << "Fruit expanded";

    // GTK 3 names a combo box whose items show an icon and a text after the
    // icon's theme name (the tests' forms window).
    QTest::newRow("GTK 3 combo box of icons and texts")
            << gtk << gtkVersion
            << Snapshot{"combo box", "emblem-default-symbolic", 0x0, "Andrea", "", {}, "", "", -1, {}, "", 0, false, ""}
            << "Andrea combo box";
    QTest::newRow("GTK 3 list row by its labels, an icon's name left out")
            << gtk << gtkVersion
            << Snapshot{"list item", "", 0x0, "", "", {"folder-symbolic", "Home"}, "", "", -1, {}, "", 0, false, ""}
            << "Home";
    // GTK 4.8 names what has no label after its widget class (its file
    // dialog's toggle buttons and sidebar rows), and a toggle button is a
    // push button that is pressed.
    QTest::newRow("GTK 4 toggle button by its class, pressed")
            << "GTK" << "4.8.3"
            << Snapshot{"push button", "GtkToggleButton", 0x40, "", "", {}, "", "", -1, {}, "", 0, false, ""}
            << "push button pressed";
    QTest::newRow("GTK 4 row of an image and a label")
            << "GTK" << "4.8.3"
            << Snapshot{"list item", "", 0x0, "", "", {"GtkImage", "Recent"}, "", "", -1, {}, "", 0, false, ""}
            << "Recent";
    QTest::newRow("GTK 4 a name that only starts like a class stays")
            << "GTK" << "4.8.3"
            << Snapshot{"push button", "Gtkfoo", 0x0, "", "", {}, "", "", -1, {}, "", 0, false, ""}
            << "Gtkfoo push button";
    QTest::newRow("GTK 3 class names are GTK 4's only")
            << gtk << gtkVersion
            << Snapshot{"push button", "GtkToggleButton", 0x0, "", "", {}, "", "", -1, {}, "", 0, false, ""}
            << "GtkToggleButton push button";

    // Spin buttons: named by their label, their value as their text shows it.
    QTest::newRow("GTK 3 spin button by its label")
            << gtk << gtkVersion
            << Snapshot{"spin button", "", 0x280, "50", "50", {}, "", "", -1, {}, "Level", 0, false, ""}
            << "Level 50 spin button";
    QTest::newRow("GTK 3 spin button, a value typed")
            << gtk << gtkVersion
            << Snapshot{"spin button", "", 0x280, "50", "57", {}, "", "", -1, {}, "Level", 0, false, ""}
            << "Level 57 spin button";
    QTest::newRow("GTK 3 spin button, text emptied")
            << gtk << gtkVersion
            << Snapshot{"spin button", "", 0x280, "50", "", {}, "", "", -1, {}, "Level", 0, false, ""}
            << "Level 50 spin button";
}

void tst_ReaderToolkits::fields_data()
{
    QTest::addColumn<QString>("toolkit");
    QTest::addColumn<QString>("version");
    QTest::addColumn<Snapshot>("read");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    const QString gtk = QStringLiteral("gtk");
    const QString gtkVersion = QStringLiteral("3.24.38");
    const QString qt = QStringLiteral("Qt");
    const QString qtVersion = QStringLiteral("5.15.8");
    const auto field = [](const char *name, const char *labelledBy, const char *placeholder,
                          const char *description) {
        Snapshot snapshot{"text", name, 0x280, "", "", {}, "", "", -1, {}, labelledBy, 0, false, ""};
        snapshot.placeholder = QString::fromUtf8(placeholder);
        snapshot.description = QString::fromUtf8(description);
        return snapshot;
    };

    // GTK 3 gives a placeholder as the attribute, no name to a labelled entry.
    QTest::newRow("GTK 3 empty entry with its placeholder")
            << gtk << gtkVersion << field("", "", "Type a city", "") << true << "" << "Type a city text";
    QTest::newRow("GTK 3 labelled entry") << gtk << gtkVersion << field("", "Name:", "", "") << false << "Name: "
                                          << "";
    // Qt 5 gives it as the description, and names a field after its buddy.
    QTest::newRow("Qt 5 empty line edit with its placeholder")
            << qt << qtVersion << field("", "", "", "Type a city") << true << "" << "Type a city text";
    QTest::newRow("Qt 5 labelled line edit, empty")
            << qt << qtVersion << field("Folder:", "Folder:", "", "") << true << "Folder: " << "text";
    // Firefox names a field after its label, and the address bar (or a field
    // with an aria-label) by its name alone: that name is its label.
    const QString gecko = QStringLiteral("Gecko");
    const QString geckoVersion = QStringLiteral("153.9.0");
    const Snapshot addressBar{"combo box", "Search with Google or enter address", 0x288, "", "", {}, "", "", -1,
                              {}, "", 0, false, ""};
    QTest::newRow("Gecko address bar") << gecko << geckoVersion << addressBar << false
                                       << "Search with Google or enter address " << "";
    QTest::newRow("Gecko address bar, empty") << gecko << geckoVersion << addressBar << true
                                              << "Search with Google or enter address " << "combo box";
    QTest::newRow("Gecko field named by the page")
            << gecko << geckoVersion
            << Snapshot{"entry", "Town", 0x280, "", "", {}, "", "", -1, {}, "", 0, false, ""} << false << "Town "
            << "";
    QTest::newRow("Gecko field with its label")
            << gecko << geckoVersion
            << Snapshot{"entry", "Name:", 0x280, "", "", {}, "", "", -1, {}, "Name:", 0, false, "", "Name:"} << false
            << "Name: " << "";

    // The entry of an editable combo box: the forms window's, labelled
    // "Find:", and mousepad's search bar, without a label.
    QTest::newRow("GTK 3 editable combo box, empty")
            << gtk << gtkVersion
            << Snapshot{"text", "", 0x280, "", "", {}, "", "", -1, {}, "", 0, false, "", "", "", "",
                        false, {}, false, "", true, "Find:"}
            << true << "Find: " << "combo box";
    QTest::newRow("GTK 3 editable combo box, typed in")
            << gtk << gtkVersion
            << Snapshot{"text", "", 0x280, "", "", {}, "", "", -1, {}, "", 0, false, "", "", "", "",
                        false, {}, false, "", true, "Find:"}
            << false << "Find: " << "";
    QTest::newRow("mousepad's search bar, empty")
            << gtk << gtkVersion
            << Snapshot{"text", "", 0x280, "", "", {}, "", "", -1, {}, "", 0, false, "", "", "", "",
                        false, {}, false, "", true, ""}
            << true << "" << "combo box";
    QTest::newRow("generic: a description is no placeholder")
            << "FLTK" << "1.3.8" << field("", "", "", "Where to go") << true << "" << "text";
}

// What the toolkits give of a text field, as its label and placeholder.
void tst_ReaderToolkits::fields()
{
    QFETCH(QString, toolkit);
    QFETCH(QString, version);
    QFETCH(Snapshot, read);
    QFETCH(bool, empty);
    const Presentation::FieldFrame frame =
            Presentation::fieldFrame(Toolkits::toolkitNamed(toolkit, version).fixed(read), empty, false);
    QTEST(frame.before, "before");
    QTEST(frame.after, "after");
}

void tst_ReaderToolkits::fixes()
{
    QFETCH(QString, toolkit);
    QFETCH(QString, version);
    QFETCH(Snapshot, read);
    QFETCH(QString, line);
    const Snapshot fixed = Toolkits::toolkitNamed(toolkit, version).fixed(read);
    QCOMPARE(Presentation::present(fixed, false).text, line);
}

// Whether a text is a field of one line, which decides its label: Qt 5
// marks only texts of many lines (seen on its line and text edits).
void tst_ReaderToolkits::oneLineStates_data()
{
    using namespace Presentation;
    QTest::addColumn<QString>("toolkit");
    QTest::addColumn<AtspiRole>("role");
    QTest::addColumn<uint>("states");
    QTest::addColumn<bool>("oneLine");

    QTest::newRow("Qt 5 line edit") << "Qt" << ATSPI_ROLE_TEXT << uint(Editable) << true;
    QTest::newRow("Qt 5 text edit") << "Qt" << ATSPI_ROLE_TEXT << uint(Editable | MultiLine) << false;
    QTest::newRow("Qt 5 read-only text") << "Qt" << ATSPI_ROLE_TEXT << 0u << false;
    QTest::newRow("Qt 5 spin button") << "Qt" << ATSPI_ROLE_SPIN_BUTTON << uint(Editable) << false;
    QTest::newRow("GTK 3 entry says so itself") << "gtk" << ATSPI_ROLE_TEXT << uint(Editable | SingleLine) << true;
    QTest::newRow("GTK 3 text view") << "gtk" << ATSPI_ROLE_TEXT << uint(Editable | MultiLine) << false;
    QTest::newRow("GTK 3 text without either") << "gtk" << ATSPI_ROLE_TEXT << uint(Editable) << false;
}

void tst_ReaderToolkits::oneLineStates()
{
    QFETCH(QString, toolkit);
    QFETCH(AtspiRole, role);
    QFETCH(uint, states);
    const uint fixed = Toolkits::toolkitNamed(toolkit, toolkit == QLatin1String("Qt") ? QStringLiteral("5.15.8") : QStringLiteral("3.24.38")).fixedStates(role, states);
    QTEST(bool(fixed & Presentation::SingleLine), "oneLine");
}

// Which objects of a page are one line each: a table row shows its cells
// together in Firefox, and a fieldset holds its radio buttons on one line.
void tst_ReaderToolkits::blocks_data()
{
    QTest::addColumn<QString>("toolkit");
    QTest::addColumn<AtspiRole>("role");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("block");

    const QString object(QChar(0xFFFC));
    QTest::newRow("Gecko table row") << "Gecko" << ATSPI_ROLE_TABLE_ROW << object + object << true;
    QTest::newRow("Gecko fieldset of radio buttons")
            << "Gecko" << ATSPI_ROLE_PANEL << object + object + object + " " + object + object << true;
    QTest::newRow("Gecko paragraph of a check box and its label")
            << "Gecko" << ATSPI_ROLE_PARAGRAPH << object + object << true;
    QTest::newRow("Gecko box of blocks") << "Gecko" << ATSPI_ROLE_SECTION << object + object << false;
    QTest::newRow("Gecko table of rows") << "Gecko" << ATSPI_ROLE_TABLE << object + object + object << false;
    QTest::newRow("Gecko empty row") << "Gecko" << ATSPI_ROLE_TABLE_ROW << "" << false;
    QTest::newRow("WebKitGTK table row") << "WebKitGTK" << ATSPI_ROLE_TABLE_ROW << object + object << false;
    QTest::newRow("WebKitGTK cell") << "WebKitGTK" << ATSPI_ROLE_TABLE_CELL << "Monday" << true;
}

void tst_ReaderToolkits::blocks()
{
    QFETCH(QString, toolkit);
    QFETCH(AtspiRole, role);
    QFETCH(QString, text);
    QTEST(Toolkits::toolkitNamed(toolkit, QString()).isBlock(role, text), "block");
}

void tst_ReaderToolkits::offsetUnits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<AtspiRole>("role");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("utf16");

    QTest::newRow("GTK 3 counts characters") << "gtk" << "3.24.38" << ATSPI_ROLE_ENTRY << true << false;
    QTest::newRow("VTE counts characters") << "gtk" << "3.24.38" << ATSPI_ROLE_TERMINAL << true << false;
    QTest::newRow("Qt 5 counts UTF-16 units") << "Qt" << "5.15.8" << ATSPI_ROLE_ENTRY << true << true;
    QTest::newRow("a page counts characters") << "WebKitGTK" << "" << ATSPI_ROLE_PARAGRAPH << true << false;
    QTest::newRow("others are learnt") << "FLTK" << "1.3.8" << ATSPI_ROLE_ENTRY << false << false;
    QTest::newRow("Firefox's are learnt") << "Gecko" << "153.9.0" << ATSPI_ROLE_ENTRY << false << false;
}

void tst_ReaderToolkits::offsetUnits()
{
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(AtspiRole, role);
    QFETCH(bool, known);
    QFETCH(bool, utf16);
    ReaderLine::OffsetUnit unit = ReaderLine::OffsetUnit::Characters;
    QCOMPARE(Toolkits::toolkitNamed(name, version, role).offsetUnit(&unit), known);
    if (known)
        QCOMPARE(unit == ReaderLine::OffsetUnit::Utf16, utf16);
}

QTEST_APPLESS_MAIN(tst_ReaderToolkits)

#include "tst_readertoolkits.moc"
