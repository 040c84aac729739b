// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Velotact/velotact.h"
#include "platform/devicenodewatcher.h"
#include "platform/hiddevice_linux.h"
#include "platform/recordingkeyboardinjector.h"
#include "platform/virtualhid.h"
#include "tools/virtualdevice/hidtransport.h"
#include "tests/auto/debuglines.h"
#include "tests/auto/linktesthelpers.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace BrailleDriver;

namespace {

// Generous: link ticks are 1 to 3 s apart on a shared, busy machine.
constexpr int Patience = 15000;

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

QByteArray describe(const QList<LinkState> &states)
{
    QStringList parts;
    for (const LinkState &state : states)
        parts << QStringLiteral("%1/%2").arg(state.first).arg(state.second);
    return parts.join(QLatin1Char(' ')).toLatin1();
}

QString linkTarget(const QString &path)
{
    return QFileInfo(path).symLinkTarget();
}

// The system's hidraw back end over directories of the test's own, counting
// its searches.
class CountingHidraw : public HidrawBackend
{
public:
    CountingHidraw(const QString &sysRoot, const QString &devRoot) : HidrawBackend(sysRoot, devRoot) {}
    QVector<HidInterfaceInfo> interfaces() override
    {
        searches.fetchAndAddOrdered(1);
        return HidrawBackend::interfaces();
    }
    QAtomicInt searches;
};

// Link states with the time each came, from the test's start.
struct TimedLink
{
    explicit TimedLink(LowLevelDriver *driver)
    {
        clock.start();
        QObject::connect(driver, &LowLevelDriver::stateChanged, [this](int state, int port) {
            states.append({state, port});
            times.append(clock.elapsed());
        });
        QObject::connect(driver, &LowLevelDriver::openPortFailed, [this](int) { failures.append(clock.elapsed()); });
        QObject::connect(driver, &LowLevelDriver::messageReceived, [](Message *message) { delete message; });
    }
    int indexOf(const LinkState &state, int from = 0) const { return states.indexOf(state, from); }

    QElapsedTimer clock;
    QList<LinkState> states;
    QList<qint64> times;
    QList<qint64> failures;
};

// One end of a cable: a virtual device on a pseudo-terminal behind a stable
// link path, or the virtual HID device.
struct Cable
{
    Cable(bool usb, const QString &link) : usb(usb)
    {
        if (usb) {
            hid.attach(&device);
            hid.publish();
        } else {
            pty.attach(&device);
            pty.setLinkPath(link);
            setSerialPorts({link});
        }
    }
    bool plug() { return usb ? hid.plug() : pty.open(); }
    void unplug()
    {
        if (usb)
            hid.unplug();
        else
            pty.hangUp();
    }
    bool hostConnected() const { return usb ? hid.isHostConnected() : pty.isHostConnected(); }
    bool select(LowLevelDriver *driver) { return driver->selectPort(usb ? COM_USB : COM_SERIAL, usb ? 0 : 1); }

    bool usb;
    VirtualDevice device;
    PtyTransport pty;
    HidTransport hid;
};

} // namespace

class tst_Plug : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void watcherReportsNodes_data();
    void watcherReportsNodes();
    void watcherWaitsForItsDirectory();
    void ptyLinkFollowsTheTerminal();

    void replugReidentifies_data();
    void replugReidentifies();
    void replugKeepsTheStateOrder_data();
    void replugKeepsTheStateOrder();
    void nodeGoneIsALoss_data();
    void nodeGoneIsALoss();
    void withoutEventsTheTimingsStay_data();
    void withoutEventsTheTimingsStay();
    void burstOfNodesCausesFewSearches_data();
    void burstOfNodesCausesFewSearches();

private:
    QTemporaryDir m_dir;
};

void tst_Plug::initTestCase()
{
    QVERIFY(m_dir.isValid());
    PtyTransport probe;
    if (!probe.open())
        QSKIP(qPrintable(QStringLiteral("no pseudo-terminal: %1").arg(probe.errorString())));
}

void tst_Plug::cleanup()
{
    qunsetenv("VELOTACT_SERIAL_PORTS");
    qunsetenv(VirtualHid::EnvironmentVariable);
    HidBackend::install(nullptr);
}

