// SPDX-License-Identifier: LGPL-2.1-or-later
#include "../linktesthelpers.h"

#include "GenericDriver/link/serialmanagertreatment.h"

#include <QtTest/QtTest>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

using BrailleDriver::COM_SERIAL;
using BrailleDriver::LowLevelDriver;
using BrailleDriver::ManagerTreatment;
using BrailleDriver::Message;

// Blocks allocated by a thread that watches are listed until they are freed,
// so that a block nobody releases shows up. Other threads are not watched.
namespace {
constexpr int MaxWatched = 64;
std::mutex g_watchLock;
const void *g_watched[MaxWatched];
std::atomic<int> g_watchedCount{0};
thread_local bool t_watching = false;

void *allocate(std::size_t size)
{
    void *p = std::malloc(size ? size : 1);
    if (p && t_watching) {
        std::lock_guard<std::mutex> lock(g_watchLock);
        const int n = g_watchedCount.load();
        if (n < MaxWatched) {
            g_watched[n] = p;
            g_watchedCount.store(n + 1);
        }
    }
    return p;
}

void release(void *p)
{
    if (p && g_watchedCount.load(std::memory_order_relaxed) > 0) {
        std::lock_guard<std::mutex> lock(g_watchLock);
        const int n = g_watchedCount.load();
        for (int i = 0; i < n; ++i) {
            if (g_watched[i] == p) {
                g_watched[i] = g_watched[n - 1];
                g_watchedCount.store(n - 1);
                break;
            }
        }
    }
    std::free(p);
}

// Watches what the calling thread allocates while it lives.
struct AllocationWatch
{
    AllocationWatch()
    {
        g_watchedCount.store(0);
        t_watching = true;
    }
    ~AllocationWatch()
    {
        t_watching = false;
        g_watchedCount.store(0);
    }
    int alive() const { return g_watchedCount.load(); }
};
} // namespace

#include "../replacedallocation.h"

namespace {

// Generous: the link ticks every 1000 or 2000 ms on a shared, busy machine.
constexpr int Patience = 15000;

QByteArray cells(int length, int seed)
{
    QByteArray out;
    for (int i = 0; i < length; ++i)
        out.append(char((seed + i * 7) & 0xFF));
    return out;
}

// A link to a device on a pseudo-terminal that takes the host's bytes at
// 9600 baud, as a real line does, past the link's first check for a device;
// the device's log of host frames starts empty.
bool openSlowLink(PtyDevice &dev, LowLevelDriver &driver, LinkRecorder &link)
{
    if (!dev.opened) {
        qWarning("no pseudo-terminal");
        return false;
    }
    dev.pty.setLineRate(9600);
    setSerialPorts({dev.path()});
    if (!driver.selectPort(COM_SERIAL, 1))
        return false;
    if (!QTest::qWaitFor([&] { return dev.pty.isHostConnected(); }, Patience))
        return false;
    // The link wants five frames from a device in its first two seconds.
    for (int i = 0; i < 6; ++i)
        dev.device.sendFunctionKey(1);
    if (!QTest::qWaitFor([&] { return link.messages.size() >= 6; }, Patience)
            || link.states.value(0) != LinkState(ManagerTreatment::LINK_OPENED, 1))
        return false;
    dev.device.clearReceivedFrames();
    return true;
}

} // namespace

class tst_SerialLink : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { qunsetenv("VELOTACT_SERIAL_PORTS"); }

    void fixedPortOpensWithItsNumber();
    void identificationReachesMessageReceived();
    void fragmentedAndGarbledInput();
    void framesBackToBackKeepTheirOrder();
    void slowLineEndsWithTheLastContentAndEveryOtherFrame();
    void slowLineCarriesEveryFirmwareLine();
    void scanFindsDeviceOnLaterNumber();
    void selectAgainStopsPreviousLink();
    void selectWhileTheOldLinkStopsLeavesOneLink();
    void quitTwiceIsHarmless();
    void messageAfterQuitBeganIsNotDelivered();
    void messageBeforeQuitIsDelivered();
    void framesWithoutAPortAreReleased();
};

