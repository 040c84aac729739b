// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/readerline.h"

namespace ReaderLine {

namespace {

// A "\r\n" pair counts as two breaks here; nextLine and previousLine step over both halves as one.
bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(QChar::LineSeparator)
            || c == QChar(QChar::ParagraphSeparator);
}

} // namespace

bool unitOfLength(const QString &text, int length, OffsetUnit *unit)
{
    // Counts code points in the whole text; when that equals text.size() there is no surrogate
    // pair and both units give the same length. E.g. "a😀" has size 3 and 2 characters: length 2
    // gives Characters, 3 gives Utf16, anything else false.
    const int characters = offsetOfIndex(text, text.size());
    if (characters == text.size())
        return false;
    if (length == characters)
        *unit = OffsetUnit::Characters;
    else if (length == text.size())
        *unit = OffsetUnit::Utf16;
    else
        return false;
    return true;
}

int indexOfOffset(const QString &text, int offset, OffsetUnit unit)
{
    if (unit == OffsetUnit::Utf16)
        return qBound(0, offset, text.size());
    // Walks offset characters, stepping two units over a complete surrogate pair, while a high
    // surrogate at the very end counts as one. The walk stops at text.size(), so a large offset
    // clamps; e.g. in "a😀b" offset 2 gives index 3.
    int index = 0;
    for (int i = 0; i < offset && index < text.size(); ++i)
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size()) ? 2 : 1;
    return index;
}

int offsetOfIndex(const QString &text, int index, OffsetUnit unit)
{
    index = qBound(0, index, text.size());
    if (unit == OffsetUnit::Utf16)
        return index;
    int offset = 0;
    for (int i = 0; i < index; ++i) {
        // A low surrogate counts only when no high surrogate precedes it, so a lone low surrogate
        // is still one character; e.g. in "a😀b" index 3 gives offset 2.
        if (!text.at(i).isLowSurrogate() || i == 0 || !text.at(i - 1).isHighSurrogate())
            ++offset;
    }
    return offset;
}

Range lineAt(const QString &text, int index)
{
    // Scans back to just after the previous break and forward to the next one. In "ab\ncd", index
    // 2 (the '\n') gives [0,2) and index 3 gives [3,5); after a trailing break the end of text
    // gives an empty range.
    index = qBound(0, index, text.size());
    Range line;
    line.start = index;
    while (line.start > 0 && !isLineBreak(text.at(line.start - 1)))
        --line.start;
    line.end = index;
    while (line.end < text.size() && !isLineBreak(text.at(line.end)))
        ++line.end;
    return line;
}

Range lastFilledLine(const QString &text)
{
    // Starts from the line that holds the end of the text and walks up to the first line with a
    // non-space character; e.g. "ab\n\n  " gives [0,2).
    Range line = lineAt(text, text.size());
    for (Range above = line; ; ) {
        for (int i = above.start; i < above.end; ++i) {
            if (!text.at(i).isSpace())
                return above;
        }
        if (!previousLine(text, above))
            return line;
    }
}

bool nextLine(const QString &text, Range &line)
{
    if (line.end >= text.size())
        return false;
    // Steps over one break, or over both halves of "\r\n", so the pair yields no empty line; e.g.
    // in "ab\r\ncd" [0,2) moves to [4,6).
    int next = line.end + 1;
    if (text.at(line.end) == QLatin1Char('\r') && next < text.size() && text.at(next) == QLatin1Char('\n'))
        ++next;
    line = lineAt(text, next);
    return true;
}

bool previousLine(const QString &text, Range &line)
{
    if (line.start <= 0)
        return false;
    int previous = line.start - 1;
    // From the '\n' of a "\r\n" moves back onto the '\r', where lineAt gives the line before it;
    // without this step, lineAt(3) in "ab\r\ncd" would give the empty range [3,3).
    if (text.at(previous) == QLatin1Char('\n') && previous > 0 && text.at(previous - 1) == QLatin1Char('\r'))
        --previous;
    line = lineAt(text, previous);
    return true;
}

Shown showLine(const QString &text, const Range &line, int caretIndex)
{
    Shown shown;
    // The added blank is the cell for a caret at line.end; with line "abc" and the caret at its
    // end, cursor is 3, on the blank.
    shown.text = text.mid(line.start, line.end - line.start) + QLatin1Char(' ');
    if (caretIndex >= line.start && caretIndex <= line.end) {
        shown.cursor = caretIndex - line.start;
        // NoDots for each cell before the caret, then CursorDots under it; the cells after it get
        // no attribute.
        shown.attributes = QString(shown.cursor, NoDots) + CursorDots;
    }
    return shown;
}

