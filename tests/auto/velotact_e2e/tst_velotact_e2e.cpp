/*
 * Drives the Velotact host end to end against a virtual braille device, reached through a
 * pseudo-terminal or a virtual HID link, and checks both what the device receives and what the
 * host reports. Each test builds a Bench. Its constructor installs a recording keyboard injector,
 * opens the terminal and puts the terminal's path in VELOTACT_SERIAL_PORTS before the host looks
 * for ports. start() then initializes the host, selects a port and waits until the characteristics
 * signal reports a known device of the expected length. Tests then call takeFocus and setText on
 * the host and press keys on the device. They compare the device's recorded cells and frame counts
 * with the host's notifications, which are kept as "type:value:id" strings.
 */
#include "Velotact/velotact.h"
#include "platform/recordingkeyboardinjector.h"
#include "tools/virtualdevice/hidtransport.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtTest/QtTest>

#include <memory>

using BrailleDriver::KeyboardInjector;
using BrailleDriver::RecordingKeyboardInjector;

using namespace Velotact;

namespace {

// Upper bound in milliseconds for every wait on the link: identification, frames and notifications
// alike.
constexpr int Timeout = 15000;
// The pseudo-terminal is COM3; COM1 and COM2 are left unmapped on purpose.
constexpr int ComNumber = 3;
// These are the braille pattern characters used in setText's mark string; the Cursor's dots appear
// as 0xC0 in the cells expected by textReachesTheDevice.
const QChar Cursor(0x28C0);
const QChar NoMark(0x2800);
constexpr uint None = Velotact::NO_INDEX;

// Cycles 'a' to 'j', so index i holds 'a' + i % 10; index 80 is therefore 'a', whose cell the pan
// test expects as 0x01.
QString hundred()
{
    QString text;
    for (int i = 0; i < 100; ++i)
        text += QLatin1Char(char('a' + i % 10));
    return text;
}

} // namespace

// A host object on a real serial link to the virtual device over a
// pseudo-terminal, following the calling order a screen reader follows.
class Bench
{
public:
    // Everything is wired before start(), so the injector and the port list are in place before
    // the host scans, and no identification signal can be missed.
    explicit Bench(int lineLength = 40)
    {
        KeyboardInjector::install(injector);
        VirtualDeviceIdentity identity;
        identity.lineLength = lineLength;
        device.setIdentity(identity);
        transport.attach(&device);
        // If the terminal fails to open, opened stays false and start() returns false without
        // touching the host.
        opened = transport.open();
        if (opened)
            qputenv("VELOTACT_SERIAL_PORTS", QStringLiteral(",,%1").arg(transport.slavePath()).toLocal8Bit());
        QObject::connect(host.get(), &Velotact::Velotact::brailleDeviceCharacteristicsChanged, host.get(),
                         [this](BrailleDriver::BrailleDevice *record) {
            // identified turns true only when the record names a known device type and its length
            // equals the line length given to the virtual device, so start() keeps waiting on any
            // other record.
            identified = record->deviceType() != BrailleDriver::DEVICE_UNKNOWN
                    && record->deviceLength() == device.identity().lineLength;
        });
        QObject::connect(host.get(), &Velotact::Velotact::brailleDeviceNotificationOccured, host.get(),
                         [this](quint32 type, quint64 value, quint32 id) {
            // Each notification becomes one "type:value:id" string, which lets tests compare whole
            // sequences with QStringList literals.
            notifications << QStringLiteral("%1:%2:%3").arg(type).arg(value).arg(id);
        });
    }

    ~Bench()
    {
        // The host is destroyed first, while the injector is still installed, and only then is the
        // injector removed.
        host.reset();
        KeyboardInjector::install(nullptr);
    }

    // Returns false if the terminal never opened, if selectPort refuses, or if no matching
    // identification arrives within Timeout.
    bool start(CONNEXION_PORT port = CONNEXION_SERIAL)
    {
        if (!opened)
            return false;
        host->initialize();
        if (!host->selectPort(port, ComNumber))
            return false;
        // qWaitFor keeps the event loop running, so serial traffic and the characteristics handler
        // run while it waits.
        return QTest::qWaitFor([this] { return identified; }, Timeout);
    }