void tst_SerialLink::fixedPortOpensWithItsNumber()
{
    PtyDevice dev;
    QVERIFY(dev.opened);
    setSerialPorts({QStringLiteral("/nonexistent/tty0"), dev.path()});

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(driver.selectPort(COM_SERIAL, 2));
    QTRY_VERIFY_WITH_TIMEOUT(!link.states.isEmpty(), Patience);
    QCOMPARE(link.states.first(), LinkState(ManagerTreatment::LINK_OPENED, 2));
    QTRY_VERIFY_WITH_TIMEOUT(dev.pty.isHostConnected(), Patience);
    QVERIFY(link.failures.isEmpty());

    driver.quit();
    QTRY_VERIFY_WITH_TIMEOUT(!dev.pty.isHostConnected(), Patience);
}

void tst_SerialLink::identificationReachesMessageReceived()
{
    PtyDevice dev;
    QVERIFY(dev.opened);
    VirtualDeviceIdentity id;
    id.order = "PNHSWGTOLM";
    id.lineLength = 40;
    dev.device.setIdentity(id);

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(openSerialLink(dev, driver, link, Patience));

    // A serial link ignores the switch to acknowledged framing.
    emit driver.protocolWithAck(true);
    emit driver.messageToSend(driver.createMessage('S', 'I'));
    QTRY_COMPARE_WITH_TIMEOUT(int(link.messages.size()), id.order.size(), Patience);

    const QList<QByteArray> expected = dev.device.identificationFrames();
    for (int i = 0; i < id.order.size(); ++i) {
        const Message &m = *link.messages[size_t(i)];
        QCOMPARE(m.type, quint8('S'));
        QCOMPARE(m.subtype, quint8(id.order.at(i)));
        QCOMPARE(m.payload(), expected.at(i).mid(5, expected.at(i).size() - 6));
    }
    QCOMPARE(link.messages[5]->payload(), QByteArray(1, char(40)));

    const QList<VirtualDevice::HostFrame> frames = dev.device.framesOf('S', 'I');
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.first().sequence, -1);
    QCOMPARE(frames.first().raw, QByteArray("\x02\x00\x04SI\x03", 6));

    // Ten frames in the first period: the supervision keeps the link.
    QTest::qWait(3000);
    QCOMPARE(link.states, QList<LinkState>{LinkState(ManagerTreatment::LINK_OPENED, 1)});
}

void tst_SerialLink::fragmentedAndGarbledInput()
{
    PtyDevice dev;
    QVERIFY(dev.opened);

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(openSerialLink(dev, driver, link, Patience));
    QTRY_VERIFY_WITH_TIMEOUT(dev.pty.isHostConnected(), Patience);

    const QByteArray routing = VirtualDeviceWire::deviceFrame('K', 'I', QByteArray("\x01\x0A", 2));
    dev.device.sendRaw(QByteArray("\x00\xFF\x41", 3) + routing, 2, 40);
    dev.device.sendRaw(QByteArray("\x06\x20", 2));
    dev.device.sendFunctionKey(5);
    QTRY_COMPARE_WITH_TIMEOUT(int(link.messages.size()), 2, Patience);
    QCOMPARE(link.messages[0]->type, quint8('K'));
    QCOMPARE(link.messages[0]->subtype, quint8('I'));
    QCOMPARE(link.messages[0]->payload(), QByteArray("\x01\x0A", 2));
    QCOMPARE(link.messages[1]->subtype, quint8('F'));
    QCOMPARE(link.messages[1]->payload(), QByteArray("\x05", 1));
}

