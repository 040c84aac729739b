#ifndef VELOTACT_BRAILLETABLE_H
#define VELOTACT_BRAILLETABLE_H

#include <QtCore/QChar>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>

// Characters to braille cells for the host-side lines. All instances share one
// table, which each setBrailleTable call replaces.
class BrailleTable : public QObject
{
    Q_OBJECT
public:
    explicit BrailleTable(QObject *parent = nullptr, const QString &name = QString());
    ~BrailleTable() override;

    // Drops the shared table and loads name + ".dbr" (from the working
    // directory, else the data directories), or the built-in table when name
    // is empty or no such file can be read.
    void setBrailleTable(const QString &name);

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
    // The cells of one character; a missing character gives the blank cell.
    QVarLengthArray<uchar, 256> cellsForChar(QChar c) const;
    // How many cells cellsForChar(c) gives.
    int cellCount(QChar c) const;
};

#endif // VELOTACT_BRAILLETABLE_H
