#include "GenericDriver/tables/brailletable.h"

#include "GenericDriver/datadirectories.h"
#include "GenericDriver/tables/brailletablefile.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>

#include <memory>

namespace BrailleDriver {

namespace {
// Created by the first instance and kept for the life of the process.
std::unique_ptr<CellTable> sharedTable;
}

BrailleTable::BrailleTable(QObject *parent, const QString &name)
    : QObject(parent)
{
    if (sharedTable)
        return;
    sharedTable.reset(new CellTable);
    const auto load = [this](const QString &path) { return loadTableFile(path); };
    if (name.isEmpty() || !loadFirstTableFile(name + QLatin1String(".dbr"), load)) {
        qCDebug(lcTables) << "WARNING : LOADING DEFAULT BRAILLE TABLE !!!";
        loadTableFile(QStringLiteral(":/GenericDriver/Resources/french2017.dbr"));
    }
}

BrailleTable::~BrailleTable() = default;

bool BrailleTable::loadTableFile(const QString &path)
{
    return BrailleDriver::loadTableFile(path, sharedTable.get());
}

bool BrailleTable::addEntry(ushort code, const QString &dots)
{
    return CellTable::addEntry(sharedTable.get(), code, dots);
}

QVarLengthArray<uchar, 256> BrailleTable::cellsForText(const QString &text,
                                                       QVarLengthArray<int, 256> &sourceIndex,
                                                       bool spaceAsDot8) const
{
    return CellTable::cellsForText(sharedTable.get(), text, sourceIndex, spaceAsDot8);
}

} // namespace BrailleDriver
