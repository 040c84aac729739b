// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/intelhex.h"

#include <QtTest/QtTest>

using BrailleDriver::IntelHex;

// Drives IntelHex::parseRecord one line at a time and checks the status it returns, the checksum
// byte it hands back through its out parameter, and every field it leaves behind.
class tst_IntelHex : public QObject
{
    Q_OBJECT
private slots:
    void construction();
    void parseRecord_data();
    void parseRecord();
    void fieldsKeepTheLastRecords();
};

void tst_IntelHex::construction()
{
    // A fresh object has every field at zero and a 512-byte zeroed data buffer; the rows below
    // that expect untouched compare against this buffer, so a record that carries no data must not
    // resize it.
    const IntelHex hex;
    QCOMPARE(hex.byteCount, ushort(0));
    QCOMPARE(hex.address, 0u);
    QCOMPARE(hex.recordType, uchar(0));
    QCOMPARE(hex.extendedAddress, 0u);
    QCOMPARE(hex.data, QByteArray(512, '\0'));
}

void tst_IntelHex::parseRecord_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("checksum");
    QTest::addColumn<int>("byteCount");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("recordType");
    QTest::addColumn<uint>("extendedAddress");
    QTest::addColumn<QByteArray>("data");

    // Data records replace the buffer with exactly byteCount bytes, as recordData and the empty
    // record's empty array show; every other row expects this fresh 512-byte buffer.
    const QByteArray untouched(512, '\0');
    // Colon, byte count 10 (16 bytes), address 0100, type 00, 32 data digits, checksum 40: 43
    // characters, which is 11 plus two per data byte.
    const QByteArray record = ":10010000214601360121470136007EFE09D2190140";
    const QByteArray recordData = QByteArray::fromHex("214601360121470136007EFE09D21901");

    QTest::newRow("data record") << record << 0 << 0x40 << 16 << 0x0100 << 0 << 0u << recordData;
    QTest::newRow("empty data record") << QByteArray(":0000000000") << 0 << 0x00 << 0 << 0 << 0 << 0u << QByteArray();
    QTest::newRow("end of file") << QByteArray(":00000001FF") << 1 << 0 << 0 << 0 << 1 << 0u << untouched;
    // Both end-of-file rows return status 1 with sum 0, though only FF makes 01 + FF wrap to 0:
    // this record's checksum is not checked.
    QTest::newRow("end of file, checksum not tested")
        << QByteArray(":00000001AA") << 1 << 0 << 0 << 0 << 1 << 0u << untouched;
    // The two data bytes 00 01 become the upper half of a 32-bit address: 0x0001 shifted left by
    // 16 gives 0x00010000.
    QTest::newRow("extended linear address")
        << QByteArray(":020000040001F9") << 2 << 0xF9 << 2 << 0 << 4 << 0x00010000u << untouched;
    // Byte count 4 sums correctly (04 + 04 + 01 = 09, checksum F7) and still returns status 2, but
    // extendedAddress stays 0.
    QTest::newRow("extended address of the wrong size")
        << QByteArray(":0400000400010000F7") << 2 << 0xF7 << 4 << 0 << 4 << 0u << untouched;
    // Status 5 marks the bad checksum, yet extendedAddress is set all the same: the value is
    // stored even when the checksum fails.
    QTest::newRow("extended address, wrong checksum")
        << QByteArray(":020000040001F8") << 5 << 0xF8 << 2 << 0 << 4 << 0x00010000u << untouched;
    // Index 42 is the last character, so the checksum byte reads 41 instead of 40; sum reports the
    // byte as written and the data is still decoded.
    QTest::newRow("wrong checksum digit") << QByteArray(record).replace(42, 1, "1") << 5 << 0x41 << 16
                                          << 0x0100 << 0 << 0u << recordData;
    // Index 9 starts the first data byte: 21 becomes 22, the total is off by one, status is 5, and
    // the buffer holds the altered byte.
    QTest::newRow("wrong data byte") << QByteArray(record).replace(9, 2, "22") << 5 << 0x40 << 16 << 0x0100
                                     << 0 << 0u << QByteArray(recordData).replace(0, 1, "\x22");
    // Each lower-case hex digit decodes as 0: 7e becomes 70, fe becomes 00, d2 becomes 02, so the
    // checksum no longer matches.
    QTest::newRow("lower-case digits read as 0")
        << QByteArray(":10010000214601360121470136007efe09d2190140") << 5 << 0x40 << 16 << 0x0100 << 0 << 0u
        << QByteArray::fromHex("21460136012147013600700009021901");
    // a0 reads as 00, so 01 + FF = 0x100 wraps to 0 and the record passes with one zero byte of
    // data.
    QTest::newRow("lower-case digits summing to 0")
        << QByteArray(":01000000a0FF") << 0 << 0xFF << 1 << 0 << 0 << 0u << QByteArray(1, '\0');
    // Segment-address and unknown types give status 8 and start linear address gives 10; none of
    // them changes extendedAddress or data, and sum comes back 0.
    QTest::newRow("extended segment address") << QByteArray(":020000021200EA") << 8 << 0 << 2 << 0 << 2 << 0u << untouched;
    QTest::newRow("start segment address")
        << QByteArray(":0400000300003800C1") << 8 << 0 << 4 << 0 << 3 << 0u << untouched;
    QTest::newRow("start linear address")
        << QByteArray(":04000005000000CD2A") << 10 << 0 << 4 << 0 << 5 << 0u << untouched;
    QTest::newRow("unknown type") << QByteArray(":00000006FA") << 8 << 0 << 0 << 0 << 6 << 0u << untouched;
    // A line too short for a header, eight characters here or empty below, gives status 3 with
    // every field still 0.
    QTest::newRow("eight characters") << QByteArray(":0000000") << 3 << 0 << 0 << 0 << 0 << 0u << untouched;
    QTest::newRow("empty line") << QByteArray() << 3 << 0 << 0 << 0 << 0 << 0u << untouched;
    // Without a leading colon the status is 4 and no header field is read, not even the type.
    QTest::newRow("no colon") << QByteArray(" 00000001FF") << 4 << 0 << 0 << 0 << 0 << 0u << untouched;
    // Status 6 is any length other than 11 plus two characters per counted byte; the header is
    // decoded first, so byteCount, address and type already hold the line's values. The carriage
    // return makes this a twelfth character.
    QTest::newRow("line end left on")
        << QByteArray(":00000001FF\r") << 6 << 0 << 0 << 0 << 1 << 0u << untouched;
    QTest::newRow("half a pair at the end")
        << QByteArray(record).append('0') << 6 << 0 << 16 << 0x0100 << 0 << 0u << untouched;
    QTest::newRow("byte count larger than the line")
        << QByteArray(":FF010000214601360121470136007EFE09D2190140") << 6 << 0 << 0xFF << 0x0100 << 0 << 0u
        << untouched;
    // Byte count 0x11 needs 11 + 34 = 45 characters where the line has 43.
    QTest::newRow("byte count one too large")
        << QByteArray(":11010000214601360121470136007EFE09D2190140") << 6 << 0 << 0x11 << 0x0100 << 0 << 0u
        << untouched;
    // Type 4 with count 2 but no data digits: 11 characters where 15 are needed, and
    // extendedAddress stays 0.
    QTest::newRow("extended address without its data")
        << QByteArray(":02000004F9") << 6 << 0 << 2 << 0 << 4 << 0u << untouched;
}

