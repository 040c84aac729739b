// SPDX-License-Identifier: LGPL-2.1-or-later
// The USB link on a real kernel: the virtual device is a HID device of the
// kernel (uhid), and the library's hidraw back end, its sysfs reading, the
// host object and velotact-doctor meet it as they would a device on a cable.
// Runs inside the VM of tests/vm (vm-run loads uhid and hid-generic).

#include "Velotact/velotact.h"
#include "platform/hiddevice_linux.h"
#include "platform/recordingkeyboardinjector.h"
#include "platform/virtualhid.h"
#include "tools/virtualdevice/uhidtransport.h"
#include "tools/virtualdevice/virtualdevice.h"
#include "tests/auto/desktoprequired.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtTest/QtTest>

#include <memory>

using namespace BrailleDriver;

namespace {

// Software emulation on a shared machine: slow, but never this slow.
constexpr int Timeout = 60000;

// Lists the hidraw interfaces afresh on each call and returns the path of the first one whose
// vendor and product ids both match. It returns an empty string when none match, so the cases can
// poll it both for a node to appear after plugging and to vanish after unplugging.
QString nodeOf(const HidInterfaceInfo &wanted)
{
    const QVector<HidInterfaceInfo> found = HidrawBackend().interfaces();
    for (const HidInterfaceInfo &info : found) {
        if (info.vendorId == wanted.vendorId && info.productId == wanted.productId)
            return info.path;
    }
    return QString();
}

// Gives the whole file content, or an empty array when the file cannot be opened, so a missing
// sysfs file makes the comparisons below fail rather than throw.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the program ends within Timeout, exits normally and returns code 0. Its error
// output goes to the test's own, and standard output is still handed back when the run fails, so a
// caller can print it.
bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(Timeout) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    if (output)
        *output = process.readAllStandardOutput();
    return ok;
}

// The virtual device behind the kernel's device, and a host object on it.
struct Bench
{
    // The injector is installed before the host exists, and the transport is joined to the device
    // without plugging. Each case decides when to plug, so one bench can plug, unplug and plug
    // again.
    Bench()
    {
        KeyboardInjector::install(injector);
        uhid.attach(&device);
        QObject::connect(host.get(), &Velotact::Velotact::brailleDeviceCharacteristicsChanged, host.get(),
                         [this](BrailleDevice *record) {
            // True only for a record with a known type and the same line length as the virtual
            // device; an answer with either one wrong leaves it false.
            identified = record->deviceType() != DEVICE_UNKNOWN
                    && record->deviceLength() == device.identity().lineLength;
        });
        // Only ever set to true here; the replug case resets it before each unplug so that each
        // round waits for its own disconnection.
        QObject::connect(host.get(), &Velotact::Velotact::brailleDeviceDisconnected, host.get(),
                         [this] { disconnected = true; });
        QObject::connect(host.get(), &Velotact::Velotact::brailleDeviceNotificationOccured, host.get(),
                         [this](quint32 type, quint64 value, quint32 id) {
            // Each notification becomes a "type:value:id" string, for example type 3, value 1, id
            // 1 gives "3:1:1", so a whole sequence compares as one list.
            notifications << QStringLiteral("%1:%2:%3").arg(type).arg(value).arg(id);
        });
    }
    ~Bench()
    {
        // The host goes first, before the injector is uninstalled and before the transport and
        // device members are destroyed, so it never runs against a removed injector or a gone
        // device.
        host.reset();
        KeyboardInjector::install(nullptr);
    }

    // Held by shared pointer, so it outlives its installation for as long as the bench lives.
    const std::shared_ptr<RecordingKeyboardInjector> injector = std::make_shared<RecordingKeyboardInjector>();
    VirtualDevice device;
    UhidTransport uhid;
    // Declared after the device and transport, so even without the explicit reset it would be
    // destroyed before them.
    std::unique_ptr<Velotact::Velotact> host{new Velotact::Velotact};
    bool identified = false;
    bool disconnected = false;
    QStringList notifications;
};

} // namespace

// The udev rule case starts udevd and leaves it running, and the doctor case depends on that, so
// the slots keep their declared order.
class tst_VmUsb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sysfsDescribesTheDevice_data();
    void sysfsDescribesTheDevice();
    void hostIdentifiesShowsAndHearsKeys();
    void unplugIsSeenAndReplugIdentifiesAgain();
    void udevRuleGivesTheNodeToTheSeat_data();
    void udevRuleGivesTheNodeToTheSeat();
    void doctorFindsAndProbesTheNode();
    void cleanupTestCase();

