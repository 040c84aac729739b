// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/doctor/doctor.h"
#include "tools/virtualdevice/hidtransport.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include "GenericDriver/link/usbmanagerthread.h"
#include "platform/virtualhid.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace BrailleDriver;

namespace {

// Milliseconds, used twice by run(): once to wait for the process to start, and again as the limit
// on its whole run.
constexpr int Patience = 60000;

// What run() returns. status stays -1 when the process did not start, was killed for running too
// long or did not exit normally, and json stays empty unless --json was passed.
struct Run
{
    int status = -1;
    QByteArray output;
    QByteArray errors;
    QJsonObject json;
};

// A fake sysfs and /dev under root with one hidraw node of the first default
// ids and the given report descriptor. The node's device file is a directory
// when it must not open (EISDIR stands for a node without access rights),
// else an empty file, which opens. Empty when it could not be made.
QString fakeHidrawNode(const QTemporaryDir &root, const QByteArray &descriptor, bool opens)
{
    const QString sys = root.filePath("sys");
    const QString dev = root.filePath("dev");
    const UsbIdSegment first = defaultUsbDeviceList().first();
    // The literal zeros and the four-digit padding make each id eight hex digits, so vendor 0x1234
    // gives 00001234; arg() writes the digits in lower case.
    const QByteArray uevent = QStringLiteral("HID_ID=0003:0000%1:0000%2\n")
            .arg(first.vendorId, 4, 16, QLatin1Char('0'))
            .arg(first.firstProductId, 4, 16, QLatin1Char('0'))
            .toLatin1();
    const QString device = sys + "/devices/usb1/1-1/1-1:1.0/0003:node";
    QFile file(device + "/uevent");
    // The chain stops at the first step that fails. The two links copy the sysfs layout: the
    // node's device link points back to the HID device folder, and the class entry points at the
    // node.
    const bool made = QDir().mkpath(device + "/hidraw/hidraw0") && QDir().mkpath(sys + "/class/hidraw")
            && QDir().mkpath(dev) && QFile::link(device, device + "/hidraw/hidraw0/device")
            && QFile::link(device + "/hidraw/hidraw0", sys + "/class/hidraw/hidraw0")
            && file.open(QIODevice::WriteOnly) && file.write(uevent) == uevent.size();
    file.close();
    file.setFileName(device + "/report_descriptor");
    // made is only checked here, so a failure anywhere in the chain above also yields an empty
    // path.
    if (!made || !file.open(QIODevice::WriteOnly) || file.write(descriptor) != descriptor.size())
        return QString();
    file.close();
    file.setFileName(dev + "/hidraw0");
    // A node that must not open is made a directory, so opening it fails with EISDIR; a node that
    // opens is an empty file, created by this open.
    if (opens ? !file.open(QIODevice::WriteOnly) : !QDir().mkpath(dev + "/hidraw0"))
        return QString();
    return dev + "/hidraw0";
}

// The one HID node of a --json report; empty when there is not exactly one.
QJsonObject soleHidNode(const Run &report)
{
    const QJsonArray nodes = report.json.value("hidDevices").toArray();
    // Zero or several nodes give an empty object, whose lookups then fail the comparisons that
    // follow.
    return nodes.size() == 1 ? nodes.at(0).toObject() : QJsonObject();
}

} // namespace

// The program itself runs, in a process of its own, against virtual devices
// served here: this thread's event loop must turn while it runs.
class tst_Doctor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void findsTheDeviceOnAPseudoTerminal();
    void findsTheDeviceOverVirtualHid();
    void flagsANodeThatDoesNotOpen();
    void refusesANodeTheLinkWouldNotUse();
    void usageErrors_data();
    void usageErrors();
    void udevRule();

private:
    // Starts the doctor with the given arguments and m_environment, and waits up to Patience for
    // it to end.
    Run run(const QStringList &arguments);
    // The doctor sees the hidraw nodes of fakeHidrawNode() only.
    void useFakeSysfs(const QTemporaryDir &root);

    // Rebuilt by init() before each test. A test adds its variables to it before calling run(),
    // and each child process gets exactly this environment.
    QProcessEnvironment m_environment;
};

