// SPDX-License-Identifier: LGPL-2.1-or-later
#include "../debuglines.h"
#include "../linktesthelpers.h"

#include "GenericDriver/genericdriver.h"
#include "Velotact/velotact.h"
#include "platform/openfailure.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cerrno>

using namespace BrailleDriver;

namespace {

// Timeout in milliseconds for every QTRY_*_WITH_TIMEOUT wait below. It is long enough for a port
// scan to run several rounds, since scanSaysEachReasonOnce waits for three open attempts on one
// port.
constexpr int Patience = 20000;

// What the host hears, in order.
struct Problem
{
    // Port number as the signal gives it. Fixed serial ports count from 1 in the list given to
    // setSerialPorts, and the USB test expects 0.
    int port;
    QString path;
    // The reason text. An empty reason means the problem on that port is over (see
    // reasonClearedWhenThePortOpens).
    QString reason;
};

} // namespace

class tst_PortProblem : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function, so a serial port list set in one test does not carry into
    // the next.
    void cleanup() { qunsetenv("VELOTACT_SERIAL_PORTS"); }
    void reasonText_data();
    void reasonText();
    void fixedPortThatCannotBeSelected();
    void scanSaysEachReasonOnce();
    void reasonClearedWhenThePortOpens();
    void usbNodeThatDoesNotOpen();
};

// Each row pairs an errno value with the kind of node that failed. EACCES and EPERM get advice
// that depends on the kind. Other errors give only the system's message.
void tst_PortProblem::reasonText_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("serial, no right") << EACCES << int(OpenFailureKind::SerialPort)
        << "Permission denied; serial ports belong to the dialout group: "
           "sudo usermod -aG dialout $USER, then log in again";
    QTest::newRow("hid, no right") << EACCES << int(OpenFailureKind::HidNode)
        << "Permission denied; install the udev rule 70-velotact.rules (velotact-doctor prints it) "
           "in /etc/udev/rules.d, then plug the display again";
    QTest::newRow("hid, not permitted") << EPERM << int(OpenFailureKind::HidNode)
        << "Operation not permitted; install the udev rule 70-velotact.rules (velotact-doctor prints it) "
           "in /etc/udev/rules.d, then plug the display again";
    // ENOENT and EBUSY are not rights problems, so the text stops at the system's message.
    QTest::newRow("serial, missing: no advice") << ENOENT << int(OpenFailureKind::SerialPort)
        << "No such file or directory";
    QTest::newRow("serial, busy: no advice") << EBUSY << int(OpenFailureKind::SerialPort)
        << "Device or resource busy";
}

void tst_PortProblem::reasonText()
{
    QFETCH(int, error);
    QFETCH(int, kind);
    QFETCH(QString, expected);
    // The kind travels through the table as an int and is cast back to OpenFailureKind here.
    QCOMPARE(openFailureReason(error, OpenFailureKind(kind)), expected);
}

// Refused at once, and the host hears why before selectPort() answers.
void tst_PortProblem::fixedPortThatCannotBeSelected()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Port 1 is a pty number expected not to exist, so it fails with ENOENT. Port 2 is a directory
    // that exists but is no terminal.
    setSerialPorts({QStringLiteral("/dev/pts/999999"), dir.path()});

    Velotact::Velotact host;
    QList<Problem> problems;
    connect(&host, &Velotact::Velotact::portProblem, this,
            [&](int port, const QString &path, const QString &reason) { problems.append({port, path, reason}); });
    // The refusal is synchronous: the signal has already been delivered when selectPort returns
    // false, because the list is checked with no wait.
    QVERIFY(!host.selectPort(Velotact::CONNEXION_SERIAL, 1));
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems.at(0).port, 1);
    QCOMPARE(problems.at(0).path, QStringLiteral("/dev/pts/999999"));
    QCOMPARE(problems.at(0).reason, QStringLiteral("No such file or directory"));

    // Selecting port 2 adds exactly one more problem. The first is not said again.
    QVERIFY(!host.selectPort(Velotact::CONNEXION_SERIAL, 2));
    QCOMPARE(problems.size(), 2);
    QCOMPARE(problems.at(1).path, dir.path());
    // A fixed port that is a directory is refused as "not a terminal device", while the scan in
    // scanSaysEachReasonOnce reports "Is a directory" for the same kind of path.
    QCOMPARE(problems.at(1).reason, QStringLiteral("not a terminal device"));
    host.quit();
}

// A scan tries every port every other second: each reason is said once, on
// the debug output and to the host through the facade.
void tst_PortProblem::scanSaysEachReasonOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A path inside the temporary directory that is never created, so opening it gives ENOENT.
    const QString missing = dir.filePath("missing");
    setSerialPorts({dir.path(), missing});

    // Created before the driver and kept after it, so the debug line counts at the end cover the
    // whole life of the driver.
    DebugLines lines;
    QList<Problem> problems;
    {
        // In its own scope so the driver is destroyed before the final checks. This shows that no
        // further problem arrives after quit.
        GenericDriver driver;
        connect(&driver, &GenericDriver::portProblem, this,
                [&](int port, const QString &path, const QString &reason) { problems.append({port, path, reason}); });
        // Port 0 with COM_SERIAL starts a scan over the listed paths, which the signals number 1
        // and 2.
        QVERIFY(driver.selectPort(COM_SERIAL, 0, nullptr));
        // At least three attempts on port 1 prove that the failure repeated. The checks below
        // still expect one report per port.
        QTRY_VERIFY_WITH_TIMEOUT(DebugLines::count(QStringLiteral("Open serial port 1")) >= 3, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 2, Patience);
        driver.quit();
    }
    // Still two after the driver is gone: each repeated failure with the same reason added
    // nothing.
    QCOMPARE(problems.size(), 2);
    QCOMPARE(problems.at(0).port, 1);
    QCOMPARE(problems.at(0).path, dir.path());
    QCOMPARE(problems.at(0).reason, QStringLiteral("Is a directory"));
    QCOMPARE(problems.at(1).port, 2);
    QCOMPARE(problems.at(1).path, missing);
    QCOMPARE(problems.at(1).reason, QStringLiteral("No such file or directory"));
    // The debug output carries each reason once too, with the COM number and the path.
    QCOMPARE(DebugLines::count(QStringLiteral("Cannot open COM1 (%1): Is a directory").arg(dir.path())), 1);
    QCOMPARE(DebugLines::count(QStringLiteral("Cannot open COM2 (%1): No such file or directory").arg(missing)), 1);
}

