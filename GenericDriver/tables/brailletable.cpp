/*
 * Gives the driver's own display lines their braille cells through a CellTable that every instance
 * reaches by reference. The default constructor binds to one process-wide table and loads it only
 * while no table exists yet, so the name given to later instances is ignored. Loading, adding
 * entries and converting text all go straight to CellTable's static functions.
 */
#include "GenericDriver/tables/brailletable.h"

#include "GenericDriver/datadirectories.h"
#include "GenericDriver/tables/brailletablefile.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>

namespace BrailleDriver {

namespace {
// Created by the first instance and kept for the life of the process.
std::unique_ptr<CellTable> driverTable;
}

BrailleTable::BrailleTable(QObject *parent, const QString &name)
    : BrailleTable(parent, driverTable)
{
    // m_table is bound to driverTable before this check, so only the first instance in the process
    // calls reload.
    if (!m_table)
        reload(name);
}

BrailleTable::BrailleTable(QObject *parent, std::unique_ptr<CellTable> &table)
    : QObject(parent)
    , m_table(table)
{
}

BrailleTable::~BrailleTable() = default;

void BrailleTable::reload(const QString &name)
{
    // reset deletes the previous table, and every instance sharing it sees the new one at once.
    m_table.reset(new CellTable);
    const auto load = [this](const QString &path) { return loadTableFile(path); };
    if (name.isEmpty() || !loadFirstTableFile(name + QLatin1String(".dbr"), load)) {
        qCDebug(lcTables) << "WARNING : LOADING DEFAULT BRAILLE TABLE !!!";
        loadTableFile(QStringLiteral(":/GenericDriver/Resources/french2017.dbr"));
    }
}

bool BrailleTable::loadTableFile(const QString &path)
{
    return BrailleDriver::loadTableFile(path, m_table.get());
}

bool BrailleTable::addEntry(ushort code, const QString &dots)
{
    return CellTable::addEntry(m_table.get(), code, dots);
}

QVarLengthArray<uchar, 256> BrailleTable::cellsForText(const QString &text,
                                                       QVarLengthArray<int, 256> &sourceIndex,
                                                       bool spaceAsDot8) const
{
    return CellTable::cellsForText(m_table.get(), text, sourceIndex, spaceAsDot8);
}

} // namespace BrailleDriver
