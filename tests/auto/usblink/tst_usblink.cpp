// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/lowleveldriver.h"
#include "GenericDriver/link/usbmanagerthread.h"
#include "GenericDriver/protocol/brailletreatment.h"
#include "platform/recordingkeyboardinjector.h"
#include "platform/virtualhiddevice.h"
#include "tools/virtualdevice/hidtransport.h"
#include "tools/virtualdevice/virtualdevice.h"
#include "tests/auto/linktesthelpers.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QScopeGuard>
#include <QtCore/QSemaphore>
#include <QtTest/QtTest>

#include <condition_variable>
#include <mutex>

using namespace BrailleDriver;

namespace {

QByteArray hostFrame(char type, char subtype, const QByteArray &payload = QByteArray(), int sequence = -1)
{
    QByteArray frame;
    frame += '\x02';
    frame += '\0';
    frame += char(payload.size() + 4);
    frame += type;
    frame += subtype;
    frame += payload;
    if (sequence >= 0)
        frame += char(sequence);
    frame += '\x03';
    return frame;
}

QByteArray deviceFrame(char type, char subtype, const QByteArray &payload = QByteArray())
{
    const int length = payload.size() + 4;
    return QByteArray(1, '\x02') + char(length >> 8) + char(length & 0xFF) + type + subtype + payload + '\x03';
}

// The platform's back end, with its enumerations counted: one per search of
// a segment. (The search's debug lines are said once, not per search.)
QAtomicInt searchLines;
class CountingBackend : public HidBackend
{
public:
    QVector<HidInterfaceInfo> interfaces() override
    {
        searchLines.fetchAndAddOrdered(1);
        return HidBackend::platformDefault()->interfaces();
    }
    std::unique_ptr<HidChannel> open(const QString &path, OpenMode mode, int *error) override
    {
        return HidBackend::platformDefault()->open(path, mode, error);
    }
};

// Lines of a writer falling behind, counted.
QAtomicInt writeQueueLines;
QtMessageHandler previousHandler = nullptr;
void countWriteQueueLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("USB write queue holds")))
        writeQueueLines.fetchAndAddOrdered(1);
    else
        previousHandler(type, context, text);
}

// One HID device whose writes can be held, so that frames pile up behind
// the one being written. It never has input.
class GatedBackend : public HidBackend
{
public:
    struct Shared
    {
        std::mutex lock;
        std::condition_variable opened;
        bool gateClosed = false;
        QSemaphore writing;
        QList<QByteArray> reports;
        // Channels opened and not yet closed.
        QAtomicInt openChannels;
    };

    class Channel : public HidChannel
    {
    public:
        Channel(std::shared_ptr<Shared> shared, bool forWriting) : m_shared(std::move(shared)), m_forWriting(forWriting)
        {
            m_shared->openChannels.ref();
        }
        ~Channel() override { m_shared->openChannels.deref(); }
        ReadStatus read(quint8 *, int, int *count) override
        {
            *count = 0;
            return ReadPending;
        }
        WriteStatus write(const quint8 *report, int length) override
        {
            if (!m_forWriting)
                return WriteFailed;
            std::unique_lock<std::mutex> locker(m_shared->lock);
            if (m_shared->gateClosed)
                m_shared->writing.release();
            m_shared->opened.wait(locker, [this] { return !m_shared->gateClosed; });
            m_shared->reports.append(QByteArray(reinterpret_cast<const char *>(report), length));
            return WriteDone;
        }

    private:
        std::shared_ptr<Shared> m_shared;
        bool m_forWriting;
    };

    QVector<HidInterfaceInfo> interfaces() override
    {
        HidInterfaceInfo info;
        info.path = QStringLiteral("gated");
        info.vendorId = VELOTACT_USB_VENDOR_A;
        info.productId = VELOTACT_USB_PRODUCT_P;
        info.inputReportLength = 33;
        info.outputReportLength = 33;
        return {info};
    }
    std::unique_ptr<HidChannel> open(const QString &, OpenMode mode, int *) override
    {
        return std::make_unique<Channel>(shared, mode == OpenForWriting);
    }

    void closeGate()
    {
        std::lock_guard<std::mutex> locker(shared->lock);
        shared->gateClosed = true;
    }
    void openGate()
    {
        {
            std::lock_guard<std::mutex> locker(shared->lock);
            shared->gateClosed = false;
        }
        shared->opened.notify_all();
    }
    // The frames written so far, as type, subtype and payload.
    QList<QByteArray> frames()
    {
        QByteArray stream;
        {
            std::lock_guard<std::mutex> locker(shared->lock);
            for (const QByteArray &report : qAsConst(shared->reports))
                stream += report.mid(1);
        }
        VirtualDeviceWire::HostFrameReader reader;
        QList<QByteArray> out;
        for (const VirtualDeviceWire::HostFrame &frame : reader.feed(stream))
            out << QByteArray(1, char(frame.type)) + char(frame.subtype) + frame.payload;
        return out;
    }

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

// A gated back end installed for one test; at its end the gate opens, so
// that no writer stays blocked, and the previous back end returns.
struct GatedBackendInstalled
{
    GatedBackendInstalled() { HidBackend::install(backend); }
    ~GatedBackendInstalled()
    {
        backend->openGate();
        HidBackend::install(previous);
    }