void tst_Plug::watcherReportsNodes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("appeared");
    QTest::addColumn<QStringList>("gone");

    QTest::newRow("node made") << "make hidraw7" << QStringList{"hidraw7"} << QStringList();
    QTest::newRow("node removed") << "remove hidraw1" << QStringList() << QStringList{"hidraw1"};
    QTest::newRow("node replaced") << "replace hidraw1" << QStringList{"hidraw1"} << QStringList();
    QTest::newRow("node opened to its users") << "chmod hidraw1" << QStringList{"hidraw1"} << QStringList();
    QTest::newRow("other name made") << "make ttyS9" << QStringList() << QStringList();
    QTest::newRow("other name removed") << "remove ttyS0" << QStringList() << QStringList();
}

void tst_Plug::watcherReportsNodes()
{
    QFETCH(QString, change);
    QFETCH(QStringList, appeared);
    QFETCH(QStringList, gone);

    QTemporaryDir dir;
    QVERIFY(touch(dir.filePath("hidraw1")) && touch(dir.filePath("ttyS0")));
    DeviceNodeWatcher watcher;
    watcher.watch(dir.path(), QRegularExpression(QStringLiteral("^hidraw[0-9]+$")));
    QCOMPARE(watcher.presentNodes(), QStringList{dir.filePath("hidraw1")});
    QSignalSpy appearedSpy(&watcher, &DeviceNodeWatcher::nodesAppeared);
    QSignalSpy goneSpy(&watcher, &DeviceNodeWatcher::nodesGone);

    const QString verb = change.section(QLatin1Char(' '), 0, 0);
    const QString path = dir.filePath(change.section(QLatin1Char(' '), 1));
    if (verb == QLatin1String("make")) {
        QVERIFY(touch(path));
    } else if (verb == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (verb == QLatin1String("replace")) {
        QVERIFY(touch(path + ".new"));
        QCOMPARE(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
    } else {
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0604), 0);
    }

    QStringList expectedAppeared;
    for (const QString &name : appeared)
        expectedAppeared << dir.filePath(name);
    QStringList expectedGone;
    for (const QString &name : gone)
        expectedGone << dir.filePath(name);
    if (!expectedAppeared.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(appearedSpy.size(), 1, Patience);
    if (!expectedGone.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(goneSpy.size(), 1, Patience);
    // Whatever else was to come has come by now.
    QTest::qWait(300);
    QCOMPARE(appearedSpy.size(), expectedAppeared.isEmpty() ? 0 : 1);
    QCOMPARE(goneSpy.size(), expectedGone.isEmpty() ? 0 : 1);
    if (!expectedAppeared.isEmpty())
        QCOMPARE(appearedSpy.at(0).at(0).toStringList(), expectedAppeared);
    if (!expectedGone.isEmpty())
        QCOMPARE(goneSpy.at(0).at(0).toStringList(), expectedGone);
}

// udev removes /dev/serial/by-id with its last link and makes it again.
void tst_Plug::watcherWaitsForItsDirectory()
{
    QTemporaryDir dir;
    const QString byId = dir.filePath("serial/by-id");
    const QString link = byId + "/usb-braille";
    DeviceNodeWatcher watcher;
    watcher.watchPath(link);
    QSignalSpy appeared(&watcher, &DeviceNodeWatcher::nodesAppeared);
    QSignalSpy gone(&watcher, &DeviceNodeWatcher::nodesGone);

    QVERIFY(QDir().mkpath(byId));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    QTRY_COMPARE_WITH_TIMEOUT(appeared.size(), 1, Patience);
    QCOMPARE(appeared.at(0).at(0).toStringList(), QStringList{link});

    QVERIFY(QDir(dir.filePath("serial")).removeRecursively());
    QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, Patience);
    QCOMPARE(gone.at(0).at(0).toStringList(), QStringList{link});

    QVERIFY(QDir().mkpath(byId));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    QTRY_COMPARE_WITH_TIMEOUT(appeared.size(), 2, Patience);
}

void tst_Plug::ptyLinkFollowsTheTerminal()
{
    const QString link = m_dir.filePath("pty-link");
    PtyTransport pty;
    pty.setLinkPath(link);
    QVERIFY(pty.open());
    QCOMPARE(linkTarget(link), pty.slavePath());

    pty.hangUp();
    QVERIFY(!QFileInfo(link).isSymLink());

    QVERIFY(pty.open());
    QCOMPARE(linkTarget(link), pty.slavePath());

    // A link that someone else has taken over is left alone.
    PtyTransport other;
    QVERIFY(other.open());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(other.slavePath(), link));
    pty.hangUp();
    QCOMPARE(linkTarget(link), other.slavePath());
    QVERIFY(QFile::remove(link));

    // A path that cannot hold a link fails the open, saying why.
    PtyTransport nowhere;
    nowhere.setLinkPath(m_dir.filePath("missing/dir/link"));
    QVERIFY(!nowhere.open());
    QVERIFY(!nowhere.isOpen());
    QVERIFY(nowhere.errorString().contains(QStringLiteral("missing/dir/link")));
}