    const std::shared_ptr<RecordingKeyboardInjector> injector = std::make_shared<RecordingKeyboardInjector>();
    VirtualDevice device;
    PtyTransport transport;
    bool opened = false;
    bool identified = false;
    // Built with the Bench; the constructor connects its signals before start() can call
    // initialize().
    std::unique_ptr<Velotact::Velotact> host { new Velotact::Velotact };
    QStringList notifications;
};

class tst_VelotactE2E : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void identification_data();
    void identification();
    void textReachesTheDevice_data();
    void textReachesTheDevice();
    void routingKeyGivesTheAbsoluteCell();
    void panRightBeyondTheEnd();
    void wordWrapFromTheDevice();
    void identificationIsRetried();
    void automaticPortChoice_data();
    void automaticPortChoice();
};

void tst_VelotactE2E::initTestCase()
{
    // A probe terminal is opened once; without pseudo-terminals every test here would fail, so the
    // whole suite is skipped with the reason.
    PtyTransport probe;
    if (!probe.open())
        QSKIP(qPrintable(QStringLiteral("no pseudo-terminal: %1").arg(probe.errorString())));
}

void tst_VelotactE2E::identification_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("serial") << int(CONNEXION_SERIAL);
    // The value 5 has no name here; the test expects it to identify over serial exactly as
    // CONNEXION_SERIAL does.
    QTest::newRow("any other value is serial") << 5;
}

void tst_VelotactE2E::identification()
{
    QFETCH(int, port);
    Bench bench(40);
    QSignalSpy connected(bench.host.get(), &Velotact::Velotact::brailleDeviceConnected);
    QSignalSpy characteristics(bench.host.get(), &Velotact::Velotact::brailleDeviceCharacteristicsChanged);
    QVERIFY(bench.start(CONNEXION_PORT(port)));

    QCOMPARE(connected.count(), 1);
    // The connection signal carries the COM number, which is 3 from ComNumber.
    QCOMPARE(connected.at(0).at(0).toInt(), ComNumber);
    auto *record = characteristics.last().at(0).value<BrailleDriver::BrailleDevice *>();
    QCOMPARE(record->deviceName(), QStringLiteral("Virtual braille 32"));
    QCOMPARE(record->deviceSerialNumber(), QStringLiteral("VD-000001"));
    QCOMPARE(record->deviceLength(), 40);
    QVERIFY(record->isDeviceFullCharacteristics());
}

void tst_VelotactE2E::textReachesTheDevice_data()
{
    QTest::addColumn<bool>("blink");
    QTest::addColumn<QByteArray>("raised");
    QTest::addColumn<QByteArray>("blinking");

    // The cells for a, b and c are 0x01, 0x03 and 0x09. With blink on, the cursor's 0xC0 goes only
    // into the blinking bytes. With blink off it is OR'd into raised cell 2: 0x09 | 0xC0 = 0xC9.
    QTest::newRow("blinking cursor") << true << QByteArray("\x01\x03\x09", 3) << QByteArray("\x00\x00\xC0", 3);
    QTest::newRow("steady cursor") << false << QByteArray("\x01\x03\xC9", 3) << QByteArray(3, '\0');
}

void tst_VelotactE2E::textReachesTheDevice()
{
    QFETCH(bool, blink);
    QFETCH(QByteArray, raised);
    QFETCH(QByteArray, blinking);

    Bench bench(40);
    QVERIFY(bench.start());
    bench.host->takeFocus(false);
    // Focus reaches the device as an R/B frame before any text is sent.
    QTRY_VERIFY_WITH_TIMEOUT(bench.device.hasFocus(), Timeout);
    bench.host->setText(1, QStringLiteral("abc"), QString(NoMark) + NoMark + Cursor, 0, 2, blink);
    // The 40-cell line is the three content cells followed by 37 empty ones; raised cells are
    // awaited, and blinking cells are then read once.
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.raisedCells(), raised + QByteArray(37, '\0'), Timeout);
    QCOMPARE(bench.device.blinkingCells(), blinking + QByteArray(37, '\0'));
}

