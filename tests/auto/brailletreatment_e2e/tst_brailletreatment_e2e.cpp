// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/protocol/brailletreatment.h"
#include "platform/recordingkeyboardinjector.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

using namespace BrailleDriver;

// Registers the type so that QTest can hold the expected frame lists of displayTestFrames_data in
// a data column.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// Upper bound in milliseconds for each QTRY wait and for qWaitFor in start(); the firmware
// acceptance wait uses its own larger bound.
constexpr int Timeout = 15000;
// The pseudo-terminal is COM3; COM1 and COM2 are left unmapped on purpose.
constexpr int ComNumber = 3;

// Flattens the recorded injector steps into one space-separated string of
// "virtualKey/scanCode/flags" triples in hexadecimal, keeping their order and dropping every step
// that is not an injection. For example, an input with key 0x26, scan 0x48 and flags 1 becomes
// "26/48/1". An empty result means nothing was injected yet.
QString describe(const QVector<RecordingKeyboardInjector::Step> &steps)
{
    QStringList records;
    for (const RecordingKeyboardInjector::Step &step : steps) {
        if (step.kind != RecordingKeyboardInjector::Step::Inject)
            continue;
        for (const KeyboardInput &input : step.inputs) {
            records << QStringLiteral("%1/%2/%3").arg(input.virtualKey, 0, 16)
                               .arg(input.scanCode, 0, 16).arg(input.flags, 0, 16);
        }
    }
    return records.join(QLatin1Char(' '));
}

} // namespace

// The engine on a real serial link to the virtual device over a pseudo-terminal.
class Bench
{
public:
    // The recording injector is installed before anything else runs. The identity is set on the
    // device before it is attached to the transport. The port list has two empty fields before the
    // slave path, so the path is the third entry, in line with ComNumber.
    explicit Bench(const VirtualDeviceIdentity &identity = VirtualDeviceIdentity())
    {
        KeyboardInjector::install(injector);
        device.setIdentity(identity);
        transport.attach(&device);
        opened = transport.open();
        if (opened)
            qputenv("VELOTACT_SERIAL_PORTS", QStringLiteral(",,%1").arg(transport.slavePath()).toLocal8Bit());
        // Each notification is stored as "type:value" with the value in hexadecimal and the third
        // argument dropped. For example, type 7 with value 1 gives "7:1", which displayTests
        // compares against.
        QObject::connect(engine.get(), &BrailleTreatment::notificationOccured, engine.get(),
                         [this](quint32 type, quint64 value, quint32) {
            notifications << QStringLiteral("%1:%2").arg(type).arg(value, 0, 16);
        });
        // Counts characteristicsChanged emissions; start() waits for at least one.
        QObject::connect(engine.get(), &BrailleTreatment::characteristicsChanged, engine.get(),
                         [this](BrailleDevice *) { ++characteristics; });
    }

    // Tears down in reverse order: the engine is asked to quit and is destroyed first, and only
    // then is the global injector cleared.
    ~Bench()
    {
        engine->quit();
        engine.reset();
        KeyboardInjector::install(nullptr);
    }

    // Connected and identified; false when the link never came up.
    bool start()
    {
        // Fails at once if the pseudo-terminal did not open or if the engine refuses the serial
        // port ComNumber.
        if (!opened || !engine->selectPort(COM_SERIAL, ComNumber, nullptr))
            return false;
        // Every answer must be in before the test goes on, the length last.
        return QTest::qWaitFor([this] {
            // The device record counts as ready only after a characteristics signal, once the
            // full-characteristics flag is set and its length equals the line length the virtual
            // device was given.
            const BrailleDevice *record = engine->brailleDevice();
            return characteristics >= 1 && record->isDeviceFullCharacteristics()
                    && record->deviceLength() == device.identity().lineLength;
        }, Timeout);
    }

    // Parent of the engine; it is declared before engine, so it outlives it even without the
    // explicit reset in the destructor.
    QObject owner;
    const std::shared_ptr<RecordingKeyboardInjector> injector = std::make_shared<RecordingKeyboardInjector>();
    VirtualDevice device;
    PtyTransport transport;
    bool opened = false;
    // Owned here and also parented to owner; the destructor resets it explicitly after quit().
    std::unique_ptr<BrailleTreatment> engine { new BrailleTreatment(&owner) };
    QStringList notifications;
    int characteristics = 0;
};

class tst_BrailleTreatmentE2E : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void connectionAndIdentification();
    void refreshPutsTheCellsOnTheDevice();
    void routingKey();
    void keystrokes_data();
    void keystrokes();
    void firmwareImage();
    void firmwareRunsOutOfLines();
    void firmwareEndedByTheDevice();
    void displayTestFrames_data();
    void displayTestFrames();
    void displayTests();

