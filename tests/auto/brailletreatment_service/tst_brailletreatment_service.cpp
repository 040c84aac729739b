// SPDX-License-Identifier: LGPL-2.1-or-later
#include "../brailletreatment/enginefixture.h"

#include <QtTest/QtTest>

using namespace BrailleDriver;

// Each slot builds its own EngineFixture, links it and identifies a device type, then drives the
// engine by direct calls and by device frames given to f.feed. It checks the frames the engine
// sends, recorded in f.sent under kinds such as "t/f" or "B/C", along with the signals it emits.
class tst_BrailleTreatmentService : public QObject
{
    Q_OBJECT
private slots:
    void firmwareRefused_data();
    void firmwareRefused();
    void firmwareLineByLine();
    void firmwareProgressOnlyOnChange();
    void firmwareChecksumTotal();
    void firmwareEndedByTheDevice();
    void firmwareRestarts();
    void firmwareLineTooLong_data();
    void firmwareLineTooLong();
    void testPatterns_data();
    void testPatterns();
    void testTimerSteps();
    void pauseAndResumeKeepTheCounter();
    void keyEndsTest_data();
    void keyEndsTest();
    void runTestStepWithoutTest();
    void pauseWithoutTestLosesNoKey();
};

namespace {

// Gives count copies of one valid record. Only the number of lines matters to the tests that use
// it, such as the progress arithmetic over 300 lines.
QList<QByteArray> hexLines(int count)
{
    QList<QByteArray> lines;
    for (int i = 0; i < count; ++i)
        lines << QByteArray(":0100000000FF");
    return lines;
}

} // namespace

// Each row is a case where sendFirmware must return false: no link, or an identified type that the
// transfer is not run for.
void tst_BrailleTreatmentService::firmwareRefused_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("type");
    QTest::newRow("not connected") << false << int(TIVRA_32);
    QTest::newRow("second generation") << true << int(TIVRA_EVO);
    QTest::newRow("norvo") << true << int(NORVO_40);
}

// A refusal must leave no transfer behind. A later "t"/"n" request still sends nothing and emits
// no progress.
void tst_BrailleTreatmentService::firmwareRefused()
{
    QFETCH(bool, connected);
    QFETCH(int, type);
    EngineFixture f;
    if (connected)
        f.connectLink();
    f.identify(type);
    QSignalSpy progress(f.engine.get(), &BrailleTreatment::transfertProgressBarChanged);
    QVERIFY(!f.engine->sendFirmware(hexLines(4)));
    QVERIFY(f.sent.isEmpty());
    // Nothing runs: a request from the device sends nothing either.
    f.feed('t', 'n');
    QVERIFY(f.sent.isEmpty());
    QCOMPARE(progress.size(), 0);
}

// The first line goes out at once as "t/f" with marker 0 and no progress. Each "t"/"n" from the
// device then sends the next line as "t/r", and only those sends emit progress.
void tst_BrailleTreatmentService::firmwareLineByLine()
{
    EngineFixture f;
    f.connectLink();
    f.identify(TIVRA_32_STD);
    QSignalSpy progress(f.engine.get(), &BrailleTreatment::transfertProgressBarChanged);
    QSignalSpy error(f.engine.get(), &BrailleTreatment::transfertErrorOccured);
    const QList<QByteArray> lines = { ":020000040000FA", ":10000000000102030405060708090A0B0C0D0E0F78",
                                      ":0400100010111213A6", ":00000001FF" };
    QVERIFY(f.engine->sendFirmware(lines));
    QCOMPARE(f.sent.size(), 1);
    QCOMPARE(f.sent.at(0).kind(), QByteArray("t/f"));
    QCOMPARE(f.sent.at(0).payload, lines.at(0));
    QCOMPARE(f.sent.at(0).marker, quint8(0));
    QCOMPARE(progress.size(), 0);

    for (int i = 1; i < 4; ++i) {
        f.feed('t', 'n');
        QCOMPARE(f.sent.size(), i + 1);
        QCOMPARE(f.sent.at(i).kind(), QByteArray("t/r"));
        QCOMPARE(f.sent.at(i).payload, lines.at(i));
        QCOMPARE(progress.size(), i);
        // Sending line i of 4 reports i * 100 / 4, so the lines at indexes 1, 2 and 3 give 25, 50
        // and 75.
        QCOMPARE(progress.at(i - 1).at(0).toInt(), 25 * i);
        // The second argument stays 1 while a transfer runs. After it ends, a "t"/"e" reports 0
        // instead.
        QCOMPARE(progress.at(i - 1).at(1).toInt(), 1);
    }

    // Out of lines: an error and "t"/"o", again at each request.
    f.feed('t', 'n');
    QCOMPARE(error.size(), 1);
    QCOMPARE(error.at(0).at(0).toInt(), 0);
    QCOMPARE(f.sent.last().kind(), QByteArray("t/o"));
    QVERIFY(f.sent.last().payload.isEmpty());
    f.feed('t', 'n');
    QCOMPARE(error.size(), 2);
    QCOMPARE(f.sentOfKind("t/o").size(), 2);

    // The device's "t"/"e" closes the transfer with 100 percent. Further requests are then ignored
    // without error.
    f.feed('t', 'e');
    QCOMPARE(progress.last().at(0).toInt(), 100);
    QCOMPARE(progress.last().at(1).toInt(), 1);
    // Idle again.
    f.feed('t', 'n');
    QCOMPARE(error.size(), 2);
    f.feed('t', 'e');
    QCOMPARE(progress.last().at(1).toInt(), 0);
}

