// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/contracted.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <liblouis.h>

#include <vector>

#ifndef VELOTACT_LIBLOUIS_TABLESDIR
#define VELOTACT_LIBLOUIS_TABLESDIR "/usr/share/liblouis/tables"
#endif

namespace Contracted {

namespace {

constexpr widechar DotsMask = 0xFF;

// Lines from this length (UTF-16 units) are kept and patched; shorter ones
// cost less than the bookkeeping.
constexpr int LongLine = 2048;
// Text translated on each side of the word of the cursor or of an edit,
// cut at a blank; grown when liblouis's rules reach further.
constexpr int Margin = 256;
// At a cut, the stretch translated again must give the cells the whole
// line gave for this many characters: then the cut changed nothing.
constexpr int Agreement = Margin / 2;

// liblouis counts code points; QString counts UTF-16 units.
struct CodePoints
{
    std::vector<widechar> chars;
    std::vector<int> indexOfChar;   // UTF-16 index of each code point
    std::vector<int> charOfIndex;   // code point of each UTF-16 index
};

CodePoints codePoints(const QString &text)
{
    CodePoints cp;
    cp.chars.reserve(size_t(text.size()));
    cp.indexOfChar.reserve(size_t(text.size()));
    cp.charOfIndex.resize(size_t(text.size()));
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const int n = int(cp.chars.size());
        cp.charOfIndex[size_t(i)] = n;
        cp.indexOfChar.push_back(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp.chars.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            cp.charOfIndex[size_t(++i)] = n;
        } else {
            cp.chars.push_back(c.unicode());
        }
    }
    return cp;
}

bool isNameCharacter(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_'
            || u == '-';
}

// The absolute paths of the names, resolved once per name list and table
// path; liblouis is never given a bare name, which it would look for in the
// current directory first.
bool resolved(const QString &tables, QByteArray *paths)
{
    static QHash<QString, QByteArray> known;
    const QString key = tables + QLatin1Char('\n') + qEnvironmentVariable("LOUIS_TABLEPATH");
    const auto found = known.constFind(key);
    if (found != known.cend()) {
        *paths = *found;
        return true;
    }
    QString list;
    QString why;
    if (!resolveTables(tables, &list, &why))
        return false;
    *paths = QFile::encodeName(list);
    known.insert(key, *paths);
    return true;
}

// The whole text through liblouis.
Line translateWhole(const QByteArray &tableName, const QString &text, int cursor)
{
    Line line;
    if (text.isEmpty())
        return line;
    const CodePoints in = codePoints(text);
    const int length = int(in.chars.size());
    const bool hasCursor = cursor >= 0 && cursor < text.size();
    int mode = dotsIO;
    if (hasCursor)
        mode |= compbrlAtCursor;

    // A line rarely needs more than twice its length in cells; liblouis
    // stops at the end of the buffer, so grow it until the whole text fits.
    std::vector<widechar> out;
    std::vector<int> inputPos;
    std::vector<int> outputPos(static_cast<size_t>(length));
    int outLength = 0;
    int cursorPos = -1;
    for (int capacity = 2 * length + 16;; capacity *= 2) {
        out.resize(size_t(capacity));
        inputPos.resize(size_t(capacity));
        int inLength = length;
        outLength = capacity;
        cursorPos = hasCursor ? in.charOfIndex[size_t(cursor)] : -1;
        if (!lou_translate(tableName.constData(), in.chars.data(), &inLength, out.data(), &outLength,
                           nullptr, nullptr, outputPos.data(), inputPos.data(), &cursorPos, mode)) {
            line.error = Error::TranslationFailed;
            return line;
        }
        if (inLength >= length)
            break;
        if (capacity > 64 * length + 1024) {
            line.error = Error::TranslationFailed;
            return line;
        }
    }

    line.cells.resize(outLength);
    line.cellToCharacter.resize(outLength);
    for (int k = 0; k < outLength; ++k) {
        line.cells[k] = char(out[size_t(k)] & DotsMask);
        const int c = qBound(0, inputPos[size_t(k)], length - 1);
        line.cellToCharacter[k] = in.indexOfChar[size_t(c)];
    }
    line.characterToCell.resize(text.size());
    for (int i = 0; i < text.size(); ++i)
        line.characterToCell[i] = qBound(0, outputPos[size_t(in.charOfIndex[size_t(i)])], qMax(0, outLength - 1));
    line.cursorCell = hasCursor && cursorPos >= 0 && cursorPos < outLength ? cursorPos : -1;
    return line;
}

// The start of the word at or before index, 0 when there is none.
int wordStartBefore(const QString &text, int index)
{
    for (int i = qMin(index, text.size()) - 1; i >= 0; --i) {
        if (text.at(i).isSpace())
            return i + 1;
    }
    return 0;
}

// The blank that ends the word at or after index, the text's end when none.
int wordEndAfter(const QString &text, int index)
{
    for (int i = qMax(index, 0); i < text.size(); ++i) {
        if (text.at(i).isSpace())
            return i;
    }
    return text.size();
}

// The first cell of the characters from index on, when the line's cells
// split there: those before it come from the characters before index.
bool splitsAt(const Line &line, int index, int length, int *cell)
{
    const int cells = line.cells.size();
    *cell = index <= 0 ? 0 : index >= length ? cells : line.characterToCell.at(index);
    return (*cell == 0 || line.cellToCharacter.at(*cell - 1) < index)
            && (*cell == cells || line.cellToCharacter.at(*cell) >= index);
}

// The line's translation from before an edit, with the text of [start,
// oldEnd) replaced by [start, end) of text (the texts agree outside them),
// and the word of the cursor, if any, uncontracted: only a stretch around
// [start, end) is translated. False when the stretch cannot be set in
// without changing what the whole line's translation would be.
bool patch(const QByteArray &tableName, const Line &base, int oldLength, const QString &text, int start, int end,
           int cursor, Line &out)
{
    const int length = text.size();
    const int shift = length - oldLength;
    for (int margin = Margin; margin < length; margin *= 4) {
        const int from = wordStartBefore(text, start - margin);
        const int to = wordEndAfter(text, end + margin);
        if (from == 0 && to == length)
            return false;
        int baseFrom = 0;
        int baseTo = 0;
        if (!splitsAt(base, from, oldLength, &baseFrom) || !splitsAt(base, to - shift, oldLength, &baseTo))
            continue;
        const Line part = translateWhole(tableName, text.mid(from, to - from), cursor >= 0 ? cursor - from : -1);
        if (part.error != Error::None)
            return false;

        // The cells of the first and the last characters of the stretch as
        // the whole line had them.
        const int partCells = part.cells.size();
        bool agree = true;
        if (from > 0) {
            const int limit = from + Agreement;
            for (int k = 0; agree && k < partCells && part.cellToCharacter.at(k) + from < limit; ++k) {
                const int b = baseFrom + k;
                agree = b < baseTo && part.cells.at(k) == base.cells.at(b)
                        && part.cellToCharacter.at(k) + from == base.cellToCharacter.at(b);
            }
            for (int i = from; agree && i < qMin(limit, to); ++i)
                agree = part.characterToCell.at(i - from) + baseFrom == base.characterToCell.at(i);
        }
        if (to < length) {
            const int limit = to - Agreement;
            for (int k = 1; agree && k <= partCells && part.cellToCharacter.at(partCells - k) + from >= limit; ++k) {
                const int b = baseTo - k;
                agree = b >= baseFrom && part.cells.at(partCells - k) == base.cells.at(b)
                        && part.cellToCharacter.at(partCells - k) + from == base.cellToCharacter.at(b) + shift;
            }
            for (int i = qMax(limit, from); agree && i < to; ++i) {
                agree = part.characterToCell.at(i - from) - partCells
                        == base.characterToCell.at(i - shift) - baseTo;
            }
        }
        if (!agree)
            continue;

        const int tail = base.cells.size() - baseTo;
        out = Line();
        out.cells.reserve(baseFrom + partCells + tail);
        out.cells.append(base.cells.constData(), baseFrom);
        out.cells.append(part.cells);
        out.cells.append(base.cells.constData() + baseTo, tail);
        out.cellToCharacter.reserve(out.cells.size());
        out.cellToCharacter.append(base.cellToCharacter.mid(0, baseFrom));
        for (int c : part.cellToCharacter)
            out.cellToCharacter.append(c + from);
        for (int k = baseTo; k < base.cells.size(); ++k)
            out.cellToCharacter.append(base.cellToCharacter.at(k) + shift);
        out.characterToCell.reserve(length);
        out.characterToCell.append(base.characterToCell.mid(0, from));
        for (int c : part.characterToCell)
            out.characterToCell.append(c + baseFrom);
        const int moved = baseFrom + partCells - baseTo;
        for (int i = to; i < length; ++i)
            out.characterToCell.append(base.characterToCell.at(i - shift) + moved);
        out.cursorCell = part.cursorCell >= 0 ? part.cursorCell + baseFrom : -1;
        return true;
    }
    return false;
}

// The last long line translated without a cursor, and the text it is of.
struct KeptLine
{
    QByteArray tableName;
    QString text;
    Line plain;
};

KeptLine &kept()
{
    static KeptLine line;
    return line;
}

Line translateLong(const QByteArray &tableName, const QString &text, int cursor)
{
    KeptLine &last = kept();
    const int length = text.size();
    if (last.tableName != tableName || last.plain.error != Error::None || last.text.isEmpty()) {
        last.plain = translateWhole(tableName, text, -1);
    } else if (last.text != text) {
        const int oldLength = last.text.size();
        int prefix = 0;
        const int shorter = qMin(oldLength, length);
        while (prefix < shorter && last.text.at(prefix) == text.at(prefix))
            ++prefix;
        int suffix = 0;
        while (suffix < shorter - prefix && last.text.at(oldLength - 1 - suffix) == text.at(length - 1 - suffix))
            ++suffix;
        Line patched;
        if (!patch(tableName, last.plain, oldLength, text, prefix, length - suffix, -1, patched))
            patched = translateWhole(tableName, text, -1);
        last.plain = patched;
    }
    last.tableName = tableName;
    last.text = text;
    if (last.plain.error != Error::None) {
        const Line failed = last.plain;
        last = KeptLine();
        return failed;
    }
    if (cursor < 0 || cursor >= length)
        return last.plain;
    const int start = text.at(cursor).isSpace() ? cursor : wordStartBefore(text, cursor);
    const int end = text.at(cursor).isSpace() ? cursor + 1 : wordEndAfter(text, cursor);
    Line line;
    if (!patch(tableName, last.plain, length, text, start, end, cursor, line))
        line = translateWhole(tableName, text, cursor);
    return line;
}

} // namespace