    const std::shared_ptr<GatedBackend> backend = std::make_shared<GatedBackend>();
    const std::shared_ptr<HidBackend> previous = HidBackend::current();
};

// The protocol engine, not yet started, and a virtual device of 20 cells
// speaking the given protocol version on the HID transport.
struct EngineOnHid
{
    EngineOnHid(HidTransport &hid, const QByteArray &protocol)
    {
        KeyboardInjector::install(std::make_shared<RecordingKeyboardInjector>());
        VirtualDeviceIdentity identity;
        identity.protocolVersion = protocol;
        identity.lineLength = 20;
        device.setIdentity(identity);
        hid.attach(&device);
    }
    ~EngineOnHid()
    {
        engine->quit();
        engine.reset();
        KeyboardInjector::install(nullptr);
    }

    VirtualDevice device;
    QObject owner;
    std::unique_ptr<BrailleTreatment> engine{new BrailleTreatment(&owner)};
    QSignalSpy ack{engine.get(), &BrailleTreatment::protocolWithAck};
};

// Returns once the driver's link thread has handled everything posted to it
// before the call: messages sent before it have then been framed and handed
// to the writer thread.
bool linkThreadCaughtUp(LowLevelDriver &driver)
{
    auto *thread = driver.findChild<ManagerThread *>();
    if (!thread || !thread->isRunning())
        return false;
    auto *probe = new QObject;
    probe->moveToThread(thread);
    QSemaphore reached;
    QMetaObject::invokeMethod(probe, [&reached, probe] {
        reached.release();
        probe->deleteLater();
    }, Qt::QueuedConnection);
    return reached.tryAcquire(1, 30000);
}

} // namespace

// One USB link, seen from the protocol engine's side.
class Link : public QObject
{
    Q_OBJECT
public:
    Link()
    {
        connect(&driver, &LowLevelDriver::stateChanged, this, [this](int state, int port) {
            states.append(qMakePair(state, port));
            stateTimes.append(clock.elapsed());
        });
        connect(&driver, &LowLevelDriver::openPortFailed, this, [this](int port) {
            failures.append(port);
            failureTimes.append(clock.elapsed());
        });
        connect(&driver, &LowLevelDriver::messageReceived, this, [this](Message *message) {
            received.append(QByteArray(1, char(message->type)) + char(message->subtype) + message->payload());
            delete message;
        });
    }

    // Null: the default device list.
    bool start(const QList<UsbIdSegment> *list)
    {
        states.clear();
        stateTimes.clear();
        failures.clear();
        failureTimes.clear();
        received.clear();
        clock.start();
        return driver.selectPort(COM_USB, 0, const_cast<QList<UsbIdSegment> *>(list));
    }
    bool start(const QList<UsbIdSegment> &list) { return start(&list); }
    void stop() { driver.quit(); }

    void send(char type, char subtype, const QByteArray &payload = QByteArray())
    {
        emit driver.messageToSend(driver.createMessage(quint8(type), quint8(subtype), 0, payload));
    }
    void setAcknowledged(bool on) { emit driver.protocolWithAck(on); }
    bool connected() const { return !states.isEmpty() && states.last() == LinkState(ManagerTreatment::LINK_OPENED, 0); }
    QStringList receivedKinds() const
    {
        QStringList kinds;
        for (const QByteArray &message : received)
            kinds << QString::fromLatin1(message.left(2));
        return kinds;
    }

    LowLevelDriver driver;
    QElapsedTimer clock;
    QList<QPair<int, int>> states;
    QList<qint64> stateTimes;
    QList<int> failures;
    QList<qint64> failureTimes;
    QList<QByteArray> received;
};

class tst_UsbLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultDeviceList_data();
    void defaultDeviceList();

    void defaultListFindsItsDevices_data();
    void defaultListFindsItsDevices();
    void identification();
    void framesAreCutIntoOutputReports_data();
    void framesAreCutIntoOutputReports();
    void framesArriveInInputReports();
    void acknowledgementsTravelInInputReports();
    void unplugWhileWriting();
    void unplugFromWithinTheDevicesOwnHandlers_data();
    void unplugFromWithinTheDevicesOwnHandlers();
    void unplugWhenTheLastReaderIsDroppedOnWrite();
    void nodeGoneClosesTheChannels();
    void emptyDeviceList();
    void segmentWithCountZeroIsSkipped();
    void noMatchingDevice();
    void quitLeavesTheDeviceClosed();
    void startAndQuitCycles();
    void switchingBetweenSerialAndUsb();
    void engineIdentifiesAndAcknowledges_data();
    void engineIdentifiesAndAcknowledges();
    void testStepsAllReachTheDevice();
    void displayFramesGiveWayWhileTheWriterIsBusy();
    void framesBeyondTheWriteQueueBoundAreKept();
    void quitWhileAWriteIsStuck();
    void readerWaitEnds_data();
    void readerWaitEnds();