// With 300 lines the percent for line index i is i * 100 / 300, which changes only every third
// line. The signal must fire only on a change, giving 99 emissions.
void tst_BrailleTreatmentService::firmwareProgressOnlyOnChange()
{
    EngineFixture f;
    f.connectLink();
    f.identify(TIVRA_32);
    QList<int> sentAtProgress;
    QList<int> values;
    // The lambda runs at emission time, before the matching line is appended to f.sent. The size
    // it records is therefore the index of that line.
    QObject::connect(f.engine.get(), &BrailleTreatment::transfertProgressBarChanged, f.engine.get(),
                     [&](int percent) {
        values << percent;
        // The line that goes with this value is the next one sent.
        sentAtProgress << f.sent.size();
    });
    QVERIFY(f.engine->sendFirmware(hexLines(300)));
    // 299 requests send the lines at indexes 1 to 299, so 300 lines are sent in all, counting the
    // first.
    for (int i = 1; i < 300; ++i)
        f.feed('t', 'n');
    QCOMPARE(f.sent.size(), 300);
    QCOMPARE(values.size(), 99);
    for (int k = 1; k <= 99; ++k) {
        QCOMPARE(values.at(k - 1), k);
        // Value k comes with line index 3k. For example, index 3 gives 3 * 100 / 300 = 1, while
        // indexes 1 and 2 still give 0, which is no change.
        QCOMPARE(sentAtProgress.at(k - 1), 3 * k);
    }
}

void tst_BrailleTreatmentService::firmwareChecksumTotal()
{
    EngineFixture f;
    f.connectLink();
    f.identify(TIVRA_32);
    // Checksums 0xF0 and 0x20, an end record that adds nothing, and a data
    // record with a wrong checksum that still adds its own byte.
    QVERIFY(f.engine->sendFirmware({ ":010000000FF0", ":01000000DF20" }));
    // One request sends the second line, so both lines are out before the "t"/"c" checksum
    // request.
    f.feed('t', 'n');
    f.feed('t', 'c');
    QCOMPARE(f.sent.last().kind(), QByteArray("t/e"));
    // The total 0xF0 + 0x20 = 0x110 is answered as four bytes, low byte first.
    QCOMPARE(f.sent.last().payload, QByteArray("\x10\x01\x00\x00", 4));

    // Only 0xFE and the last byte 0x04 count here: 0xFE + 0x04 = 0x102. The end record and the
    // short ":0100" add nothing.
    QVERIFY(f.engine->sendFirmware({ ":00000001FF", ":0100000000FE", ":0300000001020304", ":0100" }));
    for (int i = 0; i < 3; ++i)
        f.feed('t', 'n');
    f.feed('t', 'c');
    QCOMPARE(f.sent.last().payload, QByteArray("\x02\x01\x00\x00", 4));
}

// A "t"/"o" from the device aborts the transfer with error 0. After that, requests get no further
// lines.
void tst_BrailleTreatmentService::firmwareEndedByTheDevice()
{
    EngineFixture f;
    f.connectLink();
    f.identify(TIVRA_32);
    QSignalSpy error(f.engine.get(), &BrailleTreatment::transfertErrorOccured);
    QVERIFY(f.engine->sendFirmware(hexLines(10)));
    f.feed('t', 'n');
    f.feed('t', 'o');
    QCOMPARE(error.size(), 1);
    QCOMPARE(error.at(0).at(0).toInt(), 0);
    const int sentBefore = f.sent.size();
    f.feed('t', 'n');
    QCOMPARE(f.sent.size(), sentBefore);
}