void tst_Doctor::init()
{
    m_environment = QProcessEnvironment::systemEnvironment();
    // Variables inherited from the shell that could point the doctor at other ports, roots, ids or
    // logging rules are removed first.
    for (const char *name : {"VELOTACT_SERIAL_PORTS", "VELOTACT_SYSFS_ROOT", "VELOTACT_DEV_ROOT",
                             "VELOTACT_USB_VENDOR_A", "VELOTACT_USB_PRODUCT_P", "VELOTACT_USB_PRODUCT_Q",
                             "VELOTACT_USB_VENDOR_B", "QT_LOGGING_RULES"})
        m_environment.remove(QLatin1String(name));
    // No real device of this machine takes part.
    m_environment.insert(QStringLiteral("VELOTACT_SERIAL_PORTS"), QString());
    // A path that does not exist, so a test that plugs no virtual HID transport finds none.
    m_environment.insert(QLatin1String(VirtualHid::EnvironmentVariable),
                         QStringLiteral("/nonexistent/velotact-doctor-test"));
}

void tst_Doctor::useFakeSysfs(const QTemporaryDir &root)
{
    // Without the virtual HID variable, the two roots below decide which hidraw nodes the doctor
    // sees.
    m_environment.remove(QLatin1String(VirtualHid::EnvironmentVariable));
    m_environment.insert(QStringLiteral("VELOTACT_SYSFS_ROOT"), root.filePath("sys"));
    m_environment.insert(QStringLiteral("VELOTACT_DEV_ROOT"), root.filePath("dev"));
}

Run tst_Doctor::run(const QStringList &arguments)
{
    Run result;
    QProcess process;
    process.setProcessEnvironment(m_environment);
    // The doctor binary is looked for beside the test executable.
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velotact-doctor"), arguments);
    if (!process.waitForStarted(Patience))
        return result;
    const QDeadlineTimer deadline(Patience);
    // Polling with qWait instead of blocking in waitForFinished keeps this thread's event loop
    // turning, which the virtual devices served here need while the doctor talks to them.
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    // Past the deadline the process is killed, and the result keeps status -1.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash reports -1 rather than an exit code, so it never passes for 0, 1 or 2.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    // Output that is not a JSON object parses to an empty object.
    if (arguments.contains(QStringLiteral("--json")))
        result.json = QJsonDocument::fromJson(result.output).object();
    return result;
}

void tst_Doctor::findsTheDeviceOnAPseudoTerminal()
{
    VirtualDevice device;
    PtyTransport pty;
    pty.attach(&device);
    QVERIFY(pty.open());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Three ports, one per case checked below: the pseudo-terminal's slave side, a path that does
    // not exist, and a directory, which exists but is not a terminal.
    m_environment.insert(QStringLiteral("VELOTACT_SERIAL_PORTS"),
                         QStringList{pty.slavePath(), dir.filePath("missing"), dir.path()}.join(','));

    const Run plain = run({});
    QCOMPARE(plain.status, 0);
    // Without arguments the doctor names the first listed port COM1, followed by two spaces and
    // its path.
    QVERIFY2(plain.output.contains("COM1  " + pty.slavePath().toUtf8()), plain.output.constData());

    const Run report = run({"--probe", "--json"});
    QCOMPARE(report.status, 0);
    const QJsonArray ports = report.json.value("serialPorts").toArray();
    // The report keeps the listed order: index 0 is the pseudo-terminal, 1 the missing path and 2
    // the directory.
    QCOMPARE(ports.size(), 3);
    QCOMPARE(ports.at(0).toObject().value("terminal").toBool(), true);
    QCOMPARE(ports.at(0).toObject().value("canOpen").toBool(), true);
    QCOMPARE(ports.at(1).toObject().value("exists").toBool(), false);
    QCOMPARE(ports.at(1).toObject().value("reason").toString(), QStringLiteral("No such file or directory"));
    QCOMPARE(ports.at(2).toObject().value("terminal").toBool(), false);
    QCOMPARE(ports.at(2).toObject().value("reason").toString(), QStringLiteral("not a terminal device"));

    const QJsonArray probes = report.json.value("probes").toArray();
    // Only the port that opens as a terminal is probed, hence a single answer.
    QCOMPARE(probes.size(), 1);
    const QJsonObject answer = probes.at(0).toObject();
    QCOMPARE(answer.value("port").toString(), QStringLiteral("COM1"));
    QCOMPARE(answer.value("identified").toBool(), true);
    // A default-constructed identity holds the values the virtual device answers with when none is
    // set.
    const VirtualDeviceIdentity identity;
    QCOMPARE(answer.value("model").toInt(), identity.model);
    QCOMPARE(answer.value("name").toString(), QString::fromLatin1(identity.name));
    QCOMPARE(answer.value("shortName").toString(), QString::fromLatin1(identity.shortName));
    QCOMPARE(answer.value("protocolVersion").toString(), QString::fromLatin1(identity.protocolVersion));
    QCOMPARE(answer.value("lineLength").toInt(), identity.lineLength);
    QCOMPARE(report.json.value("found").toBool(), true);
}

