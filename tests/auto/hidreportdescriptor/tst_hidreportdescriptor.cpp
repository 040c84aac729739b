// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/hidreportdescriptor.h"

#include <QtTest/QtTest>

using BrailleDriver::HidReportDescriptor;

// Registers QVector<quint32> as a metatype so it can serve as a column type in QTest::addColumn
// and be read back with QFETCH; the vector columns need this line to compile.
Q_DECLARE_METATYPE(QVector<quint32>)

class tst_HidReportDescriptor : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void malformed_data();
    void malformed();
    void collections_data();
    void collections();
};

// Each row gives a raw descriptor and the results parse must report. Top-level usages are packed
// as page << 16 | usage. The expected lengths are one byte more than the payload the row's name
// gives: the "64-byte" row expects 65 and the "32-byte" row expects 33.
void tst_HidReportDescriptor::parse_data()
{
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<QVector<quint32>>("topLevelUsages");
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<int>("outputLength");
    QTest::addColumn<bool>("numbered");

    QTest::newRow("vendor-defined 64-byte in/out")
        << QByteArray::fromHex("06 00 FF  09 01  A1 01"
                               "  15 00  26 FF 00  75 08"
                               "  95 40  09 01  81 02"
                               "  95 40  09 01  91 02"
                               "C0")
        << QVector<quint32>{0xFF000001} << 65 << 65 << false;

    // Nothing sets the page: it stays 0, the page the driver looks for.
    QTest::newRow("no usage page item, 32-byte in/out")
        << QByteArray::fromHex("09 01  A1 01"
                               "  75 08  95 20  09 01  81 02"
                               "  09 01  91 02"
                               "C0")
        << QVector<quint32>{0x00000001} << 33 << 33 << false;

    // Report 1 is split over two items; the longest report of each kind counts.
    QTest::newRow("numbered reports")
        << QByteArray::fromHex("06 00 FF  09 01  A1 01  75 08"
                               "  85 01  95 04  09 01  81 02"
                               "  85 02  95 08  09 02  81 02"
                               "  85 01  95 1C  09 03  81 02"
                               "  85 03  95 10  09 04  91 02"
                               "C0")
        << QVector<quint32>{0xFF000001} << 33 << 17 << true;

    // The boot keyboard of the HID class definition: modifiers, a reserved
    // byte and six keys in; five LEDs and padding out.
    QTest::newRow("boot keyboard")
        << QByteArray::fromHex("05 01  09 06  A1 01"
                               "  05 07  19 E0  29 E7  15 00  25 01  75 01  95 08  81 02"
                               "  95 01  75 08  81 01"
                               "  95 05  75 01  05 08  19 01  29 05  91 02"
                               "  95 01  75 03  91 01"
                               "  95 06  75 08  15 00  25 65  05 07  19 00  29 65  81 00"
                               "C0")
        << QVector<quint32>{0x00010006} << 9 << 2 << false;

    // Keyboard, consumer control and a vendor channel on one interface: the
    // first collection gives the page, the longest report the lengths.
    QTest::newRow("several top-level collections")
        << QByteArray::fromHex("05 01  09 06  A1 01  85 01"
                               "  05 07  19 E0  29 E7  15 00  25 01  75 01  95 08  81 02"
                               "  95 06  75 08  26 FF 00  19 00  2A FF 00  81 00"
                               "C0"
                               "05 0C  09 01  A1 01  85 02"
                               "  15 00  26 FF 03  19 00  2A FF 03  75 10  95 01  81 00"
                               "C0"
                               "06 00 FF  09 01  A1 01  85 03"
                               "  75 08  95 3F  15 00  26 FF 00  09 01  81 02  09 01  91 02"
                               "C0")
        << QVector<quint32>{0x00010006, 0x000C0001, 0xFF000001} << 64 << 64 << true;

    // A 32-bit usage carries its own page; Pop must restore size and count
    // (else the second input adds 64 bits); long items are skipped whole.
    QTest::newRow("extended usage, push/pop, long item")
        << QByteArray::fromHex("05 01  0B 01 00 00 FF  A1 01"
                               "  A4  75 10  95 04  81 02  B4"
                               "  81 02"
                               "  FE 02 00 AA BB"
                               "  75 08  95 03  91 02"
                               "C0")
        << QVector<quint32>{0xFF000001} << 9 << 4 << false;

    // With no output item, the output length is expected to be 0, not 1. The extra byte is counted
    // only for a kind of report the descriptor actually has.
    QTest::newRow("input only")
        << QByteArray::fromHex("06 00 FF  09 01  A1 01  75 08  95 08  81 02  C0")
        << QVector<quint32>{0xFF000001} << 9 << 0 << false;
}

// The descriptor-wide usagePage and usage must come from the first top-level usage. For example,
// 0xFF000001 gives page 0xFF00 and usage 0x0001, even when later collections are on other pages.
void tst_HidReportDescriptor::parse()
{
    QFETCH(QByteArray, descriptor);
    QFETCH(QVector<quint32>, topLevelUsages);
    QFETCH(int, inputLength);
    QFETCH(int, outputLength);
    QFETCH(bool, numbered);

    const HidReportDescriptor parsed = HidReportDescriptor::parse(descriptor);
    QVERIFY(parsed.isValid());
    QCOMPARE(parsed.topLevelUsages(), topLevelUsages);
    QCOMPARE(parsed.usagePage(), quint16(topLevelUsages.first() >> 16));
    QCOMPARE(parsed.usage(), quint16(topLevelUsages.first() & 0xFFFF));
    QCOMPARE(parsed.inputReportLength(), inputLength);
    QCOMPARE(parsed.outputReportLength(), outputLength);
    QCOMPARE(parsed.hasNumberedReports(), numbered);
}