void tst_IntelHex::parseRecord()
{
    QFETCH(QByteArray, line);
    QFETCH(int, status);
    QFETCH(int, checksum);
    QFETCH(int, byteCount);
    QFETCH(int, address);
    QFETCH(int, recordType);
    QFETCH(uint, extendedAddress);
    QFETCH(QByteArray, data);

    IntelHex hex;
    // Seeded with 0xAA so that rows expecting 0 prove parseRecord wrote the out parameter, even on
    // lines it rejects early.
    uchar sum = 0xAA;
    QCOMPARE(hex.parseRecord(line, sum), status);
    QCOMPARE(int(sum), checksum);
    QCOMPARE(int(hex.byteCount), byteCount);
    QCOMPARE(int(hex.address), address);
    QCOMPARE(int(hex.recordType), recordType);
    QCOMPARE(hex.extendedAddress, extendedAddress);
    QCOMPARE(hex.data, data);
}

// The transfer feeds one object line after line: a record only changes what it decodes.
void tst_IntelHex::fieldsKeepTheLastRecords()
{
    IntelHex hex;
    uchar sum = 0;
    // Type 4 sets the 0x00010000 base, and the data record that follows must leave it in place.
    QCOMPARE(hex.parseRecord(":020000040001F9", sum), int(IntelHex::RECORD_EXTENDED_LINEAR_ADDRESS));
    // 03 + 30 + 02 + 33 + 7A = E2, so checksum 1E brings the record to 0x100, which wraps to 0.
    QCOMPARE(hex.parseRecord(":0300300002337A1E", sum), int(IntelHex::RECORD_DATA));
    QCOMPARE(sum, uchar(0x1E));
    QCOMPARE(hex.extendedAddress, 0x00010000u);
    QCOMPARE(hex.address, 0x0030u);
    QCOMPARE(hex.data, QByteArray("\x02\x33\x7a"));
    // End of file replaces recordType but keeps the three data bytes of the previous record.
    QCOMPARE(hex.parseRecord(":00000001FF", sum), int(IntelHex::RECORD_END_OF_FILE));
    QCOMPARE(hex.data, QByteArray("\x02\x33\x7a"));
    QCOMPARE(hex.recordType, uchar(1));
}

// Builds only a QCoreApplication; nothing here needs a window.
QTEST_GUILESS_MAIN(tst_IntelHex)
#include "tst_intelhex.moc"