void tst_Plug::replugReidentifies_data()
{
    QTest::addColumn<bool>("usb");
    QTest::newRow("serial link path") << false;
    QTest::newRow("virtual HID") << true;
}

// A host object, as a screen reader holds it, through a pull and a put back.
void tst_Plug::replugReidentifies()
{
    QFETCH(bool, usb);

    const auto injector = std::make_shared<RecordingKeyboardInjector>();
    KeyboardInjector::install(injector);
    Cable cable(usb, m_dir.filePath("braille-host"));
    QVERIFY(cable.plug());

    Velotact::Velotact host;
    bool identified = false;
    bool disconnected = false;
    connect(&host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged, this,
            [&](BrailleDevice *record) { identified = record->deviceType() != DEVICE_UNKNOWN; });
    connect(&host, &Velotact::Velotact::brailleDeviceDisconnected, this, [&] { disconnected = true; });
    host.initialize();
    QVERIFY(host.selectPort(usb ? Velotact::CONNEXION_USB : Velotact::CONNEXION_SERIAL, usb ? 0 : 1));
    QTRY_VERIFY_WITH_TIMEOUT(identified, Patience);
    host.takeFocus(false);
    host.setText(1, QStringLiteral("abc"), QString(), 0, 0, false);
    QTRY_COMPARE_WITH_TIMEOUT(cable.device.raisedCells().left(3), QByteArray("\x01\x03\x09"), Patience);

    cable.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(disconnected, Patience);
    identified = false;
    const int identificationsBefore = cable.device.countOf('S', 'I');
    QVERIFY(cable.plug());
    QTRY_VERIFY_WITH_TIMEOUT(identified, Patience);
    QVERIFY(cable.device.countOf('S', 'I') > identificationsBefore);

    host.takeFocus(false);
    host.setText(1, QStringLiteral("ba"), QString(), 0, 0, false);
    QTRY_COMPARE_WITH_TIMEOUT(cable.device.raisedCells().left(3), QByteArray("\x03\x01\x00", 3), Patience);

    host.quit();
    KeyboardInjector::install(nullptr);
}

void tst_Plug::replugKeepsTheStateOrder_data()
{
    replugReidentifies_data();
}