// Only a descriptor column is needed here. Every row must make parse return an object whose
// isValid is false, whatever else that object holds.
void tst_HidReportDescriptor::malformed_data()
{
    QTest::addColumn<QByteArray>("descriptor");

    // Empty input counts as malformed, not as a descriptor with no reports.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("item cut short") << QByteArray::fromHex("09 01  A1 01  06 00");
    QTest::newRow("long item cut short") << QByteArray::fromHex("09 01  A1 01  FE 05 00 AA  C0");
    QTest::newRow("collection never ended") << QByteArray::fromHex("09 01  A1 01  75 08  95 01  81 02");
    QTest::newRow("end without collection") << QByteArray::fromHex("09 01  A1 01  C0  C0");
    QTest::newRow("pop without push") << QByteArray::fromHex("09 01  A1 01  B4  C0");
    QTest::newRow("report ID 0") << QByteArray::fromHex("09 01  A1 01  85 00  75 08  95 01  81 02  C0");
    QTest::newRow("no collection") << QByteArray::fromHex("75 08  95 01  81 02");
    // This row's report length does not fit in 16 bits. parse must reject it instead of wrapping
    // or truncating the length.
    QTest::newRow("report too long for 16 bits")
        << QByteArray::fromHex("09 01  A1 01  76 FF FF  96 FF FF  81 02  C0");
}

void tst_HidReportDescriptor::malformed()
{
    QFETCH(QByteArray, descriptor);
    QVERIFY(!HidReportDescriptor::parse(descriptor).isValid());
}

namespace {

// A keyboard (page 1, report 1: 8 bytes in) and a vendor collection on page
// 0 (report 2: 32 bytes in, 16 out), in either order.
const char KeyboardCollection[] = "05 01 09 06 A1 01 85 01 75 08 95 08 05 07 19 00 29 FF 81 00 C0";
// Both collections are kept as hex text so that collections_data can decode each one once and join
// them in either order. Each is a complete top-level collection on its own, with a report ID the
// other does not use.
const char StreamCollection[] = "05 00 09 01 A1 01 85 02 75 08 95 20 09 01 81 02 95 10 09 01 91 02 C0";

} // namespace

// The stream column is the index streamCollection must return. It is the page-0 collection when
// there is one, and 0 when neither collection is on page 0. For example, braille + keyboard gives
// usages {0x00000001, 0x00010006} and stream 0.
void tst_HidReportDescriptor::collections_data()
{
    QTest::addColumn<QByteArray>("descriptor");
    QTest::addColumn<QVector<quint32>>("usages");
    QTest::addColumn<int>("stream");

    const QByteArray keyboard = QByteArray::fromHex(KeyboardCollection);
    const QByteArray braille = QByteArray::fromHex(StreamCollection);
    QTest::newRow("page 0 first") << braille + keyboard << QVector<quint32>{0x00000001, 0x00010006} << 0;
    QTest::newRow("page 0 second") << keyboard + braille << QVector<quint32>{0x00010006, 0x00000001} << 1;
    QTest::newRow("no page 0: the first") << keyboard + keyboard << QVector<quint32>{0x00010006, 0x00010006} << 0;
}

// Each collection keeps its own reports: the stream's lengths are not the
// longest of the whole descriptor, and its input reports are known by ID.
void tst_HidReportDescriptor::collections()
{
    QFETCH(QByteArray, descriptor);
    QFETCH(QVector<quint32>, usages);
    QFETCH(int, stream);

    const HidReportDescriptor parsed = HidReportDescriptor::parse(descriptor);
    QVERIFY(parsed.isValid());
    const QVector<HidReportDescriptor::Collection> collections = parsed.collections();
    QCOMPARE(collections.size(), usages.size());
    for (int i = 0; i < usages.size(); ++i) {
        QCOMPARE(collections.at(i).usage, usages.at(i));
        // A collection counts as the keyboard only by its packed usage 0x00010006; any other usage
        // is checked against the stream collection's numbers.
        const bool keyboard = usages.at(i) == 0x00010006;
        // Lengths are per collection and one byte above the payload: the keyboard expects 9 in (8
        // data bytes), and the stream expects 33 in and 17 out (32 and 16 bytes). The keyboard has
        // no output item, so its output length is 0.
        QCOMPARE(collections.at(i).inputReportLength, keyboard ? 9 : 33);
        QCOMPARE(collections.at(i).outputReportLength, keyboard ? 0 : 17);
        // Each collection lists only the input report ID declared inside it, so an incoming report
        // can be matched to its collection by ID.
        QCOMPARE(collections.at(i).inputReportIds, QVector<quint8>{quint8(keyboard ? 1 : 2)});
    }
    // streamCollection is an index into collections(), not a report ID.
    QCOMPARE(parsed.streamCollection(), stream);
    // The whole descriptor's page stays the first collection's.
    QCOMPARE(parsed.usagePage(), quint16(usages.first() >> 16));
}

QTEST_GUILESS_MAIN(tst_HidReportDescriptor)
#include "tst_hidreportdescriptor.moc"
