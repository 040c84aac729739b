// SPDX-License-Identifier: LGPL-2.1-or-later
#include "../debuglines.h"
#include "../linktesthelpers.h"

#include "GenericDriver/link/threadwait.h"
#include "platform/serialportnames.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QPointer>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <atomic>

using BrailleDriver::COM_PORT;
using BrailleDriver::COM_SERIAL;
using BrailleDriver::COM_USB;
using BrailleDriver::LowLevelDriver;
using BrailleDriver::ManagerTreatment;
using BrailleDriver::Message;

namespace {

// Timeout in milliseconds for every wait on the link thread or the terminal.
constexpr int Patience = 15000;

// run() blocks until release is released once, so a test decides how long the thread stays
// running.
class BlockedThread : public QThread
{
public:
    using QThread::QThread;
    QSemaphore release;

protected:
    void run() override { release.acquire(); }
};

} // namespace

class tst_LowLevelDriver : public QObject
{
    Q_OBJECT
private slots:
    // Each test starts from the default COM mapping unless it sets its own list.
    void cleanup() { qunsetenv("VELOTACT_SERIAL_PORTS"); }

    void createMessageForms();
    void comNumbersMapToPaths_data();
    void comNumbersMapToPaths();
    void availablePortsAreTerminals();
    void unavailablePortAnswersFalseWithoutThread_data();
    void unavailablePortAnswersFalseWithoutThread();
    void comparisonIsLogged();
    void scanningLooksAtNoPort();
    void otherTransportsAnswerFalseAndStopTheLink_data();
    void otherTransportsAnswerFalseAndStopTheLink();
    void destructorStopsTheLink();
    void destructorDeliversNoPendingFailure();
    void threadOutlivingItsWaitIsNeverDestroyedRunning();
    void selectQuitCyclesLeaveNothingBehind();
};

void tst_LowLevelDriver::createMessageForms()
{
    LowLevelDriver driver;
    // The two-argument form gives marker 0 and an empty payload.
    std::unique_ptr<Message> empty(driver.createMessage('S', 'I'));
    QVERIFY(empty);
    QCOMPARE(empty->type, quint8('S'));
    QCOMPARE(empty->subtype, quint8('I'));
    QCOMPARE(empty->marker, quint8(0));
    QVERIFY(empty->payload().isEmpty());

    QByteArray payload("\x01\x03\x00", 3);
    std::unique_ptr<Message> full(driver.createMessage('B', 'C', 1, payload));
    QVERIFY(full);
    QCOMPARE(full->marker, quint8(1));
    QCOMPARE(full->payload(), QByteArray("\x01\x03\x00", 3));
    // Writing to the caller's array afterwards leaves the message's payload unchanged.
    payload[0] = 'x';
    QCOMPARE(full->payload(), QByteArray("\x01\x03\x00", 3));

    // The frame's 16-bit length field also counts type, subtype, the length
    // bytes and the marker: a longer payload is refused, never cut.
    for (bool marked : {false, true}) {
        // 65535 less 4 header bytes (type, subtype, two length bytes) is 65531, and a marker takes
        // one more, leaving 65530.
        const int longest = LowLevelDriver::maxPayloadLength(marked);
        QCOMPARE(longest, marked ? 65530 : 65531);
        std::unique_ptr<Message> fits(driver.createMessage('t', 'r', marked ? 1 : 0, QByteArray(longest, 'A')));
        QVERIFY(fits);
        QCOMPARE(fits->payload().size(), longest);
        // One byte over the limit gives no message at all, and so does 65536, where a 16-bit field
        // would overflow.
        QVERIFY(!driver.createMessage('t', 'r', marked ? 1 : 0, QByteArray(longest + 1, 'A')));
        QVERIFY(!driver.createMessage('t', 'r', marked ? 1 : 0, QByteArray(65536, 'A')));
    }
}

void tst_LowLevelDriver::comNumbersMapToPaths_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("path");

    // Without VELOTACT_SERIAL_PORTS a built-in table applies: COM1 /dev/ttyUSB0, COM5
    // /dev/ttyACM0, COM10 /dev/ttyS1, nothing beyond COM10 and nothing for COM0.
    QTest::newRow("default COM1") << false << QByteArray() << 1 << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("default COM5") << false << QByteArray() << 5 << QStringLiteral("/dev/ttyACM0");
    QTest::newRow("default COM10") << false << QByteArray() << 10 << QStringLiteral("/dev/ttyS1");
    QTest::newRow("default COM11") << false << QByteArray() << 11 << QString();
    QTest::newRow("COM0") << false << QByteArray() << 0 << QString();
    QTest::newRow("negative") << true << QByteArray("/dev/a") << -1 << QString();
    // Entries are trimmed and indexed from COM1. In "/dev/a, /dev/b ,,/dev/c" COM2 is /dev/b, COM3
    // is the hole and COM4 is /dev/c.
    QTest::newRow("listed, trimmed") << true << QByteArray("/dev/a, /dev/b ,,/dev/c") << 2 << QStringLiteral("/dev/b");
    QTest::newRow("hole keeps its place") << true << QByteArray("/dev/a, /dev/b ,,/dev/c") << 3 << QString();
    QTest::newRow("after the hole") << true << QByteArray("/dev/a, /dev/b ,,/dev/c") << 4 << QStringLiteral("/dev/c");
    // A variable set but empty is an empty list, not a fallback to the defaults.
    QTest::newRow("empty list") << true << QByteArray("") << 1 << QString();
}

