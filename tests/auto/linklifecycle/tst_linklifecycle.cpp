#include "../linktesthelpers.h"

#include "GenericDriver/link/managertreatment.h"
#include "platform/virtualhid.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace BrailleDriver;

// Records handed to the link are watched here and forgotten when freed, from
// whichever thread frees them: a watched address still set at the end is a
// leak.
namespace {
constexpr int WatchSlots = 256;
std::atomic<const void *> g_watched[WatchSlots];

template<typename T>
T *watched(T *p)
{
    for (std::atomic<const void *> &slot : g_watched) {
        const void *expected = nullptr;
        if (slot.compare_exchange_strong(expected, p))
            return p;
    }
    qFatal("too many watched records");
    return p;
}

int stillAlive()
{
    int alive = 0;
    for (const std::atomic<const void *> &slot : g_watched)
        alive += slot.load() ? 1 : 0;
    return alive;
}

void forgetAll()
{
    for (std::atomic<const void *> &slot : g_watched)
        slot.store(nullptr);
}
} // namespace

// Every form is replaced, so that whichever one allocates, the matching
// release goes through the same watch and the same free().
namespace {
void *allocate(std::size_t size) noexcept
{
    return std::malloc(size ? size : 1);
}

void release(void *p) noexcept
{
    if (p) {
        for (std::atomic<const void *> &slot : g_watched) {
            const void *expected = p;
            if (slot.load(std::memory_order_relaxed) == p && slot.compare_exchange_strong(expected, nullptr))
                break;
        }
    }
    std::free(p);
}
} // namespace

#include "../replacedallocation.h"

namespace {

constexpr int Patience = 15000;

class TestLink : public ManagerTreatment
{
public:
    TestLink()
    {
        connect(this, &ManagerTreatment::reportToWrite, this, [this](QByteArray *report) {
            written.append(*report);
            delete report;
        });
        connect(this, &ManagerTreatment::messageReceived, this, [this](Message *message) {
            received.append(QByteArray(1, char(message->type)) + char(message->subtype) + message->payload());
            delete message;
        });
    }
    void stop() override {}
    void loop() override {}
    void lose() { emit stateChanged(LINK_LOST, -1); }
    void feed(const QByteArray &bytes) { readReport(new QByteArray(bytes)); }

    QList<QByteArray> written;
    QList<QByteArray> received;
};

Message *message(char type, char subtype, const QByteArray &payload = QByteArray())
{
    return watched(new Message(quint8(type), quint8(subtype), 0, payload));
}

} // namespace

class tst_LinkLifecycle : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void framingStartsOverAfterALoss();
    void messagesRightAfterSelectPort_data();
    void messagesRightAfterSelectPort();
};

void tst_LinkLifecycle::cleanup()
{
    qunsetenv("VELOTACT_SERIAL_PORTS");
    qunsetenv(VirtualHid::EnvironmentVariable);
    forgetAll();
}

// The next device may be another one: nothing of the acknowledged mode, the
// awaited frame, its queue or a half-read frame may carry over to it.
void tst_LinkLifecycle::framingStartsOverAfterALoss()
{
    TestLink link;
    link.protocolWithAck(true);
    link.sendMessage(message('S', 'I'));
    link.feed(QByteArray::fromHex("0620"));
    link.sendMessage(message('V', 'D', "1"));   // outstanding, sequence 0x21
    link.sendMessage(message('B', 'C', "ab"));  // queued behind it
    QCOMPARE(link.written.size(), 2);
    QCOMPARE(link.written.at(1), QByteArray::fromHex("020005564431""21""03"));
    // Unplugged in the middle of a device frame.
    link.feed(QByteArray::fromHex("0200084B4201"));

    link.lose();
    QCOMPARE(stillAlive(), 0);
    link.written.clear();

    // The reader starts at the beginning: the next frame is whole.
    link.feed(QByteArray::fromHex("0200054B420703"));
    QCOMPARE(link.received, (QList<QByteArray>{QByteArray("KB\x07")}));

    // Unacknowledged: sent at once, without sequence byte, and nothing is
    // sent again once the old output time-out would have passed.
    link.sendMessage(message('R', 'B'));
    QTest::qWait(1000);
    QCOMPARE(link.written, (QList<QByteArray>{QByteArray::fromHex("020004524203")}));

    // A device that asks for acknowledgements again starts at the first byte.
    link.written.clear();
    link.protocolWithAck(true);
    link.sendMessage(message('S', 'I'));
    QCOMPARE(link.written, (QList<QByteArray>{QByteArray::fromHex("020004534920""03")}));
    link.feed(QByteArray::fromHex("0620"));
    QCOMPARE(stillAlive(), 0);
}

void tst_LinkLifecycle::messagesRightAfterSelectPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<bool>("withPty");
    QTest::newRow("serial scan, no port") << int(COM_SERIAL) << 0 << false;
    QTest::newRow("serial, fixed port") << int(COM_SERIAL) << 1 << true;
    QTest::newRow("usb, no device") << int(COM_USB) << 0 << false;
}

// Sent at once after the selection, before the link thread has set itself
// up: each message reaches the link, which sends it or releases it. With a
// device on the port, the device gets every one of them, in order.
void tst_LinkLifecycle::messagesRightAfterSelectPort()
{
    QFETCH(int, port);
    QFETCH(int, portNumber);
    QFETCH(bool, withPty);

    PtyDevice dev;
    QVERIFY(dev.opened);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    setSerialPorts(withPty ? QStringList{dev.path()} : QStringList{});
    qputenv(VirtualHid::EnvironmentVariable, QFile::encodeName(dir.filePath("nothing")));

    constexpr int Count = 30;
    {
        LowLevelDriver driver;
        QVERIFY(driver.selectPort(COM_PORT(port), portNumber));
        QList<QByteArray> sent;
        for (int i = 0; i < Count; ++i) {
            // A letter pair no writer lets a newer frame replace.
            sent << QByteArray::number(i);
            emit driver.messageToSend(message('X', 'Q', sent.last()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(stillAlive(), 0, Patience);
        if (withPty) {
            QTRY_COMPARE_WITH_TIMEOUT(dev.device.countOf('X', 'Q'), Count, Patience);
            QList<QByteArray> received;
            for (const VirtualDevice::HostFrame &frame : dev.device.framesOf('X', 'Q'))
                received << frame.payload;
            QCOMPARE(received, sent);
        }
        driver.quit();
    }
    QCOMPARE(stillAlive(), 0);
}

QTEST_GUILESS_MAIN(tst_LinkLifecycle)
#include "tst_linklifecycle.moc"
