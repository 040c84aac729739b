/*
 * Wraps the driver's braille table for the host side. Every instance is built on the one hostTable
 * pointer, and each setBrailleTable reloads it by name. Character lookups pass the loaded table to
 * CellTable's static functions.
 */
#include "Velotact/brailletable.h"

#include "GenericDriver/tables/brailletablefile.h"

#include <memory>

using BrailleDriver::CellTable;

namespace {
// Shared by every host-side instance; replaced by each setBrailleTable.
std::unique_ptr<CellTable> hostTable;
}

BrailleTable::BrailleTable(QObject *parent, const QString &name)
    : BrailleDriver::BrailleTable(parent, hostTable)
{
    setBrailleTable(name);
}

BrailleTable::~BrailleTable() = default;

void BrailleTable::setBrailleTable(const QString &name)
{
    reload(name);
}

QVarLengthArray<uchar, 256> BrailleTable::cellsForChar(QChar c) const
{
    return CellTable::cellsForChar(table(), c);
}

int BrailleTable::cellCount(QChar c) const
{
    return CellTable::cellCount(table(), c);
}
