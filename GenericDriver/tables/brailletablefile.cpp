// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/brailletablefile.h"

#include <QtCore/QFile>

#include <algorithm>
#include <cstring>

namespace BrailleDriver {

uchar dotsToCell(const QString &digits)
{
    uchar cell = 0;
    for (const QChar ch : digits) {
        // ASCII characters are converted by subtraction, so '.' or '9' falls outside 1..8 and is
        // skipped. Other characters use QChar::digitValue, which gives -1 for non-digits. "146"
        // gives 0x01 | 0x08 | 0x20 = 0x29.
        const int value = ch.unicode() < 0x80 ? ch.unicode() - '0' : ch.digitValue();
        if (value >= 1 && value <= 8)
            cell |= uchar(1u << (value - 1));
    }
    return cell;
}

int hexDigitValue(int ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

bool readTableFile(const QString &path, QByteArray *contents)
{
    // contents is assigned only after the whole file is read, so every false return leaves the
    // caller's array as it was passed.
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    // A regular file over the limit is refused before anything is read.
    if (!file.isSequential() && file.size() > MaxTableFileSize)
        return false;

    // Read in bounded steps: character devices and pipes have no size to check first.
    QByteArray data;
    if (!file.isSequential())
        data.reserve(int(file.size()));
    char chunk[16384];
    for (;;) {
        const qint64 got = file.read(chunk, sizeof chunk);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        // The limit is checked again on every chunk, so a sequential device that keeps producing
        // data stops at MaxTableFileSize.
        if (data.size() + got > MaxTableFileSize)
            return false;
        data.append(chunk, int(got));
    }
    *contents = data;
    return true;
}

CellTable::CellTable() = default;
CellTable::~CellTable() = default;

void CellTable::insert(ushort code, const uchar *cells, int count)
{
    if (count <= 0)
        return;
    // Code 0x00E9 lands in page 0, slot 0xE9. A page of 256 slots is allocated only when a code
    // with its high byte is first stored.
    std::unique_ptr<Slot[]> &page = m_pages[code >> 8];
    if (!page)
        page.reset(new Slot[256]);
    Slot &s = page[code & 0xFF];
    // m_entries counts distinct codes, because only a slot that held nothing increments it.
    if (!s.count)
        ++m_entries;
    // A replaced list is overwritten in place when the new one fits.
    if (quint32(count) > s.count) {
        s.offset = quint32(m_pool.size());
        m_pool.insert(m_pool.end(), cells, cells + count);
    } else {
        std::memcpy(m_pool.data() + s.offset, cells, size_t(count));
    }
    s.count = quint32(count);
}

const uchar *CellTable::find(ushort code, int *count) const
{
    // slot() treats a missing page and a zero count alike.
    const Slot *s = slot(code);
    if (!s) {
        *count = 0;
        return nullptr;
    }
    *count = int(s->count);
    return m_pool.data() + s->offset;
}

namespace {

// Walks a .dbr line as the matcher sees it: carriage returns and spaces do not exist.
class DbrCursor
{
public:
    DbrCursor(const char *begin, const char *end) : m_p(begin), m_end(end) {}

    int peek()
    {
        // Spaces and carriage returns vanish only here. next() relies on peek having run first, so
        // it steps over the character peek stopped at.
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\r'))
            ++m_p;
        return m_p < m_end ? uchar(*m_p) : -1;
    }
    void next() { ++m_p; }
    bool take(char expected)
    {
        if (peek() != uchar(expected))
            return false;
        next();
        return true;
    }

private:
    const char *m_p;
    const char *m_end;
};

// One to four hexadecimal digits followed by '='.
bool takeHexCode(DbrCursor &cursor, ushort *code)
{
    uint value = 0;
    int digits = 0;
    // Spaces between digits are skipped by peek, so "U+00 E9=" reads 0xE9. A fifth digit refuses
    // the line.
    for (int v; (v = hexDigitValue(cursor.peek())) >= 0; cursor.next()) {
        if (++digits > 4)
            return false;
        value = value * 16 + uint(v);
    }
    if (digits == 0 || !cursor.take('='))
        return false;
    *code = ushort(value);
    return true;
}

// Decimal digits followed by '='. Codes above 65535 are refused: converting them
// would silently define U+0000.
bool takeDecimalCode(DbrCursor &cursor, ushort *code)
{
    uint value = 0;
    bool tooLarge = false;
    int digits = 0;
    // Digits past the limit are still consumed so that '=' is checked in the right place;
    // "70000=1" is refused.
    for (int ch; (ch = cursor.peek()) >= '0' && ch <= '9'; cursor.next()) {
        ++digits;
        if (!tooLarge) {
            value = value * 10 + uint(ch - '0');
            tooLarge = value > 0xFFFF;
        }
    }
    if (digits == 0 || !cursor.take('=') || tooLarge)
        return false;
    *code = ushort(value);
    return true;
}

// The dot string: up to nine characters of '.' and '1' to '8', each run of
// digits one cell. Returns the number of cells, at most five.
int takeDots(DbrCursor &cursor, uchar cells[5])
{
    int count = 0;
    bool inRun = false;
    // Spaces skipped by peek do not count toward the nine characters. Nine characters hold at most
    // five runs ("1.1.1.1.1"), which matches the size of cells. "46.17" gives 0x28 and 0x41.
    for (int taken = 0; taken < 9; ++taken, cursor.next()) {
        const int ch = cursor.peek();
        if (ch == '.') {
            inRun = false;
        } else if (ch >= '1' && ch <= '8') {
            if (!inRun) {
                cells[count++] = 0;
                inRun = true;
            }
            cells[count - 1] |= uchar(1u << (ch - '1'));
        } else {
            // Any other character ends the dot string, and the rest of the line is ignored.
            break;
        }
    }
    return count;
}

void parseDbrLine(CellTable *table, const char *begin, const char *end)
{
    DbrCursor cursor(begin, end);
    ushort code = 0;
    bool matched = false;
    // Three forms are accepted: "U+hex=", "\xhex=" and "decimal=". A line starting with any other
    // character can only match as a decimal code, and fails otherwise.
    switch (cursor.peek()) {
    case 'U':
        cursor.next();
        matched = cursor.take('+') && takeHexCode(cursor, &code);
        break;
    case '\\':
        cursor.next();
        matched = cursor.take('x') && takeHexCode(cursor, &code);
        break;
    default:
        matched = takeDecimalCode(cursor, &code);
        break;
    }
    if (!matched)
        return;
    uchar cells[5];
    const int count = takeDots(cursor, cells);
    // A code followed by no dots stores nothing.
    if (count > 0 && table)
        table->insert(code, cells, count);
}

} // namespace

void CellTable::loadTableData(CellTable *table, const QByteArray &data)
{
    const char *p = data.constData();
    const char *const end = p + data.size();
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        const char *nul = static_cast<const char *>(std::memchr(p, '\0', size_t(lineEnd - p)));
        // Each line ends at a line feed and is cut at its first NUL; carriage returns are dropped
        // by the cursor.
        parseDbrLine(table, p, nul ? nul : lineEnd);
        p = lineEnd + 1;
    }
}

bool CellTable::addEntry(CellTable *table, ushort code, const QString &dots)
{
    QVarLengthArray<uchar, 16> cells;
    const QChar *ch = dots.constData();
    const QChar *const end = ch + dots.size();
    while (ch < end) {
        // Any Unicode digit counts here, and unlike .dbr lines there is no nine-character or
        // five-cell limit. A run of only '0' or '9' gives a blank cell, and "46.17" gives 0x28 and
        // 0x41.
        if (!ch->isDigit()) {
            ++ch;
            continue;
        }
        const QChar *runEnd = ch;
        while (runEnd < end && runEnd->isDigit())
            ++runEnd;
        cells.append(dotsToCell(QString::fromRawData(ch, int(runEnd - ch))));
        ch = runEnd;
    }
    if (cells.isEmpty())
        return false;
    // The result is true even when table is null, as long as some cell was found.
    if (table)
        table->insert(code, cells.constData(), cells.size());
    return true;
}

namespace {

// Makes room for need elements without ever leaving the inline buffer while
// need fits in it; beyond that, grows geometrically.
template<typename T>
void growTo(QVarLengthArray<T, 256> &array, int need)
{
    // Growing to at least double the capacity keeps repeated growth over a long text linear.
    if (need > array.capacity())
        array.reserve(std::max(need, 2 * array.capacity()));
    array.resize(need);
}

} // namespace

QVarLengthArray<uchar, 256> CellTable::cellsForText(const CellTable *table, const QString &text,
                                                    QVarLengthArray<int, 256> &sourceIndex,
                                                    bool spaceAsDot8)
{
    const int length = text.size();
    QVarLengthArray<uchar, 256> cells;
    // Every character gives at least one cell, so this is never more than the result.
    cells.resize(length);
    sourceIndex.clear();
    sourceIndex.resize(length);
    uchar *out = cells.data();
    int *index = sourceIndex.data();
    const QChar *chars = text.constData();
    int written = 0;

    for (int i = 0; i < length; ++i) {
        const ushort u = chars[i].unicode();
        // Characters of the braille pattern block U+2800 to U+28FF give their low byte as the
        // cell, whatever the table holds.
        if ((u & 0xFF00) == 0x2800) {
            out[written] = uchar(u);
            index[written++] = i;
            continue;
        }
        if (u == 0x20 && spaceAsDot8) {
            out[written] = 0x80;
            index[written++] = i;
            continue;
        }
        const Slot *s = table ? table->slot(u) : nullptr;
        if (!s) {
            out[written] = u == 0x20 ? 0x00 : 0x80;
            index[written++] = i;
            continue;
        }
        const uchar *source = table->m_pool.data() + s->offset;
        const int count = int(s->count);
        if (count == 1) {
            out[written] = *source;
            index[written++] = i;
            continue;
        }
        // need leaves room for this list plus one cell for each remaining character. With length 3
        // and a first character of 3 cells, need = 0 + 3 + 2 = 5, which is larger than 3, so both
        // arrays grow to 5.
        const int need = written + count + (length - i - 1);
        if (need > cells.size()) {
            growTo(cells, need);
            growTo(sourceIndex, need);
            // Growing may move the buffers, so out and index are fetched again.
            out = cells.data();
            index = sourceIndex.data();
        }
        std::memcpy(out + written, source, size_t(count));
        // Every cell of a multi-cell list maps back to the same character index i.
        std::fill(index + written, index + written + count, i);
        written += count;
    }
    // The arrays shrink to the cells written, which equals length when each character gave one
    // cell.
    cells.resize(written);
    sourceIndex.resize(written);
    return cells;
}

QVarLengthArray<uchar, 256> CellTable::cellsForChar(const CellTable *table, QChar c)
{
    QVarLengthArray<uchar, 256> cells;
    const ushort u = c.unicode();
    // Unlike cellsForText, a missing character here gives the blank cell 0x00, not dot 8.
    if ((u & 0xFF00) == 0x2800) {
        cells.append(uchar(u));
        return cells;
    }
    int count = 0;
    const uchar *source = table ? table->find(u, &count) : nullptr;
    if (source)
        cells.append(source, count);
    else
        cells.append(0x00);
    return cells;
}

int CellTable::cellCount(const CellTable *table, QChar c)
{
    const ushort u = c.unicode();
    // The count agrees with cellsForChar: 1 for braille patterns, for missing codes and for a null
    // table.
    if ((u & 0xFF00) == 0x2800 || !table)
        return 1;
    const Slot *s = table->slot(u);
    return s ? int(s->count) : 1;
}

bool loadTableFile(const QString &path, CellTable *table)
{
    QByteArray data;
    if (!readTableFile(path, &data))
        return false;
    CellTable::loadTableData(table, data);
    return true;
}

} // namespace BrailleDriver
