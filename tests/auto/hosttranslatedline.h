// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef HOSTTRANSLATEDLINE_H
#define HOSTTRANSLATEDLINE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <initializer_list>

// A line as a host that contracts braille hands it over: text, cells, and for
// each cell the character it comes from.
struct HostTranslatedLine
{
    QString text;
    QByteArray cells;
    QVector<int> cellToCharacter;
};

// "Abc and the wonderful dog": 25 characters in 21 cells. "A" takes two
// cells (0 and 1); "and" (cell 5), "the" (cell 7) and the "er" of
// "wonderful" (cell 13, character 16) take one cell for several characters.
// Blanks are cells 4, 6, 8 and 17; "dog" is cells 18 to 20 (characters 22 to 24).
inline HostTranslatedLine contractedLine()
{
    struct Piece
    {
        const char *chars;
        std::initializer_list<uchar> cells;
    };
    const Piece pieces[] = {
        {"A", {0x20, 0x01}}, {"b", {0x03}}, {"c", {0x09}}, {" ", {0}}, {"and", {0x2f}}, {" ", {0}},
        {"the", {0x2e}}, {" ", {0}}, {"w", {0x3a}}, {"o", {0x15}}, {"n", {0x1d}}, {"d", {0x19}},
        {"er", {0x3b}}, {"f", {0x0b}}, {"u", {0x25}}, {"l", {0x07}}, {" ", {0}}, {"d", {0x19}},
        {"o", {0x15}}, {"g", {0x1b}},
    };
    HostTranslatedLine line;
    for (const Piece &piece : pieces) {
        for (uchar cell : piece.cells) {
            line.cells.append(char(cell));
            line.cellToCharacter.append(line.text.size());
        }
        line.text += QLatin1String(piece.chars);
    }
    return line;
}

#endif // HOSTTRANSLATEDLINE_H