private:
    QList<QByteArray> firmwareImage(int bytes, bool withEndRecord);
    QTemporaryDir m_dir;
};

// Skips the whole suite when the platform cannot open a pseudo-terminal, because every Bench
// depends on one.
void tst_BrailleTreatmentE2E::initTestCase()
{
    QVERIFY(m_dir.isValid());
    PtyTransport probe;
    if (!probe.open())
        QSKIP(qPrintable(QStringLiteral("no pseudo-terminal: %1").arg(probe.errorString())));
}

// Every identity field gets a distinct value so that each getter below can be matched to its own
// source.
void tst_BrailleTreatmentE2E::connectionAndIdentification()
{
    VirtualDeviceIdentity identity;
    identity.model = NORVO_40;
    identity.protocolVersion = "2.07b";
    identity.name = "Norvo forty";
    identity.shortName = "N40";
    identity.serialNumber = "SN-4040";
    identity.softwareVersion = "4.2";
    identity.lineLength = 40;
    // Two raw bytes, expected back from deviceOptionsString() as the hexadecimal text "01ab".
    identity.options = QByteArray("\x01\xab", 2);
    Bench bench(identity);
    QSignalSpy connected(bench.engine.get(), &BrailleTreatment::deviceConnected);
    QSignalSpy ack(bench.engine.get(), &BrailleTreatment::protocolWithAck);
    QVERIFY(bench.start());

    QCOMPARE(connected.size(), 1);
    QCOMPARE(connected.at(0).at(0).toInt(), ComNumber);
    const QList<VirtualDevice::HostFrame> frames = bench.device.receivedFrames();
    // The engine's first two requests must be, in order, the SI frame with exactly these six bytes
    // and the VD frame with payload "1".
    QVERIFY(frames.size() >= 2);
    QCOMPARE(frames.at(0).type, quint8('S'));
    QCOMPARE(frames.at(0).subtype, quint8('I'));
    QCOMPARE(frames.at(0).raw, QByteArray("\x02\x00\x04SI\x03", 6));
    QCOMPARE(frames.at(1).type, quint8('V'));
    QCOMPARE(frames.at(1).subtype, quint8('D'));
    QCOMPARE(frames.at(1).payload, QByteArray("1"));

    BrailleDevice *device = bench.engine->brailleDevice();
    QCOMPARE(device->deviceType(), NORVO_40);
    QCOMPARE(device->deviceName(), QStringLiteral("Norvo forty"));
    QCOMPARE(device->deviceShortName(), QStringLiteral("N40"));
    QCOMPARE(device->deviceSerialNumber(), QStringLiteral("SN-4040"));
    QCOMPARE(device->deviceSoftwareVersion(), QStringLiteral("4.2"));
    QCOMPARE(device->deviceProtocolVersion(), QStringLiteral("2.07b"));
    QCOMPARE(device->deviceLength(), 40);
    QCOMPARE(device->deviceOptionsString(), QStringLiteral("01ab"));
    // The protocol-with-acknowledgement signal may fire more than once during setup; only its last
    // value is checked, and it must be false.
    QVERIFY(ack.size() >= 1);
    QCOMPARE(ack.last().at(0).toBool(), false);
}

// The 12-cell line leaves room to check padding. Five Braille characters U+2800+pattern are sent,
// so the device must show those five pattern bytes followed by 7 zero bytes. The single blink
// character U+28C0 becomes 0xC0 in cell 0, followed by 11 zeros.
void tst_BrailleTreatmentE2E::refreshPutsTheCellsOnTheDevice()
{
    VirtualDeviceIdentity identity;
    identity.lineLength = 12;
    Bench bench(identity);
    QVERIFY(bench.start());
    QString raised;
    for (int cell : { 0x01, 0x03, 0x09, 0xFF, 0x80 })
        raised += QChar(0x2800 + cell);
    bench.engine->refreshBrailleDisplay(1, raised, QString(QChar(0x28C0)), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.raisedCells(),
                              QByteArray("\x01\x03\x09\xff\x80", 5) + QByteArray(7, '\0'), Timeout);
    QCOMPARE(bench.device.blinkingCells(), QByteArray("\xc0", 1) + QByteArray(11, '\0'));
}

