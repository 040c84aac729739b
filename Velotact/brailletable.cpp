#include "Velotact/brailletable.h"

#include "GenericDriver/datadirectories.h"
#include "GenericDriver/tables/brailletablefile.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>

#include <memory>

using BrailleDriver::CellTable;

namespace {
// Shared by every host-side instance; replaced by each setBrailleTable.
std::unique_ptr<CellTable> sharedTable;
}

BrailleTable::BrailleTable(QObject *parent, const QString &name)
    : QObject(parent)
{
    setBrailleTable(name);
}

BrailleTable::~BrailleTable() = default;

void BrailleTable::setBrailleTable(const QString &name)
{
    sharedTable.reset(new CellTable);
    const auto load = [this](const QString &path) { return loadTableFile(path); };
    if (name.isEmpty() || !BrailleDriver::loadFirstTableFile(name + QLatin1String(".dbr"), load)) {
        qCDebug(BrailleDriver::lcTables) << "WARNING : LOADING DEFAULT BRAILLE TABLE !!!";
        loadTableFile(QStringLiteral(":/Velotact/Resources/french2017.dbr"));
    }
}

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

QVarLengthArray<uchar, 256> BrailleTable::cellsForChar(QChar c) const
{
    return CellTable::cellsForChar(sharedTable.get(), c);
}

int BrailleTable::cellCount(QChar c) const
{
    return CellTable::cellCount(sharedTable.get(), c);
}