// Each row sets the index of the oversized line, its length, and whether the transfer must stop
// there.
void tst_BrailleTreatmentService::firmwareLineTooLong_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("refused");
    // A frame's 16-bit length field counts 4 bytes besides the payload.
    QTest::newRow("first line, longest that fits") << 0 << 65531 << false;
    QTest::newRow("first line, one byte more") << 0 << 65532 << true;
    QTest::newRow("first line, 64 KiB") << 0 << 65536 << true;
    QTest::newRow("later line, 64 KiB + 10") << 1 << 65546 << true;
}

// Such a line cannot be framed whole: it is refused, never cut.
void tst_BrailleTreatmentService::firmwareLineTooLong()
{
    QFETCH(int, position);
    QFETCH(int, length);
    QFETCH(bool, refused);
    EngineFixture f;
    f.connectLink();
    f.identify(TIVRA_32_STD);
    QSignalSpy error(f.engine.get(), &BrailleTreatment::transfertErrorOccured);
    QList<QByteArray> lines = hexLines(3);
    // Only the line at position is replaced. The others stay short valid records.
    lines[position] = QByteArray(length, 'A');

    // The return value is not checked. The test goes by what was sent and by the error signal.
    f.engine->sendFirmware(lines);
    // These requests send the lines before position, so the long line is the next one due.
    for (int i = 0; i < position; ++i)
        f.feed('t', 'n');
    QCOMPARE(f.sent.size(), position + (refused ? 0 : 1));
    if (!refused) {
        QCOMPARE(f.sent.last().payload.size(), length);
        QCOMPARE(error.size(), 0);
        return;
    }
    QCOMPARE(error.size(), 1);
    QCOMPARE(error.at(0).at(0).toInt(), 0);
    // The transfer is over: a further request sends nothing.
    f.feed('t', 'n');
    QCOMPARE(f.sent.size(), position);
}

// Calling sendFirmware during a transfer starts over. The new first line goes out as "t/f", and
// the checksum counts only the new lines, here just 0xFC.
void tst_BrailleTreatmentService::firmwareRestarts()
{
    EngineFixture f;
    f.connectLink();
    f.identify(TIVRA_32);
    QVERIFY(f.engine->sendFirmware({ ":0100000001FE", ":0100000002FD" }));
    f.feed('t', 'n');
    QVERIFY(f.engine->sendFirmware({ ":0100000003FC" }));
    QCOMPARE(f.sent.last().kind(), QByteArray("t/f"));
    QCOMPARE(f.sent.last().payload, QByteArray(":0100000003FC"));
    f.feed('t', 'c');
    QCOMPARE(f.sent.last().payload, QByteArray("\xFC\x00\x00\x00", 4));
}

// Each row gives the test selector, the cell count, and the pattern part of every frame expected
// from the start and the steps that follow.
void tst_BrailleTreatmentService::testPatterns_data()
{
    QTest::addColumn<int>("test");
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<QByteArray>>("frames");

    QList<QByteArray> singleDot;
    // Single dot: one bit at a time over every cell, 2 × 8 = 16 frames.
    for (int cell = 0; cell < 2; ++cell) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray cells(2, '\0');
            cells[cell] = char(1 << bit);
            singleDot << cells;
        }
    }
    // The 17th frame equals the first, so the pattern wraps around after its last step.
    singleDot << QByteArray("\x01\x00", 2);
    QTest::newRow("single dot, 2 cells") << 1 << 2 << singleDot;

    QList<QByteArray> rows;
    // The trailing 0x00 again shows the sequence returning to its start.
    for (char value : { '\x00', '\x09', '\x12', '\x24', '\xC0', '\xFF', '\x00' })
        rows << QByteArray(3, value);
    QTest::newRow("dot rows, 3 cells") << 2 << 3 << rows;

    QTest::newRow("columns, 2 cells") << 3 << 2
            << QList<QByteArray>{ QByteArray("\x47\x00", 2), QByteArray("\xB8\x00", 2),
                                  QByteArray("\x00\x47", 2), QByteArray("\x00\xB8", 2),
                                  QByteArray("\x47\x00", 2) };
}

// Starting a test sends its first frame. Each runTestStep sends the next one, so frames.size() - 1
// steps give one "B/C" frame per expected pattern.
void tst_BrailleTreatmentService::testPatterns()
{
    QFETCH(int, test);
    QFETCH(int, length);
    QFETCH(QList<QByteArray>, frames);
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, length);
    if (test == 1)
        f.engine->startSingleDotTest();
    else if (test == 2)
        f.engine->startDotRowsTest();
    else
        f.engine->startColumnTest();
    for (int i = 1; i < frames.size(); ++i)
        f.engine->runTestStep();
    QCOMPARE(f.sent.size(), frames.size());
    for (int i = 0; i < frames.size(); ++i) {
        QCOMPARE(f.sent.at(i).kind(), QByteArray("B/C"));
        // The payload is the pattern for length cells followed by length zero bytes.
        QCOMPARE(f.sent.at(i).payload, frames.at(i) + QByteArray(length, '\0'));
    }
}

