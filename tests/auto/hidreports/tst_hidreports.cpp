// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/hidreports.h"

#include <QtTest/QtTest>

using BrailleDriver::outputReports;
using BrailleDriver::stripReportIds;

namespace {

// Short wrapper for the table rows. Qt's fromHex skips the blanks that group the bytes.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Returns size bytes counting up from first. For example, counting(10) is 01 to 0A, and
// counting(66, 0) is 00 to 41.
QByteArray counting(int size, int first = 1)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(first + i));
    return bytes;
}

} // namespace

class tst_HidReports : public QObject
{
    Q_OBJECT
private slots:
    void cutsOutputReports_data();
    void cutsOutputReports();
    void stripsReportIds_data();
    void stripsReportIds();
    void roundTrip_data();
    void roundTrip();
};

// outputReports must cut a frame into reports of exactly R bytes. Each report holds a leading 00
// report ID and up to R-1 frame bytes, and the last report is padded with zeros. For example, 10
// bytes at R=9 give 8 bytes, then 2 bytes followed by 6 zeros. An R below 2 leaves no room for
// payload, so the result is an empty list, as it is for an empty frame.
void tst_HidReports::cutsOutputReports_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("reportLength");
    QTest::addColumn<QList<QByteArray>>("expected");

    QTest::newRow("identification request, R=8")
        << hex("02 00 04 53 49 03") << 8 << QList<QByteArray>{hex("00 02 00 04 53 49 03 00")};
    QTest::newRow("10 bytes, R=9")
        << counting(10) << 9
        << QList<QByteArray>{hex("00 01 02 03 04 05 06 07 08"), hex("00 09 0a 00 00 00 00 00 00")};
    QTest::newRow("exact fit, R=4")
        << counting(6) << 4 << QList<QByteArray>{hex("00 01 02 03"), hex("00 04 05 06")};
    QTest::newRow("one byte over, R=4")
        << counting(4) << 4 << QList<QByteArray>{hex("00 01 02 03"), hex("00 04 00 00")};
    QTest::newRow("R=2, one byte per report")
        << hex("02 03") << 2 << QList<QByteArray>{hex("00 02"), hex("00 03")};
    QTest::newRow("R=1 leaves no room") << hex("02 03") << 1 << QList<QByteArray>();
    QTest::newRow("R=0") << hex("02 03") << 0 << QList<QByteArray>();
    QTest::newRow("negative R") << hex("02 03") << -8 << QList<QByteArray>();
    QTest::newRow("empty frame") << QByteArray() << 8 << QList<QByteArray>();
}

void tst_HidReports::cutsOutputReports()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, reportLength);
    QFETCH(QList<QByteArray>, expected);

    QCOMPARE(outputReports(frame, reportLength), expected);
}

// stripReportIds must drop the first byte of each R'-byte chunk whatever its value; the "single
// report" row's ID is 05. It keeps the rest of each chunk. A shorter last chunk still loses its
// first byte. An R' below 2 gives an empty result.
void tst_HidReports::stripsReportIds_data()
{
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<int>("reportLength");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("R'=4, one frame over two reports")
        << hex("00 02 00 04 00 53 49 03") << 4 << hex("02 00 04 53 49 03");
    // Two 33-byte reports holding bytes 00 to 41. Dropping bytes 0 and 33 leaves 1 to 32 and 34 to
    // 65.
    QByteArray twoReports = counting(66, 0);
    QByteArray stream = twoReports.mid(1, 32) + twoReports.mid(34, 32);
    QTest::newRow("R'=33, 66 bytes") << twoReports << 33 << stream;
    QTest::newRow("single report") << hex("05 02 00 04 53 49 03") << 7 << hex("02 00 04 53 49 03");
    QTest::newRow("short last report") << hex("00 01 02 00 03") << 3 << hex("01 02 03");
    QTest::newRow("last report is a lone ID") << hex("00 01 02 00") << 3 << hex("01 02");
    QTest::newRow("R'=2") << hex("00 02 00 03") << 2 << hex("02 03");
    QTest::newRow("R'=1 is refused") << hex("00 02 00 03") << 1 << QByteArray();
    QTest::newRow("R'=0 is refused") << hex("00 02 00 03") << 0 << QByteArray();
    QTest::newRow("empty read") << QByteArray() << 33 << QByteArray();
}

void tst_HidReports::stripsReportIds()
{
    QFETCH(QByteArray, read);
    QFETCH(int, reportLength);
    QFETCH(QByteArray, expected);

    QCOMPARE(stripReportIds(read, reportLength), expected);
}

void tst_HidReports::roundTrip_data()
{
    QTest::addColumn<int>("frameSize");
    QTest::addColumn<int>("reportLength");

    // A full 80-cell display frame over common report sizes.
    for (int r : {2, 9, 33, 64, 65, 167, 200})
        QTest::addRow("166 bytes, R=%d", r) << 166 << r;
    QTest::newRow("1 byte, R=64") << 1 << 64;
}

// What the host cuts, a device reading the same report length puts back
// together, followed only by zero filler.
void tst_HidReports::roundTrip()
{
    QFETCH(int, frameSize);
    QFETCH(int, reportLength);

    const QByteArray frame = counting(frameSize);
    const QList<QByteArray> reports = outputReports(frame, reportLength);
    // The count is the ceiling of frameSize over the R-1 payload bytes per report. For example,
    // 166 at R=9 gives (166 + 7) / 8 = 21, and at R=200 it gives 364 / 199 = 1.
    const int expectedReports = (frameSize + reportLength - 2) / (reportLength - 1);
    QCOMPARE(reports.size(), expectedReports);

    QByteArray read;
    for (const QByteArray &report : reports) {
        QCOMPARE(report.size(), reportLength);
        QCOMPARE(report.at(0), '\0');
        read += report;
    }
    const QByteArray stream = stripReportIds(read, reportLength);
    QCOMPARE(stream.left(frameSize), frame);
    // Whatever follows the frame in the stream must be zeros, which is the padding of the last
    // report.
    QCOMPARE(stream.mid(frameSize), QByteArray(stream.size() - frameSize, '\0'));
}

QTEST_GUILESS_MAIN(tst_HidReports)
#include "tst_hidreports.moc"