void tst_VelotactE2E::routingKeyGivesTheAbsoluteCell()
{
    Bench bench(40);
    QVERIFY(bench.start());
    bench.host->takeFocus(false);
    // Id 6 with a window starting at 40 of the 100 characters, so the device shows characters 40
    // to 79.
    bench.host->setText(6, hundred(), QString(), 40, None, true);
    QTRY_VERIFY_WITH_TIMEOUT(!bench.device.raisedCells().isEmpty(), Timeout);
    bench.notifications.clear();

    // Key 6 of row 2, counted from 1 by the device.
    bench.device.sendRoutingKey(2, 6);
    // Worked value: key 6, counted from 1, is cell 5 of the window, and 40 + 5 = 45; the trailing
    // 6 echoes setText's id.
    QTRY_COMPARE_WITH_TIMEOUT(bench.notifications, QStringList("4:45:6"), Timeout);

    // Beyond the content: nothing for the host, the line is sent again.
    bench.host->setText(6, QStringLiteral("short"), QString(), 0, None, true);
    // Each B/C frame is one line sent to the device. The second carries "short", and setting it
    // also yields the 9:0:6 notification.
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.countOf('B', 'C'), 2, Timeout);
    QCOMPARE(bench.notifications, QStringList({"4:45:6", "9:0:6"}));
    bench.device.sendRoutingKey(1, 20);
    // Cell 20 lies past the five characters, so only a third B/C frame appears and the
    // notification count stays at 2.
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.countOf('B', 'C'), 3, Timeout);
    QCOMPARE(bench.notifications.size(), 2);
}

void tst_VelotactE2E::panRightBeyondTheEnd()
{
    Bench bench(40);
    QVERIFY(bench.start());
    bench.host->takeFocus(false);
    bench.host->setText(2, hundred(), QString(), 0, None, true);
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.countOf('B', 'C'), 1, Timeout);
    bench.notifications.clear();

    // Key 8 pans right on this family.
    for (int window = 40; window <= 80; window += 40) {
        // Each press is sent as the key mask followed by an all-released mask of 0.
        bench.device.sendCommandKeys(0x80);
        bench.device.sendCommandKeys(0);
        // Each pan adds a 9 and a 10 notification carrying the new window start. After the window
        // at 40 there are 2 and after 80 there are 4, hence window / 20.
        QTRY_COMPARE_WITH_TIMEOUT(bench.notifications.size(), window / 20, Timeout);
        QCOMPARE(bench.notifications.mid(window / 20 - 2),
                 QStringList({QStringLiteral("9:%1:2").arg(window), QStringLiteral("10:%1:2").arg(window)}));
    }
    // The last window's frame may still be on the line.
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.raisedCells().at(20), char(0x00), Timeout);
    // At window 80 only characters 80 to 99 remain: cell 0 is 'a' (0x01) and cells from 20 on are
    // empty.
    QCOMPARE(bench.device.raisedCells().at(0), char(0x01));

    bench.device.sendCommandKeys(0x80);
    bench.device.sendCommandKeys(0);
    QTRY_COMPARE_WITH_TIMEOUT(bench.notifications.size(), 5, Timeout);
    // Panning past the end gives no 9/10 pair, only a single type 8 notification with value 3, the
    // fifth in all.
    QCOMPARE(bench.notifications.last(), QStringLiteral("8:3:2"));
}

void tst_VelotactE2E::wordWrapFromTheDevice()
{
    Bench bench(40);
    QVERIFY(bench.start());
    bench.host->takeFocus(false);
    // A blank in cell 33 and a word across cell 40.
    const QString text = QString(33, QLatin1Char('a')) + QLatin1Char(' ') + QString(20, QLatin1Char('b'));
    // Offset 0 shows characters 0 to 39, so the run of b's starting at index 34 is cut off at the
    // window's end.
    bench.host->setText(2, text, QString(), 0, None, true);
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.countOf('B', 'C'), 1, Timeout);
    bench.notifications.clear();

    // Thumb key 2 with key 8: word wrap on, at once.
    bench.device.sendCommandKeys(0x20080);
    bench.device.sendCommandKeys(0);
    // Word wrap is reported as type 14, value 1, with id 0 rather than the text's id 2.
    QTRY_COMPARE_WITH_TIMEOUT(bench.notifications, QStringList("14:1:0"), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.countOf('B', 'C'), 2, Timeout);
    // The line is sent again with the cut word removed: cell 32 is an 'a' (0x01) and cells 33 and
    // 34 are empty.
    QCOMPARE(bench.device.raisedCells().mid(32, 3), QByteArray("\x01\x00\x00", 3));

    bench.device.sendCommandKeys(0x80);
    bench.device.sendCommandKeys(0);
    QTRY_COMPARE_WITH_TIMEOUT(bench.notifications.size(), 3, Timeout);
    // With word wrap the next window starts at 34, the first b, instead of at 40.
    QCOMPARE(bench.notifications.mid(1), QStringList({"9:34:2", "10:34:2"}));
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.countOf('B', 'C'), 3, Timeout);
    // That window shows the 20 b's (0x03 each) followed by blank cells.
    QCOMPARE(bench.device.raisedCells().left(21), QByteArray(20, '\x03') + QByteArray(1, '\0'));
}

