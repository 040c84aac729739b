// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef INTELHEX_H
#define INTELHEX_H

#include <QtCore/QByteArray>
#include <QtCore/QObject>

namespace BrailleDriver {

// Decodes one Intel HEX record (one line, without its line end) at a time.
class IntelHex : public QObject
{
    Q_OBJECT
public:
    // What parseRecord returns.
    enum RECORD_STATUS {
        RECORD_DATA = 0,                    // type 00, checksum correct
        RECORD_END_OF_FILE = 1,             // type 01, not checked
        RECORD_EXTENDED_LINEAR_ADDRESS = 2, // type 04, checksum correct
        RECORD_TOO_SHORT = 3,               // fewer than 11 characters
        RECORD_NO_START_CODE = 4,           // first character is not ':'
        RECORD_BAD_CHECKSUM = 5,            // types 00 and 04
        RECORD_BAD_LENGTH = 6,              // odd number of characters after ':', or a
                                            // byte count larger than the line holds
        RECORD_UNSUPPORTED = 8,             // types 02, 03 and above 05
        RECORD_START_LINEAR_ADDRESS = 10,   // type 05, not checked
    };
    Q_ENUM(RECORD_STATUS)

    explicit IntelHex(QObject *parent = nullptr);
    ~IntelHex() override;

    // Decodes line into the fields below and returns a RECORD_STATUS. checksum
    // gets the record's checksum byte for types 00 and 04 (also when it is
    // wrong), 0 otherwise.
    int parseRecord(const QByteArray &line, uchar &checksum);

    ushort byteCount = 0;
    uint address = 0;
    uchar recordType = 0;
    QByteArray data = QByteArray(512, '\0');
    // Upper half of the load address, already shifted into place.
    uint extendedAddress = 0;
};

} // namespace BrailleDriver

#endif // INTELHEX_H
