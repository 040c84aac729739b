// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef BRAILLEKEYTABLE_H
#define BRAILLEKEYTABLE_H

#include <QtCore/QChar>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace BrailleDriver {

// One node of the tree of input sequences: an end node holds the character a
// sequence types, an inner node the nodes for the cells that may follow.
class BrailleSeqItem : public QObject
{
    Q_OBJECT
public:
    BrailleSeqItem(QObject *parent, QChar c);
    BrailleSeqItem(QObject *parent, uchar cell, BrailleSeqItem *next);
    ~BrailleSeqItem() override;

    void addChild(uchar cell, BrailleSeqItem *item);
    BrailleSeqItem *child(uchar cell, BrailleSeqItem *defaultItem = nullptr) const;
    // Number of cells from this node to an end node, following the smallest
    // cells. Kept in the node: set when it is made and when it gets a child at
    // its smallest cell; a child given a child later does not change it. In a
    // key table all the sequences under one first cell have the same length.
    int depth() const { return m_depth; }

    bool isLeaf = false;
    QChar character;
    QMap<uchar, BrailleSeqItem *> children;

private:
    int m_depth = 1;
};

// What the braille keyboard types: chords of braille keys and of the extra
// keys 9 and A that stand for commands (.fbr), and cells or sequences of cells
// that stand for characters (.kbr).
class BrailleKeyTable : public QObject
{
    Q_OBJECT
public:
    // Loads fbrFile and kbrFile (relative paths are looked for in the working
    // directory, then in the data directories), each falling back to its
    // built-in table when the name is empty or no such file can be read.
    BrailleKeyTable(QObject *parent, const QString &kbrFile, const QString &fbrFile);
    ~BrailleKeyTable() override;

    // What an input table may hold, so that loading stays linear in the
    // file's size and the tree small whatever the file: a sequence longer
    // than anyone types is refused, and a table stops at 4096 sequences,
    // sixteen times the largest one shipped (at most 65,536 nodes).
    static constexpr int MaxSequenceCells = 16;
    static constexpr int MaxSequences = 4096;

    // Both add to what the table holds; false when the file is missing or
    // unreadable. A sequence line over the limits above is logged with the
    // file and its line number and left out.
    bool loadCommandTable(const QString &path);
    bool loadInputTable(const QString &path);

    // Key mask of a chord word: '1' to '8' are dots, '9' and 'A' the extra keys.
    static ushort keysFromText(const QString &word);

    // The command bound to a chord. A command abandons an unfinished sequence.
    bool commandForKeys(ushort keys, ushort &code);
    // One typed cell: true with c set when it completes a character; false
    // with c set to U+0000 while a longer sequence is still possible, false
    // with c untouched when the cells typed so far lead nowhere.
    bool charFromCell(uchar cell, QChar &c);
    // The same step on a pending list that the caller owns.
    bool matchCell(uchar cell, QList<uchar> *pending, QChar &c) const;
    // The character that cells start with, and how many cells it took; -1
    // with c untouched when they complete none.
    int charFromCells(QList<uchar> cells, QChar &c) const;
    // The first definition of a sequence wins; sequences that start with the
    // same cell must have the same length. False when the sequence is not
    // added: empty, already there, of another length than those under its
    // first cell, longer than MaxSequenceCells, or the table full.
    bool insertSequence(QChar c, QList<uchar> cells);

    QMap<uchar, BrailleSeqItem *> sequenceRoots;
    QMap<ushort, ushort> commandKeys;
    QList<uchar> pendingCells;

private:
    BrailleSeqItem *buildChain(QChar c, const QList<uchar> &cells, int from);

    int m_sequenceCount = 0;
};

} // namespace BrailleDriver

#endif // BRAILLEKEYTABLE_H
