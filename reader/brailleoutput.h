// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef BRAILLEOUTPUT_H
#define BRAILLEOUTPUT_H

#include "reader/readerline.h"
#include "reader/readeroptions.h"

#include <QtCore/QByteArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>

#include <functional>

// The reader's line turned into the cells the host object takes, free of the
// accessibility bus and of the device: the cells, the character each cell
// comes from and the dots that blink in each. Routing keys on such a line
// report character indexes of the line's text.
// The reader's messages: velotact.reader.
Q_DECLARE_LOGGING_CATEGORY(lcReaderOutput)

namespace BrailleOutput {

// The cells the library's braille table gives one UTF-16 unit
// (Velotact::brailleFromUnicode).
using CharacterCells = std::function<QVarLengthArray<uchar, 256>(QChar)>;

struct Cells
{
    QString text;
    // One byte per cell, bit n-1 for dot n; steady marks included.
    QByteArray cells;
    // For each cell, the UTF-16 index in text of its character.
    QVector<int> cellToCharacter;
    // The dots that blink in each cell.
    QByteArray blinkDots;
    // The cell of the cursor, -1 without one.
    int cursorCell = -1;
    // False when the contracted table could not be used and the line fell
    // back to the library's own table.
    bool contractedOk = true;
};

// The dots that mark the cursor with these options; 0 for none.
uchar cursorDotsOf(const ReaderOptions &options);

// The line's cells: through liblouis when options.contractedTable names a
// table (the word under the cursor uncontracted), else character by
// character through the library's table, exactly as Velotact::setText shows
// text. The line's steady dots are added to the cells of their character;
// the cursor's dots blink in the first cell of the cursor's character (or
// its contraction), or stay steady when options.cursorBlinks is false.
// Every cell of a character of two UTF-16 units routes to the character's
// first unit. A tab is four blank cells that all route to it (8-dot only:
// liblouis gives a contracted line's tab its own cells).
Cells compose(const ReaderLine::Shown &shown, const ReaderOptions &options, const CharacterCells &table);

// The steady dots of a text's line, one byte per character: the marks
// (links, attributes) and the selection's dots together, except that under
// a blinking cursor the selection leaves the cursor's dots to it (both are
// dots 7-8 by default: a cursor inside a selection could not be felt).
// Empty when no dot is left.
QByteArray steadyDotsWithCursor(const QByteArray &marks, const QByteArray &selection, int cursor,
                                const ReaderOptions &options);

} // namespace BrailleOutput

#endif // BRAILLEOUTPUT_H