// A routing key press on the device must produce exactly one notification of type 3. Sending key
// 17 gives the value 16, and the third argument equals the 5 passed to refreshBrailleDisplay.
void tst_BrailleTreatmentE2E::routingKey()
{
    Bench bench;
    QVERIFY(bench.start());
    bench.engine->refreshBrailleDisplay(5, QString(), QString(), QByteArray());
    QSignalSpy spy(bench.engine.get(), &BrailleTreatment::notificationOccured);
    bench.device.sendRoutingKey(1, 17);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, Timeout);
    QCOMPARE(spy.at(0).at(0).value<quint32>(), 3u);
    QCOMPARE(spy.at(0).at(1).value<quint64>(), quint64(16));
    QCOMPARE(spy.at(0).at(2).value<quint32>(), 5u);
}

// Each row gives a keyboard mode, a key sequence, and the describe() string the injector must
// record for it.
void tst_BrailleTreatmentE2E::keystrokes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("injected");

    // Keys: "B" braille chord, "C" command keys, in hexadecimal.
    QTest::newRow("é typed in mode 1") << 1 << "B3f" << "0/e9/4 0/e9/6";
    QTest::newRow("ctrl latched, then o") << 1 << "C10 B15" << "11/0/0 6f/18/8 0/18/a 11/0/2";
    QTest::newRow("dots 1-2-5 in mode 3") << 3 << "B13" << "0/2813/4 0/2813/6";
    QTest::newRow("arrow key from the joystick") << 1 << "C1000000" << "26/48/1 26/48/3";
}

// The scan code for 'o' is set before start(), which is why the "ctrl latched, then o" row expects
// scan 0x18. After the mode is changed, the test waits until the device reports keyboard mode "0"
// before sending keys.
void tst_BrailleTreatmentE2E::keystrokes()
{
    QFETCH(int, mode);
    QFETCH(QString, keys);
    Bench bench;
    bench.injector->setKeyScan('o', 0x18);
    QVERIFY(bench.start());
    bench.engine->setBrailleKeyboardMode(BRAILLE_KEYBOARD_MODE(mode));
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.keyboardMode(), QByteArray("0"), Timeout);

    QSignalSpy local(bench.engine.get(), &BrailleTreatment::localMessageUpdated);
    int expectedLocal = 0;
    for (const QString &key : keys.split(QLatin1Char(' '))) {
        // Each token is a prefix letter followed by hexadecimal. For example, "C1000000" gives
        // 0x1000000, which is above 0xFFFF, so the second argument of sendCommandKeys is true.
        const quint32 value = key.mid(1).toUInt(nullptr, 16);
        if (key.startsWith(QLatin1Char('B'))) {
            bench.device.sendBrailleKeys(quint16(value));
        } else {
            bench.device.sendCommandKeys(value, value > 0xFFFF);
            // Every press is followed by its release.
            bench.device.sendCommandKeys(0);
        }
        // Wait for the key to be handled before sending the next one.
        if (key == QLatin1String("C10")) {
            expectedLocal = 1;
            QTRY_COMPARE_WITH_TIMEOUT(local.size(), 1, Timeout);
        }
    }
    // The test first waits for any injection, then gives 300 ms for late inputs, so that the
    // comparison sees the complete sequence. No notification may appear for plain typing.
    QTRY_VERIFY_WITH_TIMEOUT(!describe(bench.injector->steps()).isEmpty(), Timeout);
    QTest::qWait(300);
    QTEST(describe(bench.injector->steps()), "injected");
    QVERIFY(bench.notifications.isEmpty());
    if (expectedLocal)
        QCOMPARE(local.at(0).at(0).toString(), QStringLiteral("Ctrl..."));
}

// Builds an Intel HEX image of the requested size. Random bytes from the fixed seed 1234 make
// every run produce the same image. objcopy converts the binary into HEX records, and each line is
// trimmed, with blank lines dropped. The end record is also dropped when withEndRecord is false.
// Any failure, including a missing objcopy, returns an empty list, and callers turn that into a
// skip.
QList<QByteArray> tst_BrailleTreatmentE2E::firmwareImage(int bytes, bool withEndRecord)
{
    const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    if (objcopy.isEmpty())
        return {};
    const QString binary = m_dir.filePath(QStringLiteral("image.bin"));
    const QString hex = m_dir.filePath(QStringLiteral("image.hex"));
    QByteArray data(bytes, '\0');
    QRandomGenerator generator(1234);
    for (char &byte : data)
        byte = char(generator.bounded(256));
    QFile out(binary);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
        return {};
    out.close();
    QProcess process;
    process.start(objcopy, { "-I", "binary", "-O", "ihex", binary, hex });
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    QFile in(hex);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines;
    for (const QByteArray &line : in.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!withEndRecord && trimmed == ":00000001FF")
            continue;
        lines << trimmed;
    }
    return lines;
}

