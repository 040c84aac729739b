// SPDX-License-Identifier: LGPL-2.1-or-later
// The host-side braille line: any text and attributes, any line length, and
// any sequence of the host's movements, the device's keys, cursor placements
// and routing keys. After every step the window has one cell, one blinking
// mask and one character per cell, fits the line, and a placed cursor lies in
// the window; routing keys name cells of the window that belong to the text.

#include "fuzzsupport.h"

#include "Velotact/brailledisplay.h"

using Velotact::BrailleDisplay;

namespace {

const Velotact::BRAILLE_DISPLAY_FUNCTION functions[] = {
    Velotact::FUNCTION_REPORT_POSITION, Velotact::FUNCTION_LINE_START,
    Velotact::FUNCTION_PREVIOUS_WORD, Velotact::FUNCTION_CELL_LEFT,
    Velotact::FUNCTION_NEXT_WORD, Velotact::FUNCTION_CELL_RIGHT,
    Velotact::FUNCTION_PAN_RIGHT, Velotact::FUNCTION_PAN_LEFT,
    Velotact::FUNCTION_WORD_WRAP_ON, Velotact::FUNCTION_WORD_WRAP_OFF,
    Velotact::FUNCTION_LAST_FULL_WINDOW, Velotact::FUNCTION_LINE_END};

// Mostly letters, spaces and a few characters of several cells, so that
// words and wrapping occur; sometimes any character.
QString textFrom(FuzzInput &in)
{
    static const char16_t alphabet[] = u"ab c  de\u00e9\u20ac\u2845\t";
    const int count = in.byte();
    QString text;
    for (int i = 0; i < count && !in.atEnd(); ++i) {
        const quint8 b = in.byte();
        text.append(b < 0xF0 ? QChar(alphabet[b % (sizeof alphabet / sizeof *alphabet - 1)])
                             : QChar(in.word()));
    }
    return text;
}

void checkLine(const BrailleDisplay &line)
{
    const int width = line.windowWidth();
    FUZZ_CHECK(width >= 1 && width <= line.lineLength());
    FUZZ_CHECK(line.windowStart() >= 0);
    FUZZ_CHECK(line.currentCells().size() == width);
    FUZZ_CHECK(line.currentBlinkDots().size() == width);
    FUZZ_CHECK(line.currentText().size() == width);

    const int total = line.cellTotal();
    FUZZ_CHECK(line.blinkDots().size() == total);
    FUZZ_CHECK(line.cellToChar().size() == total);
    int previous = 0;
    for (int i = 0; i < total; ++i) {
        const int c = line.cellToChar()[i];
        FUZZ_CHECK(c >= previous && c < line.text().size());
        previous = c;
    }

    for (int key = 0; key <= width; ++key) {
        const int cell = line.cellOfRoutingKey(uint(key));
        if (cell < 0)
            continue;
        FUZZ_CHECK(key < width);
        FUZZ_CHECK(cell == line.windowStart() + key);
        FUZZ_CHECK(cell < total && line.charIndexOfCell(cell) >= 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    BrailleDisplay line;
    while (!in.atEnd()) {
        switch (in.byte() % 8) {
        case 0: {
            const QString text = textFrom(in);
            const QString attributes = textFrom(in);
            const uint id = in.byte();
            line.setContent(id, text, attributes, in.flag());
            break;
        }
        case 1:
            line.setLineLength(in.byte());
            break;
        case 2:
            line.doUserFunction(functions[in.byte() % (sizeof functions / sizeof *functions)]);
            break;
        case 3: {
            int code = -1;
            line.deviceFunction(in.byte() % 20, code);
            break;
        }
        case 4: {
            const uint c = in.byte() & 0x80 ? in.word() : in.byte();
            if (line.showCursor(c)) {
                const int cell = line.firstCellOfChar(int(c));
                FUZZ_CHECK(cell >= line.windowStart()
                           && cell < line.windowStart() + line.windowWidth());
            }
            break;
        }
        case 5: {
            const uint c = in.byte();
            if (line.showPosition(c))
                FUZZ_CHECK(line.windowStart() == line.firstCellOfChar(int(c)));
            break;
        }
        case 6:
            line.setPanLeftAtStart(in.flag());
            break;
        case 7:
            line.clear();
            break;
        }
        checkLine(line);
    }
    return 0;
}
