/*
 * Holds a line of host text as braille cells, with the dots that blink in each cell and a map from
 * each cell to the character it comes from, and shows a window of those cells on the device.
 * setContent() builds the cells through the table, while setCells() takes them ready-made from the
 * host; both start from clear(). BrailleDisplay keeps the window's start and width. Movements set
 * the start and then call updateWindowWidth(), which with word wrap may shorten the window so it
 * ends after a blank cell. The pan, cursor and routing functions all read that width.
 */
#include "Velotact/brailledisplay.h"

#include <QtCore/QtGlobal>

namespace {

const QChar Blank(QLatin1Char(' '));

// Copies up to width bytes from start and pads with zero (blank) cells up to width. With 5 cells,
// start 3 and width 4 gives cells 3 and 4 and two blanks. A start outside the cells gives only
// padding, or an empty array for width -1.
QByteArray window(const QVarLengthArray<uchar, 256> &bytes, int start, int width)
{
    QByteArray out;
    if (start >= 0 && start < bytes.size()) {
        const int available = bytes.size() - start;
        const int count = width < 0 ? available : qMin(width, available);
        out = QByteArray(reinterpret_cast<const char *>(bytes.constData() + start), count);
    }
    if (width > out.size())
        out.append(width - out.size(), '\0');
    return out;
}

} // namespace

BrailleContent::BrailleContent(QObject *parent, const QString &tableName)
    : QObject(parent)
    , m_table(this, tableName)
{
}

BrailleContent::~BrailleContent() = default;

void BrailleContent::clear()
{
    m_id = 0;
    m_text.clear();
    m_cells.clear();
    m_blinkDots.clear();
    m_cellToChar.clear();
    m_hostTranslated = false;
}

void BrailleContent::setContent(uint id, const QString &text, const QString &attributes,
                                bool spaceAsDot8)
{
    clear();
    m_id = id;
    m_text = text;
    // Longer attributes pad the text so every attribute character has a text character to blink
    // in. Shorter ones leave the remaining cells without blinking dots.
    if (attributes.size() > m_text.size())
        m_text.append(QString(attributes.size() - m_text.size(), Blank));

    m_cells = m_table.cellsForText(m_text, m_cellToChar, spaceAsDot8);

    QVarLengthArray<int, 256> attributeToChar;
    const QVarLengthArray<uchar, 256> attributeCells =
            m_table.cellsForText(attributes, attributeToChar, spaceAsDot8);

    // Both cell runs are in character order, so one pass pairs them: the
    // cells of attribute character c blink in the cells of text character c,
    // cell for cell; a text character with more cells than its attribute
    // gets no blinking dots in the extra ones.
    m_blinkDots.resize(m_cells.size());
    // With a text map 0,0,1 and an attribute map 0,1: cell 0 takes attribute cell 0, cell 1 meets
    // an attribute cell of character 1 and gets 0, and cell 2 takes attribute cell 1.
    int a = 0;
    for (int t = 0; t < m_cells.size();) {
        const int c = m_cellToChar[t];
        while (a < attributeCells.size() && attributeToChar[a] < c)
            ++a;
        for (; t < m_cells.size() && m_cellToChar[t] == c; ++t) {
            const bool paired = a < attributeCells.size() && attributeToChar[a] == c;
            m_blinkDots[t] = paired ? attributeCells[a++] : uchar(0);
        }
    }
}

bool BrailleContent::setCells(uint id, const QString &text, const QByteArray &cells,
                              const QVector<int> &cellToChar, const QByteArray &blinkDots)
{
    // All checks run before clear(), so a rejected call keeps the old content. With an empty text
    // any cell is rejected, while no cells at all are accepted.
    if (cellToChar.size() != cells.size() || blinkDots.size() > cells.size())
        return false;
    for (int c : cellToChar) {
        if (c < 0 || c >= text.size())
            return false;
    }
    clear();
    m_id = id;
    m_text = text;
    m_hostTranslated = true;
    m_cells.resize(cells.size());
    m_cellToChar.resize(cells.size());
    m_blinkDots.resize(cells.size());
    for (int i = 0; i < cells.size(); ++i) {
        m_cells[i] = uchar(cells.at(i));
        m_cellToChar[i] = cellToChar.at(i);
        m_blinkDots[i] = i < blinkDots.size() ? uchar(blinkDots.at(i)) : uchar(0);
    }
    return true;
}

uchar BrailleContent::cellAt(int i) const
{
    return i >= 0 && i < m_cells.size() ? m_cells[i] : uchar(0);
}