private:
    std::unique_ptr<HidTransport> m_hid;
    std::unique_ptr<Link> m_link;
    const QList<UsbIdSegment> m_list{{VELOTACT_USB_VENDOR_A, VELOTACT_USB_PRODUCT_P, 4}};
};

void tst_UsbLink::initTestCase()
{
    HidBackend::install(std::make_shared<CountingBackend>());
}

void tst_UsbLink::init()
{
    m_hid.reset(new HidTransport);
    QVERIFY2(m_hid->plug(), qPrintable(m_hid->errorString()));
    m_hid->publish();
    m_link.reset(new Link);
    searchLines = 0;
}

void tst_UsbLink::cleanup()
{
    m_link.reset();
    m_hid.reset();
}

void tst_UsbLink::defaultDeviceList_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("list");

    const QString a = QString::number(VELOTACT_USB_VENDOR_A, 16);
    const QString p = QString::number(VELOTACT_USB_PRODUCT_P, 16);
    const QString q = QString::number(VELOTACT_USB_PRODUCT_Q, 16);
    const QString b = QString::number(VELOTACT_USB_VENDOR_B, 16);
    const QString builtIn = QStringLiteral("%1:%2+4 %1:%3+1 %4:0+10000").arg(a, p, q, b);

    QTest::newRow("build settings") << QByteArray() << QByteArray() << builtIn;
    QTest::newRow("vendor A with 0x") << QByteArray("VELOTACT_USB_VENDOR_A") << QByteArray("0x1234")
                                      << QStringLiteral("1234:%1+4 1234:%2+1 %3:0+10000").arg(p, q, b);
    QTest::newRow("product P without 0x") << QByteArray("VELOTACT_USB_PRODUCT_P") << QByteArray(" abcd ")
                                          << QStringLiteral("%1:abcd+4 %1:%2+1 %3:0+10000").arg(a, q, b);
    QTest::newRow("product Q") << QByteArray("VELOTACT_USB_PRODUCT_Q") << QByteArray("0X00FF")
                               << QStringLiteral("%1:%2+4 %1:ff+1 %3:0+10000").arg(a, p, b);
    QTest::newRow("vendor B") << QByteArray("VELOTACT_USB_VENDOR_B") << QByteArray("0")
                              << QStringLiteral("%1:%2+4 %1:%3+1 0:0+10000").arg(a, p, q);
    QTest::newRow("not hexadecimal") << QByteArray("VELOTACT_USB_VENDOR_A") << QByteArray("vendor") << builtIn;
    QTest::newRow("wider than 16 bits") << QByteArray("VELOTACT_USB_VENDOR_B") << QByteArray("0x10000") << builtIn;
}

void tst_UsbLink::defaultDeviceList()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(QString, list);

    if (!variable.isEmpty())
        qputenv(variable.constData(), value);
    QStringList segments;
    for (const UsbIdSegment &segment : defaultUsbDeviceList())
        segments << QStringLiteral("%1:%2+%3").arg(segment.vendorId, 0, 16).arg(segment.firstProductId, 0, 16)
                            .arg(segment.productIdCount, 0, 16);
    if (!variable.isEmpty())
        qunsetenv(variable.constData());
    QCOMPARE(segments.join(QLatin1Char(' ')), list);
}

void tst_UsbLink::defaultListFindsItsDevices_data()
{
    QTest::addColumn<uint>("vendor");
    QTest::addColumn<uint>("product");
    QTest::addColumn<bool>("found");

    QTest::newRow("vendor A, product P") << uint(VELOTACT_USB_VENDOR_A) << uint(VELOTACT_USB_PRODUCT_P) << true;
    QTest::newRow("vendor A, product P + 3") << uint(VELOTACT_USB_VENDOR_A) << uint(VELOTACT_USB_PRODUCT_P + 3) << true;
    QTest::newRow("vendor A, product Q") << uint(VELOTACT_USB_VENDOR_A) << uint(VELOTACT_USB_PRODUCT_Q) << true;
    QTest::newRow("vendor A, product Q + 1") << uint(VELOTACT_USB_VENDOR_A) << uint(VELOTACT_USB_PRODUCT_Q + 1) << false;
    QTest::newRow("vendor B, product 0") << uint(VELOTACT_USB_VENDOR_B) << 0u << true;
    QTest::newRow("vendor B, product FFFF") << uint(VELOTACT_USB_VENDOR_B) << 0xFFFFu << true;
    QTest::newRow("another vendor") << uint(VELOTACT_USB_VENDOR_B + 1) << uint(VELOTACT_USB_PRODUCT_P) << false;
}

void tst_UsbLink::defaultListFindsItsDevices()
{
    QFETCH(uint, vendor);
    QFETCH(uint, product);
    QFETCH(bool, found);

    m_hid->unplug();
    m_hid->setVendorId(quint16(vendor));
    m_hid->setProductId(quint16(product));
    QVERIFY(m_hid->plug());
    QVERIFY(m_link->start(nullptr));
    if (found) {
        QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);
        QVERIFY(m_link->failures.isEmpty());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!m_link->failures.isEmpty(), 5000);
        QVERIFY(m_link->states.isEmpty());
    }
}

