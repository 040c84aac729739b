// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef PRESENTATION_H
#define PRESENTATION_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

// What the line shows for a focused object, from a copy of its properties
// taken off the accessibility bus: plain data in, plain data out, so that
// every kind of object can be tested without a bus. Which pieces a kind
// shows, and in which order, is a row of one table.
namespace Presentation {

enum State : uint {
    Checked = 1u << 0,
    Indeterminate = 1u << 1,  // partly checked
    Checkable = 1u << 2,
    Expandable = 1u << 3,
    Expanded = 1u << 4,
    Selected = 1u << 5,
    Pressed = 1u << 6,
    Editable = 1u << 7,
    Visited = 1u << 8,
    SingleLine = 1u << 9,
    MultiLine = 1u << 10
};

struct Snapshot
{
    QString role;          // the bus's role name: "check box", "table cell"
    QString name;
    uint states = 0;       // State bits
    QString value;         // a value's text, or the selected item of a list or combo box
    QString text;          // the object's own text, when it has one
    QStringList childText; // the labels of its children (the columns of a row)
    QString shortcut;      // a menu's mnemonic or accelerator, as the toolkit writes it
    QString header;        // a table cell's column header
    int level = -1;        // a tree item's level from 1, a heading's from 1 to 6
    QStringList looseText; // a dialog's labels that belong to no control

    // Facts read for the toolkits' fixes, which make the fields above of them.
    QString labelledBy;     // the text of the label the object is labelled by
    int nodeDepth = 0;      // node-child-of relations up to the tree, and one (0: none)
    bool toggles = false;   // it has a "toggle" action
    QString firstChildRole; // the bus's role name of its first child
    QString labelBefore;    // a label just before it in its container, labelling nothing else
    QString placeholder;    // what an empty field shows in grey
    QString description;

    // A table cell read with its row: the focused cell first under its
    // header, then the row's other cells as each shows alone.
    bool wholeRow = false;
    QStringList rowCells;
    bool image = false;       // it shows an icon
    QString imageDescription; // the icon's description
    // A field inside an editable combo box, and the combo box's label.
    bool inComboBox = false;
    QString comboBoxLabel;
    QString pageTab; // the name of the tab whose page it is
};

// The line and where its cursor goes (a UTF-16 index in text, -1: none).
struct Line
{
    QString text;
    int cursor = -1;
    // Steady dots under each character of text (a link's name); empty: none.
    QByteArray steadyDots;
    bool operator==(const Line &other) const { return text == other.text && cursor == other.cursor; }
};

// The role's name on the line: full, or the short set.
QString roleName(const QString &role, bool shortNames);
// The line for an object that is read as a whole (not a caret in its text);
// a link's name carries linkDots.
Line present(const Snapshot &object, bool shortNames, uchar linkDots = 0);
// What a focused text field shows around the line of its text: its label
// before it (the label it is labelled by, else the label before it), and
// while it is empty its placeholder, its name and its role after the blank
// where the caret sits, so that empty fields in a row tell themselves
// apart. The entry of an editable combo box is labelled by the combo box
// and shows that role. Only a field of one line has them: a text of many lines, a
// terminal or a document shows its lines as they are.
struct FieldFrame
{
    QString before; // ends with the blank between the label and the text
    QString after;
};
FieldFrame fieldFrame(const Snapshot &field, bool empty, bool shortNames);
// The line of an active window whose application has no accessible object:
// its title and "no accessibility".
QString unreachableWindow(const QString &title);
// A name without the icon theme's names in it ("emblem-default-symbolic
// Andrea": "Andrea"), which toolkits take from an icon cell.
QString withoutIconNames(const QString &name);
// A menu item's accelerator from the toolkit's key binding
// ("n;<Alt>f:n;<Control>n", or "Ctrl+N"): "Ctrl+N"; empty without one.
QString shortcutOf(const QString &keyBinding);
// A block of a document (a paragraph, a heading) as one line: its text
// with each embedded object (U+FFFC) replaced by that object's text, links
// under steady dots, a heading ending with "h1" to "h6". Offsets of the
// block's text map to the line through offsetMap (one entry per UTF-16
// index of text, and one for its end).
struct Embedded
{
    QString text;
    bool link = false;
    bool apart = false; // set off by blanks from the text around it (a control, a cell)
};
// What an object embedded in a block shows there: a control its state mark
// and what it holds (`< >` before its label, `Red` for a combo box), a cell
// or a link its text. *apart: whether blanks set it off in the block.
QString embeddedText(const Snapshot &object, bool *apart);
struct BlockLine
{
    QString text;
    QByteArray steadyDots;
    QVector<int> offsetMap;
    QVector<int> embeddedAt; // the index in text of each object replaced, in order
};
BlockLine blockLine(const QString &text, const QVector<Embedded> &embedded, int headingLevel, uchar linkDots);
// Where a caret at index of the block's text falls on its line. A caret
// inside an embedded object (a link's text) is at index of its U+FFFC and
// inner in the object's own text; inner < 0: the caret is on the block.
int blockCursor(const BlockLine &line, int index, int inner = -1);
// The index of the block's text whose cells hold position of the line, and
// in *inner the position inside an embedded object's text (-1 when the
// character is the block's own); -1 past the block's text (a heading's level).
int blockIndexAt(const BlockLine &line, int position, int *inner);

} // namespace Presentation

#endif // PRESENTATION_H