Shown framed(const Shown &shown, const QString &before, const QString &after)
{
    if (before.isEmpty() && after.isEmpty())
        return shown;
    Shown out = shown;
    out.text = before + shown.text + after;
    // The cursor, attributes and steady dots move right by before.size() so that they stay under
    // the same characters; after is appended and needs no shift.
    if (shown.cursor >= 0)
        out.cursor = shown.cursor + before.size();
    if (!shown.attributes.isEmpty())
        out.attributes = QString(before.size(), NoDots) + shown.attributes;
    if (!shown.steadyDots.isEmpty())
        out.steadyDots = QByteArray(before.size(), '\0') + shown.steadyDots;
    return out;
}

Shown showText(const QString &text, int cursor)
{
    Shown shown;
    shown.text = text;
    // A cursor outside 0..text.size() leaves cursor at -1 and attributes empty; text.size() itself
    // is accepted even though no blank cell follows.
    if (cursor >= 0 && cursor <= text.size()) {
        shown.cursor = cursor;
        shown.attributes = QString(cursor, NoDots) + CursorDots;
    }
    return shown;
}

QByteArray steadyDotsOf(const Range &line, const QVector<Mark> &marks)
{
    QByteArray dots(line.end - line.start, '\0');
    bool any = false;
    for (const Mark &mark : marks) {
        // Each mark is clipped to the line and its dots are ORed in, so overlapping marks add up;
        // e.g. for line [10,20), a mark [5,12) with 0xC0 sets bytes 0 and 1. A mark with no dots,
        // or outside the line, sets nothing and leaves any false.
        const int start = qMax(mark.start, line.start);
        const int end = qMin(mark.end, line.end);
        for (int i = start; i < end && mark.dots; ++i) {
            dots[i - line.start] = char(uchar(dots.at(i - line.start)) | mark.dots);
            any = true;
        }
    }
    return any ? dots : QByteArray();
}

uchar attributeDots(const QHash<QString, QString> &attributes)
{
    uchar dots = 0;
    const QString weight = attributes.value(QStringLiteral("weight"));
    // toInt gives 0 for words, so "normal" adds nothing, while 600 and up, or "bold", counts as
    // emphasis.
    if (weight.toInt() >= 600 || weight == QLatin1String("bold"))
        dots |= EmphasisDots;
    const QString style = attributes.value(QStringLiteral("style"));
    if (style == QLatin1String("italic") || style == QLatin1String("oblique"))
        dots |= EmphasisDots;
    // "error" gives ErrorDots alone; any other underline value except empty, "none" or "false"
    // counts as emphasis.
    const QString underline = attributes.value(QStringLiteral("underline"));
    // A misspelt word is underlined with the "error" style.
    if (underline == QLatin1String("error"))
        dots |= ErrorDots;
    else if (!underline.isEmpty() && underline != QLatin1String("none") && underline != QLatin1String("false"))
        dots |= EmphasisDots;
    const QString invalid = attributes.value(QStringLiteral("invalid"));
    if (!invalid.isEmpty() && invalid != QLatin1String("false") && invalid != QLatin1String("none"))
        dots |= ErrorDots;
    return dots;
}

bool applyInsert(QString &text, int offset, const QString &inserted, OffsetUnit unit)
{
    // The offset is checked against the length in the given unit; an offset equal to that length
    // appends.
    if (offset < 0 || offset > offsetOfIndex(text, text.size(), unit))
        return false;
    text.insert(indexOfOffset(text, offset, unit), inserted);
    return true;
}

bool applyDelete(QString &text, int offset, int length, const QString &deleted, OffsetUnit unit)
{
    // Offsets are turned into UTF-16 indexes for the removal; e.g. "abc" with offset 1, length 1
    // and deleted "b" becomes "ac". A refused change leaves the text untouched.
    const int start = indexOfOffset(text, offset, unit);
    const int end = indexOfOffset(text, offset + length, unit);
    if (offset < 0 || length < 0 || offset + length > offsetOfIndex(text, text.size(), unit))
        return false;
    // The deleted text, when the event carries it, must be what the copy holds.
    if (!deleted.isEmpty() && text.mid(start, end - start) != deleted)
        return false;
    text.remove(start, end - start);
    return true;
}

} // namespace ReaderLine