void tst_BrailleTreatmentE2E::firmwareImage()
{
    // 4196 bytes spread over more than 100 records, so the percentage can reach every step between
    // 1 and 100.
    const QList<QByteArray> lines = firmwareImage(4096 + 100, true);
    if (lines.isEmpty())
        QSKIP("objcopy (binutils) is needed to make the Intel HEX image");
    QVERIFY(lines.size() > 100);
    QCOMPARE(lines.last(), QByteArray(":00000001FF"));

    Bench bench;
    QVERIFY(bench.start());
    QList<int> progress;
    QObject::connect(bench.engine.get(), &BrailleTreatment::transfertProgressBarChanged, bench.engine.get(),
                     [&](int percent, int mode) {
        // Every progress report must carry mode 1; the percentages are collected to check their
        // order afterwards.
        QCOMPARE(mode, 1);
        progress << percent;
    });
    QSignalSpy error(bench.engine.get(), &BrailleTreatment::transfertErrorOccured);
    QVERIFY(bench.engine->sendFirmware(lines));
    // The device must accept the full image. The longer 60-second bound allows for the transfer of
    // many lines over the pseudo-terminal.
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.firmwareState(), VirtualDevice::FirmwareState::Accepted, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last() == 100, Timeout);
    QCOMPARE(bench.device.firmwareLines(), lines);
    QCOMPARE(error.size(), 0);
    // Every value once, rising, and 100 at the end.
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY(progress.at(i) > progress.at(i - 1));
    // A strictly rising list of 100 entries that ends at 100, as checked here and above.
    QCOMPARE(progress.size(), 100);
}

// The image ends without its end record. The engine must report one transfer error with code 0,
// and the device must see the transfer ended by the host after receiving every line.
void tst_BrailleTreatmentE2E::firmwareRunsOutOfLines()
{
    // Without its end record the device keeps asking for lines.
    const QList<QByteArray> lines = firmwareImage(256, false);
    if (lines.isEmpty())
        QSKIP("objcopy (binutils) is needed to make the Intel HEX image");
    Bench bench;
    QVERIFY(bench.start());
    QSignalSpy error(bench.engine.get(), &BrailleTreatment::transfertErrorOccured);
    QVERIFY(bench.engine->sendFirmware(lines));
    QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, Timeout);
    QCOMPARE(error.at(0).at(0).toInt(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.firmwareState(), VirtualDevice::FirmwareState::EndedByHost, Timeout);
    QCOMPARE(bench.device.firmwareLines(), lines);
}

void tst_BrailleTreatmentE2E::firmwareEndedByTheDevice()
{
    const QList<QByteArray> lines = firmwareImage(1024, true);
    if (lines.isEmpty())
        QSKIP("objcopy (binutils) is needed to make the Intel HEX image");
    Bench bench;
    // The device stops the transfer after its tenth line, so the engine must report one error and
    // never finish.
    bench.device.setFirmwareGiveUpAfter(10);
    QVERIFY(bench.start());
    QSignalSpy error(bench.engine.get(), &BrailleTreatment::transfertErrorOccured);
    QSignalSpy progress(bench.engine.get(), &BrailleTreatment::transfertProgressBarChanged);
    QVERIFY(bench.engine->sendFirmware(lines));
    QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, Timeout);
    QCOMPARE(bench.device.firmwareState(), VirtualDevice::FirmwareState::EndedByDevice);
    QCOMPARE(bench.device.firmwareLines().size(), 10);
    // The count is still 10 after a further 300 ms, which shows the host sent nothing after the
    // device ended the transfer. If any progress was reported, it stopped below 100.
    QTest::qWait(300);
    QCOMPARE(bench.device.firmwareLines().size(), 10);
    QVERIFY(progress.isEmpty() || progress.last().at(0).toInt() < 100);
}

void tst_BrailleTreatmentE2E::displayTestFrames_data()
{
    QTest::addColumn<int>("test");
    QTest::addColumn<QList<QByteArray>>("frames");

    // The single-dot test moves one raised dot through 16 positions across the two cells and
    // wraps. Step 8 sets bit 0 of cell 1, and step 16 gives (16/8)%2 = 0, bit 0, which is back at
    // the first frame. That makes 17 frames.
    QList<QByteArray> singleDot;
    for (int step = 0; step <= 16; ++step) {
        QByteArray cells(2, '\0');
        cells[(step / 8) % 2] = char(1 << (step % 8));
        singleDot << cells;
    }
    QTest::newRow("single dot") << 1 << singleDot;
    // Seven frames, each with both cells set to the same pattern, starting and ending with blank
    // cells.
    QList<QByteArray> rows;
    for (char value : { '\x00', '\x09', '\x12', '\x24', '\xC0', '\xFF', '\x00' })
        rows << QByteArray(2, value);
    QTest::newRow("dot rows") << 2 << rows;
    // Five frames alternating the two patterns between cell 0 and cell 1, with the last frame
    // equal to the first.
    QTest::newRow("columns") << 3 << QList<QByteArray>{ QByteArray("\x47\x00", 2), QByteArray("\xB8\x00", 2),
                                                        QByteArray("\x00\x47", 2), QByteArray("\x00\xB8", 2),
                                                        QByteArray("\x47\x00", 2) };
}

