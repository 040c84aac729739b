#include "reader/contracted.h"

#include <QtCore/QFile>

#include <liblouis.h>

#include <vector>

namespace Contracted {

namespace {

constexpr widechar DotsMask = 0xFF;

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

} // namespace

bool tableExists(const QString &table)
{
    return !table.isEmpty() && lou_getTable(QFile::encodeName(table).constData()) != nullptr;
}

Line translate(const QString &table, const QString &text, int cursor)
{
    Line line;
    if (!tableExists(table)) {
        line.error = Error::UnknownTable;
        return line;
    }
    if (text.isEmpty())
        return line;

    const QByteArray tableName = QFile::encodeName(table);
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