private:
    // Set once the udev rule case has started udevd; cleanupTestCase stops the daemon only then.
    bool m_udevd = false;
};

void tst_VmUsb::initTestCase()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/uhid")))
        VELOTACT_SKIP_WITHOUT_DESKTOP("no /dev/uhid: run inside the VM (tests/vm/vm-run, ctest -L vm)");
    // The kernel's device, not the socket of the virtual back end.
    qunsetenv(VirtualHid::EnvironmentVariable);
    // Cleared together with the virtual back end's variable, so values set for other tests cannot
    // steer these cases.
    qunsetenv("VELOTACT_SYSFS_ROOT");
    qunsetenv("VELOTACT_DEV_ROOT");
}

void tst_VmUsb::sysfsDescribesTheDevice_data()
{
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("usagePage");
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<int>("outputLength");

    // Three shapes: the model's own ids with usage page 0 and 33-byte reports both ways, a vendor
    // page 0xFF00 with 65-byte input and 17-byte output, and a device with no output report at all
    // (length 0).
    QTest::newRow("the model's own") << VELOTACT_USB_VENDOR_A << VELOTACT_USB_PRODUCT_P << 0 << 33 << 33;
    QTest::newRow("vendor page, uneven reports") << 0x1234 << 0x0042 << 0xFF00 << 65 << 17;
    QTest::newRow("input only") << 0x1234 << 0x0043 << 0 << 9 << 0;
}

void tst_VmUsb::sysfsDescribesTheDevice()
{
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(int, usagePage);
    QFETCH(int, inputLength);
    QFETCH(int, outputLength);

    UhidTransport uhid;
    uhid.setVendorId(quint16(vendor));
    uhid.setProductId(quint16(product));
    uhid.setUsagePage(quint16(usagePage));
    uhid.setInputReportLength(inputLength);
    uhid.setOutputReportLength(outputLength);
    QVERIFY2(uhid.plug(), qPrintable(uhid.errorString()));

    QString path;
    // The assignment inside the condition keeps the last path found; the macro repeats the lookup
    // until the kernel has made the node or the timeout passes.
    QTRY_VERIFY_WITH_TIMEOUT(!(path = nodeOf(uhid.description())).isEmpty(), Timeout);
    HidInterfaceInfo seen;
    // A second listing picks the entry at that exact path. If it has gone meanwhile, seen stays
    // default-built and the comparisons below fail.
    for (const HidInterfaceInfo &info : HidrawBackend().interfaces()) {
        if (info.path == path)
            seen = info;
    }
    QCOMPARE(seen.usagePage, quint16(usagePage));
    QCOMPARE(seen.inputReportLength, inputLength);
    QCOMPARE(seen.outputReportLength, outputLength);
    // Exactly one page, the one set on the transport, and no others.
    QCOMPARE(seen.usagePages, QVector<quint16>{quint16(usagePage)});

    // For example, "/dev/hidraw3" gives "/sys/class/hidraw/hidraw3/device/".
    const QString device = QStringLiteral("/sys/class/hidraw/%1/device/").arg(QFileInfo(path).fileName());
    // The kernel keeps the descriptor it was given, so it must equal byte for byte what the
    // transport builds from the same description.
    QCOMPARE(readFile(device + QStringLiteral("report_descriptor")),
             UhidTransport::reportDescriptor(uhid.description()));
    // The kernel writes bus 0003 and both ids as eight upper-case hex digits. For example, vendor
    // 0x1234 and product 0x0042 give "HID_ID=0003:00001234:00000042". On failure the whole uevent
    // file is printed.
    QVERIFY2(readFile(device + QStringLiteral("uevent"))
                     .contains(QStringLiteral("HID_ID=0003:%1:%2\n")
                                       .arg(vendor, 8, 16, QLatin1Char('0'))
                                       .arg(product, 8, 16, QLatin1Char('0'))
                                       .toUpper().toLatin1()),
             readFile(device + QStringLiteral("uevent")).constData());

    uhid.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(nodeOf(uhid.description()).isEmpty(), Timeout);
    // The device file itself must be gone, not only absent from the listing.
    QVERIFY(!QFileInfo::exists(path));
}

