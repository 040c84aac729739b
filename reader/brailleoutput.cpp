// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/brailleoutput.h"

#include "reader/contracted.h"

#include <algorithm>

Q_LOGGING_CATEGORY(lcReaderOutput, "velotact.reader")

namespace BrailleOutput {

namespace {

constexpr uchar Dot8 = 0x80;
constexpr uchar Dots78 = 0xC0;
// Blank cells for a tab, all of them routing to it.
constexpr int TabCells = 4;

// What Velotact::setText puts for a character its table lacks: dot 8, or a
// blank for a space. brailleFromUnicode answers a lone blank cell for both.
QVarLengthArray<uchar, 256> cellsOfCharacter(const CharacterCells &table, QChar c)
{
    if (c == QLatin1Char('\t')) {
        QVarLengthArray<uchar, 256> blanks(TabCells);
        std::fill(blanks.begin(), blanks.end(), uchar(0));
        return blanks;
    }
    QVarLengthArray<uchar, 256> cells = table(c);
    const ushort u = c.unicode();
    const bool pattern = (u & 0xFF00) == 0x2800;
    if (cells.isEmpty() || (cells.size() == 1 && cells.at(0) == 0 && u != 0x20 && !pattern)) {
        cells.clear();
        cells.append(u == 0x20 ? uchar(0) : Dot8);
    }
    return cells;
}

uchar patternDots(const QString &dots, int index)
{
    if (index < 0 || index >= dots.size())
        return 0;
    const ushort u = dots.at(index).unicode();
    return (u & 0xFF00) == 0x2800 ? uchar(u) : uchar(0);
}

uchar steadyDotsOf(const ReaderLine::Shown &shown, int index)
{
    return index >= 0 && index < shown.steadyDots.size() ? uchar(shown.steadyDots.at(index)) : uchar(0);
}

void translateByCharacter(const ReaderLine::Shown &shown, const CharacterCells &table, Cells &out)
{
    for (int i = 0; i < shown.text.size(); ++i) {
        const auto cells = cellsOfCharacter(table, shown.text.at(i));
        if (i == shown.cursor)
            out.cursorCell = out.cells.size();
        // The cells of a low surrogate belong to its character: a caret put
        // between the two halves would split it.
        const bool secondHalf = i > 0 && shown.text.at(i).isLowSurrogate() && shown.text.at(i - 1).isHighSurrogate();
        for (uchar cell : cells) {
            out.cells.append(char(cell));
            out.cellToCharacter.append(secondHalf ? i - 1 : i);
        }
    }
}

bool translateContracted(const ReaderLine::Shown &shown, const QString &table, Cells &out)
{
    Contracted::Line line = Contracted::translate(table, shown.text, shown.cursor);
    if (line.error != Contracted::Error::None)
        return false;
    // liblouis may drop the blank after the line, where a caret at its end
    // sits and where routing to the end lands.
    const int last = shown.text.size() - 1;
    if (last >= 0 && shown.text.at(last) == QLatin1Char(' ')
            && (line.cellToCharacter.isEmpty() || line.cellToCharacter.last() < last)) {
        line.cells.append('\0');
        line.cellToCharacter.append(last);
        line.characterToCell[last] = line.cells.size() - 1;
        if (shown.cursor == last)
            line.cursorCell = line.cells.size() - 1;
    }
    out.cells = line.cells;
    out.cellToCharacter = line.cellToCharacter;
    out.cursorCell = line.cursorCell;
    if (out.cursorCell < 0 && shown.cursor >= 0 && shown.cursor < line.characterToCell.size())
        out.cursorCell = line.characterToCell.at(shown.cursor);
    return true;
}

} // namespace

uchar cursorDotsOf(const ReaderOptions &options)
{
    switch (options.cursorDots) {
    case ReaderOptions::CursorDots::Dots78:
        return Dots78;
    case ReaderOptions::CursorDots::Dot8:
        return Dot8;
    case ReaderOptions::CursorDots::None:
        break;
    }
    return 0;
}

Cells compose(const ReaderLine::Shown &given, const ReaderOptions &options, const CharacterCells &table)
{
    // A cursor after the last character sits on a blank, as setText pads.
    ReaderLine::Shown shown = given;
    const int length = qMax(shown.attributes.size(), shown.cursor + 1);
    if (length > shown.text.size())
        shown.text.append(QString(length - shown.text.size(), QLatin1Char(' ')));
    Cells out;
    out.text = shown.text;
    const bool contracted = !options.contractedTable.isEmpty();
    if (!contracted || !translateContracted(shown, options.contractedTable, out)) {
        out.contractedOk = !contracted;
        out.cells.clear();
        out.cellToCharacter.clear();
        out.cursorCell = -1;
        translateByCharacter(shown, table, out);
    }

    out.blinkDots = QByteArray(out.cells.size(), '\0');
    // Marks of a character go to every cell it gives; marks of the
    // characters a contraction swallows go to the contraction's cell.
    for (int k = 0; k < out.cells.size(); ++k) {
        const int first = out.cellToCharacter.at(k);
        const int next = k + 1 < out.cells.size() ? out.cellToCharacter.at(k + 1) : shown.text.size();
        uchar steady = steadyDotsOf(shown, first);
        for (int c = first + 1; c < next; ++c)
            steady |= steadyDotsOf(shown, c);
        out.cells[k] = char(uchar(out.cells.at(k)) | steady);
        // Blinking attributes other than the cursor's, in the character's first cell.
        if ((k == 0 || out.cellToCharacter.at(k - 1) != first) && first != shown.cursor)
            out.blinkDots[k] = char(patternDots(shown.attributes, first));
    }
    if (out.cursorCell >= 0 && out.cursorCell < out.cells.size()) {
        const uchar dots = cursorDotsOf(options);
        if (options.cursorBlinks)
            out.blinkDots[out.cursorCell] = char(uchar(out.blinkDots.at(out.cursorCell)) | dots);
        else
            out.cells[out.cursorCell] = char(uchar(out.cells.at(out.cursorCell)) | dots);
    } else {
        out.cursorCell = -1;
    }
    return out;
}

QByteArray steadyDotsWithCursor(const QByteArray &marks, const QByteArray &selection, int cursor,
                                const ReaderOptions &options)
{
    QByteArray dots(qMax(marks.size(), selection.size()), '\0');
    bool any = false;
    const uchar cursorDots = options.cursorBlinks ? cursorDotsOf(options) : uchar(0);
    for (int i = 0; i < dots.size(); ++i) {
        uchar selected = i < selection.size() ? uchar(selection.at(i)) : uchar(0);
        if (i == cursor)
            selected &= uchar(~cursorDots);
        dots[i] = char((i < marks.size() ? uchar(marks.at(i)) : uchar(0)) | selected);
        any = any || dots.at(i);
    }
    return any ? dots : QByteArray();
}

} // namespace BrailleOutput
