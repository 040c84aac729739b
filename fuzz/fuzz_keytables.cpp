// SPDX-License-Identifier: LGPL-2.1-or-later
// The .kbr and .fbr loaders, through files as the driver reads them. The
// sequences and chords loaded are compared with the input's lines read here
// independently of the loader; the sequences, written out as a table of
// their own and loaded again, must come back the same.

#include "fuzzsupport.h"

#include "GenericDriver/tables/braillekeytable.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVector>

#include <algorithm>

#include <memory>

using namespace BrailleDriver;

namespace {

std::unique_ptr<QTemporaryDir> g_dir;

QString writeFile(const QString &name, const QByteArray &contents)
{
    const QString path = g_dir->path() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
    return path;
}

// Cells as the table files write them: one run of dot digits per cell, "0"
// for the blank cell.
QByteArray cellsText(const QList<uchar> &cells)
{
    QByteArray text;
    for (uchar cell : cells) {
        text += ' ';
        if (!cell)
            text += '0';
        for (int dot = 0; dot < 8; ++dot) {
            if (cell & (1u << dot))
                text += char('1' + dot);
        }
    }
    return text;
}

bool isWordChar(QChar c)
{
    return c == QLatin1Char('_') || c.isLetterOrNumber();
}

// The lines of a table file as Latin-1 text: each cut at its first NUL,
// carriage returns dropped.
QStringList textLines(const QByteArray &data)
{
    QStringList lines;
    for (QByteArray line : data.split('\n')) {
        const int nul = line.indexOf('\0');
        if (nul >= 0)
            line.truncate(nul);
        lines << QString::fromLatin1(line.replace('\r', QByteArray()));
    }
    return lines;
}

// Cells of the dot text after "=": each run of digits is a cell (dots 1-8),
// none gives the blank cell.
QList<uchar> dotRuns(const QString &text)
{
    QList<uchar> cells;
    QRegularExpressionMatchIterator runs = QRegularExpression(QStringLiteral("[0-9]+")).globalMatch(text);
    while (runs.hasNext()) {
        uchar cell = 0;
        for (const QChar c : runs.next().captured())
            cell |= c >= QLatin1Char('1') && c <= QLatin1Char('8') ? uchar(1u << (c.unicode() - '1')) : 0;
        cells << cell;
    }
    if (cells.isEmpty())
        cells << 0;
    return cells;
}

// The sequences an input table's lines give, read from scratch: "\65=17",
// "\x41=17", "A=17". A sequence longer than the table allows is skipped; the
// first one under a first cell fixes the length of all others there; of equal
// sequences the first stays; a full table reads no further.
QMap<QList<uchar>, QChar> inputLines(const QByteArray &kbr)
{
    // Spaces as QChar::isSpace() has them, 0x85 and 0xA0 included.
    const auto options = QRegularExpression::DotMatchesEverythingOption
            | QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression decimal(QStringLiteral("^\\\\([0-9]+)\\s*=(.*)$"), options);
    static const QRegularExpression hex(QStringLiteral("^\\\\x([0-9A-Fa-f]{1,4})=([1-8]{0,8})"));
    static const QRegularExpression literal(QStringLiteral("^(.)\\s*=(.*)$"), options);
    QMap<uchar, int> lengths;
    QMap<QList<uchar>, QChar> sequences;
    for (const QString &text : textLines(kbr)) {
        QChar character;
        QList<uchar> cells;
        QRegularExpressionMatch match;
        if ((match = decimal.match(text)).hasMatch()) {
            uint code = 0;
            for (const QChar digit : match.captured(1))
                code = (code * 10 + uint(digit.unicode() - '0')) % 65536;
            character = QChar(ushort(code));
            cells = dotRuns(match.captured(2));
        } else if ((match = hex.match(text)).hasMatch()) {
            character = QChar(ushort(match.captured(1).toUInt(nullptr, 16)));
            cells = dotRuns(match.captured(2));
        } else if ((match = literal.match(text)).hasMatch()) {
            character = match.captured(1).at(0);
            cells = dotRuns(match.captured(2));
        } else {
            continue;
        }
        if (cells.size() > BrailleKeyTable::MaxSequenceCells)
            continue;
        if (sequences.size() >= BrailleKeyTable::MaxSequences)
            break;
        if (!lengths.contains(cells.first())) {
            lengths.insert(cells.first(), cells.size());
            sequences.insert(cells, character);
        } else if (cells.size() > 1 && lengths.value(cells.first()) == cells.size() && !sequences.contains(cells)) {
            sequences.insert(cells, character);
        }
    }
    return sequences;
}

// "NAME = chord ..." lines of a command table, read from scratch: the chord of
// each name, later lines replacing earlier ones.
QMap<ushort, QString> commandLines(const QByteArray &fbr)
{
    QMap<ushort, QString> chords;
    for (const QString &text : textLines(fbr)) {
        const int equals = text.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        int nameEnd = equals;
        while (nameEnd > 0 && text.at(nameEnd - 1).isSpace())
            --nameEnd;
        const QString name = text.left(nameEnd);
        if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isWordChar))
            continue;
        const QString value = text.mid(equals + 1);
        int wordStart = 0;
        while (wordStart < value.size() && !isWordChar(value.at(wordStart)))
            ++wordStart;
        int wordEnd = wordStart;
        while (wordEnd < value.size() && isWordChar(value.at(wordEnd)))
            ++wordEnd;
        if (wordStart == wordEnd)
            continue;
        ushort keys = 0;
        for (const QChar c : value.mid(wordStart, wordEnd - wordStart)) {
            if (c >= QLatin1Char('1') && c <= QLatin1Char('8'))
                keys |= ushort(1u << (c.unicode() - '1'));
            else if (c == QLatin1Char('9'))
                keys |= 0x100;
            else if (c == QLatin1Char('A'))
                keys |= 0x200;
        }
        chords.insert(keys, name);
    }
    return chords;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initialize();
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                     : QDir::tempPath();
    g_dir.reset(new QTemporaryDir(base + QStringLiteral("/velotact-fuzz-tables-XXXXXX")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The .kbr part, a zero byte, the .fbr part.
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int split = input.indexOf('\0');
    const QByteArray kbr = split < 0 ? input : input.left(split);
    const QByteArray fbr = split < 0 ? QByteArray() : input.mid(split + 1);
    const QString empty = writeFile(QStringLiteral("empty"), QByteArray());

    BrailleKeyTable table(nullptr, writeFile(QStringLiteral("fuzz.kbr"), kbr),
                          writeFile(QStringLiteral("fuzz.fbr"), fbr));

    // Every path from a root to an end node, walked without recursion, and
    // written out as a table of decimal codes.
    struct Pending
    {
        const BrailleSeqItem *node;
        QList<uchar> cells;
    };
    QVector<Pending> stack;
    for (auto it = table.sequenceRoots.cbegin(); it != table.sequenceRoots.cend(); ++it)
        stack.append({it.value(), QList<uchar>{it.key()}});
    QVector<QPair<QList<uchar>, QChar>> leaves;
    QByteArray written;
    while (!stack.isEmpty() && leaves.size() < 2000) {
        const Pending p = stack.takeLast();
        FUZZ_CHECK(p.node);
        if (p.node->isLeaf) {
            leaves.append({p.cells, p.node->character});
            written += '\\' + QByteArray::number(p.node->character.unicode()) + '=' + cellsText(p.cells) + '\n';
            continue;
        }
        FUZZ_CHECK(!p.node->children.isEmpty());
        for (auto it = p.node->children.cbegin(); it != p.node->children.cend(); ++it) {
            QList<uchar> cells = p.cells;
            cells.append(it.key());
            stack.append({it.value(), cells});
        }
    }
    if (stack.isEmpty()) {
        QMap<QList<uchar>, QChar> loaded;
        for (const auto &leaf : qAsConst(leaves))
            loaded.insert(leaf.first, leaf.second);
        FUZZ_CHECK(loaded.size() == leaves.size());
        if (!kbr.isEmpty())
            FUZZ_CHECK(loaded == inputLines(kbr));

        BrailleKeyTable again(nullptr, writeFile(QStringLiteral("again.kbr"), written), empty);
        int againLeaves = 0;
        for (auto it = again.sequenceRoots.cbegin(); it != again.sequenceRoots.cend(); ++it) {
            QVector<const BrailleSeqItem *> nodes{it.value()};
            while (!nodes.isEmpty()) {
                const BrailleSeqItem *node = nodes.takeLast();
                if (node->isLeaf)
                    ++againLeaves;
                for (const BrailleSeqItem *child : node->children)
                    nodes.append(child);
            }
        }
        FUZZ_CHECK(againLeaves == leaves.size());
        for (const auto &leaf : qAsConst(leaves)) {
            QChar c;
            FUZZ_CHECK(again.charFromCells(leaf.first, c) == leaf.first.size());
            FUZZ_CHECK(c == leaf.second);
            FUZZ_CHECK(table.charFromCells(leaf.first, c) == leaf.first.size());
            FUZZ_CHECK(c == leaf.second);
        }
    }

    // The chords the lines give, each with the command its name gives alone.
    const QMap<ushort, QString> chords = commandLines(fbr);
    FUZZ_CHECK(table.commandKeys.keys() == chords.keys());
    int named = 0;
    for (auto it = chords.cbegin(); it != chords.cend() && named < 50; ++it, ++named) {
        BrailleKeyTable alone(nullptr, empty,
                              writeFile(QStringLiteral("alone.fbr"), it.value().toLatin1() + "=1"));
        FUZZ_CHECK(alone.commandKeys.size() == 1);
        FUZZ_CHECK(table.commandKeys.value(it.key()) == alone.commandKeys.value(1));
    }
    return 0;
}
