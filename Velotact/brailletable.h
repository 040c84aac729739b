#ifndef VELOTACT_BRAILLETABLE_H
#define VELOTACT_BRAILLETABLE_H

#include "GenericDriver/tables/brailletable.h"

#include <QtCore/QChar>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>

// Characters to braille cells for the host-side lines. All instances share one
// table, apart from the driver's, which each setBrailleTable call replaces.
// Loading, entries and text lookups are the driver table's.
class BrailleTable : public BrailleDriver::BrailleTable
{
    Q_OBJECT
public:
    explicit BrailleTable(QObject *parent = nullptr, const QString &name = QString());
    ~BrailleTable() override;

    // Drops the shared table and loads name + ".dbr" from the data
    // directories, or the built-in table when name is empty or no such file
    // can be read.
    void setBrailleTable(const QString &name);

    // The cells of one character; a missing character gives the blank cell.
    QVarLengthArray<uchar, 256> cellsForChar(QChar c) const;
    // How many cells cellsForChar(c) gives.
    int cellCount(QChar c) const;
};

#endif // VELOTACT_BRAILLETABLE_H