void tst_UsbLink::identification()
{
    VirtualDevice device;
    m_hid->attach(&device);
    QVERIFY(m_link->start(nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);

    m_link->send('S', 'I');
    QTRY_COMPARE_WITH_TIMEOUT(device.countOf('S', 'I'), 1, 5000);
    QStringList expected;
    for (char subtype : device.identity().order)
        expected << QStringLiteral("S") + QLatin1Char(subtype);
    QTRY_COMPARE_WITH_TIMEOUT(m_link->receivedKinds(), expected, 5000);
    // The device answered with what it says it is.
    const QByteArray name = m_link->received.at(device.identity().order.indexOf('N'));
    QCOMPARE(name.mid(2), device.identity().name);
}

void tst_UsbLink::framesAreCutIntoOutputReports_data()
{
    QTest::addColumn<int>("reportLength");
    QTest::newRow("9-byte reports") << 9;
    QTest::newRow("33-byte reports") << 33;
    QTest::newRow("65-byte reports") << 65;
}

void tst_UsbLink::framesAreCutIntoOutputReports()
{
    QFETCH(int, reportLength);
    m_hid->unplug();
    m_hid->setOutputReportLength(reportLength);
    QVERIFY(m_hid->plug());
    m_link->start(m_list);
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);

    QByteArray cells;
    for (int i = 0; i < 80; ++i)
        cells += char(i);
    m_link->send('S', 'I');
    m_link->send('B', 'C', cells);
    const int reports = (6 + reportLength - 2) / (reportLength - 1) + (86 + reportLength - 2) / (reportLength - 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_hid->receivedReports().size(), reports, 5000);

    QByteArray stream;
    for (const QByteArray &report : m_hid->receivedReports()) {
        QCOMPARE(report.size(), reportLength);
        QCOMPARE(report.at(0), '\0');
        stream += report.mid(1);
    }
    // Each frame starts a report of its own; the rest of its last report is zeros.
    const int firstSpan = ((6 + reportLength - 2) / (reportLength - 1)) * (reportLength - 1);
    QCOMPARE(stream.left(6), hostFrame('S', 'I'));
    QCOMPARE(stream.mid(6, firstSpan - 6), QByteArray(firstSpan - 6, '\0'));
    QCOMPARE(stream.mid(firstSpan, 86), hostFrame('B', 'C', cells));
    QCOMPARE(stream.mid(firstSpan + 86), QByteArray(stream.size() - firstSpan - 86, '\0'));
}

void tst_UsbLink::framesArriveInInputReports()
{
    m_hid->unplug();
    m_hid->setInputReportLength(9);
    QVERIFY(m_hid->plug());
    m_link->start(m_list);
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_hid->isHostConnected(), 5000);

    // A frame over three reports, then two frames sharing reports.
    const QByteArray keys = deviceFrame('K', 'C', QByteArray::fromHex("0001020304050607080910"));
    m_hid->write(keys);
    m_hid->write(deviceFrame('K', 'B', QByteArray::fromHex("0011")) + deviceFrame('K', 'R', QByteArray::fromHex("0203")));
    // Report ID other than 0, as devices with numbered reports send: dropped all the same.
    m_hid->writeReport(QByteArray::fromHex("05 02000454 4103 0000"));
    QTRY_COMPARE_WITH_TIMEOUT(m_link->received.size(), 4, 5000);
    QCOMPARE(m_link->received,
             (QList<QByteArray>{"KC" + QByteArray::fromHex("0001020304050607080910"),
                                "KB" + QByteArray::fromHex("0011"), "KR" + QByteArray::fromHex("0203"), "TA"}));
}

void tst_UsbLink::acknowledgementsTravelInInputReports()
{
    m_link->start(m_list);
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_hid->isHostConnected(), 5000);
    m_link->setAcknowledged(true);

    const QByteArray first = hostFrame('S', 'I', QByteArray(), 0x20);
    m_link->send('S', 'I');
    QTRY_COMPARE_WITH_TIMEOUT(m_hid->receivedReports().size(), 1, 5000);
    QCOMPARE(m_hid->receivedReports().first().mid(1, first.size()), first);
    m_hid->write(QByteArray::fromHex("0620"));

    // Acknowledged: the frame is not repeated, though repeats come 400 ms apart.
    QTest::qWait(1000);
    QCOMPARE(m_hid->receivedReports().size(), 1);

    // The next frame carries the next sequence byte; unacknowledged, it is repeated.
    m_link->send('B', 'C', "ab");
    QTRY_COMPARE_WITH_TIMEOUT(m_hid->receivedReports().size(), 3, 5000);
    const QByteArray second = hostFrame('B', 'C', "ab", 0x21);
    QCOMPARE(m_hid->receivedReports().at(1).mid(1, second.size()), second);
    QCOMPARE(m_hid->receivedReports().at(2), m_hid->receivedReports().at(1));
}