void tst_BrailleTreatmentE2E::displayTestFrames()
{
    QFETCH(int, test);
    QFETCH(QList<QByteArray>, frames);
    VirtualDeviceIdentity identity;
    // A 2-cell line matches the 2-byte frames of the data rows.
    identity.lineLength = 2;
    Bench bench(identity);
    QVERIFY(bench.start());
    QList<QByteArray> shown;
    QObject::connect(&bench.device, &VirtualDevice::displayChanged, &bench.device,
                     [&](const QByteArray &raised, const QByteArray &blinking) {
        // Blinking cells must stay empty for the whole test.
        QCOMPARE(blinking, QByteArray(2, '\0'));
        shown << raised;
    });
    // Starting a test shows its first frame, and each of the frames.size()-1 steps shows the next
    // one. Timer steps may add more frames, so only the first frames.size() frames are compared.
    if (test == 1)
        bench.engine->startSingleDotTest();
    else if (test == 2)
        bench.engine->startDotRowsTest();
    else
        bench.engine->startColumnTest();
    // Single steps and timer steps both move the same counter.
    for (int i = 1; i < frames.size(); ++i)
        bench.engine->runTestStep();
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= frames.size(), Timeout);
    QCOMPARE(shown.mid(0, frames.size()), frames);
}

void tst_BrailleTreatmentE2E::displayTests()
{
    VirtualDeviceIdentity identity;
    identity.lineLength = 2;
    Bench bench(identity);
    QVERIFY(bench.start());
    // Cell 0 holds pattern 0x07 before the test, so the test can later check that this content
    // comes back.
    bench.engine->refreshBrailleDisplay(1, QString(QChar(0x2807)), QString(), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.raisedCells(), QByteArray("\x07\x00", 2), Timeout);

    QList<QByteArray> shown;
    QObject::connect(&bench.device, &VirtualDevice::displayChanged, &bench.device,
                     [&](const QByteArray &raised) { shown << raised; });
    bench.engine->startSingleDotTest();
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 3, Timeout);
    // The single-dot test starts at dot 1 of cell 0 and moves one bit per frame.
    QCOMPARE(shown.at(0), QByteArray("\x01\x00", 2));
    QCOMPARE(shown.at(1), QByteArray("\x02\x00", 2));
    QCOMPARE(shown.at(2), QByteArray("\x04\x00", 2));

    // After pausing, 300 ms lets any step already in flight arrive. The following 1.5 s must then
    // add no frame.
    bench.engine->toggleTestPause();
    QTest::qWait(300);
    const int pausedAt = shown.size();
    QTest::qWait(1500);
    QCOMPARE(shown.size(), pausedAt);
    bench.engine->toggleTestPause();
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), pausedAt + 1, Timeout);
    // The counter went on from where the pause left it.
    QByteArray expected(2, '\0');
    // The step index equals the number of frames shown so far. For example, with pausedAt 5 the
    // next frame is cell 0 with bit 5, that is 0x20.
    expected[(pausedAt / 8) % 2] = char(1 << (pausedAt % 8));
    QCOMPARE(shown.last(), expected);

    // The test is paused again before the key presses. The first Braille key press restores the
    // earlier 0x07 content and raises no notification. The second press is then reported as
    // notification "7:1".
    bench.engine->toggleTestPause();
    bench.device.sendBrailleKeys(0x0001);
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.raisedCells(), QByteArray("\x07\x00", 2), Timeout);
    QVERIFY(bench.notifications.isEmpty());
    bench.device.sendBrailleKeys(0x0001);
    QTRY_COMPARE_WITH_TIMEOUT(bench.notifications.size(), 1, Timeout);
    QCOMPARE(bench.notifications.at(0), QStringLiteral("7:1"));
}

QTEST_GUILESS_MAIN(tst_BrailleTreatmentE2E)
#include "tst_brailletreatment_e2e.moc"
