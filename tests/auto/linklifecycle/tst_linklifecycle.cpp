// SPDX-License-Identifier: LGPL-2.1-or-later
#include "../linktesthelpers.h"

#include "GenericDriver/link/managertreatment.h"
#include "GenericDriver/link/threadwait.h"
#include "platform/virtualhid.h"

#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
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

// What became of a thread object once handed over.
struct Disposal
{
    std::atomic<int> destructions{0};
    std::atomic<QThread *> destroyedIn{nullptr};
    QSemaphore destroyed;
};

// A thread that runs until released. With endOnConnect, a connection made to
// its finished() releases it and waits until it has ended; made from another
// thread than the object's own, the connection then also waits until the
// object's own thread has deleted it: the widest window a thread ending
// while it is handed over can open for whatever the caller does next.
class HandedThread : public QThread
{
public:
    HandedThread(Disposal *disposal, bool endOnConnect)
        : m_disposal(disposal), m_endOnConnect(endOnConnect)
    {
    }
    ~HandedThread() override
    {
        m_disposal->destroyedIn.store(QThread::currentThread());
        ++m_disposal->destructions;
        m_disposal->destroyed.release();
    }

    QSemaphore release;

protected:
    void run() override { release.acquire(); }
    void connectNotify(const QMetaMethod &signal) override
    {
        if (!m_endOnConnect || signal != QMetaMethod::fromSignal(&QThread::finished))
            return;
        Disposal *const disposal = m_disposal;
        const bool fromElsewhere = QThread::currentThread() != thread();
        release.release();
        wait(Patience);
        if (fromElsewhere && disposal->destroyed.tryAcquire(1, Patience))
            disposal->destroyed.release();
    }

private:
    Disposal *const m_disposal;
    const bool m_endOnConnect;
};

} // namespace

class tst_LinkLifecycle : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void framingStartsOverAfterALoss();
    void messagesRightAfterSelectPort_data();
    void messagesRightAfterSelectPort();
    void abandonedThreadDeletedOnceInItsThread_data();
    void abandonedThreadDeletedOnceInItsThread();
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

void tst_LinkLifecycle::abandonedThreadDeletedOnceInItsThread_data()
{
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("endBefore");
    QTest::addColumn<bool>("endOnConnect");

    QTest::newRow("still running, ends later") << true << false << false;
    QTest::newRow("ends while it is handed over") << true << false << true;
    QTest::newRow("already finished") << true << true << false;
    QTest::newRow("never started") << false << false << false;
}

// A writer stuck in a write is handed from the link thread to the
// application's: only the application's thread deletes it, once, whenever
// its thread ends. A second deletion is a double free the sanitizers (and
// often the C library) report.
void tst_LinkLifecycle::abandonedThreadDeletedOnceInItsThread()
{
    QFETCH(bool, start);
    QFETCH(bool, endBefore);
    QFETCH(bool, endOnConnect);

    for (int round = 0; round < 10; ++round) {
        // Outlives a failed round: a late deletion must find it.
        auto *disposal = new Disposal;
        HandedThread *handed = nullptr;
        std::unique_ptr<QThread> link(QThread::create([&] {
            handed = new HandedThread(disposal, endOnConnect);
            if (start)
                handed->start();
            if (endBefore) {
                handed->release.release();
                handed->wait();
            }
            abandonThread(handed);
        }));
        link->start();
        QVERIFY(QTest::qWaitFor([&] { return link->isFinished(); }, Patience));
        link->wait();
        if (start && !endBefore && !endOnConnect) {
            QCOMPARE(disposal->destructions.load(), 0);
            handed->release.release();
        }
        QTRY_COMPARE_WITH_TIMEOUT(disposal->destructions.load(), 1, Patience);
        QCOMPARE(disposal->destroyedIn.load(), QThread::currentThread());
        // Anything still queued for it has had its turn.
        QTest::qWait(20);
        QCOMPARE(disposal->destructions.load(), 1);
        delete disposal;
    }
}

QTEST_GUILESS_MAIN(tst_LinkLifecycle)
#include "tst_linklifecycle.moc"