QString checkTableNames(const QString &tables)
{
    if (tables.size() > MaxTableListLength)
        return QStringLiteral("is longer than %1 characters").arg(MaxTableListLength);
    for (const QString &name : tables.split(QLatin1Char(','))) {
        if (name.isEmpty())
            return QStringLiteral("has an empty table name");
        for (const QChar c : name) {
            if (!isNameCharacter(c)) {
                return QStringLiteral("holds \"%1\": a table name is made of letters, digits, '.', '_' and '-', "
                                      "and names no directory")
                        .arg(c);
            }
        }
        if (!name.at(0).isLetterOrNumber())
            return QStringLiteral("holds \"%1\": a table name starts with a letter or a digit").arg(name);
    }
    return QString();
}

QStringList tableDirectories()
{
    QStringList directories;
    const QString tablePath = qEnvironmentVariable("LOUIS_TABLEPATH");
    for (const QString &entry : tablePath.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(entry))
            directories << QDir::cleanPath(entry);
    }
    if (const char *dataPath = lou_getDataPath()) {
        const QString data = QFile::decodeName(dataPath);
        if (QDir::isAbsolutePath(data))
            directories << QDir::cleanPath(data + QStringLiteral("/liblouis/tables"));
    }
    directories << QDir::cleanPath(QStringLiteral(VELOTACT_LIBLOUIS_TABLESDIR));
    directories.removeDuplicates();
    return directories;
}