void tst_VelotactE2E::identificationIsRetried()
{
    // The device answers without a serial number, so its record never
    // completes; the host selects the port again after five seconds, and
    // the device then answers in full.
    Bench bench(40);
    VirtualDeviceIdentity incomplete = bench.device.identity();
    const VirtualDeviceIdentity complete = incomplete;
    incomplete.serialNumber.clear();
    bench.device.setIdentity(incomplete);
    int connections = 0;
    // On the second connection, the retry, the serial number is given back, so the second
    // identification completes.
    QObject::connect(bench.host.get(), &Velotact::Velotact::brailleDeviceConnected, bench.host.get(), [&] {
        if (++connections == 2)
            bench.device.setIdentity(complete);
    });
    // The host prints this exact debug line when it retries; ignoreMessage also fails the test if
    // the line never appears.
    QTest::ignoreMessage(QtDebugMsg,
                         "HIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHI !!!!!!!!!!!!!!!!!!!!!!!!! RELANCE DE L'IDENTIFICATION");
    // start() waits up to Timeout, which is long enough to cover the five-second retry.
    QVERIFY(bench.start());
    QCOMPARE(connections, 2);
    // One identification request per connection, two in all.
    QCOMPARE(bench.device.countOf('S', 'I'), 2);
}

void tst_VelotactE2E::automaticPortChoice_data()
{
    QTest::addColumn<bool>("usb");
    QTest::addColumn<int>("port");

    // Without a USB device the host falls back on the serial scan, which
    // finds the device on COM3; with one, USB comes first.
    QTest::newRow("serial device only") << false << ComNumber;
    QTest::newRow("USB HID device") << true << 0;
}

void tst_VelotactE2E::automaticPortChoice()
{
    QFETCH(bool, usb);
    QFETCH(int, port);

    Bench bench(40);
    HidTransport hid;
    // The scope guard unsets the variable on every exit path, failed checks included, so later
    // rows start clean.
    const auto restore = qScopeGuard([] { qunsetenv("VELOTACT_VIRTUAL_HID"); });
    if (usb) {
        hid.attach(&bench.device);
        QVERIFY2(hid.plug(), qPrintable(hid.errorString()));
        hid.publish();
    } else {
        // The host's virtual HID lookup is pointed at a path that does not exist, so the automatic
        // choice finds no USB device.
        qputenv("VELOTACT_VIRTUAL_HID", "/nonexistent/velotact-hid");
    }
    QSignalSpy connected(bench.host.get(), &Velotact::Velotact::brailleDeviceConnected);
    QVERIFY(bench.start(CONNEXION_AUTO));
    // Port 0 reports the USB link and 3 the serial COM3.
    QCOMPARE(connected.last().at(0).toInt(), port);

    // The keys work over whichever link was found; over USB they come in the
    // device's specific protocol.
    bench.host->takeFocus(false);
    if (usb)
        QTRY_VERIFY_WITH_TIMEOUT(bench.device.isSpecificProtocolOn(), Timeout);
    bench.host->setText(6, hundred(), QString(), 40, None, true);
    QTRY_VERIFY_WITH_TIMEOUT(!bench.device.raisedCells().isEmpty(), Timeout);
    bench.notifications.clear();
    bench.device.sendRoutingKey(2, 6);
    // The same window of 40 and routing key give 45, as in routingKeyGivesTheAbsoluteCell,
    // whichever link was chosen.
    QTRY_COMPARE_WITH_TIMEOUT(bench.notifications, QStringList("4:45:6"), Timeout);
}

QTEST_MAIN(tst_VelotactE2E)
#include "tst_velotact_e2e.moc"
