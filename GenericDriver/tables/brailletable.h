#ifndef BRAILLEDRIVER_BRAILLETABLE_H
#define BRAILLEDRIVER_BRAILLETABLE_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>

#include <memory>

namespace BrailleDriver {

class CellTable;

// Characters to braille cells for the driver's own display lines. The table is
// loaded by the first instance of the process and shared by all later ones,
// whatever name they are given.
class BrailleTable : public QObject
{
    Q_OBJECT
public:
    explicit BrailleTable(QObject *parent = nullptr, const QString &name = QString());
    ~BrailleTable() override;

    // Adds the entries of a .dbr file to the shared table. False when the
    // file is missing or unreadable.
    bool loadTableFile(const QString &path);
    // Stores the cells of a dot string ("46.17") for code, replacing earlier
    // ones. True when the dot string gave at least one cell.
    bool addEntry(ushort code, const QString &dots);

    // The cells of text, and for each cell the index in text of the character
    // that produced it. Characters missing from the table give dot 8 alone
    // (a space gives the blank cell).
    QVarLengthArray<uchar, 256> cellsForText(const QString &text,
                                             QVarLengthArray<int, 256> &sourceIndex,
                                             bool spaceAsDot8) const;

protected:
    // For a subclass whose instances share another table than the driver's:
    // table is that table, kept for the life of the process; it may be empty.
    BrailleTable(QObject *parent, std::unique_ptr<CellTable> &table);

    // Empties the shared table and loads name + ".dbr" from the data
    // directories, or the built-in table when name is empty or no such file
    // can be read.
    void reload(const QString &name);
    const CellTable *table() const { return m_table.get(); }

private:
    std::unique_ptr<CellTable> &m_table;
};

} // namespace BrailleDriver

#endif // BRAILLEDRIVER_BRAILLETABLE_H