// With no manual steps, the test's own timer must advance the pattern. The wait allows up to 15 s
// for two timed frames.
void tst_BrailleTreatmentService::testTimerSteps()
{
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, 3);
    f.engine->startDotRowsTest();
    QCOMPARE(f.sent.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(f.sent.size() >= 3, 15000);
    QCOMPARE(f.sent.at(1).payload.left(3), QByteArray(3, '\x09'));
    QCOMPARE(f.sent.at(2).payload.left(3), QByteArray(3, '\x12'));
}

// After start and one step, two frames are out (0x00, then 0x09). Pausing stops the timer but
// keeps the position in the sequence.
void tst_BrailleTreatmentService::pauseAndResumeKeepTheCounter()
{
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, 3);
    f.engine->startDotRowsTest();
    f.engine->runTestStep();
    f.engine->toggleTestPause();
    QCOMPARE(f.sent.size(), 2);
    // Paused: the timer no longer steps.
    QTest::qWait(1500);
    QCOMPARE(f.sent.size(), 2);
    // A single step while paused runs the selected test.
    f.engine->runTestStep();
    QCOMPARE(f.sent.at(2).payload.left(3), QByteArray(3, '\x12'));
    // Resuming sends the next frame at once (0x24), before the timer steps again to 0xC0.
    f.engine->toggleTestPause();
    QCOMPARE(f.sent.size(), 4);
    QCOMPARE(f.sent.at(3).payload.left(3), QByteArray(3, '\x24'));
    QTRY_VERIFY_WITH_TIMEOUT(f.sent.size() >= 5, 15000);
    QCOMPARE(f.sent.at(4).payload.left(3), QByteArray(3, '\xC0'));
}

// Each row gives one key frame, as its kind and payload, arriving while a test is running or
// paused.
void tst_BrailleTreatmentService::keyEndsTest_data()
{
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("braille key, running") << false << QByteArray("K/B") << QByteArray("\x00\x01", 2);
    QTest::newRow("braille key, paused") << true << QByteArray("K/B") << QByteArray("\x00\x01", 2);
    QTest::newRow("routing key, paused") << true << QByteArray("K/I") << QByteArray("\x01\x05", 2);
    QTest::newRow("command key, running") << false << QByteArray("K/C") << QByteArray("\x00\x00\x00\x01", 4);
}

// The display content set by refreshBrailleDisplay is what a key press must bring back when it
// ends the test, instead of reporting the key.
void tst_BrailleTreatmentService::keyEndsTest()
{
    QFETCH(bool, paused);
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, payload);
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, 4);
    f.engine->refreshBrailleDisplay(8, brailleText({ 0x0F, 0x01 }), brailleText({ 0, 0x01 }), QByteArray());
    f.engine->startSingleDotTest();
    if (paused)
        f.engine->toggleTestPause();
    // Only frames caused by the key are counted from here.
    f.sent.clear();

    f.feed(kind.at(0), kind.at(2), payload);
    QVERIFY(f.notifications.isEmpty());
    QCOMPARE(f.sent.size(), 1);
    // The two cell arrays come back, each padded with zeros to the 4 identified cells.
    QCOMPARE(f.sent.at(0).payload, QByteArray("\x0F\x01\x00\x00\x00\x01\x00\x00", 8));
    // The timer is off and the next key is a key again.
    QTest::qWait(1300);
    QCOMPARE(f.sent.size(), 1);
    // With the test over, the same key is now reported as a notification.
    f.feed(kind.at(0), kind.at(2), payload);
    QCOMPARE(f.notifications.size(), 1);
    // A step needs a test now.
    f.engine->runTestStep();
    QCOMPARE(f.sent.size(), 1);
}

// With no test selected, a step has nothing to advance and sends no frame.
void tst_BrailleTreatmentService::runTestStepWithoutTest()
{
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, 4);
    f.engine->runTestStep();
    QVERIFY(f.sent.isEmpty());
}

// Toggling pause with no test running must not swallow keys. The key is still reported once and
// nothing is sent.
void tst_BrailleTreatmentService::pauseWithoutTestLosesNoKey()
{
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, 4);
    f.engine->toggleTestPause();
    f.feed('K', 'B', QByteArray("\x00\x01", 2));
    QCOMPARE(f.notifications.size(), 1);
    QCOMPARE(f.notifications.at(0).type, 7u);
    QVERIFY(f.sent.isEmpty());
}

QTEST_GUILESS_MAIN(tst_BrailleTreatmentService)
#include "tst_brailletreatment_service.moc"