void tst_UsbLink::unplugWhileWriting()
{
    m_link->start(m_list);
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_hid->isHostConnected(), 5000);

    const qint64 openedAt = m_link->stateTimes.last();

    QTimer writer;
    connect(&writer, &QTimer::timeout, this, [this] { m_link->send('B', 'C', QByteArray(64, '\x3f')); });
    writer.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(!m_hid->receivedReports().isEmpty(), 5000);

    const int statesBefore = m_link->states.size();
    const int failuresBefore = m_link->failures.size();
    const qint64 unpluggedAt = m_link->clock.elapsed();
    m_hid->unplug();

    QTRY_VERIFY_WITH_TIMEOUT(m_link->states.size() >= statesBefore + 2, 10000);
    const QList<LinkState> lostThenSearching = {
        {ManagerTreatment::LINK_LOST, -1},
        {ManagerTreatment::LINK_SEARCHING, -1},
    };
    QCOMPARE(m_link->states.mid(statesBefore, 2), lostThenSearching);
    const qint64 lostAt = m_link->stateTimes.at(statesBefore);
    const qint64 searchingAt = m_link->stateTimes.at(statesBefore + 1);
    // The loss is seen when the reader ends, not at the next supervision
    // tick: that comes a second after the link opened (a coarse timer, so
    // no earlier than 950 ms), and the cable was pulled well before it.
    // Searching resumes after the three-second pause.
    const QString times = QStringLiteral("opened %1, unplugged %2, lost %3 ms").arg(openedAt).arg(unpluggedAt).arg(lostAt);
    QVERIFY2(lostAt - openedAt < 750, qPrintable(times));
    QVERIFY2(searchingAt - lostAt >= 2500, qPrintable(QString::number(searchingAt - lostAt)));

    QTRY_VERIFY_WITH_TIMEOUT(m_link->failures.size() >= failuresBefore + 2, 10000);
    QCOMPARE(m_link->failures.mid(failuresBefore).count(1), m_link->failures.size() - failuresBefore);
    const qint64 gap = m_link->failureTimes.at(failuresBefore + 1) - m_link->failureTimes.at(failuresBefore);
    QVERIFY2(gap >= 500, qPrintable(QString::number(gap)));

    QVERIFY(m_hid->plug());
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);
    QCOMPARE(m_link->states.size(), statesBefore + 3);

    // Frames flow again over the new handles.
    writer.stop();
    m_hid->clearReceivedReports();
    m_link->send('S', 'I');
    QTRY_VERIFY_WITH_TIMEOUT(!m_hid->receivedReports().isEmpty()
                                     && m_hid->receivedReports().last().mid(1, 6) == hostFrame('S', 'I'),
                             5000);
}

void tst_UsbLink::unplugFromWithinTheDevicesOwnHandlers_data()
{
    QTest::addColumn<bool>("onHostConnected");
    QTest::newRow("on the first output report") << false;
    QTest::newRow("when the host opens it for reading") << true;
}

// A test device may pull its own cable from a handler of what it just
// received; the transport must not go on with the connection it dropped.
void tst_UsbLink::unplugFromWithinTheDevicesOwnHandlers()
{
    QFETCH(bool, onHostConnected);
    if (onHostConnected)
        connect(m_hid.get(), &HidTransport::hostConnectedChanged, m_hid.get(), &HidTransport::unplug);
    else
        connect(m_hid.get(), &HidTransport::reportReceived, m_hid.get(), &HidTransport::unplug);

    m_link->start(m_list);
    // The loss may follow at once.
    QTRY_VERIFY_WITH_TIMEOUT(m_link->states.contains(LinkState(ManagerTreatment::LINK_OPENED, 0)), 5000);
    if (!onHostConnected) {
        QTRY_VERIFY_WITH_TIMEOUT(m_hid->isHostConnected(), 5000);
        m_link->send('S', 'I');
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_hid->isPlugged(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_link->states.size() >= 2, 5000);
    const QList<LinkState> openedThenLost = {
        {ManagerTreatment::LINK_OPENED, 0},
        {ManagerTreatment::LINK_LOST, -1},
    };
    QCOMPARE(m_link->states.mid(0, 2), openedThenLost);
    QVERIFY(!m_hid->isHostConnected());
    QCOMPARE(m_hid->receivedReports().size(), onHostConnected ? 0 : 1);
}

// The device finds its reader gone while it sends, and pulls its cable on
// hearing of it: the clients still to be served went with the cable.
void tst_UsbLink::unplugWhenTheLastReaderIsDroppedOnWrite()
{
    connect(m_hid.get(), &HidTransport::hostConnectedChanged, m_hid.get(), [this](bool connected) {
        if (!connected)
            m_hid->unplug();
    });
    VirtualHidBackend host({m_hid->socketPath()});
    std::unique_ptr<HidChannel> reader = host.open(m_hid->socketPath(), HidBackend::OpenForReading);
    std::unique_ptr<HidChannel> writer = host.open(m_hid->socketPath(), HidBackend::OpenForWriting);
    QVERIFY(reader && writer);
    QTRY_VERIFY_WITH_TIMEOUT(m_hid->isHostConnected(), 5000);
    // Wait until the writer has said what it is for, too.
    const QByteArray report(m_hid->description().outputReportLength, '\0');
    QCOMPARE(writer->write(reinterpret_cast<const quint8 *>(report.constData()), report.size()),
             HidChannel::WriteDone);
    QTRY_COMPARE_WITH_TIMEOUT(m_hid->receivedReports().size(), 1, 5000);

    reader.reset();
    m_hid->write(deviceFrame('K', 'B', "xx"));
    QVERIFY(!m_hid->isPlugged());
    QVERIFY(!m_hid->isHostConnected());
    QCOMPARE(writer->write(reinterpret_cast<const quint8 *>(report.constData()), report.size()),
             HidChannel::WriteGone);
}

// The device's node goes while the device itself still serves its clients:
// the link is lost, and its channels close with it, not at the next open.
void tst_UsbLink::nodeGoneClosesTheChannels()
{
    // The platform's back end itself: the counting one watches no nodes.
    const std::shared_ptr<HidBackend> counting = HidBackend::current();
    HidBackend::install(HidBackend::platformDefault());
    const auto restore = qScopeGuard([&counting] { HidBackend::install(counting); });
    m_link->start(m_list);
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_hid->isHostConnected(), 5000);

    QVERIFY(QFile::remove(m_hid->socketPath()));
    QTRY_VERIFY_WITH_TIMEOUT(m_link->states.contains(LinkState(ManagerTreatment::LINK_LOST, -1)), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_hid->isHostConnected(), 5000);
    QVERIFY(m_hid->isPlugged());
}

