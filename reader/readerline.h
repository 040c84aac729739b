// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef READERLINE_H
#define READERLINE_H

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

// What the reader puts on the braille line, free of the accessibility bus so
// that it can be tested alone. Texts are QStrings (UTF-16); applications
// count bus offsets either in characters (code points) or in UTF-16 units
// (their toolkit tells which: reader/toolkits), hence the conversions.
namespace ReaderLine {

constexpr QChar CursorDots(0x28C0); // dots 7 and 8
constexpr QChar NoDots(0x2800);

// How an application counts the text offsets it puts on the bus.
enum class OffsetUnit { Characters, Utf16 };

// The unit an application uses, seen from a text it returned and the length
// it gave for that text (its character count, or the length in a change
// event); false when the text cannot tell the two apart (nothing outside
// the first plane in it).
bool unitOfLength(const QString &text, int length, OffsetUnit *unit);

// UTF-16 index of the character at a bus offset, clamped to the text.
int indexOfOffset(const QString &text, int offset, OffsetUnit unit = OffsetUnit::Characters);
// Bus offset of the character at a UTF-16 index, clamped to the text.
int offsetOfIndex(const QString &text, int index, OffsetUnit unit = OffsetUnit::Characters);

// A hard line of a text: [start, end) in UTF-16 indexes, end before its
// line break. Soft wrapping is a matter of window width, which braille
// panning replaces.
struct Range
{
    int start = 0;
    int end = 0;
    bool operator==(const Range &other) const { return start == other.start && end == other.end; }
};

Range lineAt(const QString &text, int index);
// The last line that holds more than blanks (a terminal's screen ends in
// empty rows); the last line when none does.
Range lastFilledLine(const QString &text);
// The line after or before the one given; false at the last or first line.
bool nextLine(const QString &text, Range &line);
bool previousLine(const QString &text, Range &line);

// The line as the host object takes it: the line's text and one blank cell
// after it, where a caret at the end of the line sits; the cursor dots under
// the caret when the caret is on this line.
struct Shown
{
    QString text;
    QString attributes;
    int cursor = -1; // index in text, -1 when the caret is on another line
    // Dots shown steady under each character of text (selection, links,
    // attributes), on top of its cells; empty or shorter: none.
    QByteArray steadyDots;
};

Shown showLine(const QString &text, const Range &line, int caretIndex);
// The line with before ahead of it (a field's label) and after behind its
// blank: the cursor, its dots and the steady dots stay under the same
// characters of the line.
Shown framed(const Shown &shown, const QString &before, const QString &after);

// Dots 7 and 8 as cell bits.
constexpr uchar Dot7 = 0x40;
constexpr uchar Dot8 = 0x80;
// Steady marks for text attributes: bold, italic and underline on dot 8,
// spelling and grammar errors on dot 7, so that both can be felt at once.
constexpr uchar EmphasisDots = Dot8;
constexpr uchar ErrorDots = Dot7;

// A stretch of a text that carries steady dots: [start, end) in UTF-16
// indexes of the whole text.
struct Mark
{
    int start = 0;
    int end = 0;
    uchar dots = 0;
};

// The steady dots under each character of a shown line (length: its
// characters, not the blank after it) from marks over the whole text;
// empty when no mark reaches the line.
QByteArray steadyDotsOf(const Range &line, const QVector<Mark> &marks);
// The steady dots a run of text attributes asks for, as the toolkits name
// them ("weight", "style", "underline", "invalid").
uchar attributeDots(const QHash<QString, QString> &attributes);
// A line that is not a text's: the cursor, when there is one, under index
// cursor; no blank cell after it.
Shown showText(const QString &text, int cursor);

// A bus change applied to a copy of the text; false when the offsets do not
// fit the copy (it has drifted from the application's text).
bool applyInsert(QString &text, int offset, const QString &inserted,
                 OffsetUnit unit = OffsetUnit::Characters);
bool applyDelete(QString &text, int offset, int length, const QString &deleted,
                 OffsetUnit unit = OffsetUnit::Characters);

} // namespace ReaderLine

#endif // READERLINE_H
