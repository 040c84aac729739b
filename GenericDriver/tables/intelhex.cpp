// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/intelhex.h"

namespace BrailleDriver {

namespace {

// Only upper-case digits count; anything else reads as 0.
uint hexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return uint(ch - '0');
    if (ch >= 'A' && ch <= 'F')
        return uint(ch - 'A' + 10);
    return 0;
}

uint hexField(const QByteArray &line, int position, int digits)
{
    uint value = 0;
    for (int i = position; i < position + digits; ++i)
        value = value * 16 + hexDigit(line.at(i));
    return value;
}

} // namespace

IntelHex::IntelHex(QObject *parent)
    : QObject(parent)
{
}

IntelHex::~IntelHex() = default;

int IntelHex::parseRecord(const QByteArray &line, uchar &checksum)
{
    checksum = 0;
    const int length = line.size();
    if (length < 11)
        return RECORD_TOO_SHORT;
    if (line.at(0) != ':')
        return RECORD_NO_START_CODE;

    byteCount = ushort(hexField(line, 1, 2));
    address = hexField(line, 3, 4);
    recordType = uchar(hexField(line, 7, 2));

    // Whole pairs only, and the data field must fit between the header and the
    // checksum: otherwise the sum below would run past the end of the line.
    if ((length - 1) % 2 != 0 || 9 + 2 * int(byteCount) + 2 > length)
        return RECORD_BAD_LENGTH;

    int status;
    switch (recordType) {
    case 0x00:
        data.resize(byteCount);
        for (int i = 0; i < byteCount; ++i)
            data[i] = char(hexField(line, 9 + 2 * i, 2));
        status = RECORD_DATA;
        break;
    case 0x01:
        return RECORD_END_OF_FILE;
    case 0x04:
        if (byteCount == 2)
            extendedAddress = hexField(line, 9, 4) << 16;
        status = RECORD_EXTENDED_LINEAR_ADDRESS;
        break;
    case 0x05:
        return RECORD_START_LINEAR_ADDRESS;
    default:
        return RECORD_UNSUPPORTED;
    }

    checksum = uchar(hexField(line, length - 2, 2));
    uint sum = 0;
    for (int i = 1; i + 1 < length; i += 2)
        sum += hexField(line, i, 2);
    return (sum & 0xFF) == 0 ? status : RECORD_BAD_CHECKSUM;
}

} // namespace BrailleDriver