void tst_UsbLink::emptyDeviceList()
{
    m_link->start(QList<UsbIdSegment>());
    QTRY_VERIFY_WITH_TIMEOUT(m_link->failures.size() >= 3, 10000);
    QCOMPARE(m_link->failures.count(1), m_link->failures.size());
    QVERIFY(m_link->states.isEmpty());
    QCOMPARE(searchLines.loadAcquire(), 0);
}

void tst_UsbLink::segmentWithCountZeroIsSkipped()
{
    m_link->start({{VELOTACT_USB_VENDOR_A, VELOTACT_USB_PRODUCT_P, 0},
                   {VELOTACT_USB_VENDOR_A, VELOTACT_USB_PRODUCT_P, 1}});
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);
    QVERIFY(m_link->failures.isEmpty());
    // One search through the one interface present: the empty segment was not searched.
    QCOMPARE(searchLines.loadAcquire(), 1);
}

void tst_UsbLink::noMatchingDevice()
{
    m_link->start({{VELOTACT_USB_VENDOR_A, VELOTACT_USB_PRODUCT_P + 1, 1}});
    QTRY_VERIFY_WITH_TIMEOUT(m_link->failures.size() >= 2, 10000);
    QVERIFY(m_link->states.isEmpty());
    QVERIFY(!m_hid->isHostConnected());
}

void tst_UsbLink::quitLeavesTheDeviceClosed()
{
    m_link->start(m_list);
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_hid->isHostConnected(), 5000);
    m_link->send('B', 'C', QByteArray(200, 'x'));
    m_link->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!m_hid->isHostConnected(), 5000);
}

void tst_UsbLink::startAndQuitCycles()
{
    // Quit before the first search, at any moment of it, and with frames
    // still on their way in both directions.
    for (int i = 0; i < 60; ++i) {
        m_link->start(m_list);
        if (i % 3 == 1) {
            QTest::qWait(QRandomGenerator::global()->bounded(120));
        } else if (i % 3 == 2) {
            QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);
            m_link->send('S', 'I');
            m_link->send('B', 'C', QByteArray(100, 'x'));
            m_hid->write(deviceFrame('K', 'B', "xx"));
        }
        m_link->stop();
    }
    // The device is left closed and can still be found.
    QTRY_VERIFY_WITH_TIMEOUT(!m_hid->isHostConnected(), 5000);
    m_link->start(m_list);
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);
}