bool resolveTables(const QString &tables, QString *paths, QString *why)
{
    paths->clear();
    why->clear();
    if (tables.isEmpty()) {
        *why = QStringLiteral("names no table");
        return false;
    }
    *why = checkTableNames(tables);
    if (!why->isEmpty())
        return false;
    const QStringList directories = tableDirectories();
    QStringList found;
    for (const QString &name : tables.split(QLatin1Char(','))) {
        QString path;
        for (const QString &directory : directories) {
            const QString candidate = directory + QLatin1Char('/') + name;
            if (QFileInfo(candidate).isFile()) {
                path = candidate;
                break;
            }
        }
        if (path.isEmpty()) {
            *why = QStringLiteral("names \"%1\", which is in none of %2")
                           .arg(name, directories.join(QLatin1String(", ")));
            return false;
        }
        found << path;
    }
    *paths = found.join(QLatin1Char(','));
    return true;
}

bool tableExists(const QString &table)
{
    QByteArray paths;
    return resolved(table, &paths) && lou_getTable(paths.constData()) != nullptr;
}

Line translate(const QString &table, const QString &text, int cursor)
{
    Line line;
    QByteArray tableName;
    if (!resolved(table, &tableName) || lou_getTable(tableName.constData()) == nullptr) {
        line.error = Error::UnknownTable;
        return line;
    }
    if (text.size() >= LongLine)
        return translateLong(tableName, text, cursor);
    return translateWhole(tableName, text, cursor);
}

QByteArray cellAttributes(const Line &line, const QString &attributes)
{
    QByteArray dots(line.cells.size(), '\0');
    const int count = qMin(attributes.size(), line.characterToCell.size());
    for (int i = 0; i < count; ++i) {
        const ushort u = attributes.at(i).unicode();
        if (u < 0x2800 || u > 0x28FF)
            continue;
        const int cell = line.characterToCell.at(i);
        if (cell >= 0 && cell < dots.size())
            dots[cell] = char(uchar(dots.at(cell)) | uchar(u - 0x2800));
    }
    return dots;
}

} // namespace Contracted