void tst_LowLevelDriver::comNumbersMapToPaths()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, list);
    QFETCH(int, com);
    QFETCH(QString, path);
    if (set)
        qputenv("VELOTACT_SERIAL_PORTS", list);
    QCOMPARE(BrailleDriver::SerialPortNames::systemLocation(com), path);
}

void tst_LowLevelDriver::availablePortsAreTerminals()
{
    PtyDevice first;
    PtyDevice second;
    QVERIFY(first.opened && second.opened);
    QTemporaryFile regular;
    QVERIFY(regular.open());
    setSerialPorts({first.path(), QStringLiteral("/nonexistent/tty0"), regular.fileName(),
                    QStringLiteral("/dev/null"), QString(), second.path()});
    // Only entries that are terminals are listed, by COM number: COM1 and COM6. A missing path, a
    // regular file, /dev/null and the hole are left out.
    QCOMPARE(BrailleDriver::SerialPortNames::availablePorts(),
             (QStringList{QStringLiteral("COM1"), QStringLiteral("COM6")}));

    // After a hang-up the second terminal no longer counts as available.
    second.pty.hangUp();
    QCOMPARE(BrailleDriver::SerialPortNames::availablePorts(), QStringList{QStringLiteral("COM1")});
}

void tst_LowLevelDriver::unavailablePortAnswersFalseWithoutThread_data()
{
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("reason");
    const QString unmapped = QStringLiteral("not mapped (see VELOTACT_SERIAL_PORTS)");
    QTest::newRow("beyond the list") << 7 << unmapped;
    QTest::newRow("missing path") << 2 << "No such file or directory";
    QTest::newRow("regular file") << 3 << "not a terminal device";
    QTest::newRow("not a terminal") << 4 << "not a terminal device";
    QTest::newRow("hole in the list") << 5 << unmapped;
    QTest::newRow("negative") << -3 << unmapped;
}

// A port that cannot be used is refused inside selectPort. It starts no thread and reports
// portProblem once, at once, with the COM number, its path (empty when unmapped) and the reason.
void tst_LowLevelDriver::unavailablePortAnswersFalseWithoutThread()
{
    QFETCH(int, com);
    QFETCH(QString, reason);
    PtyDevice dev;
    QVERIFY(dev.opened);
    QTemporaryFile regular;
    QVERIFY(regular.open());
    setSerialPorts({dev.path(), QStringLiteral("/nonexistent/tty0"), regular.fileName(),
                    QStringLiteral("/dev/null"), QString()});

    const int threads = threadCount();
    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QSignalSpy problems(&driver, &LowLevelDriver::portProblem);
    QVERIFY(!driver.selectPort(COM_SERIAL, com));
    QVERIFY(threadCount() <= threads);
    // Said at once, with the path the COM number stands for.
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems.at(0).at(0).toInt(), com);
    QCOMPARE(problems.at(0).at(1).toString(), BrailleDriver::SerialPortNames::systemLocation(com));
    QCOMPARE(problems.at(0).at(2).toString(), reason);
    // Past the time of a first tick.
    QTest::qWait(1100);
    QVERIFY(link.states.isEmpty());
    QVERIFY(link.failures.isEmpty());
    QVERIFY(!dev.pty.isHostConnected());
}

void tst_LowLevelDriver::comparisonIsLogged()
{
    PtyDevice first;
    PtyDevice second;
    QVERIFY(first.opened && second.opened);
    setSerialPorts({first.path(), second.path()});

    LowLevelDriver driver;
    // Each mapped port is compared in list order with the requested one. COM7 matches neither, so
    // selectPort refuses it. The expected messages must all appear, or the test fails.
    QTest::ignoreMessage(QtDebugMsg, "compare com[COM1] with com[COM7]");
    QTest::ignoreMessage(QtDebugMsg, "compare com[COM2] with com[COM7]");
    QVERIFY(!driver.selectPort(COM_SERIAL, 7));

    QTest::ignoreMessage(QtDebugMsg, "compare com[COM1] with com[COM2]");
    QTest::ignoreMessage(QtDebugMsg, "compare com[COM2] with com[COM2]");
    QTest::ignoreMessage(QtDebugMsg, "Available serial port is COM2");
    QVERIFY(driver.selectPort(COM_SERIAL, 2));
    // quit() ends the link thread and logs that it did.
    QTest::ignoreMessage(QtDebugMsg, "LowLevelDriver thread ended.");
    driver.quit();
}

