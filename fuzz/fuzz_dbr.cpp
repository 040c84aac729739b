// SPDX-License-Identifier: LGPL-2.1-or-later
// The .dbr loader, in memory, then lookups over the loaded table. Each
// character of a text gives the cells the table stores for it (one cell when
// it has none), in text order, and the cell-to-character index never points
// outside the text.

#include "fuzzsupport.h"

#include "GenericDriver/tables/brailletablefile.h"

using BrailleDriver::CellTable;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray contents(reinterpret_cast<const char *>(data), int(size));
    CellTable::loadTableData(nullptr, contents);
    CellTable table;
    CellTable::loadTableData(&table, contents);

    // The text: characters the file names (its digits read as codes) and
    // its raw bytes, so that defined and undefined characters both occur.
    QString text;
    for (const QByteArray &line : contents.split('\n')) {
        bool ok = false;
        const uint code = line.left(line.indexOf('=')).trimmed().toUInt(&ok);
        if (ok && code <= 0xFFFF)
            text.append(QChar(ushort(code)));
        if (!line.isEmpty())
            text.append(QChar(uchar(line.at(0))));
        if (text.size() > 512)
            break;
    }
    text.append(QChar(0x20));
    text.append(QChar(0x2841));

    for (bool spaceAsDot8 : {false, true}) {
        QVarLengthArray<int, 256> index;
        const QVarLengthArray<uchar, 256> cells = CellTable::cellsForText(&table, text, index, spaceAsDot8);
        FUZZ_CHECK(cells.size() == index.size());
        int at = 0;
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            int stored = 0;
            const uchar *found = table.find(c.unicode(), &stored);
            const int expected = CellTable::cellCount(&table, c);
            const bool dot8Space = spaceAsDot8 && c == QChar(0x20);
            const bool pattern = (c.unicode() & 0xFF00) == 0x2800;
            if (!pattern)
                FUZZ_CHECK(found ? stored == expected : expected == 1);
            const int count = dot8Space || pattern ? 1 : expected;
            for (int k = 0; k < count; ++k, ++at) {
                FUZZ_CHECK(at < cells.size());
                FUZZ_CHECK(index[at] == i);
                if (pattern)
                    FUZZ_CHECK(cells[at] == uchar(c.unicode()));
                else if (dot8Space)
                    FUZZ_CHECK(cells[at] == 0x80);
                else if (found)
                    FUZZ_CHECK(cells[at] == found[k]);
            }
            if (found && !dot8Space && !pattern) {
                const QVarLengthArray<uchar, 256> alone = CellTable::cellsForChar(&table, c);
                FUZZ_CHECK(alone.size() == stored);
            }
        }
        FUZZ_CHECK(at == cells.size());
    }
    return 0;
}