int BrailleContent::charIndexOfCell(int i) const
{
    return i >= 0 && i < m_cellToChar.size() ? m_cellToChar[i] : -1;
}

int BrailleContent::firstCellOfChar(int c) const
{
    // Linear scan; -1 for a character without a cell of its own.
    for (int i = 0; i < m_cellToChar.size(); ++i) {
        if (m_cellToChar[i] == c)
            return i;
    }
    return -1;
}

int BrailleContent::cellOfChar(int c) const
{
    if (!hasChar(c))
        return -1;
    // The map need not be in character order: take the first cell of the
    // greatest character index not above c.
    int best = -1;
    int bestChar = -1;
    // With the map 0,0,2,3 and c = 1, no cell matches and character 0 is the greatest below, so
    // cell 0 is returned.
    for (int i = 0; i < m_cellToChar.size(); ++i) {
        const int ch = m_cellToChar[i];
        if (ch == c)
            return i;
        if (ch < c && ch > bestChar) {
            best = i;
            bestChar = ch;
        }
    }
    // Characters before the first cell show in the first cell.
    if (best < 0 && !m_cellToChar.isEmpty())
        return 0;
    return best;
}

bool BrailleContent::hasChar(int c) const
{
    return c >= 0 && c < m_text.size();
}

QByteArray BrailleContent::cellsWindow(int start, int width) const
{
    return window(m_cells, start, width);
}

QByteArray BrailleContent::blinkWindow(int start, int width) const
{
    return window(m_blinkDots, start, width);
}

QString BrailleContent::textWindow(int start, int width) const
{
    QString out;
    if (start >= 0) {
        // With the text "ab" and the map 0,0,1 the window reads "_ab": cell 0 is followed by
        // another cell of character 0, so it gets the underscore.
        const int end = width < 0 ? m_cells.size() : qMin(m_cells.size(), start + width);
        for (int k = start; k < end; ++k) {
            const int c = m_cellToChar[k];
            const bool last = k + 1 >= m_cellToChar.size() || m_cellToChar[k + 1] != c;
            out.append(last ? m_text.at(c) : QLatin1Char('_'));
        }
    }
    if (width > out.size())
        out.append(QString(width - out.size(), Blank));
    return out;
}

int BrailleContent::nextWordStart(int c) const
{
    if (c < 0)
        return -1;
    // Finds the first blank at or after c, then the first non-space from there: in "ab cd", c = 0
    // gives 3. Gives -1 when no blank follows, or only whitespace does.
    const int blank = m_text.indexOf(Blank, c);
    if (blank < 0)
        return -1;
    for (int i = blank; i < m_text.size(); ++i) {
        if (!m_text.at(i).isSpace())
            return i;
    }
    return -1;
}

int BrailleContent::previousWordStart(int c) const
{
    // Inside a word this gives that word's start. At a word's first character or on a blank it
    // skips back over whitespace to the start of the word before. In "ab cd", c = 4 gives 3 and c
    // = 3 gives 0.
    if (c <= 0 || c >= m_text.size())
        return 0;
    if (m_text.at(c) != Blank) {
        const int blank = m_text.lastIndexOf(Blank, c);
        if (blank < 0)
            return 0;
        if (blank + 1 != c)
            return blank + 1;
        c = blank;
    }
    int k = c;
    while (k >= 0 && m_text.at(k).isSpace())
        --k;
    if (k < 0)
        return 0;
    const int blank = m_text.lastIndexOf(Blank, k);
    return blank < 0 ? 0 : blank + 1;
}

