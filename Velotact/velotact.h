#ifndef VELOTACT_H
#define VELOTACT_H

#include "Velotact/velotact_global.h"

namespace Velotact {

// Port choices of selectPort(). CONNEXION_AUTO tries USB HID first and then
// alternates with the serial ports until one opens.
enum CONNEXION_PORT {
    CONNEXION_AUTO = 0,
    CONNEXION_SERIAL = 1,
    CONNEXION_USB = 2
};

enum BRAILLE_DISPLAY_TEST_CMD {
    TEST_SINGLE_DOT = 0,
    TEST_CELL_COLUMNS = 1,
    TEST_DOT_ROWS = 2,
    TEST_PAUSE_RESUME = 3,
    TEST_NEXT_STEP = 4
};

// Movements of the braille line window. The missing values are reserved and
// always refused.
enum BRAILLE_DISPLAY_FUNCTION {
    FUNCTION_REPORT_POSITION = 0,
    FUNCTION_LINE_START = 3,
    FUNCTION_PREVIOUS_WORD = 5,
    FUNCTION_CELL_LEFT = 6,
    FUNCTION_NEXT_WORD = 8,
    FUNCTION_CELL_RIGHT = 9,
    FUNCTION_PAN_RIGHT = 10,
    FUNCTION_PAN_LEFT = 11,
    FUNCTION_WORD_WRAP_ON = 12,
    FUNCTION_WORD_WRAP_OFF = 13,
    FUNCTION_LAST_FULL_WINDOW = 15,
    FUNCTION_LINE_END = 16
};

} // namespace Velotact

#endif // VELOTACT_H