void tst_LowLevelDriver::scanningLooksAtNoPort()
{
    setSerialPorts({});
    LowLevelDriver driver;
    LinkRecorder link(&driver);
    // COM 0 makes the link scan. With an empty list nothing is tried, and the failure is reported
    // for port 0.
    QVERIFY(driver.selectPort(COM_SERIAL, 0));
    QTRY_COMPARE_WITH_TIMEOUT(link.failures, QList<int>{0}, Patience);
    driver.quit();
}

void tst_LowLevelDriver::otherTransportsAnswerFalseAndStopTheLink_data()
{
    QTest::addColumn<int>("transport");
    QTest::newRow("unknown transport") << 2;
    QTest::newRow("negative transport") << -1;
}

void tst_LowLevelDriver::otherTransportsAnswerFalseAndStopTheLink()
{
    QFETCH(int, transport);
    PtyDevice dev;
    QVERIFY(dev.opened);

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    const int threads = threadCount();
    QVERIFY(openSerialLink(dev, driver, link, Patience));
    QTRY_VERIFY_WITH_TIMEOUT(dev.pty.isHostConnected(), Patience);

    // An unknown transport is refused, and the link already open on COM1 is closed, so the
    // terminal sees the host go away.
    QVERIFY(!driver.selectPort(COM_PORT(transport), 0, nullptr));
    QTRY_VERIFY_WITH_TIMEOUT(!dev.pty.isHostConnected(), Patience);
    // QtTest's own threads come and go; none of ours may stay.
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threads, Patience);
}

void tst_LowLevelDriver::destructorStopsTheLink()
{
    PtyDevice dev;
    QVERIFY(dev.opened);

    // Holds its driver by value, as the protocol engine does.
    struct Owner : QObject
    {
        ~Owner() override { alive = false; }
        bool alive = true;
        // As a member, driver is destroyed after ~Owner's body has set alive to false but before
        // the QObject base, so anything it delivers then sees a dead owner.
        LowLevelDriver driver{this};
    };

    const int threads = threadCount();
    auto *owner = new Owner;
    LinkRecorder link(&owner->driver);
    QVERIFY(openSerialLink(dev, owner->driver, link, Patience));

    int deliveredToDeadOwner = 0;
    // The driver's destructor may run queued events while it waits for its thread, as
    // waitForThread does. This call would then run with alive already false.
    QMetaObject::invokeMethod(owner, [owner, &deliveredToDeadOwner]() {
        if (!owner->alive)
            ++deliveredToDeadOwner;
    }, Qt::QueuedConnection);
    // Without quit(): the link thread must not be destroyed while it runs,
    // and the owner, half destroyed, must get no event.
    delete owner;
    QCOMPARE(deliveredToDeadOwner, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!dev.pty.isHostConnected(), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threads, Patience);
}

// Link events still queued when a forgotten link is stopped from the
// destructor must not reach an owner that is half destroyed.
void tst_LowLevelDriver::destructorDeliversNoPendingFailure()
{
    setSerialPorts({QStringLiteral("/nonexistent/tty0")});

    struct Owner : QObject
    {
        ~Owner() override { alive = false; }
        bool alive = true;
        LowLevelDriver driver{this};
    };

    auto *owner = new Owner;
    int failures = 0;
    int deliveredToDeadOwner = 0;
    // owner is the context object, so once owner is deleted the connection and any report still
    // queued for it are dropped.
    connect(&owner->driver, &LowLevelDriver::openPortFailed, owner, [owner, &failures, &deliveredToDeadOwner]() {
        ++failures;
        if (!owner->alive)
            ++deliveredToDeadOwner;
    });
    // The link thread logs its last try of the scan just before it reports
    // the failure; the report then waits, undelivered, in this thread's queue.
    static std::atomic<bool> lastPortTried;
    lastPortTried = false;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) {
            if (message == QLatin1String("Open serial port 10"))
                lastPortTried = true;
        });
    QVERIFY(owner->driver.selectPort(COM_SERIAL, 0));
    QDeadlineTimer deadline(Patience);
    // Sleeping rather than processing events keeps the failure report queued, undelivered, in this
    // thread.
    while (!lastPortTried && !deadline.hasExpired())
        QThread::msleep(20);
    // Leaves the link thread time to post the report after its last logged try.
    QThread::msleep(500);
    qInstallMessageHandler(previous);
    QVERIFY(lastPortTried);
    // No events ran, so the report has not been delivered yet.
    QCOMPARE(failures, 0);

    delete owner;
    QCOMPARE(deliveredToDeadOwner, 0);
}