void tst_Doctor::findsTheDeviceOverVirtualHid()
{
    VirtualDevice device;
    VirtualDeviceIdentity identity;
    // These values differ from the defaults, so the answers checked below can only come from this
    // device.
    identity.protocolVersion = "3.10a";
    identity.name = "Virtual braille 40";
    identity.shortName = "VB40";
    identity.lineLength = 40;
    device.setIdentity(identity);
    HidTransport hid;
    hid.attach(&device);
    QVERIFY(hid.plug());
    m_environment.insert(QLatin1String(VirtualHid::EnvironmentVariable), hid.socketPath());

    const Run report = run({"--probe", "--json"});
    QVERIFY2(report.status == 0, report.output.constData());
    const QJsonArray nodes = report.json.value("hidDevices").toArray();
    QCOMPARE(nodes.size(), 1);
    QCOMPARE(nodes.at(0).toObject().value("matches").toBool(), true);
    QCOMPARE(nodes.at(0).toObject().value("canOpen").toBool(), true);
    QCOMPARE(nodes.at(0).toObject().value("usagePages").toArray(), QJsonArray{QStringLiteral("0000")});
    const QJsonArray probes = report.json.value("probes").toArray();
    QCOMPARE(probes.size(), 1);
    const QJsonObject answer = probes.at(0).toObject();
    QCOMPARE(answer.value("port").toString(), QStringLiteral("USB"));
    QCOMPARE(answer.value("identified").toBool(), true);
    QCOMPARE(answer.value("name").toString(), QStringLiteral("Virtual braille 40"));
    QCOMPARE(answer.value("lineLength").toInt(), 40);
    QCOMPARE(answer.value("acknowledgedFraming").toBool(), true);

    // Unplugged: nothing answers.
    hid.unplug();
    // With the transport unplugged the probe finds no display, and the doctor exits with 1.
    QCOMPARE(run({"--probe"}).status, 1);
}

