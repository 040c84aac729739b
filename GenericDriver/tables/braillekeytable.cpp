// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/braillekeytable.h"

#include "GenericDriver/datadirectories.h"
#include "GenericDriver/tables/brailletablefile.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>

#include <cstring>

namespace BrailleDriver {

// End node: isLeaf is set and there are no children. Depth stays at its default of 1, so a
// one-cell sequence has depth 1.
BrailleSeqItem::BrailleSeqItem(QObject *parent, QChar c)
    : QObject(parent), isLeaf(true), character(c)
{
}

// An inner node is made with its single child already in place, so addChild gives it depth
// next->depth() + 1. Its character stays U+0000.
BrailleSeqItem::BrailleSeqItem(QObject *parent, uchar cell, BrailleSeqItem *next)
    : QObject(parent), character(QChar(0))
{
    addChild(cell, next);
}

BrailleSeqItem::~BrailleSeqItem() = default;

void BrailleSeqItem::addChild(uchar cell, BrailleSeqItem *item)
{
    // Depth follows the smallest cell only: QMap keys are sorted, so firstKey() is the smallest
    // cell. A child added under a larger cell leaves m_depth alone, and a null item never changes
    // it.
    if (item && (children.isEmpty() || cell <= children.firstKey()))
        m_depth = item->depth() + 1;
    // insert replaces a child already stored under cell; the map does not delete the node it held.
    children.insert(cell, item);
}

BrailleSeqItem *BrailleSeqItem::child(uchar cell, BrailleSeqItem *defaultItem) const
{
    // defaultItem, null unless given, is returned when no child is stored under cell.
    return children.value(cell, defaultItem);
}

namespace {

struct CommandName
{
    const char *name;
    ushort code;
};

const CommandName commandNames[] = {
    { "CMD_ENTER", 13 },        { "CMD_NUMRETURN", 13 },    { "CMD_ESCAPE", 27 },
    { "CMD_ESC", 27 },          { "CMD_BACKSPACE", 8 },     { "CMD_SPACE", 32 },
    { "CMD_TAB", 9 },           { "CMD_SHIFT_TAB", 257 },   { "CMD_HOME", 36 },
    { "CMD_END", 35 },          { "CMD_PAGEUP", 33 },       { "CMD_PAGEDOWN", 34 },
    { "CMD_NUM5", 101 },        { "CMD_LEFT", 37 },         { "CMD_RIGHT", 39 },
    { "CMD_UP", 38 },           { "CMD_DOWN", 40 },         { "CMD_INS", 45 },
    { "CMD_DEL", 46 },          { "CMD_IMPECR", 44 },       { "CMD_102HOME", 263 },
    { "CMD_102END", 264 },      { "CMD_102PAGEUP", 265 },   { "CMD_102PAGEDOWN", 266 },
    { "CMD_102LEFT", 267 },     { "CMD_102RIGHT", 268 },    { "CMD_102UP", 269 },
    { "CMD_102DOWN", 270 },     { "CMD_102INS", 271 },      { "CMD_102DEL", 272 },
    { "CMD_F1", 112 },          { "CMD_F2", 113 },          { "CMD_F3", 114 },
    { "CMD_F4", 115 },          { "CMD_F5", 116 },          { "CMD_F6", 117 },
    { "CMD_F7", 118 },          { "CMD_F8", 119 },          { "CMD_F9", 120 },
    { "CMD_F10", 121 },         { "CMD_F11", 122 },         { "CMD_F12", 123 },
    { "CMD_DIVIDE", 111 },      { "CMD_MULTIPLY", 106 },    { "CMD_SUBSTRACT", 109 },
    { "CMD_ADD", 107 },         { "CMD_CAPSLOCK_ON", 258 }, { "CMD_CAPSLOCK_OFF", 259 },
    { "CMD_NUMLOCK_ON", 144 },  { "CMD_NUMLOCK_OFF", 144 }, { "CMD_SHIFT_TOUCHE", 16 },
    { "CMD_CTRL_TOUCHE", 17 },  { "CMD_ALT_TOUCHE", 18 },   { "CMD_WIN", 91 },
    { "CMD_APPS", 93 },         { "CMD_FIRST_BRAILLE", 289 }, { "CMD_SECOND_BRAILLE", 290 },
};

// The lookup ignores case because the name is upper-cased before comparing, so "cmd_enter" finds
// CMD_ENTER. The first matching entry wins, and an unknown name gives 0, which loadCommandTable
// still binds.
ushort commandCode(const QString &name)
{
    const QString upper = name.toUpper();
    for (const CommandName &entry : commandNames) {
        if (upper == QLatin1String(entry.name))
            return entry.code;
    }
    return 0;
}

// Character classes of the table patterns, on the Latin-1 characters the files are read as.
bool isWordChar(uchar ch)
{
    return ch == '_' || QChar(ch).isLetterOrNumber();
}

bool isSpaceChar(uchar ch)
{
    return QChar(ch).isSpace();
}

bool isDecimalDigit(uchar ch)
{
    return ch >= '0' && ch <= '9';
}

// Calls handle(line, number) for each line of a key table file, numbered from
// 1: split at line feeds, cut at the first NUL, carriage returns removed.
template<typename Handler>
void forEachLine(const QByteArray &data, Handler handle)
{
    const char *p = data.constData();
    const char *const end = p + data.size();
    QByteArray line;
    int number = 0;
    while (p < end) {
        // Each line ends at the next line feed or at the end of data. A last line without a line
        // feed is still handled, data ending in a line feed gives no extra empty line, and empty
        // data gives no call.
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        // Only the bytes before a NUL are kept for this line; the next line is still read.
        const char *nul = static_cast<const char *>(std::memchr(p, '\0', size_t(lineEnd - p)));
        line.clear();
        for (const char *c = p; c < (nul ? nul : lineEnd); ++c) {
            if (*c != '\r')
                line.append(*c);
        }
        // Blank lines are counted too, so the numbers in log messages match the lines of the file.
        handle(line, ++number);
        p = lineEnd + 1;
    }
}

// Every run of decimal digits is one cell; text without a digit is the blank
// cell. Stops one cell past the longest sequence: that is enough to refuse it.
QList<uchar> dotTextToCells(const char *text, const char *end)
{
    QList<uchar> cells;
    // Because of the <= test the loop can collect Max + 1 = 17 cells before stopping, so the
    // caller still sees more than MaxSequenceCells and refuses the line.
    while (text < end && cells.size() <= BrailleKeyTable::MaxSequenceCells) {
        if (!isDecimalDigit(uchar(*text))) {
            ++text;
            continue;
        }
        uchar cell = 0;
        // One run of digits makes one cell; '0' and '9' belong to the run but raise no dot. "17"
        // gives 0x01 | 0x40 = 0x41, while "1 7" gives two cells, 0x01 and 0x40.
        for (; text < end && isDecimalDigit(uchar(*text)); ++text) {
            if (*text >= '1' && *text <= '8')
                cell |= uchar(1u << (*text - '1'));
        }
        cells.append(cell);
    }
    // "A=" or "A= -" thus yields the blank cell 0x00, and the line defines a character typed by an
    // empty cell.
    if (cells.isEmpty())
        cells.append(0x00);
    return cells;
}

// Matches one input table line; false when no pattern fits.
bool parseInputLine(const QByteArray &line, QChar *character, QList<uchar> *cells)
{
    const char *const begin = line.constData();
    const char *const end = begin + line.size();
    const int size = line.size();

    // \65=17 : a decimal code, taken modulo 65536, and the rest of the line.
    if (size >= 2 && begin[0] == '\\' && isDecimalDigit(uchar(begin[1]))) {
        const char *p = begin + 1;
        uint code = 0;
        for (; p < end && isDecimalDigit(uchar(*p)); ++p)
            code = (code * 10 + uint(*p - '0')) & 0xFFFF;
        while (p < end && isSpaceChar(uchar(*p)))
            ++p;
        // Without '=' the later patterns are tried, but none of them can match a line that starts
        // with a backslash and a digit.
        if (p < end && *p == '=') {
            *character = QChar(ushort(code));
            *cells = dotTextToCells(p + 1, end);
            return true;
        }
    }

    // \x41=17 : one to four hexadecimal digits, then up to eight dots.
    if (size >= 2 && begin[0] == '\\' && begin[1] == 'x') {
        const char *p = begin + 2;
        uint code = 0;
        int digits = 0;
        // hexDigitValue accepts either case. The loop reads at most five digits, and a fifth one
        // makes digits 5, which the check below refuses.
        for (int value; p < end && digits <= 4 && (value = hexDigitValue(uchar(*p))) >= 0; ++p, ++digits)
            code = code * 16 + uint(value);
        if (digits >= 1 && digits <= 4 && p < end && *p == '=') {
            const char *dots = ++p;
            // Only '1' to '8' directly after '=' count, at most eight of them. "\x41=17 x" stops
            // at the space, and "\x41=" gives the blank cell through dotTextToCells.
            while (p < end && p - dots < 8 && *p >= '1' && *p <= '8')
                ++p;
            *character = QChar(ushort(code));
            *cells = dotTextToCells(dots, p);
            return true;
        }
    }

    // A=17 : the character itself.
    if (size >= 2) {
        const char *p = begin + 1;
        while (p < end && isSpaceChar(uchar(*p)))
            ++p;
        if (p < end && *p == '=') {
            *character = QChar(uchar(begin[0]));
            *cells = dotTextToCells(p + 1, end);
            return true;
        }
    }
    return false;
}

} // namespace

// The command table is loaded before the input table, and each one falls back to its own built-in
// french2017 resource. A readable .kbr with an unreadable .fbr still gets the built-in commands.
BrailleKeyTable::BrailleKeyTable(QObject *parent, const QString &kbrFile, const QString &fbrFile)
    : QObject(parent)
{
    const auto loadCommands = [this](const QString &path) { return loadCommandTable(path); };
    const auto loadInput = [this](const QString &path) { return loadInputTable(path); };
    if (fbrFile.isEmpty() || !loadFirstTableFile(fbrFile, loadCommands)) {
        qCDebug(lcTables) << "WARNING : LOADING DEFAULT .fbr BRAILLE TABLE !!!";
        loadCommandTable(QStringLiteral(":/GenericDriver/Resources/french2017.fbr"));
    }
    if (kbrFile.isEmpty() || !loadFirstTableFile(kbrFile, loadInput)) {
        qCDebug(lcTables) << "WARNING : LOADING DEFAULT .kbr BRAILLE TABLE !!!";
        loadInputTable(QStringLiteral(":/GenericDriver/Resources/french2017.kbr"));
    }
}

BrailleKeyTable::~BrailleKeyTable() = default;

bool BrailleKeyTable::loadCommandTable(const QString &path)
{
    QByteArray data;
    if (!readTableFile(path, &data))
        return false;

    forEachLine(data, [this](const QByteArray &line, int) {
        const char *const begin = line.constData();
        const char *const end = begin + line.size();
        const char *p = begin;
        // The command name is the run of leading word characters, so a line that does not start
        // with a word character binds nothing.
        while (p < end && isWordChar(uchar(*p)))
            ++p;
        if (p == begin)
            return;
        const QString name = QString::fromLatin1(begin, int(p - begin));
        while (p < end && isSpaceChar(uchar(*p)))
            ++p;
        if (p == end || *p != '=')
            return;

        // The chord is the first word of the value, wherever it stands.
        const char *word = p + 1;
        // In "CMD_ESC = (9A)" the " (" is skipped and "9A" is taken as the chord, giving keys
        // 0x300.
        while (word < end && !isWordChar(uchar(*word)))
            ++word;
        // A value without any word names no chord: the line binds nothing.
        if (word == end)
            return;
        const char *wordEnd = word;
        while (wordEnd < end && isWordChar(uchar(*wordEnd)))
            ++wordEnd;
        const ushort keys = keysFromText(QString::fromLatin1(word, int(wordEnd - word)));
        // QMap::insert replaces an earlier binding, so a chord bound twice keeps the last command.
        // A chord word without any key character gives keys 0 and is still bound.
        commandKeys.insert(keys, commandCode(name));
    });
    return true;
}

bool BrailleKeyTable::loadInputTable(const QString &path)
{
    QByteArray data;
    if (!readTableFile(path, &data))
        return false;

    // full is shared across lines by reference: once the limit is hit, every later line is skipped
    // without another log message.
    bool full = false;
    forEachLine(data, [this, &path, &full](const QByteArray &line, int number) {
        QChar character;
        QList<uchar> cells;
        if (full || !parseInputLine(line, &character, &cells))
            return;
        // dotTextToCells returns up to 17 cells, which is enough to reach this check.
        if (cells.size() > MaxSequenceCells) {
            qCDebug(lcTables).noquote() << QStringLiteral("%1 line %2: more than %3 cells, the sequence is not loaded")
                                                   .arg(path).arg(number).arg(MaxSequenceCells);
            return;
        }
        // m_sequenceCount counts every sequence added since construction, across all input tables
        // loaded, the built-in one included.
        if (m_sequenceCount >= MaxSequences) {
            qCDebug(lcTables).noquote() << QStringLiteral("%1 line %2: more than %3 sequences, the rest of the table is not loaded")
                                                   .arg(path).arg(number).arg(MaxSequences);
            full = true;
            return;
        }
        // The result is ignored: a duplicate, or a sequence of another length than those under its
        // first cell, is dropped without a log and the earlier definition stays.
        insertSequence(character, cells);
    });
    return true;
}

// For "129A", dots 1 and 2 give 0x03, '9' adds 0x100 and 'A' adds 0x200, so the mask is 0x303.
// Lower-case 'a' and any other character add nothing.
ushort BrailleKeyTable::keysFromText(const QString &word)
{
    ushort keys = 0;
    for (const QChar ch : word) {
        const ushort u = ch.unicode();
        if (u >= '1' && u <= '8')
            keys |= ushort(1u << (u - '1'));
        else if (u == '9')
            keys |= 0x100;
        else if (u == 'A')
            keys |= 0x200;
    }
    return keys;
}

bool BrailleKeyTable::commandForKeys(ushort keys, ushort &code)
{
    // A chord with no binding leaves both code and pendingCells untouched.
    const auto it = commandKeys.constFind(keys);
    if (it == commandKeys.constEnd())
        return false;
    code = it.value();
    pendingCells.clear();
    return true;
}

bool BrailleKeyTable::charFromCell(uchar cell, QChar &c)
{
    // pendingCells carries an unfinished sequence from one call to the next.
    return matchCell(cell, &pendingCells, c);
}

bool BrailleKeyTable::matchCell(uchar cell, QList<uchar> *pending, QChar &c) const
{
    // A null pending list gives false and leaves c untouched.
    if (!pending)
        return false;
    pending->append(cell);

    // The walk starts at the root of the first pending cell, steps through each later cell and
    // stops early at an end node. For a two-cell sequence (a, b), the first call has pending [a],
    // reaches the inner root and returns false with U+0000. The second call has pending [a, b],
    // reaches the end node and returns true.
    const BrailleSeqItem *node = sequenceRoots.value(pending->first(), nullptr);
    for (int i = 1; node && !node->isLeaf && i < pending->size(); ++i)
        node = node->child(pending->at(i));
    // At a dead end pending is emptied, so the cell that broke the sequence is dropped, not
    // retried as the start of a new one.
    if (!node) {
        pending->clear();
        return false;
    }
    if (node->isLeaf) {
        c = node->character;
        pending->clear();
        return true;
    }
    c = QChar(0);
    return false;
}

int BrailleKeyTable::charFromCells(QList<uchar> cells, QChar &c) const
{
    QList<uchar> pending;
    for (int i = 0; i < cells.size(); ++i) {
        QChar found;
        // A fresh local pending list keeps pendingCells untouched. The count returned includes
        // cells dropped at dead ends before the match: for (x, a), where x starts nothing and a is
        // a one-cell sequence, the result is 2.
        if (matchCell(cells.at(i), &pending, found)) {
            c = found;
            return i + 1;
        }
    }
    // This also covers cells that end inside an unfinished sequence.
    return -1;
}

BrailleSeqItem *BrailleKeyTable::buildChain(QChar c, const QList<uchar> &cells, int from)
{
    // Built from the back: the end node, then one inner node per cell down to cells[from].
    BrailleSeqItem *node = new BrailleSeqItem(this, c);
    // For cells (a, b, c) and from 1, the chain is the end node, then a node whose child under c
    // is that end node (depth 2), then a node whose child under b is that one (depth 3).
    // insertSequence stores the last one under a, and every node gets the table as parent.
    for (int i = cells.size() - 1; i >= from; --i)
        node = new BrailleSeqItem(this, cells.at(i), node);
    return node;
}

bool BrailleKeyTable::insertSequence(QChar c, QList<uchar> cells)
{
    const int length = cells.size();
    // These checks repeat loadInputTable's limits for callers that insert directly.
    if (length == 0 || length > MaxSequenceCells || m_sequenceCount >= MaxSequences)
        return false;
    BrailleSeqItem *root = sequenceRoots.value(cells.first(), nullptr);
    if (!root) {
        // A new first cell gets the whole chain and counts as one sequence.
        sequenceRoots.insert(cells.first(), buildChain(c, cells, 1));
        ++m_sequenceCount;
        return true;
    }
    // For a one-cell sequence, an existing root means the cell is already taken. For longer ones,
    // comparing depth keeps one length per first cell: a three-cell root refuses a two-cell
    // sequence.
    if (length == 1 || root->depth() != length)
        return false;

    BrailleSeqItem *node = root;
    for (int k = 1; k < length; ++k) {
        BrailleSeqItem *next = node->child(cells.at(k));
        if (!next) {
            // At the first missing cell the rest of the sequence becomes a new chain; when k =
            // length - 1 that chain is the end node alone.
            node->addChild(cells.at(k), buildChain(c, cells, k + 1));
            ++m_sequenceCount;
            return true;
        }
        node = next;
    }
    // Every cell was already present, so this is a duplicate and the first definition is kept.
    return false;
}

} // namespace BrailleDriver
