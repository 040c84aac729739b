// SPDX-License-Identifier: LGPL-2.1-or-later
#include "../linktesthelpers.h"

#include <QtTest/QtTest>

using BrailleDriver::COM_SERIAL;
using BrailleDriver::LowLevelDriver;
using BrailleDriver::ManagerTreatment;

namespace {

// Generous: the link ticks every 1000 or 2000 ms on a shared, busy machine.
constexpr int Patience = 15000;

} // namespace

// The serial link's timing: supervision, loss and scanning. Slow by nature,
// kept apart from the other link tests so that both can run side by side.
class tst_SerialSupervision : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { qunsetenv("VELOTACT_SERIAL_PORTS"); }

    void supervisionDropsQuietDevices_data();
    void supervisionDropsQuietDevices();
    void testLinkModeNeedsFramesEveryPeriod();
    void hungUpDeviceIsReportedLost();
    void scanWithoutDevice();
};

void tst_SerialSupervision::supervisionDropsQuietDevices_data()
{
    QTest::addColumn<int>("answers");
    QTest::addColumn<bool>("dropped");

    QTest::newRow("silent") << 0 << true;
    QTest::newRow("four frames") << 4 << true;
    QTest::newRow("five frames") << 5 << false;
}

void tst_SerialSupervision::supervisionDropsQuietDevices()
{
    QFETCH(int, answers);
    QFETCH(bool, dropped);

    PtyDevice dev;
    QVERIFY(dev.opened);
    dev.device.setIdentificationFrameLimit(answers);
    setSerialPorts({dev.path()});

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    // Ask for the identification whenever the link opens, as the engine does.
    connect(&driver, &LowLevelDriver::stateChanged, this, [&driver](int state) {
        if (state == ManagerTreatment::LINK_OPENED)
            emit driver.messageToSend(driver.createMessage('S', 'I'));
    });
    QVERIFY(driver.selectPort(COM_SERIAL, 1));

    if (!dropped) {
        QTRY_COMPARE_WITH_TIMEOUT(int(link.messages.size()), answers, Patience);
        QTest::qWait(3500);
        QCOMPARE(link.states, QList<LinkState>{LinkState(ManagerTreatment::LINK_OPENED, 1)});
        return;
    }
    // Closing reports the loss, the supervision reports it again, then the
    // link searches, then the port is opened again.
    QTRY_VERIFY_WITH_TIMEOUT(link.states.size() >= 5, Patience);
    const QList<LinkState> expected = {
        {ManagerTreatment::LINK_OPENED, 1},
        {ManagerTreatment::LINK_LOST, -1},
        {ManagerTreatment::LINK_LOST, -1},
        {ManagerTreatment::LINK_SEARCHING, -1},
        {ManagerTreatment::LINK_OPENED, 1},
    };
    QCOMPARE(link.states.mid(0, 5), expected);
    QTRY_COMPARE_WITH_TIMEOUT(dev.device.countOf('S', 'I'), 2, Patience);
    QVERIFY(link.failures.isEmpty());
}

void tst_SerialSupervision::testLinkModeNeedsFramesEveryPeriod()
{
    PtyDevice dev;
    QVERIFY(dev.opened);

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(openSerialLink(dev, driver, link, Patience));
    emit driver.messageToSend(driver.createMessage('S', 'I'));
    QTRY_COMPARE_WITH_TIMEOUT(int(link.messages.size()), 8, Patience);

    // Past the first check, a quiet device keeps its link...
    QTest::qWait(4500);
    QCOMPARE(link.states, QList<LinkState>{LinkState(ManagerTreatment::LINK_OPENED, 1)});

    // ...until the link is tested: then each period needs a frame.
    emit driver.testLink(true);
    QTRY_COMPARE_WITH_TIMEOUT(link.states.value(1), LinkState(ManagerTreatment::LINK_LOST, -1), Patience);
}

void tst_SerialSupervision::hungUpDeviceIsReportedLost()
{
    PtyDevice dev;
    QVERIFY(dev.opened);

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(openSerialLink(dev, driver, link, Patience));
    emit driver.messageToSend(driver.createMessage('S', 'I'));
    QTRY_COMPARE_WITH_TIMEOUT(int(link.messages.size()), 8, Patience);
    QTest::qWait(2500);
    QCOMPARE(link.states.size(), 1);

    dev.device.hangUp();
    // The freed terminal number may go to a pseudo-terminal of another test
    // running meanwhile: retry a path that cannot come back instead.
    setSerialPorts({QStringLiteral("/nonexistent/hung-up")});
    // Lost at once, searching at the next tick, and from then on the port is
    // gone.
    QTRY_COMPARE_WITH_TIMEOUT(link.states.value(1), LinkState(ManagerTreatment::LINK_LOST, -1), 1500);
    QTRY_VERIFY_WITH_TIMEOUT(link.states.size() >= 5, Patience);
    const QList<LinkState> expected = {
        {ManagerTreatment::LINK_OPENED, 1},
        {ManagerTreatment::LINK_LOST, -1},
        {ManagerTreatment::LINK_SEARCHING, -1},
        {ManagerTreatment::LINK_LOST, -1},
        {ManagerTreatment::LINK_SEARCHING, -1},
    };
    QCOMPARE(link.states.mid(0, 5), expected);
}

void tst_SerialSupervision::scanWithoutDevice()
{
    setSerialPorts({QStringLiteral("/nonexistent/tty0")});

    LowLevelDriver driver;
    LinkRecorder link(&driver);
    QVERIFY(driver.selectPort(COM_SERIAL, 0));

    // First scan from COM1: ten failed opens, then openPortFailed(0).
    QTRY_COMPARE_WITH_TIMEOUT(link.failures, QList<int>{0}, Patience);
    QCOMPARE(link.states, QVector<LinkState>(10, LinkState(ManagerTreatment::LINK_LOST, -1)).toList());

    // The next scan starts at COM2 and reports no failure.
    QTRY_VERIFY_WITH_TIMEOUT(link.states.size() >= 21, Patience);
    QCOMPARE(link.states.at(10), LinkState(ManagerTreatment::LINK_SEARCHING, -1));
    QCOMPARE(link.countOf(ManagerTreatment::LINK_LOST), link.states.size() - 1);
    QCOMPARE(link.failures, QList<int>{0});
}

QTEST_GUILESS_MAIN(tst_SerialSupervision)
#include "tst_serialsupervision.moc"