void tst_SerialLink::framesBackToBackKeepTheirOrder()
{
    PtyDevice dev;
    QVERIFY(dev.opened);

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(openSerialLink(dev, driver, link, Patience));

    // The first display frame is on the line for some 190 ms: the second
    // still waits when the third comes and gives way to it; the keyboard
    // mode between them is never dropped.
    const QList<QByteArray> payloads = {cells(160, 1), cells(160, 2), QByteArray("1"), cells(80, 3)};
    emit driver.messageToSend(driver.createMessage('B', 'C', 1, payloads[0]));
    emit driver.messageToSend(driver.createMessage('B', 'C', 0, payloads[1]));
    emit driver.messageToSend(driver.createMessage('K', 'U', 0, payloads[2]));
    emit driver.messageToSend(driver.createMessage('B', 'C', 0, payloads[3]));

    QTRY_COMPARE_WITH_TIMEOUT(dev.device.receivedFrames().size(), 3, Patience);
    QTest::qWait(500);
    const QList<VirtualDevice::HostFrame> frames = dev.device.receivedFrames();
    QCOMPARE(frames.size(), 3);
    const QByteArray types = "BCKUBC";
    const QList<int> sent = {0, 2, 3};
    for (int i = 0; i < frames.size(); ++i) {
        QCOMPARE(char(frames[i].type), types.at(2 * i));
        QCOMPARE(char(frames[i].subtype), types.at(2 * i + 1));
        QCOMPARE(frames[i].payload, payloads[sent[i]]);
        QCOMPARE(frames[i].marked, i == 0);
    }
    QCOMPARE(dev.device.discardedHostBytes(), quint64(0));
}

void tst_SerialLink::slowLineEndsWithTheLastContentAndEveryOtherFrame()
{
    PtyDevice dev;
    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(openSlowLink(dev, driver, link));

    // A host refreshing a 40-cell line three times every 50 ms, for 2 s,
    // with a keyboard mode, a focus or a link test answer now and then. A
    // display frame takes some 100 ms on the line. Payloads start with their
    // rank in the order sent.
    QList<QByteArray> others;
    int rank = 0;
    QByteArray lastCells;
    int refreshes = 0;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 3; ++i) {
            lastCells = char(rank++) + cells(79, round * 3 + i);
            emit driver.messageToSend(driver.createMessage('B', 'C', 0, lastCells));
            ++refreshes;
        }
        const char kinds[3][2] = {{'K', 'U'}, {'R', 'B'}, {'T', 'L'}};
        if (round % 2 == 1) {
            const char *kind = kinds[(round / 2) % 3];
            const QByteArray payload = char(rank++) + QByteArray("other");
            others << QByteArray(kind, 2) + payload;
            emit driver.messageToSend(driver.createMessage(quint8(kind[0]), quint8(kind[1]), 0, payload));
        }
        QTest::qWait(50);
    }

    QTRY_COMPARE_WITH_TIMEOUT(dev.device.raisedCells(), lastCells.left(40), Patience);
    QTest::qWait(500);
    const QList<VirtualDevice::HostFrame> frames = dev.device.receivedFrames();
    QList<QByteArray> receivedOthers;
    QByteArray lastDisplay;
    int displays = 0;
    int previousRank = -1;
    for (const VirtualDevice::HostFrame &frame : frames) {
        QVERIFY(!frame.payload.isEmpty());
        // Dropped, never reordered.
        const int frameRank = quint8(frame.payload.at(0));
        QVERIFY2(frameRank > previousRank, qPrintable(QStringLiteral("rank %1 after %2").arg(frameRank).arg(previousRank)));
        previousRank = frameRank;
        if (frame.type == 'B' && frame.subtype == 'C') {
            ++displays;
            lastDisplay = frame.payload;
        } else {
            receivedOthers << QByteArray(1, char(frame.type)) + char(frame.subtype) + frame.payload;
        }
    }
    QCOMPARE(receivedOthers, others);
    QCOMPARE(lastDisplay, lastCells);
    QVERIFY2(displays < refreshes, qPrintable(QStringLiteral("%1 display frames").arg(displays)));
    QCOMPARE(dev.device.discardedHostBytes(), quint64(0));
    QCOMPARE(link.countOf(ManagerTreatment::LINK_LOST), 0);
}