// A matching node whose device file cannot be opened, and whose stream
// collection comes second.
void tst_Doctor::flagsANodeThatDoesNotOpen()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray descriptor = QByteArray::fromHex(
            "05 01 09 06 A1 01 85 01 75 08 95 08 05 07 19 00 29 FF 81 00 C0"
            " 05 00 09 01 A1 01 85 02 75 08 95 20 09 01 81 02 95 20 09 01 91 02 C0");
    const QString nodePath = fakeHidrawNode(root, descriptor, false);
    QVERIFY(!nodePath.isEmpty());
    useFakeSysfs(root);

    const Run report = run({"--json"});
    // The only node does not open, so there is no working port and the status is 1.
    QCOMPARE(report.status, 1);
    const QJsonObject node = soleHidNode(report);
    QCOMPARE(node.value("path").toString(), nodePath);
    QCOMPARE(node.value("matches").toBool(), true);
    // The node is still reported as used although it cannot be opened; the open failure shows
    // separately in canOpen and reason.
    QCOMPARE(node.value("used").toBool(), true);
    // Usage pages are listed in the order their collections appear in the descriptor.
    QCOMPARE(node.value("usagePages").toArray(), (QJsonArray{QStringLiteral("0001"), QStringLiteral("0000")}));
    QCOMPARE(node.value("inputReportLength").toInt(), 33);
    QCOMPARE(node.value("canOpen").toBool(), false);
    QCOMPARE(node.value("reason").toString(), QStringLiteral("Is a directory"));

    const Run text = run({"--probe"});
    QCOMPARE(text.status, 1);
    // The text report gives the errno text in parentheses after "opens: no".
    QVERIFY2(text.output.contains("opens: no  (Is a directory)"), text.output.constData());
    QVERIFY2(text.output.contains("No display answered."), text.output.constData());
}

// Ids and usage page right, but no output report: the link never uses such
// a node, so it is no candidate, though it opens, and the doctor says why.
void tst_Doctor::refusesANodeTheLinkWouldNotUse()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Only an input report is described, hence the output length of 0 checked below.
    const QByteArray inputOnly = QByteArray::fromHex("05 00 09 01 A1 01 75 08 95 20 09 01 81 02 C0");
    QVERIFY(!fakeHidrawNode(root, inputOnly, true).isEmpty());
    useFakeSysfs(root);

    const Run report = run({"--json"});
    QCOMPARE(report.status, 1);
    const QJsonObject node = soleHidNode(report);
    QCOMPARE(node.value("matches").toBool(), true);
    QCOMPARE(node.value("usagePages").toArray(), QJsonArray{QStringLiteral("0000")});
    QCOMPARE(node.value("inputReportLength").toInt(), 33);
    QCOMPARE(node.value("outputReportLength").toInt(), 0);
    QCOMPARE(node.value("canOpen").toBool(), true);
    QCOMPARE(node.value("used").toBool(), false);
    const QString refusal = node.value("refusal").toString();
    // The refusal quotes both report lengths, and the text report below must repeat it verbatim.
    QVERIFY2(refusal.contains("input 33, output 0 bytes"), qPrintable(refusal));
    QCOMPARE(report.json.value("found").toBool(), false);

    const Run text = run({});
    QCOMPARE(text.status, 1);
    QVERIFY2(text.output.contains("used: no (" + refusal.toUtf8() + ")"), text.output.constData());
    QVERIFY2(text.output.contains("No candidate port opens."), text.output.constData());
}

void tst_Doctor::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--cure"};
    QTest::newRow("stray argument") << QStringList{"COM1"};
    // --output comes last, with no value after it.
    QTest::newRow("option missing its value") << QStringList{"--udev-rule", "--output"};
}

void tst_Doctor::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Run result = run(arguments);
    // Usage errors exit with 2, print nothing on standard output, and prefix their message on
    // standard error with the program name.
    QCOMPARE(result.status, 2);
    QVERIFY(result.output.isEmpty());
    QVERIFY(result.errors.contains("velotact-doctor: "));
}

