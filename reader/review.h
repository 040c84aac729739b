// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef REVIEW_H
#define REVIEW_H

#include "reader/presentation.h"
#include "reader/readerline.h"

#include <QtCore/QByteArray>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QVector>

// The review of a window: the text of its showing objects laid out in lines
// by where they are on the screen, read line by line whatever has the focus.
// Plain data in, plain data out: the walk over the bus (ReviewWalker) gives
// the objects with their extents, everything else here is tested without a
// bus from recorded extents.
namespace Review {

// What the walk does with an object of a role.
enum class Kind {
    Skip,      // neither it nor what it holds (separators, scroll bars, icons)
    Container, // only what it holds (panels, fillers, lists, tables)
    Piece,     // itself; what it holds only when it shows nothing itself
    PieceAndChildren, // itself and what it holds (a page tab and its page)
    Unknown    // a piece when it holds nothing, else a container
};
Kind kindOf(const QString &role);

// One object of the window as the walk read it.
struct Item
{
    QRect extents; // on the screen
    Presentation::Snapshot object; // role, name, states, text, value
    bool focusable = false;
};

// The text an object adds to a line: one piece, or one per line of a text
// that holds several (a dialog's message, a text view), each given its
// slice of the object's height.
struct Piece
{
    QString text;
    QByteArray steadyDots; // under text; empty: none
    QRect extents;
    int item = -1; // index of its Item
};

// A text gives at most this many lines to the review.
constexpr int TextLineLimit = 200;

// The pieces of items[index]: objects read as a whole as the line presents
// them (state marks, link dots, the role), labels and texts by their own
// text. Nothing for an object with nothing to show.
QVector<Piece> piecesOf(const QVector<Item> &items, int index, bool shortNames, uchar linkDots);

// A line of the review: its pieces left to right, one blank apart.
struct Line
{
    QString text;
    QByteArray steadyDots;
    QVector<int> starts; // where each piece starts in text
    QVector<int> items;  // each piece's Item
};

// The review's lines, top to bottom: pieces outside window are left out; a
// piece joins the line above when its middle lies within the height of that
// line's first piece. A tall piece (over three times the height most pieces
// have: a vertical slider, a list beside a form) joins the first line it
// reaches down to instead of gathering the rows beside it. Within a line,
// left to right, then in the order of the walk.
QVector<Line> linesOf(const QVector<Item> &items, const QRect &window, bool shortNames, uchar linkDots);

// The Item under the character at index of a line's text (the blank after
// a piece belongs to none); -1 when none.
int itemAt(const Line &line, int index);

// What says that the line is the review's and not the focus's: a full cell
// (dots 1 to 8) and a blank before the line.
const QString &modeMark();
// The line as the display shows it, after the mode mark.
ReaderLine::Shown shown(const Line &line);
// The index in the line's text of the character at shownIndex of the shown
// line (negative on the mode mark).
inline int lineIndexOf(int shownIndex) { return shownIndex - modeMark().size(); }

} // namespace Review

#endif // REVIEW_H
