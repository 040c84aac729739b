// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef CONTRACTED_H
#define CONTRACTED_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

// Contracted (grade 2) braille through liblouis, with the maps between cells
// and characters that the cursor and the routing keys need. Indexes of
// characters are UTF-16 indexes of the QString given, as everywhere in the
// reader; liblouis counts code points, and the conversion happens here.
// liblouis keeps its tables in process-wide state: call from one thread.
namespace Contracted {

enum class Error {
    None,
    UnknownTable,       // liblouis cannot find or compile the table
    TranslationFailed   // liblouis refused the text
};

struct Line
{
    Error error = Error::None;
    // One byte per cell, bit n-1 for dot n.
    QByteArray cells;
    // For each cell, the index of the character it comes from. Several
    // characters may share one cell (a contraction names its first), one
    // character may give several cells.
    QVector<int> cellToCharacter;
    // For each index of the text, the first cell of its character, or the
    // cell of the contraction it sits in. The low half of a surrogate pair
    // maps as its high half.
    QVector<int> characterToCell;
    // The cell of the cursor, -1 when there is none.
    int cursorCell = -1;
};

// The longest table list taken.
constexpr int MaxTableListLength = 255;

// Why a table list is refused before any file is looked for, empty when it
// is one: names of letters, digits, '.', '_' and '-', each starting with a
// letter or a digit, separated by commas, at most MaxTableListLength
// characters in all. Paths are not taken: tables come from liblouis's own
// directories only, never from the current directory.
QString checkTableNames(const QString &tables);

// Where table names are looked up, in this order: the absolute entries of
// LOUIS_TABLEPATH (comma-separated, as liblouis reads it) when it is set,
// liblouis's data path (lou_setDataPath) with liblouis/tables, and the
// directory liblouis was built with.
QStringList tableDirectories();

// The table list as liblouis is given it: each name as the absolute path of
// the regular file of that name in the first of tableDirectories() that has
// one, comma-separated. False, with why set, when a name is refused
// (checkTableNames) or no directory has it.
bool resolveTables(const QString &tables, QString *paths, QString *why);

// True when the names resolve (resolveTables) and liblouis compiles the
// tables ("en-ueb-g2.ctb", or several names separated by commas). The first
// use of a table compiles it; later ones are cheap.
bool tableExists(const QString &table);

// Translates one line of text. With a cursor (a UTF-16 index inside text),
// the word under it is shown uncontracted, in computer braille, as a reader
// who edits expects; a cursor outside the text counts as none.
// A long line is translated whole once and kept; while it stays the line
// asked for, a caret move or an edit translates again only a stretch around
// the word of the cursor and the change, and the result is the same as the
// whole line's translation.
Line translate(const QString &table, const QString &text, int cursor = -1);

// The attribute dots of each character (a Unicode braille pattern per
// character: the cursor, a selection, a link) laid on the cells of a
// translated line: a cell gets the union of the dots of the characters that
// characterToCell places in it. Characters beyond the attributes, or whose attribute is
// not a braille pattern, add nothing. The result has one byte per cell.
QByteArray cellAttributes(const Line &line, const QString &attributes);

} // namespace Contracted

#endif // CONTRACTED_H