void tst_UsbLink::switchingBetweenSerialAndUsb()
{
    PtyDevice serial;
    QVERIFY(serial.opened);
    setSerialPorts({serial.path()});

    QVERIFY(m_link->driver.selectPort(COM_SERIAL, 1));
    QTRY_VERIFY_WITH_TIMEOUT(serial.pty.isHostConnected(), 5000);

    QVERIFY(m_link->start(nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!serial.pty.isHostConnected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_hid->isHostConnected(), 5000);

    QVERIFY(m_link->driver.selectPort(COM_SERIAL, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!m_hid->isHostConnected(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(serial.pty.isHostConnected(), 5000);
    m_link->stop();
}

void tst_UsbLink::engineIdentifiesAndAcknowledges_data()
{
    QTest::addColumn<QByteArray>("protocol");
    QTest::addColumn<bool>("acknowledged");
    QTest::newRow("protocol 2.07b: plain frames") << QByteArray("2.07b") << false;
    QTest::newRow("protocol 3.01a: acknowledged frames") << QByteArray("3.01a") << true;
}

// The protocol engine over the virtual HID device: it identifies the device,
// asks for acknowledged framing when the protocol version allows it, and the
// device's acknowledgements come back in input reports.
void tst_UsbLink::engineIdentifiesAndAcknowledges()
{
    QFETCH(QByteArray, protocol);
    QFETCH(bool, acknowledged);

    EngineOnHid bench(*m_hid, protocol);
    VirtualDevice &device = bench.device;
    BrailleTreatment *engine = bench.engine.get();
    QSignalSpy &ack = bench.ack;
    QVERIFY(engine->selectPort(COM_USB, 0, nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(engine->brailleDevice()->isDeviceFullCharacteristics()
                                     && engine->brailleDevice()->deviceLength() == 20,
                             10000);
    QCOMPARE(engine->brailleDevice()->deviceProtocolVersion(), QString::fromLatin1(protocol));
    QTRY_VERIFY_WITH_TIMEOUT(!ack.isEmpty(), 5000);
    QCOMPARE(ack.last().at(0).toBool(), acknowledged);

    device.clearReceivedFrames();
    for (int i = 1; i <= 3; ++i) {
        engine->refreshBrailleDisplay(uint(i), QString(i, QChar(0x28FF)), QString(), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(device.raisedCells(), QByteArray(i, '\xff') + QByteArray(20 - i, '\0'), 5000);
    }
    // Long enough for any frame left unacknowledged to be sent again.
    QTest::qWait(1000);
    const QList<VirtualDevice::HostFrame> frames = device.framesOf('B', 'C');
    QCOMPARE(frames.size(), 3);
    QList<int> sequences;
    for (const VirtualDevice::HostFrame &frame : frames)
        sequences << frame.sequence;
    if (acknowledged) {
        QCOMPARE(sequences.size(), 3);
        QVERIFY(sequences.at(0) >= 0x20);
        QCOMPARE(sequences.at(1), sequences.at(0) == 0x30 ? 0x20 : sequences.at(0) + 1);
    } else {
        QCOMPARE(sequences, (QList<int>{-1, -1, -1}));
    }
}

QTEST_GUILESS_MAIN(tst_UsbLink)
// While the writer holds one frame, a display frame still waiting gives way
// to a newer one of its kind, which joins the end; nothing else is dropped.
void tst_UsbLink::displayFramesGiveWayWhileTheWriterIsBusy()
{
    const GatedBackendInstalled gated;
    const std::shared_ptr<GatedBackend> &backend = gated.backend;
    m_link->start(m_list);
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);

    backend->closeGate();
    m_link->send('B', 'C', "1");
    QVERIFY(backend->shared->writing.tryAcquire(1, 5000));
    m_link->send('B', 'C', "2");
    m_link->send('K', 'U', "1");
    m_link->send('B', 'C', "3");
    m_link->send('R', 'B');
    m_link->send('B', 'C', "4");
    m_link->send('L', 'T', "a");
    m_link->send('L', 'T', "b");
    QVERIFY(linkThreadCaughtUp(m_link->driver));
    backend->openGate();

    const QList<QByteArray> expected = {"BC1", "KU1", "RB", "BC4", "LTb"};
    QTRY_COMPARE_WITH_TIMEOUT(backend->frames().size(), expected.size(), 5000);
    QTest::qWait(300);
    QCOMPARE(backend->frames(), expected);
}

void tst_UsbLink::framesBeyondTheWriteQueueBoundAreKept()
{
    const GatedBackendInstalled gated;
    const std::shared_ptr<GatedBackend> &backend = gated.backend;
    writeQueueLines = 0;
    previousHandler = qInstallMessageHandler(countWriteQueueLines);
    const auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(previousHandler); });
    m_link->start(m_list);
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);

    backend->closeGate();
    m_link->send('R', 'B');
    QVERIFY(backend->shared->writing.tryAcquire(1, 5000));
    QList<QByteArray> expected = {"RB"};
    for (int i = 0; i < 100; ++i) {
        const QByteArray mode = QByteArray::number(i);
        m_link->send('K', 'U', mode);
        expected << "KU" + mode;
        if (i == 10)
            m_link->send('B', 'C', "old");
    }
    m_link->send('B', 'C', "new");
    expected << "BCnew";
    QVERIFY(linkThreadCaughtUp(m_link->driver));
    backend->openGate();

    QTRY_COMPARE_WITH_TIMEOUT(backend->frames().size(), expected.size(), 10000);
    QCOMPARE(backend->frames(), expected);
    QCOMPARE(int(writeQueueLines), 1);
}

// A write the device never completes must not hold up the end of the link:
// quit() returns, and the write, once it ends, finds nothing freed under it.
void tst_UsbLink::quitWhileAWriteIsStuck()
{
    const GatedBackendInstalled gated;
    const std::shared_ptr<GatedBackend> &backend = gated.backend;
    // Should quit() wait for the write, the gate opens late rather than never.
    QSemaphore cancelOpener;
    std::unique_ptr<QThread> opener(QThread::create([&] {
        cancelOpener.tryAcquire(1, 20000);
        backend->openGate();
    }));
    const auto stopOpener = qScopeGuard([&] {
        cancelOpener.release();
        opener->wait();
    });
    opener->start();
    m_link->start(m_list);
    QTRY_VERIFY_WITH_TIMEOUT(m_link->connected(), 5000);

    backend->closeGate();
    m_link->send('B', 'C', "stuck");
    QVERIFY(backend->shared->writing.tryAcquire(1, 5000));
    QElapsedTimer quitting;
    quitting.start();
    m_link->stop();
    // Bounded waits of a few hundred milliseconds each, far below the opener's 20 s.
    QVERIFY2(quitting.elapsed() < 10000, qPrintable(QString::number(quitting.elapsed())));
    QVERIFY(backend->frames().isEmpty());

    backend->openGate();
    QTRY_COMPARE_WITH_TIMEOUT(backend->frames(), QList<QByteArray>{"BCstuck"}, 5000);
    // The writer let go of the device once its write ended.
    QTRY_COMPARE_WITH_TIMEOUT(backend->shared->openChannels.loadAcquire(), 0, 5000);
}

// Display test steps asked for one after another all reach the device, in
// order, though each waits for the one before to be acknowledged.
void tst_UsbLink::testStepsAllReachTheDevice()
{
    EngineOnHid bench(*m_hid, "3.10a");
    VirtualDevice &device = bench.device;
    BrailleTreatment *engine = bench.engine.get();
    QSignalSpy &ack = bench.ack;
    QVERIFY(engine->selectPort(COM_USB, 0, nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(!ack.isEmpty(), 10000);
    QVERIFY(ack.last().at(0).toBool());

    // Single dots, paused after the first: dot 1 of cell 0.
    const auto step = [](char cell) { return QByteArray(1, cell) + QByteArray(19, '\0'); };
    engine->startSingleDotTest();
    engine->toggleTestPause();
    QTRY_COMPARE_WITH_TIMEOUT(device.raisedCells(), step('\x01'), 5000);
    for (int i = 0; i < 3; ++i)
        engine->runTestStep();

    QTRY_COMPARE_WITH_TIMEOUT(device.raisedCells(), step('\x08'), 5000);
    // Long enough for any frame left unacknowledged to be sent again.
    QTest::qWait(1000);
    QList<QByteArray> shown;
    int sequence = -1;
    for (const VirtualDevice::HostFrame &frame : device.framesOf('B', 'C')) {
        // A frame sent again carries the sequence byte it had.
        if (frame.sequence == sequence)
            continue;
        sequence = frame.sequence;
        shown << frame.payload.left(20);
    }
    shown = shown.mid(shown.lastIndexOf(step('\x01')));
    QCOMPARE(shown, (QList<QByteArray>{step('\x01'), step('\x02'), step('\x04'), step('\x08')}));
}

void tst_UsbLink::readerWaitEnds_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("on input") << "input" << 60000 << QList<int>{HidChannel::InputWaiting};
    QTest::newRow("when woken") << "wake" << 60000 << QList<int>{HidChannel::WaitWoken};
    QTest::newRow("at once when woken before") << "wake before" << 60000 << QList<int>{HidChannel::WaitWoken};
    // A vanished peer reads as input until the read says it is gone.
    QTest::newRow("on unplug") << "unplug" << 60000
                               << QList<int>{HidChannel::WaitGone, HidChannel::InputWaiting};
    QTest::newRow("at its timeout") << "nothing" << 200 << QList<int>{HidChannel::WaitTimedOut};
}

// The reader's wait on the virtual device's socket, in a thread of its own.
void tst_UsbLink::readerWaitEnds()
{
    QFETCH(QString, event);
    QFETCH(int, timeoutMs);
    QFETCH(QList<int>, expected);

    VirtualHidBackend backend({m_hid->socketPath()});
    std::shared_ptr<HidChannel> channel = backend.open(m_hid->socketPath(), HidBackend::OpenForReading);
    QVERIFY(channel);
    QTRY_VERIFY_WITH_TIMEOUT(m_hid->isHostConnected(), 5000);

    if (event == QLatin1String("wake before"))
        channel->wake();
    std::atomic<int> status{-1};
    std::unique_ptr<QThread> waiter(QThread::create([&] { status = channel->waitForInput(timeoutMs); }));
    waiter->start();
    QTest::qWait(100);
    if (event == QLatin1String("input"))
        m_hid->write(QByteArray::fromHex("0200064b42000103"));
    else if (event == QLatin1String("wake"))
        channel->wake();
    else if (event == QLatin1String("unplug"))
        m_hid->unplug();
    // Well before the 60 s the wait would otherwise take.
    QTRY_VERIFY_WITH_TIMEOUT(waiter->isFinished(), 10000);
    QVERIFY2(expected.contains(status), qPrintable(QString::number(status)));

    quint8 buffer[64];
    int count = 0;
    const HidChannel::ReadStatus read = channel->read(buffer, sizeof buffer, &count);
    if (event == QLatin1String("input"))
        QCOMPARE(read, HidChannel::ReadBytes);
    else if (event == QLatin1String("unplug"))
        QCOMPARE(read, HidChannel::ReadGone);
    else
        QCOMPARE(read, HidChannel::ReadPending);
}

#include "tst_usblink.moc"