void tst_VmUsb::hostIdentifiesShowsAndHearsKeys()
{
    Bench bench;
    // The node exists before the host is initialized and selects USB port 0.
    QVERIFY2(bench.uhid.plug(), qPrintable(bench.uhid.errorString()));
    bench.host->initialize();
    QVERIFY(bench.host->selectPort(Velotact::CONNEXION_USB, 0));
    QTRY_VERIFY_WITH_TIMEOUT(bench.identified, Timeout);
    QVERIFY(bench.uhid.isHostConnected());

    // Waits until the device reports focus, so the text that follows is meant for a focused
    // display.
    bench.host->takeFocus(false);
    QTRY_VERIFY_WITH_TIMEOUT(bench.device.hasFocus(), Timeout);
    // Only the reports caused by setText are checked below.
    bench.uhid.clearReceivedReports();
    bench.host->setText(1, QStringLiteral("abc"), QString(), 0, 0xFFFFFFFF, true);
    const int cells = bench.device.identity().lineLength;
    // Three non-zero cells for "abc", then cells - 3 zero bytes. With a 40-cell line, for example,
    // 37 zero bytes follow.
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.raisedCells(), QByteArray("\x01\x03\x09", 3) + QByteArray(cells - 3, '\0'),
                              Timeout);
    // Through the kernel: whole output reports of the descriptor's length.
    QVERIFY(!bench.uhid.receivedReports().isEmpty());
    // The host's writes pass through the kernel, which delivers each one as a complete report of
    // the descriptor's output length.
    for (const QByteArray &report : bench.uhid.receivedReports())
        QCOMPARE(report.size(), bench.uhid.description().outputReportLength);

    // Earlier notifications are dropped, so exactly one for this routing key must arrive.
    bench.notifications.clear();
    bench.device.sendRoutingKey(1, 2);
    QTRY_COMPARE_WITH_TIMEOUT(bench.notifications, QStringList(QStringLiteral("3:1:1")), Timeout);
}