// Put back while the link is still lost: the link wakes up, and searching
// again is still reported before the port opens.
void tst_Plug::replugKeepsTheStateOrder()
{
    QFETCH(bool, usb);
    DebugLines debugLines;
    const QString wakeUp = usb ? QStringLiteral("HID nodes appeared, searching at once")
                               : QStringLiteral("Serial port path appeared, trying at once");

    Cable cable(usb, m_dir.filePath("braille-order"));
    QVERIFY(cable.plug());
    LowLevelDriver driver;
    TimedLink link(&driver);
    QVERIFY(cable.select(&driver));
    const LinkState opened(ManagerTreatment::LINK_OPENED, usb ? 0 : 1);
    QTRY_COMPARE_WITH_TIMEOUT(link.states.value(0), opened, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(cable.hostConnected(), Patience);

    cable.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(link.states.contains(LinkState(ManagerTreatment::LINK_LOST, -1)), Patience);
    const int lost = link.indexOf(LinkState(ManagerTreatment::LINK_LOST, -1));
    QVERIFY(cable.plug());
    QTRY_VERIFY_WITH_TIMEOUT(link.indexOf(opened, lost) > lost, Patience);
    const int reopened = link.indexOf(opened, lost);
    const int searching = link.indexOf(LinkState(ManagerTreatment::LINK_SEARCHING, -1), lost);
    QVERIFY2(searching > lost && searching < reopened, describe(link.states).constData());
    QVERIFY(DebugLines::count(wakeUp) >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(cable.hostConnected(), Patience);
}

void tst_Plug::nodeGoneIsALoss_data()
{
    replugReidentifies_data();
}

// The path goes while the device's end stays open (a link removed before
// its terminal, a socket removed before the server drops its clients): only
// the path tells that the device has gone.
void tst_Plug::nodeGoneIsALoss()
{
    QFETCH(bool, usb);

    Cable cable(usb, m_dir.filePath("braille-gone"));
    QVERIFY(cable.plug());
    LowLevelDriver driver;
    TimedLink link(&driver);
    QVERIFY(cable.select(&driver));
    QTRY_VERIFY_WITH_TIMEOUT(!link.states.isEmpty(), Patience);
    QCOMPARE(link.states.first().first, int(ManagerTreatment::LINK_OPENED));
    if (!usb) {
        // Past the first supervision check, a quiet line keeps its link.
        emit driver.messageToSend(driver.createMessage('S', 'I'));
        QTRY_VERIFY_WITH_TIMEOUT(link.clock.elapsed() > link.times.first() + 3000, Patience);
        QCOMPARE(link.states.size(), 1);
    }

    if (usb) {
        const QString socket = cable.hid.socketPath();
        QVERIFY(QFile::remove(socket + QLatin1String(VirtualHid::DescriptionSuffix)));
        QVERIFY(QFile::remove(socket));
    } else {
        QVERIFY(QFile::remove(m_dir.filePath("braille-gone")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(link.states.contains(LinkState(ManagerTreatment::LINK_LOST, -1)), Patience);
}

void tst_Plug::withoutEventsTheTimingsStay_data()
{
    replugReidentifies_data();
}

// A watch that never fires changes nothing: after a loss, the pauses are
// the usual ones.
void tst_Plug::withoutEventsTheTimingsStay()
{
    QFETCH(bool, usb);

    Cable cable(usb, m_dir.filePath("braille-quiet"));
    QVERIFY(cable.plug());
    LowLevelDriver driver;
    TimedLink link(&driver);
    QVERIFY(cable.select(&driver));
    QTRY_VERIFY_WITH_TIMEOUT(cable.hostConnected(), Patience);

    cable.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(link.states.contains(LinkState(ManagerTreatment::LINK_LOST, -1)), Patience);
    const int lost = link.indexOf(LinkState(ManagerTreatment::LINK_LOST, -1));
    // The times are taken when the states reach this thread, each late by
    // however long the queue took: the bounds tell a pause of about a second
    // (or three) from none at all, and leave the rest to the noise.
    if (usb) {
        // Searching three seconds after the loss, the next search a second later.
        const LinkState searching(ManagerTreatment::LINK_SEARCHING, -1);
        QTRY_VERIFY_WITH_TIMEOUT(link.indexOf(searching, lost) > lost, Patience);
        const qint64 searchingAt = link.times.at(link.indexOf(searching, lost));
        QVERIFY2(searchingAt - link.times.at(lost) >= 2000, qPrintable(QString::number(searchingAt - link.times.at(lost))));
        QTRY_VERIFY_WITH_TIMEOUT(!link.failures.isEmpty() && link.failures.last() > searchingAt, Patience);
        qint64 searchedAt = 0;
        for (qint64 at : qAsConst(link.failures)) {
            if (at > searchingAt) {
                searchedAt = at;
                break;
            }
        }
        QVERIFY2(searchedAt - searchingAt >= 300, qPrintable(QString::number(searchedAt - searchingAt)));
        return;
    }
    // Serial: searching at the next tick, then a failed try (lost) a second
    // later, and searching again a second after that.
    QTRY_VERIFY_WITH_TIMEOUT(link.states.size() >= lost + 4, Patience);
    int at = link.indexOf(LinkState(ManagerTreatment::LINK_SEARCHING, -1), lost);
    QVERIFY(at > lost);
    const QList<LinkState> expected = {
        {ManagerTreatment::LINK_SEARCHING, -1},
        {ManagerTreatment::LINK_LOST, -1},
        {ManagerTreatment::LINK_SEARCHING, -1},
    };
    QCOMPARE(link.states.mid(at, 3), expected);
    QVERIFY2(link.times.at(at + 1) - link.times.at(at) >= 300,
             qPrintable(QString::number(link.times.at(at + 1) - link.times.at(at))));
    QVERIFY2(link.times.at(at + 2) - link.times.at(at + 1) >= 300,
             qPrintable(QString::number(link.times.at(at + 2) - link.times.at(at + 1))));
}

void tst_Plug::burstOfNodesCausesFewSearches_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("wakesUp");

    QTest::newRow("hidraw nodes") << "hidraw" << true;
    QTest::newRow("nodes of other kinds") << "ttyUSB" << false;
}

// A hub with many devices makes many nodes at once: a few searches for all,
// not one per node.
void tst_Plug::burstOfNodesCausesFewSearches()
{
    QFETCH(QString, prefix);
    QFETCH(bool, wakesUp);

    constexpr int Nodes = 100;
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("sys/class/hidraw")) && QDir().mkpath(root.filePath("dev"))
            && QDir().mkpath(root.filePath("staging")));
    // Made beforehand beside the watched folder, and moved in one by one.
    for (int i = 0; i < Nodes; ++i)
        QVERIFY(touch(root.filePath(QStringLiteral("staging/%1%2").arg(prefix).arg(i))));
    auto backend = std::make_shared<CountingHidraw>(root.filePath("sys"), root.filePath("dev"));
    HidBackend::install(backend);

    LowLevelDriver driver;
    TimedLink link(&driver);
    const QList<UsbIdSegment> list{{VELOTACT_USB_VENDOR_A, VELOTACT_USB_PRODUCT_P, 4}};
    QVERIFY(driver.selectPort(COM_USB, 0, const_cast<QList<UsbIdSegment> *>(&list)));
    QTRY_VERIFY_WITH_TIMEOUT(backend->searches.loadAcquire() >= 1, Patience);
    // Just after a periodic search, so that the next one is a second away.
    const int ticked = backend->searches.loadAcquire();
    QTRY_VERIFY_WITH_TIMEOUT(backend->searches.loadAcquire() > ticked, Patience);
    const int before = backend->searches.loadAcquire();
    QElapsedTimer sinceTick;
    sinceTick.start();

    // The wake-up says so, which tells its search from a tick's.
    const QString wakeUp = QStringLiteral("HID nodes appeared, searching at once");
    DebugLines debugLines;
    // A node every few milliseconds, as a hub's devices come. A burst ends
    // after 20 ms of quiet or 200 ms after it began: the pauses this machine
    // really made tell how many bursts there may have been.
    QElapsedTimer renaming;
    renaming.start();
    qint64 last = 0;
    int longPauses = 0;
    for (int i = 0; i < Nodes; ++i) {
        const QString name = QStringLiteral("%1%2").arg(prefix).arg(i);
        QVERIFY(QFile::rename(root.filePath("staging/" + name), root.filePath("dev/" + name)));
        const qint64 now = renaming.elapsed();
        longPauses += now - last > 10 ? 1 : 0;
        last = now;
        QThread::usleep(2000);
    }
    const int mostBursts = 1 + longPauses + int(renaming.elapsed() / 200);
    if (wakesUp)
        QTRY_VERIFY_WITH_TIMEOUT(DebugLines::count(wakeUp) > 0, Patience);
    QTest::qWait(300);
    const int wakeUps = DebugLines::count(wakeUp);
    if (wakesUp)
        QVERIFY2(wakeUps <= mostBursts, qPrintable(QStringLiteral("%1 wake-ups, at most %2 bursts")
                                                      .arg(wakeUps).arg(mostBursts)));
    else
        QCOMPARE(wakeUps, 0);
    // Each wake-up searched; anything more is the periodic search, once a second.
    const int searched = backend->searches.loadAcquire() - before;
    QVERIFY2(searched >= wakeUps && searched <= wakeUps + 1 + int(sinceTick.elapsed() / 900),
             qPrintable(QStringLiteral("%1 searches, %2 wake-ups").arg(searched).arg(wakeUps)));
    driver.quit();
}

QTEST_MAIN(tst_Plug)
#include "tst_plug.moc"