void tst_SerialLink::slowLineCarriesEveryFirmwareLine()
{
    PtyDevice dev;
    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(openSlowLink(dev, driver, link));

    // Handed over all at once: far more than the line carries meanwhile.
    QList<QByteArray> lines;
    for (int i = 0; i < 30; ++i) {
        const QByteArray line = ":10" + QByteArray::number(i * 16, 16).rightJustified(4, '0') + "00"
                + cells(16, i).toHex().toUpper() + "5A";
        lines << line;
        emit driver.messageToSend(driver.createMessage('t', i == 0 ? 'f' : 'r', 0, line));
    }
    QTRY_COMPARE_WITH_TIMEOUT(dev.device.receivedFrames().size(), lines.size(), Patience);
    const QList<VirtualDevice::HostFrame> frames = dev.device.receivedFrames();
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(char(frames[i].type), 't');
        QCOMPARE(char(frames[i].subtype), i == 0 ? 'f' : 'r');
        QCOMPARE(frames[i].payload, lines[i]);
    }
    QCOMPARE(dev.device.discardedHostBytes(), quint64(0));
}

void tst_SerialLink::scanFindsDeviceOnLaterNumber()
{
    PtyDevice dev;
    QVERIFY(dev.opened);
    setSerialPorts({QStringLiteral("/nonexistent/tty0"), QStringLiteral("/nonexistent/tty1"), dev.path()});

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(driver.selectPort(COM_SERIAL, 0));
    QTRY_COMPARE_WITH_TIMEOUT(link.countOf(ManagerTreatment::LINK_OPENED), 1, Patience);
    const QList<LinkState> expected = {
        {ManagerTreatment::LINK_LOST, -1},
        {ManagerTreatment::LINK_LOST, -1},
        {ManagerTreatment::LINK_OPENED, 3},
    };
    QCOMPARE(link.states, expected);
    QVERIFY(link.failures.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(dev.pty.isHostConnected(), Patience);
}

void tst_SerialLink::selectAgainStopsPreviousLink()
{
    PtyDevice first;
    PtyDevice second;
    QVERIFY(first.opened && second.opened);
    setSerialPorts({first.path(), second.path()});

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(driver.selectPort(COM_SERIAL, 1));
    QTRY_COMPARE_WITH_TIMEOUT(link.states.value(0), LinkState(ManagerTreatment::LINK_OPENED, 1), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(first.pty.isHostConnected(), Patience);

    QVERIFY(driver.selectPort(COM_SERIAL, 2));
    QTRY_VERIFY_WITH_TIMEOUT(!first.pty.isHostConnected(), Patience);
    QTRY_COMPARE_WITH_TIMEOUT(link.states.value(1), LinkState(ManagerTreatment::LINK_OPENED, 2), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(second.pty.isHostConnected(), Patience);

    emit driver.messageToSend(driver.createMessage('R', 'B'));
    QTRY_VERIFY_WITH_TIMEOUT(second.device.hasFocus(), Patience);
    QVERIFY(!first.device.hasFocus());
}

// quit() keeps events moving while the old link thread ends; a slot that runs
// then (a supervision timer, say) may select a port itself. The outer call is
// the later one and wins; two links at once would share every message sent.
void tst_SerialLink::selectWhileTheOldLinkStopsLeavesOneLink()
{
    PtyDevice first;
    PtyDevice second;
    QVERIFY(first.opened && second.opened);
    setSerialPorts({first.path(), second.path()});

    const int threads = threadCount();
    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(driver.selectPort(COM_SERIAL, 1));
    QTRY_COMPARE_WITH_TIMEOUT(link.states.value(0), LinkState(ManagerTreatment::LINK_OPENED, 1), Patience);

    bool nestedSelected = false;
    QMetaObject::invokeMethod(&driver, [&]() {
        nestedSelected = driver.selectPort(COM_SERIAL, 2);
    }, Qt::QueuedConnection);
    QVERIFY(driver.selectPort(COM_SERIAL, 1));
    QVERIFY(nestedSelected);

    link.states.clear();
    QTRY_VERIFY_WITH_TIMEOUT(link.states.contains(LinkState(ManagerTreatment::LINK_OPENED, 1)), Patience);
    emit driver.messageToSend(driver.createMessage('R', 'B'));
    QTRY_VERIFY_WITH_TIMEOUT(first.device.hasFocus(), Patience);

    // Past the first tick of any other link started meanwhile.
    QTest::qWait(3000);
    QVERIFY(!link.states.contains(LinkState(ManagerTreatment::LINK_OPENED, 2)));
    QVERIFY(!second.pty.isHostConnected());
    QCOMPARE(first.device.countOf('R', 'B'), 1);
    QCOMPARE(second.device.countOf('R', 'B'), 0);

    driver.quit();
    QTRY_VERIFY_WITH_TIMEOUT(!first.pty.isHostConnected(), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threads, Patience);
}

void tst_SerialLink::quitTwiceIsHarmless()
{
    PtyDevice dev;
    QVERIFY(dev.opened);

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    driver.quit();
    QVERIFY(openSerialLink(dev, driver, link, Patience));
    const int threads = threadCount();

    driver.quit();
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() < threads, Patience);
    driver.quit();
    QTRY_VERIFY_WITH_TIMEOUT(!dev.pty.isHostConnected(), Patience);
    // Nothing more is reported once the link is gone.
    QTest::qWait(1500);
    QCOMPARE(link.states, QList<LinkState>{LinkState(ManagerTreatment::LINK_OPENED, 1)});

    // And a new link can be selected afterwards.
    QVERIFY(driver.selectPort(COM_SERIAL, 1));
    QTRY_COMPARE_WITH_TIMEOUT(link.states.value(1), LinkState(ManagerTreatment::LINK_OPENED, 1), Patience);
}

void tst_SerialLink::messageAfterQuitBeganIsNotDelivered()
{
    PtyDevice dev;
    QVERIFY(dev.opened);

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    // Emitted from inside quit(), before the link thread is told to stop, as
    // an engine slot running meanwhile would. Owned by the test unless the
    // link takes them, which it must not.
    Message *late = driver.createMessage('R', 'U');
    bool emitted = false;
    connect(&driver, &LowLevelDriver::quitOccured, this, [&]() {
        emit driver.messageToSend(late);
        emitted = true;
    });
    QVERIFY(openSerialLink(dev, driver, link, Patience));
    emit driver.messageToSend(driver.createMessage('R', 'B'));
    QTRY_COMPARE_WITH_TIMEOUT(dev.device.receivedFrames().size(), 1, Patience);

    driver.quit();
    QVERIFY(emitted);

    Message *after = driver.createMessage('K', 'U', 0, "1");
    emit driver.messageToSend(after);

    QTest::qWait(1500);
    QCOMPARE(dev.device.receivedFrames().size(), 1);
    QVERIFY(dev.device.hasFocus());
    delete late;
    delete after;
}

void tst_SerialLink::messageBeforeQuitIsDelivered()
{
    PtyDevice dev;
    QVERIFY(dev.opened);

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(openSerialLink(dev, driver, link, Patience));

    emit driver.messageToSend(driver.createMessage('B', 'C', 0, cells(160, 9)));
    emit driver.messageToSend(driver.createMessage('R', 'U'));
    driver.quit();
    QTRY_COMPARE_WITH_TIMEOUT(dev.device.receivedFrames().size(), 2, Patience);
    QCOMPARE(dev.device.framesOf('B', 'C').value(0).payload, cells(160, 9));
    QCOMPARE(dev.device.countOf('R', 'U'), 1);
}

// Messages still on their way down when the port is lost, or before one
// opens, are framed all the same: the frames must not outlive them.
void tst_SerialLink::framesWithoutAPortAreReleased()
{
    setSerialPorts({QStringLiteral("/nonexistent/tty0")});
    BrailleDriver::SerialManagerTreatment worker(nullptr, 1);
    Message *plain = new Message('R', 'B');
    Message *display = new Message('B', 'C', 1, cells(80, 4));

    AllocationWatch watch;
    worker.sendMessage(plain);
    worker.sendMessage(display);
    QCOMPARE(watch.alive(), 0);
}

QTEST_GUILESS_MAIN(tst_SerialLink)
#include "tst_seriallink.moc"
