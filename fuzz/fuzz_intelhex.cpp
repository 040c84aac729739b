// SPDX-License-Identifier: LGPL-2.1-or-later
// Intel HEX records, one line at a time. A data or address record only
// passes when its bytes sum to zero; the checksum given back is the line's
// last byte; a record of upper-case hexadecimal digits with the exact length
// that the parser accepts is written back identically from the decoded fields.

#include "fuzzsupport.h"

#include "GenericDriver/tables/intelhex.h"

using BrailleDriver::IntelHex;

namespace {

// Records are written in upper case; the parser reads nothing else as a digit.
int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray hex(uint value, int digits)
{
    return QByteArray::number(value, 16).rightJustified(digits, '0').toUpper();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    IntelHex parser;
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    for (const QByteArray &line : input.split('\n')) {
        uchar checksum = 0xAA;
        const int status = parser.parseRecord(line, checksum);

        bool allHex = line.size() >= 11 && line.at(0) == ':';
        for (int i = 1; allHex && i < line.size(); ++i)
            allHex = digit(line.at(i)) >= 0;

        switch (status) {
        case IntelHex::RECORD_DATA:
        case IntelHex::RECORD_EXTENDED_LINEAR_ADDRESS:
        case IntelHex::RECORD_BAD_CHECKSUM: {
            FUZZ_CHECK(line.size() >= 11 + 2 * int(parser.byteCount));
            FUZZ_CHECK((line.size() - 1) % 2 == 0);
            if (!allHex)
                break;
            FUZZ_CHECK(checksum == uchar(digit(line.at(line.size() - 2)) * 16
                                         + digit(line.at(line.size() - 1))));
            uint sum = 0;
            for (int i = 1; i + 1 < line.size(); i += 2)
                sum += uint(digit(line.at(i)) * 16 + digit(line.at(i + 1)));
            FUZZ_CHECK(((sum & 0xFF) == 0) == (status != IntelHex::RECORD_BAD_CHECKSUM));
            if (status == IntelHex::RECORD_DATA && line.size() == 11 + 2 * int(parser.byteCount)) {
                FUZZ_CHECK(parser.data.size() == parser.byteCount);
                QByteArray again = ':' + hex(parser.byteCount, 2) + hex(parser.address, 4)
                        + hex(parser.recordType, 2) + parser.data.toHex().toUpper() + hex(checksum, 2);
                FUZZ_CHECK(again == line);
            }
            break;
        }
        case IntelHex::RECORD_TOO_SHORT:
            FUZZ_CHECK(line.size() < 11);
            FUZZ_CHECK(checksum == 0);
            break;
        case IntelHex::RECORD_NO_START_CODE:
            FUZZ_CHECK(line.at(0) != ':');
            FUZZ_CHECK(checksum == 0);
            break;
        case IntelHex::RECORD_BAD_LENGTH:
        case IntelHex::RECORD_END_OF_FILE:
        case IntelHex::RECORD_START_LINEAR_ADDRESS:
        case IntelHex::RECORD_UNSUPPORTED:
            FUZZ_CHECK(checksum == 0);
            break;
        default:
            FUZZ_CHECK(!"unknown status");
        }
    }
    return 0;
}