namespace Velotact {

BrailleDisplay::BrailleDisplay(QObject *parent, const QString &tableName)
    : BrailleContent(parent, tableName)
{
}

BrailleDisplay::~BrailleDisplay() = default;

void BrailleDisplay::setLineLength(uchar n)
{
    if (n == 0)
        return;
    // The width returns to the full length without a word-wrap check, and the window start is
    // kept.
    m_lineLength = n;
    m_windowWidth = n;
}

void BrailleDisplay::updateWindowWidth()
{
    // With word wrap, a window whose last cell and the cell after it are both non-blank would
    // split a word, so it is cut to end after the last blank cell inside it. A line of 10 from
    // start 0 with only cell 6 blank gives width 7, and the next pan starts at 7. A window with no
    // blank after its first cell keeps the full width.
    m_windowWidth = m_lineLength;
    if (!m_wordWrap)
        return;
    const int end = m_windowStart + m_lineLength;
    if (end >= cellTotal() || cellAt(end) == 0 || cellAt(end - 1) == 0)
        return;
    for (int p = end - 1; p > m_windowStart; --p) {
        if (cellAt(p) == 0) {
            m_windowWidth = uchar(p - m_windowStart + 1);
            return;
        }
    }
}

bool BrailleDisplay::panRight()
{
    const int previous = m_windowStart;
    // Without word wrap the width equals the line length, so both steps agree. A step that lands
    // past the last cell is undone and gives false.
    m_windowStart += m_wordWrap ? m_windowWidth : m_lineLength;
    const bool moved = m_windowStart < cellTotal();
    if (!moved)
        m_windowStart = previous;
    updateWindowWidth();
    return moved;
}

bool BrailleDisplay::panLeft()
{
    if (m_windowStart < 1)
        return false;
    if (!m_wordWrap) {
        m_windowStart = m_windowStart >= m_lineLength ? m_windowStart - m_lineLength : 0;
        updateWindowWidth();
        return true;
    }
    // The window before this one is the one that precedes it when the
    // wrapped windows are laid from the start of the content.
    const int old = m_windowStart;
    // With wrapped windows of widths 7 and 10, starts run 0, 7, 17. From 17, or from 12 after cell
    // moves, the walk stops at 7.
    m_windowStart = 0;
    updateWindowWidth();
    for (;;) {
        const int previous = m_windowStart;
        if (!panRight())
            break;
        if (m_windowStart >= old) {
            m_windowStart = previous;
            updateWindowWidth();
            return true;
        }
    }
    // Reached when the old start lies beyond the start of the last wrapped window, as after
    // cell-by-cell moves; the window then steps back one line length.
    m_windowStart = qMax(old - int(m_lineLength), 0);
    updateWindowWidth();
    return true;
}

bool BrailleDisplay::setWordWrap(bool on)
{
    if (m_wordWrap == on)
        return false;
    m_wordWrap = on;
    // The window shown next must be the one the next pan continues from,
    // or the cells between the two widths would never be shown.
    updateWindowWidth();
    return true;
}

void BrailleDisplay::moveToLineEnd()
{
    m_windowStart = 0;
    updateWindowWidth();
    // Panning from the start puts the last window on the same grid that panRight() and panLeft()
    // use.
    while (panRight()) {
    }
}

void BrailleDisplay::emitPositionByUser()
{
    emit displayPosChanged(quint32(m_windowStart));
    emit displayPosChangedByUser(quint32(m_windowStart));
}

bool BrailleDisplay::doUserFunction(BRAILLE_DISPLAY_FUNCTION f)
{
    bool moved = false;
    switch (f) {
    case FUNCTION_REPORT_POSITION:
        // Reporting counts as a move, so both position signals go out with the window unchanged.
        moved = true;
        break;
    case FUNCTION_LINE_START:
        if (m_windowStart != 0) {
            m_windowStart = 0;
            updateWindowWidth();
            moved = true;
        }
        break;
    case FUNCTION_PREVIOUS_WORD: {
        // A start past the last cell maps to no character, and nothing moves.
        const int c = charIndexOfCell(m_windowStart);
        if (c > 0) {
            const int cell = cellOfChar(previousWordStart(c));
            if (cell >= 0 && cell != m_windowStart) {
                m_windowStart = cell;
                updateWindowWidth();
                moved = true;
            }
        }
        break;
    }
    case FUNCTION_CELL_LEFT:
        if (m_windowStart >= 1) {
            --m_windowStart;
            updateWindowWidth();
            moved = true;
        }
        break;
    case FUNCTION_NEXT_WORD: {
        // A start past the last cell yields -1 here, and cellOfChar(-1) then stops the move.
        const int c = nextWordStart(charIndexOfCell(m_windowStart));
        const int cell = cellOfChar(c);
        if (cell >= 0 && cell != m_windowStart) {
            m_windowStart = cell;
            updateWindowWidth();
            moved = true;
        }
        break;
    }
    case FUNCTION_CELL_RIGHT:
        if (m_windowStart + 1 < cellTotal()) {
            ++m_windowStart;
            updateWindowWidth();
            moved = true;
        }
        break;
    case FUNCTION_PAN_RIGHT:
        moved = panRight();
        break;
    case FUNCTION_PAN_LEFT:
        moved = panLeft();
        break;
    case FUNCTION_WORD_WRAP_ON:
        moved = setWordWrap(true);
        break;
    case FUNCTION_WORD_WRAP_OFF:
        moved = setWordWrap(false);
        break;
    case FUNCTION_LAST_FULL_WINDOW: {
        // With 50 cells and a line of 32 this is cell 18. The move only goes forward.
        const int start = cellTotal() - m_lineLength;
        if (cellTotal() > m_lineLength && start > m_windowStart) {
            m_windowStart = start;
            updateWindowWidth();
            moved = true;
        }
        break;
    }
    case FUNCTION_LINE_END:
        moveToLineEnd();
        // Reported as a move even when the window was already at the end.
        moved = true;
        break;
    }
    if (moved)
        emitPositionByUser();
    return moved;
}

bool BrailleDisplay::deviceFunction(int f, int &code)
{
    switch (f) {
    case FUNCTION_REPORT_POSITION:
        emitPositionByUser();
        return true;
    case FUNCTION_PAN_RIGHT: {
        const bool moved = panRight();
        if (moved)
            emitPositionByUser();
        // The host code is set whether or not the window moved.
        code = m_wordWrap ? HOST_NEXT_LINE_WORD_WRAP : HOST_NEXT_LINE;
        return moved;
    }
    case FUNCTION_PAN_LEFT: {
        const bool moved = panLeft();
        if (moved)
            emitPositionByUser();
        else
            m_panLeftAtStart = true;
        code = m_wordWrap ? HOST_PREVIOUS_LINE_WORD_WRAP : HOST_PREVIOUS_LINE;
        return moved;
    }
    case FUNCTION_WORD_WRAP_ON:
        if (!setWordWrap(true))
            return false;
        code = 1;
        return true;
    case FUNCTION_WORD_WRAP_OFF:
        if (!setWordWrap(false))
            return false;
        code = 2;
        return true;
    default:
        return false;
    }
}

bool BrailleDisplay::showPosition(uint c)
{
    const int cell = cellOfChar(int(c));
    if (cell < 0)
        return false;
    // The window starts on the character's own cell, not on a line-length multiple, and only
    // displayPosChanged is raised.
    m_windowStart = cell;
    updateWindowWidth();
    emit displayPosChanged(quint32(m_windowStart));
    return true;
}

bool BrailleDisplay::showCursor(uint c)
{
    const int cell = cellOfChar(int(c));
    return cell >= 0 && showCell(cell);
}

bool BrailleDisplay::showCell(int cell)
{
    // A line length of 0 is never stored, so the division holds. Cell 45 with a line of 32 gives
    // start 32.
    m_windowStart = cell / m_lineLength * m_lineLength;
    updateWindowWidth();
    // A wrapped window can end before the cursor; the cursor then belongs to
    // one of the wrapped windows that follow.
    while (cell >= m_windowStart + m_windowWidth && panRight()) {
    }
    emit displayPosChanged(quint32(m_windowStart));
    return true;
}

void BrailleDisplay::placeNewContent(uint position, uint cursor)
{
    // Tried in this order; the first that finds a cell places the window and raises
    // displayPosChanged.
    if (showCursor(cursor) || showCaretAtEnd(cursor) || showPosition(position))
        return;
    // Nothing asked for: the window the user moved to stays while it still
    // shows some of the content. Otherwise it must not be left on blank cells.
    if (cursor == NO_INDEX && position == NO_INDEX && m_windowStart < cellTotal()) {
        updateWindowWidth();
        return;
    }
    m_windowStart = 0;
    updateWindowWidth();
    emit displayPosChanged(0);
}

bool BrailleDisplay::showCaretAtEnd(uint cursor)
{
    if (cursor != uint(text().size()))
        return false;
    // The window of the last cell rather than a blank window of the caret
    // alone; the caret is in view when that window has room after the text.
    return showCell(qMax(cellTotal() - 1, 0));
}

int BrailleDisplay::cursorKey(uint cursor) const
{
    int cell = cellOfChar(int(cursor));
    if (cell < 0 && cursor == uint(text().size()))
        cell = cellTotal();
    if (cell < 0)
        return -1;
    // With window start 32 and width 32, a cursor in cell 40 gives key 8, and one in cell 64 gives
    // -1.
    const int key = cell - m_windowStart;
    return key >= 0 && key < m_windowWidth ? key : -1;
}

int BrailleDisplay::cellOfRoutingKey(uint key) const
{
    // Keys over the blank cells that pad a short window stand for nothing.
    if (key >= m_windowWidth)
        return -1;
    const int cell = m_windowStart + int(key);
    // Keys over cells past the end of the content map to no character and also give -1.
    return charIndexOfCell(cell) >= 0 ? cell : -1;
}

} // namespace Velotact
