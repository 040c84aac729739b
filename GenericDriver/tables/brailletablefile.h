// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef BRAILLETABLEFILE_H
#define BRAILLETABLEFILE_H

#include <QtCore/QByteArray>
#include <QtCore/QChar>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>

#include <array>
#include <memory>
#include <vector>

namespace BrailleDriver {

// Cell byte for a dot string: digits 1 to 8 raise their dot, anything else is skipped.
uchar dotsToCell(const QString &digits);

// Value of one hexadecimal digit of either case, -1 for anything else.
int hexDigitValue(int ch);

// Larger table files are refused rather than read: a real one is a few kilobytes,
// and a loader must not be made to swallow a disk image.
constexpr qint64 MaxTableFileSize = 4 * 1024 * 1024;

// Reads a whole table file. False when it is missing, cannot be opened or read,
// or is larger than MaxTableFileSize.
bool readTableFile(const QString &path, QByteArray *contents);

// Cell list of each 16-bit character, shared by the driver-side and host-side
// braille tables. Lookups never allocate: a page of 256 slots per high byte of
// the character, each slot pointing into one pool of cells.
class CellTable
{
public:
    CellTable();
    ~CellTable();
    CellTable(const CellTable &) = delete;
    CellTable &operator=(const CellTable &) = delete;

    // Replaces the list stored for code; an empty list stores nothing.
    void insert(ushort code, const uchar *cells, int count);
    // The cells stored for code, or nullptr when there are none.
    const uchar *find(ushort code, int *count) const;
    int entryCount() const { return m_entries; }

    // The table may be null in all that follows: lines are then parsed and
    // dropped, and every character is missing.

    // Adds the lines of a .dbr file held in data.
    static void loadTableData(CellTable *table, const QByteArray &data);
    // Turns a dot string into cells and stores them; true when it gave any cell.
    static bool addEntry(CellTable *table, ushort code, const QString &dots);

    static QVarLengthArray<uchar, 256> cellsForText(const CellTable *table, const QString &text,
                                                    QVarLengthArray<int, 256> &sourceIndex,
                                                    bool spaceAsDot8);
    static QVarLengthArray<uchar, 256> cellsForChar(const CellTable *table, QChar c);
    static int cellCount(const CellTable *table, QChar c);

private:
    struct Slot
    {
        quint32 offset = 0;
        quint32 count = 0;
    };

    const Slot *slot(ushort code) const
    {
        const Slot *page = m_pages[code >> 8].get();
        if (!page)
            return nullptr;
        const Slot *s = page + (code & 0xFF);
        return s->count ? s : nullptr;
    }

    std::array<std::unique_ptr<Slot[]>, 256> m_pages;
    std::vector<uchar> m_pool;
    int m_entries = 0;
};

// Reads a .dbr file into table (which may be null: the file is then only read).
// False when the file does not exist or cannot be read.
bool loadTableFile(const QString &path, CellTable *table);

} // namespace BrailleDriver

#endif // BRAILLETABLEFILE_H