// The installed rule names every id the build configured: one line per
// product of the two short ranges, one for the vendor whose every product
// matches; then the same ids on the HID device, where a node made in
// software (uhid) has them too. The doctor shows the same rule.
void tst_Doctor::udevRule()
{
    // The installed file's path comes from the build as VELOTACT_UDEV_RULE_FILE.
    QFile installed(QStringLiteral(VELOTACT_UDEV_RULE_FILE));
    QVERIFY(installed.open(QIODevice::ReadOnly));
    const QByteArray rule = installed.readAll();
    const char *productLine = R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="%04x", ATTRS{idProduct}=="%04x", TAG+="uaccess")";
    // ATTRS lines use lower-case hex and KERNELS patterns upper-case hex, as %04x and %04X make
    // them.
    const char *hidProductLine = R"(SUBSYSTEM=="hidraw", SUBSYSTEMS=="hid", KERNELS=="0003:%04X:%04X.*", TAG+="uaccess")";
    QStringList expected;
    QStringList expectedHid;
    // Four consecutive products from PRODUCT_P, then PRODUCT_Q alone, all of vendor A; vendor B
    // gets one line without a product.
    for (unsigned int product = VELOTACT_USB_PRODUCT_P; product < VELOTACT_USB_PRODUCT_P + 4; ++product) {
        expected << QString::asprintf(productLine, unsigned(VELOTACT_USB_VENDOR_A), product);
        expectedHid << QString::asprintf(hidProductLine, unsigned(VELOTACT_USB_VENDOR_A), product);
    }
    expected << QString::asprintf(productLine, unsigned(VELOTACT_USB_VENDOR_A), unsigned(VELOTACT_USB_PRODUCT_Q));
    expectedHid << QString::asprintf(hidProductLine, unsigned(VELOTACT_USB_VENDOR_A), unsigned(VELOTACT_USB_PRODUCT_Q));
    expected << QString::asprintf(R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="%04x", TAG+="uaccess")",
                                  unsigned(VELOTACT_USB_VENDOR_B));
    expectedHid << QString::asprintf(R"(SUBSYSTEM=="hidraw", SUBSYSTEMS=="hid", KERNELS=="0003:%04X:*", TAG+="uaccess")",
                                     unsigned(VELOTACT_USB_VENDOR_B));
    // Comment lines and empty lines are dropped. All ATTRS lines must come before all KERNELS
    // lines, each group in the same id order.
    QCOMPARE(QString::fromUtf8(rule).split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^[^#]")),
             expected + expectedHid);
    // The doctor prints the installed file byte for byte, comments included.
    QCOMPARE(run({"--udev-rule"}).output, rule);

    // Segments are vendor, first product and count. 0x1234 from 0x0100 with count 2 gives products
    // 0100 and 0101. Count 0x10000 covers every product of 0x1235, so it gets a vendor-only line.
    // 0x12ab gives one product, and count 0 for 0x1236 gives no line at all.
    const QList<UsbIdSegment> ids = {{0x1234, 0x0100, 2}, {0x1235, 0, 0x10000}, {0x12ab, 0x00cd, 1}, {0x1236, 0x0001, 0}};
    const QStringList lines = Doctor::udevRule(ids).split('\n', Qt::SkipEmptyParts).filter(QRegularExpression("^[^#]"));
    QCOMPARE(lines, (QStringList{
        R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1234", ATTRS{idProduct}=="0100", TAG+="uaccess")",
        R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1234", ATTRS{idProduct}=="0101", TAG+="uaccess")",
        R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1235", TAG+="uaccess")",
        R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="12ab", ATTRS{idProduct}=="00cd", TAG+="uaccess")",
        R"(SUBSYSTEM=="hidraw", SUBSYSTEMS=="hid", KERNELS=="0003:1234:0100.*", TAG+="uaccess")",
        R"(SUBSYSTEM=="hidraw", SUBSYSTEMS=="hid", KERNELS=="0003:1234:0101.*", TAG+="uaccess")",
        R"(SUBSYSTEM=="hidraw", SUBSYSTEMS=="hid", KERNELS=="0003:1235:*", TAG+="uaccess")",
        R"(SUBSYSTEM=="hidraw", SUBSYSTEMS=="hid", KERNELS=="0003:12AB:00CD.*", TAG+="uaccess")"}));

    // Run-time ids are what the doctor shows.
    m_environment.insert(QStringLiteral("VELOTACT_USB_VENDOR_B"), QStringLiteral("abcd"));
    // VELOTACT_USB_VENDOR_B set at run time replaces the build-time vendor in what the doctor
    // prints.
    QVERIFY(run({"--udev-rule"}).output.contains(R"(ATTRS{idVendor}=="abcd", TAG+="uaccess")"));
}

QTEST_GUILESS_MAIN(tst_Doctor)
#include "tst_doctor.moc"