// A path that appears later (a device plugged in behind a stable name): the
// problem is over once the port opens, and the host hears that too.
void tst_PortProblem::reasonClearedWhenThePortOpens()
{
    // A real pty for the scan to open once the link points at it.
    PtyDevice dev;
    QVERIFY(dev.opened);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The link does not exist yet, so the first scans fail with ENOENT.
    const QString link = dir.filePath("display");
    setSerialPorts({link});

    LowLevelDriver driver;
    LinkRecorder recorder(&driver);
    QList<Problem> problems;
    connect(&driver, &LowLevelDriver::portProblem, this,
            [&](int port, const QString &path, const QString &reason) { problems.append({port, path, reason}); });
    QVERIFY(driver.selectPort(COM_SERIAL, 0, nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 1, Patience);
    QCOMPARE(problems.at(0).reason, QStringLiteral("No such file or directory"));

    // The stable name appears and now resolves to the pty, so a later scan round opens it.
    QVERIFY(QFile::link(dev.path(), link));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.countOf(ManagerTreatment::LINK_OPENED), 1, Patience);
    // Opening adds exactly one signal, for the same port and path, with an empty reason.
    QCOMPARE(problems.size(), 2);
    QCOMPARE(problems.at(1).port, 1);
    QCOMPARE(problems.at(1).path, link);
    QVERIFY(problems.at(1).reason.isEmpty());
    driver.quit();
}

// From the device access in the USB link thread up to the link's owner: a
// matching node that does not open (a directory stands for a node without
// access rights), said once however many searches fail on it.
void tst_PortProblem::usbNodeThatDoesNotOpen()
{
    // Builds a fake sysfs and /dev tree in a temporary directory. A HID device sits under a USB
    // path with its hidraw child, and a class/hidraw entry points at it.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString sys = root.filePath("sys");
    const QString dev = root.filePath("dev");
    const QString device = sys + "/devices/usb1/1-1/1-1:1.0/0003:node";
    QVERIFY(QDir().mkpath(device + "/hidraw/hidraw0"));
    QVERIFY(QDir().mkpath(sys + "/class/hidraw"));
    // The hidraw entry's device link points back at the device directory, and class/hidraw/hidraw0
    // points at the hidraw entry.
    QVERIFY(QFile::link(device, device + "/hidraw/hidraw0/device"));
    QVERIFY(QFile::link(device + "/hidraw/hidraw0", sys + "/class/hidraw/hidraw0"));
    // The uevent gives the HID_ID line that the search reads. The report descriptor bytes are
    // written beside it.
    const QByteArray uevent("HID_ID=0003:00001234:00000042\n");
    const QByteArray descriptor = QByteArray::fromHex("09 01 A1 01 75 08 95 20 09 01 81 02 09 01 91 02 C0");
    QFile file(device + "/uevent");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(uevent) == uevent.size());
    file.close();
    file.setFileName(device + "/report_descriptor");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(descriptor) == descriptor.size());
    file.close();
    // The /dev node is made a directory, so the search finds it but opening it fails with EISDIR.
    QVERIFY(QDir().mkpath(dev + "/hidraw0"));

    // The caller's VELOTACT_VIRTUAL_HID is saved and removed so the search goes through the fake
    // roots. It is restored after the driver is gone.
    const QByteArray virtualHid = qgetenv("VELOTACT_VIRTUAL_HID");
    qunsetenv("VELOTACT_VIRTUAL_HID");
    qputenv("VELOTACT_SYSFS_ROOT", QFile::encodeName(sys));
    qputenv("VELOTACT_DEV_ROOT", QFile::encodeName(dev));
    QList<Problem> problems;
    {
        LowLevelDriver driver;
        LinkRecorder recorder(&driver);
        connect(&driver, &LowLevelDriver::portProblem, this,
                [&](int port, const QString &path, const QString &reason) { problems.append({port, path, reason}); });
        // The fake node's ids must match this list so that the search reaches it and tries to open
        // it.
        QList<UsbIdSegment> ids{{0x1234, 0x0040, 4}};
        QVERIFY(driver.selectPort(COM_USB, 0, &ids));
        // Three or more failed searches on the same node, yet only one problem is expected.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.failures.size() >= 3, Patience);
        driver.quit();
    }
    // The environment is restored before any QCOMPARE, because a failing comparison returns at
    // once and would leave these variables set.
    qunsetenv("VELOTACT_SYSFS_ROOT");
    qunsetenv("VELOTACT_DEV_ROOT");
    if (!virtualHid.isNull())
        qputenv("VELOTACT_VIRTUAL_HID", virtualHid);
    QCOMPARE(problems.size(), 1);
    // The USB link reports its problem as port 0, with the /dev path under the fake root.
    QCOMPARE(problems.at(0).port, 0);
    QCOMPARE(problems.at(0).path, dev + "/hidraw0");
    QCOMPARE(problems.at(0).reason, QStringLiteral("Is a directory"));
}

QTEST_MAIN(tst_PortProblem)
#include "tst_portproblem.moc"
