#ifndef VELOTACT_BRAILLEDISPLAY_H
#define VELOTACT_BRAILLEDISPLAY_H

#include "Velotact/brailletable.h"
#include "Velotact/velotact.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>

// The host's text turned into braille cells, with the dots that blink in each
// cell and, for each cell, the character it belongs to.
class BrailleContent : public QObject
{
    Q_OBJECT
public:
    explicit BrailleContent(QObject *parent = nullptr, const QString &tableName = QString());
    ~BrailleContent() override;

    void clear();
    // The text is padded with blanks to the length of the attributes. The
    // cells of attribute character i blink in the cells of text character i.
    void setContent(uint id, const QString &text, const QString &attributes, bool spaceAsDot8);
    // Cells the host translated itself (contracted braille, say), with for
    // each cell the index in text of the character it comes from: one
    // character may give several cells, and several characters one cell
    // (those after the first then have no cell of their own). blinkDots is
    // padded with empty cells to the cell count. False, with the content
    // unchanged, when the map and the cells differ in length, an index lies
    // outside text, or blinkDots is longer than the cells.
    bool setCells(uint id, const QString &text, const QByteArray &cells,
                  const QVector<int> &cellToChar, const QByteArray &blinkDots);
    // True when the cells came from setCells() rather than from the table.
    bool isHostTranslated() const { return m_hostTranslated; }

    uint id() const { return m_id; }
    QString text() const { return m_text; }
    const QVarLengthArray<uchar, 256> &cells() const { return m_cells; }
    const QVarLengthArray<uchar, 256> &blinkDots() const { return m_blinkDots; }
    const QVarLengthArray<int, 256> &cellToChar() const { return m_cellToChar; }
    BrailleTable &table() { return m_table; }

    int cellTotal() const { return m_cells.size(); }
    // Out-of-range cells read as blank cells of no character.
    uchar cellAt(int i) const;
    int charIndexOfCell(int i) const;
    int firstCellOfChar(int c) const;
    // The cell that shows character c: its first cell or, when it has none
    // (it sits inside a contraction), the first cell of the nearest character
    // before it that has one. -1 when c is outside the text or there is no cell.
    int cellOfChar(int c) const;
    bool hasChar(int c) const;

    // Exactly width bytes (or characters) from start, padded with blank cells;
    // a width of -1 takes everything from start on.
    QByteArray cellsWindow(int start, int width) const;
    QByteArray blinkWindow(int start, int width) const;
    // One character per cell: a character of several cells stands under its
    // last cell, with "_" under the others.
    QString textWindow(int start, int width) const;

    // Character indexes, or -1 (next) / 0 (previous) when there is none.
    int nextWordStart(int c) const;
    int previousWordStart(int c) const;

private:
    uint m_id = 0;
    QString m_text;
    QVarLengthArray<uchar, 256> m_cells;
    QVarLengthArray<uchar, 256> m_blinkDots;
    QVarLengthArray<int, 256> m_cellToChar;
    BrailleTable m_table;
    bool m_hostTranslated = false;
};

namespace Velotact {

// The window of a BrailleContent that the device's braille line shows, and
// the ways the user moves it.
class BrailleDisplay : public BrailleContent
{
    Q_OBJECT
public:
    explicit BrailleDisplay(QObject *parent = nullptr, const QString &tableName = QString());
    ~BrailleDisplay() override;

    // A length of 0 is ignored: every movement relies on at least one cell.
    void setLineLength(uchar n);
    uchar lineLength() const { return m_lineLength; }
    uchar windowWidth() const { return m_windowWidth; }
    int windowStart() const { return m_windowStart; }
    bool wordWrap() const { return m_wordWrap; }
    bool panLeftAtStart() const { return m_panLeftAtStart; }
    void setPanLeftAtStart(bool set) { m_panLeftAtStart = set; }

    // A movement asked for by the host; raises both position signals when it
    // moved (or reported) the window.
    bool doUserFunction(BRAILLE_DISPLAY_FUNCTION f);
    // A movement asked for by a device key. code receives the host function
    // code that reports the outcome: 3/4 (5/6 with word wrap) for pans, 1/2
    // for word wrap switched on/off.
    bool deviceFunction(int f, int &code);

    bool showPosition(uint c);
    // Places the window so that it holds the cursor, on a multiple of the
    // line length unless word wrap makes that window too short.
    bool showCursor(uint c);
    // Places the window on content just set, for a cursor and a position
    // (character indexes, NO_INDEX for none): on the cursor; for a caret just
    // after the last character, on the window of the last cell; else on the
    // position. When none of them is in the content, the window stays if
    // neither was given and it still shows some of the content, else it goes
    // to the start: new content never shows as a blank line.
    void placeNewContent(uint position, uint cursor);
    // The key (cell of the shown window) over the cursor, where the caret
    // after the last character stands in the cell after the last one; -1
    // when the window does not hold it.
    int cursorKey(uint cursor) const;
    // The cell under a routing key of the shown window, or -1.
    int cellOfRoutingKey(uint key) const;

    QByteArray currentCells() const { return cellsWindow(m_windowStart, m_windowWidth); }
    QByteArray currentBlinkDots() const { return blinkWindow(m_windowStart, m_windowWidth); }
    QString currentText() const { return textWindow(m_windowStart, m_windowWidth); }

signals:
    void displayPosChanged(quint32 pos);
    void displayPosChangedByUser(quint32 pos);

private:
    void updateWindowWidth();
    bool showCell(int cell);
    bool showCaretAtEnd(uint cursor);
    bool panRight();
    bool panLeft();
    bool setWordWrap(bool on);
    void moveToLineEnd();
    void emitPositionByUser();

    bool m_wordWrap = false;
    bool m_panLeftAtStart = false;
    uchar m_lineLength = 32;
    uchar m_windowWidth = 32;
    int m_windowStart = 0;
};

} // namespace Velotact

#endif // VELOTACT_BRAILLEDISPLAY_H