void tst_LowLevelDriver::threadOutlivingItsWaitIsNeverDestroyedRunning()
{
    auto *owner = new QObject;
    auto *thread = new BlockedThread(owner);
    QPointer<QThread> watch(thread);
    thread->start();

    bool eventsMoved = false;
    QTimer::singleShot(0, this, [&]() { eventsMoved = true; });
    // The wait gives up after 300 ms with the thread still blocked, and it runs this thread's
    // events meanwhile.
    QVERIFY(!BrailleDriver::waitForThread(thread, 300));
    QVERIFY(eventsMoved);

    // A running thread is not deleted. It is taken from its parent, so deleting owner cannot
    // destroy it, and it is deleted once it finishes, which watch then shows.
    BrailleDriver::disposeOfThread(thread);
    QVERIFY(watch);
    QVERIFY(thread->parent() == nullptr);
    // Would abort the process if the running thread were still its child.
    delete owner;

    thread->release.release();
    QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), Patience);

    // Finished and never started threads go at once.
    auto *finished = new BlockedThread;
    finished->release.release();
    finished->start();
    QVERIFY(BrailleDriver::waitForThread(finished, Patience));
    QPointer<QThread> finishedWatch(finished);
    BrailleDriver::disposeOfThread(finished);
    QVERIFY(finishedWatch.isNull());
    // A thread never started is deleted at once. A null thread is ignored, and waiting on it
    // succeeds at once.
    QPointer<QThread> idle(new BlockedThread);
    BrailleDriver::disposeOfThread(idle);
    QVERIFY(idle.isNull());
    BrailleDriver::disposeOfThread(nullptr);
    QVERIFY(BrailleDriver::waitForThread(nullptr, 0));
}

void tst_LowLevelDriver::selectQuitCyclesLeaveNothingBehind()
{
    PtyDevice dev;
    QVERIFY(dev.opened);
    dev.device.setSilent(true);
    setSerialPorts({dev.path()});

    // Settle anything earlier tests left to the event loop.
    QTest::qWait(200);
    // Baselines taken after settling. Each cycle must hand back every thread and descriptor it
    // used.
    const int threads = threadCount();
    const int files = openFileCount();

    constexpr int QuickCycles = 300;
    constexpr int OpenedCycles = 4;
    {
        // DebugLines::count below is read while debugLines is still in scope.
        DebugLines debugLines;
        LowLevelDriver driver;
        LinkRecorder link(&driver);

        // Stopped at once, some before run() has even begun.
        for (int i = 0; i < QuickCycles; ++i) {
            QVERIFY(driver.selectPort(COM_SERIAL, 1));
            // Every third quick cycle (i = 0, 3, 6, …), 100 in all, lets queued events run between
            // select and quit. The others quit with events still pending.
            if (i % 3 == 0)
                QCoreApplication::processEvents();
            driver.quit();
        }
        // Stopped with the port open.
        for (int i = 0; i < OpenedCycles; ++i) {
            QVERIFY(driver.selectPort(COM_SERIAL, 1));
            // Each opened cycle adds exactly one LINK_OPENED, so after cycle i there are i + 1.
            QTRY_COMPARE_WITH_TIMEOUT(link.countOf(ManagerTreatment::LINK_OPENED), i + 1, Patience);
            QTRY_VERIFY_WITH_TIMEOUT(dev.pty.isHostConnected(), Patience);
            driver.quit();
            QTRY_VERIFY_WITH_TIMEOUT(!dev.pty.isHostConnected(), Patience);
        }
        // Each of the 304 cycles must end its thread exactly once, with no failed ending.
        QCOMPARE(DebugLines::count(QStringLiteral("LowLevelDriver thread ended.")), QuickCycles + OpenedCycles);
        QCOMPARE(DebugLines::count(QStringLiteral("LowLevelDriver thread not ended !")), 0);
        QCOMPARE(DebugLines::count(QStringLiteral("managerThread not running ?")), 0);
        // A quick cycle may open the port too: the first try comes as soon
        // as the link thread runs.
        QVERIFY(DebugLines::count(QStringLiteral("Open serial port 1")) >= OpenedCycles);
    }
    // Once the driver is gone, threads and open descriptors must return to their baselines.
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threads, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(openFileCount(), files, Patience);
}

QTEST_GUILESS_MAIN(tst_LowLevelDriver)
#include "tst_lowleveldriver.moc"