void tst_VmUsb::unplugIsSeenAndReplugIdentifiesAgain()
{
    Bench bench;
    QVERIFY2(bench.uhid.plug(), qPrintable(bench.uhid.errorString()));
    bench.host->initialize();
    QVERIFY(bench.host->selectPort(Velotact::CONNEXION_USB, 0));
    QTRY_VERIFY_WITH_TIMEOUT(bench.identified, Timeout);

    // Two rounds show that a replug works more than once on the same host.
    for (int round = 0; round < 2; ++round) {
        bench.disconnected = false;
        bench.uhid.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(bench.disconnected, Timeout);

        // Reset before plugging, so only a fresh identification after this replug can satisfy the
        // wait.
        bench.identified = false;
        QVERIFY2(bench.uhid.plug(), qPrintable(bench.uhid.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(bench.identified, Timeout);
        QVERIFY(bench.uhid.isHostConnected());
    }
}

// The installed rule as udevd applies it to a node whose parents are a HID
// device made by uhid, with no USB device above: the configured ids get the
// tag that gives the user at the seat access, other ids do not. udevd keeps
// running for the doctor's case after this one.
void tst_VmUsb::udevRuleGivesTheNodeToTheSeat_data()
{
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("product");
    QTest::addColumn<bool>("tagged");

    // The rule must cover the model's products up to PRODUCT_P + 3 and stop at PRODUCT_P + 4. It
    // must also cover any product of vendor B, and must not cover the model's product under
    // another vendor.
    QTest::newRow("the model's own") << VELOTACT_USB_VENDOR_A << VELOTACT_USB_PRODUCT_P << true;
    QTest::newRow("last of the model's range") << VELOTACT_USB_VENDOR_A << VELOTACT_USB_PRODUCT_P + 3 << true;
    QTest::newRow("the single product") << VELOTACT_USB_VENDOR_A << VELOTACT_USB_PRODUCT_Q << true;
    QTest::newRow("any product of the open vendor") << VELOTACT_USB_VENDOR_B << 0x0001 << true;
    QTest::newRow("the model's vendor, past the range") << VELOTACT_USB_VENDOR_A << VELOTACT_USB_PRODUCT_P + 4 << false;
    QTest::newRow("another vendor, the model's product") << 0x1234 << VELOTACT_USB_PRODUCT_P << false;
}

void tst_VmUsb::udevRuleGivesTheNodeToTheSeat()
{
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(bool, tagged);

    // The rule is installed and udevd started only for the first row; later rows reuse both.
    if (!m_udevd) {
        // Above any copy the machine itself may have installed.
        const QString rule = QStringLiteral("/etc/udev/rules.d/70-velotact.rules");
        QVERIFY(QDir().mkpath(QStringLiteral("/etc/udev/rules.d")));
        // QFile::copy does not overwrite an existing file, so an earlier copy is removed first.
        QFile::remove(rule);
        QVERIFY2(QFile::copy(QStringLiteral(VELOTACT_UDEV_RULE_FILE), rule), VELOTACT_UDEV_RULE_FILE);
        // Returns once the daemon has forked and its starting process has exited with success.
        QVERIFY(run(QStringLiteral("/lib/systemd/systemd-udevd"), {QStringLiteral("--daemon")}));
        m_udevd = true;
    }

    // Only the ids are set; every other setting keeps the transport's default.
    UhidTransport uhid;
    uhid.setVendorId(quint16(vendor));
    uhid.setProductId(quint16(product));
    QVERIFY2(uhid.plug(), qPrintable(uhid.errorString()));
    QString path;
    QTRY_VERIFY_WITH_TIMEOUT(!(path = nodeOf(uhid.description())).isEmpty(), Timeout);

    // udevd keeps no record of a node that no rule gave anything: the node's
    // event is replayed and waited for, so that no tag means none was given.
    QVERIFY(run(QStringLiteral("udevadm"), {QStringLiteral("trigger"), QStringLiteral("--action=add"),
                                            QStringLiteral("--settle"), path}));
    QByteArray properties;
    QVERIFY(run(QStringLiteral("udevadm"), {QStringLiteral("info"), QStringLiteral("--query=property"), path},
                &properties));
    // The uaccess tag must sit between colons on the TAGS line, for example "TAGS=:seat:uaccess:".
    // The multiline option lets ^ match at the start of each property line.
    static const QRegularExpression tags(QStringLiteral("^TAGS=.*:uaccess:"), QRegularExpression::MultilineOption);
    QVERIFY2(tags.match(QString::fromLatin1(properties)).hasMatch() == tagged, properties.constData());
}

// With udevd in charge of the node when the case before has started it.
void tst_VmUsb::doctorFindsAndProbesTheNode()
{
    // The device is attached so that it answers the doctor's identification request.
    VirtualDevice device;
    UhidTransport uhid;
    uhid.attach(&device);
    QVERIFY2(uhid.plug(), qPrintable(uhid.errorString()));
    QString path;
    QTRY_VERIFY_WITH_TIMEOUT(!(path = nodeOf(uhid.description())).isEmpty(), Timeout);

    // The device answers from this event loop while the doctor probes it.
    QProcess doctor;
    doctor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    doctor.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velotact-doctor"),
                 {QStringLiteral("--probe"), QStringLiteral("--json")});
    QVERIFY2(doctor.waitForStarted(Timeout), qPrintable(doctor.errorString()));
    // The polling macro keeps running this event loop while the doctor runs, so the device can
    // answer the probe; a blocking wait would stall it.
    QTRY_VERIFY_WITH_TIMEOUT(doctor.state() == QProcess::NotRunning, Timeout);
    const QByteArray output = doctor.readAllStandardOutput();
    QCOMPARE(doctor.exitCode(), 0);

    // Output that is not valid JSON gives an empty object, so the lookups below fail and the
    // output is printed.
    const QJsonObject report = QJsonDocument::fromJson(output).object();
    QJsonObject node;
    for (const QJsonValue &value : report.value(QStringLiteral("hidDevices")).toArray()) {
        if (value.toObject().value(QStringLiteral("path")).toString() == path)
            node = value.toObject();
    }
    QVERIFY2(!node.isEmpty(), output.constData());
    // The ids match the rule, nothing refuses the node, and it opened both for reading and for
    // writing.
    QCOMPARE(node.value(QStringLiteral("matches")).toBool(), true);
    QCOMPARE(node.value(QStringLiteral("used")).toBool(), true);
    QCOMPARE(node.value(QStringLiteral("canOpen")).toBool(), true);

    QJsonObject probe;
    for (const QJsonValue &value : report.value(QStringLiteral("probes")).toArray()) {
        if (value.toObject().value(QStringLiteral("path")).toString() == path)
            probe = value.toObject();
    }
    QVERIFY2(!probe.isEmpty(), output.constData());
    QCOMPARE(probe.value(QStringLiteral("identified")).toBool(), true);
    // The probe must report the identity the virtual device gave.
    QCOMPARE(probe.value(QStringLiteral("lineLength")).toInt(), device.identity().lineLength);
    QCOMPARE(probe.value(QStringLiteral("name")).toString(), QString::fromLatin1(device.identity().name));
}

void tst_VmUsb::cleanupTestCase()
{
    // Stops udevd only when the rule case started it.
    if (m_udevd)
        run(QStringLiteral("udevadm"), {QStringLiteral("control"), QStringLiteral("--exit")});
}

QTEST_MAIN(tst_VmUsb)
#include "tst_vm_usb.moc"
