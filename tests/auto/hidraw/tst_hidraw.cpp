// SPDX-License-Identifier: LGPL-2.1-or-later
#include "../debuglines.h"

#include "GenericDriver/link/hidinout.h"
#include "platform/hiddevice_linux.h"
#include "platform/virtualhid.h"
#include "platform/virtualhiddevice.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <atomic>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace BrailleDriver;

namespace {

// 32 bytes each way, no report IDs, no usage page item (page 0).
const QByteArray plainDevice = QByteArray::fromHex(
        "09 01 A1 01 75 08 95 20 09 01 81 02 09 01 91 02 C0");
// Report 1 in (10 bytes) and report 2 in (32 bytes), report 3 out (16 bytes).
const QByteArray numberedDevice = QByteArray::fromHex(
        "09 01 A1 01 75 08"
        " 85 01 95 0A 09 01 81 02"
        " 85 02 95 20 09 01 81 02"
        " 85 03 95 10 09 01 91 02 C0");
// A keyboard collection (report 1, 8 bytes in) and the stream's own on page
// 0 (report 2, 32 bytes in, 16 out), in both orders.
const QByteArray keyboardCollection = QByteArray::fromHex(
        "05 01 09 06 A1 01 85 01 75 08 95 08 05 07 19 00 29 FF 81 00 C0");
// Input and output reports of this collection use report ID 2. Its usage page is 0, the page
// findDevice requires.
const QByteArray streamCollection = QByteArray::fromHex(
        "05 00 09 01 A1 01 85 02 75 08 95 20 09 01 81 02 95 10 09 01 91 02 C0");
// A keyboard descriptor with no report IDs and no output report; enumeration lists it on page 1,
// with 9-byte input and output 0.
const QByteArray keyboard = QByteArray::fromHex(
        "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02"
        " 95 01 75 08 81 01 95 06 75 08 15 00 25 65 19 00 29 65 81 00 C0");

// One line per interface, for example "hidraw0 1234:0010 page 0 in 33 out 33". Vendor and product
// are four zero-padded hex digits, the page is unpadded hex.
QString describe(const HidInterfaceInfo &info)
{
    // The file name alone is used, so the line does not depend on where the temporary directory
    // lies.
    return QStringLiteral("%1 %2:%3 page %4 in %5 out %6")
            .arg(QFileInfo(info.path).fileName())
            .arg(info.vendorId, 4, 16, QLatin1Char('0'))
            .arg(info.productId, 4, 16, QLatin1Char('0'))
            .arg(info.usagePage, 0, 16)
            .arg(info.inputReportLength)
            .arg(info.outputReportLength);
}

// The serving end of a virtual device, by hand: a listening socket and its
// description file.
int serveVirtual(const QString &path, const HidInterfaceInfo &info)
{
    // The description lives beside the socket, at the socket path plus
    // VirtualHid::DescriptionSuffix.
    QFile description(path + QLatin1String(VirtualHid::DescriptionSuffix));
    // An encoded description is expected to be exactly 10 bytes; any other size counts as failure.
    if (!description.open(QIODevice::WriteOnly) || description.write(VirtualHid::encodeDescription(info)) != 10)
        return -1;
    description.close();
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // SOCK_SEQPACKET keeps message boundaries, so each send on the server side stands for one
    // whole report.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0
            || ::listen(fd, 4) < 0) {
        ::close(fd);
        return -1;
    }
    // The listening descriptor; the caller closes it when done serving.
    return fd;
}

// Accepts the next client and reads the byte that says what it wants.
int acceptClient(int listener, char *hello)
{
    // When accept fails its negative result is returned as it is.
    const int fd = ::accept(listener, nullptr, nullptr);
    // A client whose first byte does not arrive is dropped and the call answers -1.
    if (fd >= 0 && ::recv(fd, hello, 1, 0) != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A description for the virtual back end, with product fixed at 0x0042 and the remaining fields
// default, which puts it on usage page 0.
HidInterfaceInfo virtualInfo(quint16 vendor, int inputLength, int outputLength)
{
    HidInterfaceInfo info;
    info.vendorId = vendor;
    info.productId = 0x0042;
    info.inputReportLength = inputLength;
    info.outputReportLength = outputLength;
    return info;
}

} // namespace

// Runs the Linux hidraw back end over a fake sysfs tree and FIFOs standing in for device nodes,
// and runs the virtual socket back end against a hand-built server. Both are also driven through
// HIDInOut.
class tst_Hidraw : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void enumeration();
    void matching();
    void readsWholeReportsWithTheirID_data();
    void readsWholeReportsWithTheirID();
    void readStopsWhenTheBufferIsFull();
    void hangUpIsGone();
    void writesWholeReports();
    void openFailures();
    void severalCollections_data();
    void severalCollections();
    void openFailureSaysWhyOnce();

    void virtualEnumeration();
    void virtualReadAndWrite();
    void virtualWriteToAStalledDevice();

private:
    bool writeFile(const QString &path, const QByteArray &contents);
    bool addNode(const QString &name, const QByteArray &uevent, const QByteArray &descriptor,
                 bool fifo = true);
    int openDeviceSide(const QString &name, int flags);

    // Holds both fake trees; everything is removed when the test object is destroyed.
    QTemporaryDir m_root;
    // Root of the fake sysfs tree, passed to HidrawBackend where the real sysfs root would go.
    QString m_sys;
    QString m_dev;
};

// Creates missing parent directories first. Succeeds only when every byte was written.
bool tst_Hidraw::writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
            && file.write(contents) == contents.size();
}

// Lays a node out as the kernel does: the class entry is a link into the
// device tree, and "device" a link to the HID device.
bool tst_Hidraw::addNode(const QString &name, const QByteArray &uevent, const QByteArray &descriptor,
                         bool fifo)
{
    // The node's name is used as the HID device directory name as well, so every node gets its own
    // device directory.
    const QString hidDevice = m_sys + "/devices/usb1/1-1/1-1:1.0/0003:" + name;
    const QString nodeDir = hidDevice + "/hidraw/" + name;
    if (!QDir().mkpath(nodeDir) || !QDir().mkpath(m_sys + "/class/hidraw"))
        return false;
    // Both links must exist: the class entry leads into the device tree, and "device" leads from
    // the node to its HID device.
    if (!QFile::link(hidDevice, nodeDir + "/device")
            || !QFile::link(nodeDir, m_sys + "/class/hidraw/" + name))
        return false;
    // A null uevent or descriptor leaves that file out, which is how the unusable entries below
    // are built.
    if (!uevent.isNull() && !writeFile(hidDevice + "/uevent", uevent))
        return false;
    if (!descriptor.isNull() && !writeFile(hidDevice + "/report_descriptor", descriptor))
        return false;
    // The FIFO in m_dev stands in for the /dev node. fifo false leaves no node at all.
    return !fifo || ::mkfifo(QFile::encodeName(m_dev + "/" + name).constData(), 0600) == 0;
}

// Opens the far end of a node's FIFO. Bytes written there are what the host reads as reports, and
// the reverse.
int tst_Hidraw::openDeviceSide(const QString &name, int flags)
{
    return ::open(QFile::encodeName(m_dev + "/" + name).constData(), flags | O_CLOEXEC);
}

// Builds every node once; all test functions share the same tree.
void tst_Hidraw::initTestCase()
{
    // Writing to a FIFO nobody reads raises SIGPIPE; a hidraw node never does.
    std::signal(SIGPIPE, SIG_IGN);
    // Every path below depends on the temporary directory existing.
    QVERIFY(m_root.isValid());
    m_sys = m_root.path() + "/sys";
    m_dev = m_root.path() + "/dev";
    QVERIFY(QDir().mkpath(m_dev));

    // HID_ID holds bus, vendor and product, for example 0003:00001234:00000010 for vendor 0x1234
    // and product 0x0010.
    QVERIFY(addNode("hidraw0", "DRIVER=hid-generic\nHID_ID=0003:00001234:00000010\nHID_NAME=Plain\n",
                    plainDevice));
    QVERIFY(addNode("hidraw1", "HID_ID=0003:0000046D:0000C31C\n", keyboard));
    // Bus 0005 instead of 0003; this node is still listed and matched below.
    QVERIFY(addNode("hidraw2", "HID_ID=0005:00001234:00000011\n", numberedDevice));
    QVERIFY(addNode("hidraw10", "HID_ID=0003:00001234:00000012\n", plainDevice));
    // Unusable entries: no uevent and no node to ask, a broken descriptor,
    // ids that do not fit 16 bits.
    QVERIFY(addNode("hidraw3", QByteArray(), plainDevice, false));
    // A descriptor cut off after its first items, with its collection never closed. The node is
    // missing from the enumeration.
    QVERIFY(addNode("hidraw4", "HID_ID=0003:00001234:00000013\n", QByteArray::fromHex("09 01 A1 01")));
    // Vendor 0x12345 does not fit 16 bits, so the node is left out.
    QVERIFY(addNode("hidraw5", "HID_ID=0003:00012345:00000013\n", plainDevice));
    // A directory in the class folder whose name does not start with hidraw; it never appears in
    // the enumeration.
    QVERIFY(QDir().mkpath(m_sys + "/class/hidraw/nothidraw7"));
    // The same two collections in opposite orders, used to check that the stream's collection is
    // found in either position.
    QVERIFY(addNode("hidraw6", "HID_ID=0003:00001234:00000020\n", keyboardCollection + streamCollection));
    QVERIFY(addNode("hidraw9", "HID_ID=0003:00001234:00000021\n", streamCollection + keyboardCollection));
    // Longer than a descriptor can be: what follows the kernel's 4096 bytes
    // (zeros are items without effect) is not read.
    QByteArray overlong = streamCollection;
    overlong += QByteArray(4096 - overlong.size(), '\0') + keyboardCollection;
    // The stream collection alone lies inside the first 4096 bytes, so enumeration reports only
    // page 0 for this node.
    QVERIFY(addNode("hidraw11", "HID_ID=0003:00001234:00000022\n", overlong));
    // A node this user cannot open: here a directory, which fails with EISDIR.
    QVERIFY(addNode("hidraw8", "HID_ID=0003:00001234:00000030\n", plainDevice, false));
    // Without a FIFO the node path is free, so a directory can take its place.
    QVERIFY(QDir().mkpath(m_dev + "/hidraw8"));
}

// Checks which nodes are listed, in what order and with what lengths. Each length counts the
// report ID byte, which is one more than the 32- or 16-byte reports described above.
void tst_Hidraw::enumeration()
{
    // Looks only at the fake trees, never at the real system.
    HidrawBackend backend(m_sys, m_dev);
    QStringList seen;
    for (const HidInterfaceInfo &info : backend.interfaces())
        seen << describe(info);
    // In node order, hidraw10 after hidraw2.
    QCOMPARE(seen, (QStringList{"hidraw0 1234:0010 page 0 in 33 out 33",
                                "hidraw1 046d:c31c page 1 in 9 out 0",
                                "hidraw2 1234:0011 page 0 in 33 out 17",
                                "hidraw6 1234:0020 page 0 in 33 out 17",
                                "hidraw8 1234:0030 page 0 in 33 out 33",
                                "hidraw9 1234:0021 page 0 in 33 out 17",
                                "hidraw10 1234:0012 page 0 in 33 out 33",
                                "hidraw11 1234:0022 page 0 in 33 out 17"}));
    // The path handed out is the node under the dev root, not its sysfs entry.
    QCOMPARE(backend.interfaces().first().path, m_dev + "/hidraw0");
    // hidraw11 comes last, so this is the overlong descriptor: the keyboard collection past 4096
    // bytes added no page.
    QCOMPARE(backend.interfaces().last().usagePages, QVector<quint16>{0});
}

// Opens nodes through HIDInOut on top of HidrawBackend, checking which nodes are chosen and which
// are refused.
void tst_Hidraw::matching()
{
    // Both ends of each FIFO held, so that the host can open it either way.
    const int plain = openDeviceSide("hidraw10", O_RDWR);
    // O_RDWR on a FIFO succeeds without a peer, so the host can later open its own end in either
    // direction.
    const int numbered = openDeviceSide("hidraw2", O_RDWR);
    QVERIFY(plain >= 0 && numbered >= 0);

    // Shared ownership, because HIDInOut takes the backend as a shared_ptr.
    auto backend = std::make_shared<HidrawBackend>(m_sys, m_dev);
    // Silences the debug lines that findDevice writes while searching.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    HIDInOut device(backend);
    // The range 0x0011..0x0012 covers both hidraw2 and hidraw10; hidraw2 comes first in node order
    // and is the one expected.
    QVERIFY(device.findDevice(0x1234, 0x0011, 2));
    QCOMPARE(device.capabilities().path, m_dev + "/hidraw2");
    // Calling findDevice again on the same object reopens it on the other node.
    QVERIFY(device.findDevice(0x1234, 0x0012, 1));
    QCOMPARE(device.capabilities().path, m_dev + "/hidraw10");
    QVERIFY(!device.findDevice(0x046D, 0xC31C, 1)); // a keyboard: usage page 1
    QVERIFY(!device.findDevice(0x1234, 0x0013, 1)); // broken descriptor
    QLoggingCategory::setFilterRules(QString());
    ::close(plain);
    ::close(numbered);
}

// Data rows pair a node with the bytes the device sends and the 33-byte report the channel should
// hand out.
void tst_Hidraw::readsWholeReportsWithTheirID_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray data = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"
                                                "1112131415161718191a1b1c1d1e1f20");
    // The unnumbered device sends 32 bytes with no ID. The channel puts a 0 in front, giving 33.
    QTest::newRow("unnumbered: ID 0 put back") << "hidraw0" << data << QByteArray(1, '\0') + data;
    // 6 bytes sent become ID 0, the 6 bytes and 26 zeros, which is 33 bytes in all.
    QTest::newRow("unnumbered: short report padded")
        << "hidraw0" << QByteArray("\x02\x00\x04SI\x03", 6)
        << QByteArray("\x00\x02\x00\x04SI\x03", 7) + QByteArray(26, '\0');
    // Report 1 is 11 bytes with its ID. It is padded with 22 zeros to the interface's input length
    // of 33, not kept at its own length.
    QTest::newRow("numbered: ID kept, short report padded")
        << "hidraw2" << QByteArray::fromHex("01 02000453490300000000")
        << QByteArray::fromHex("01 02000453490300000000") + QByteArray(22, '\0');
}

// Each write on the device side is one report, as hidraw hands them out.
void tst_Hidraw::readsWholeReportsWithTheirID()
{
    // Node name under m_dev, and the exact bytes the channel should return for the data sent.
    QFETCH(QString, node);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, expected);

    HidrawBackend backend(m_sys, m_dev);
    std::unique_ptr<HidChannel> channel = backend.open(m_dev + "/" + node, HidBackend::OpenForReading);
    QVERIFY(channel);
    // Non-blocking write-only open succeeds here only because the channel already holds the
    // reading end.
    const int deviceSide = openDeviceSide(node, O_WRONLY | O_NONBLOCK);
    QVERIFY(deviceSide >= 0);

    // Far larger than a single report, so the size of each read comes from the report layout, not
    // the buffer.
    quint8 buffer[1024];
    int count = -1;
    // Nothing sent yet: pending, with the count set to 0.
    QCOMPARE(channel->read(buffer, sizeof buffer, &count), HidChannel::ReadPending);
    QCOMPARE(count, 0);

    // Each row's data goes in a single FIFO write.
    QCOMPARE(::write(deviceSide, sent.constData(), size_t(sent.size())), ssize_t(sent.size()));
    // The whole report arrives in one read.
    QCOMPARE(channel->read(buffer, sizeof buffer, &count), HidChannel::ReadBytes);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer), count), expected);
    QCOMPARE(channel->read(buffer, sizeof buffer, &count), HidChannel::ReadPending);
    ::close(deviceSide);
}

// The FIFO carries no report boundaries, so the channel has to cut reads at report size and stop
// before a report that would not fit.
void tst_Hidraw::readStopsWhenTheBufferIsFull()
{
    HidrawBackend backend(m_sys, m_dev);
    std::unique_ptr<HidChannel> channel = backend.open(m_dev + "/hidraw0", HidBackend::OpenForReading);
    QVERIFY(channel);
    const int deviceSide = openDeviceSide("hidraw0", O_WRONLY | O_NONBLOCK);
    QVERIFY(deviceSide >= 0);

    // Three 32-byte reports back to back, 96 bytes in total.
    QByteArray reports;
    for (char id : {'a', 'b', 'c'})
        reports += QByteArray(32, id);
    QCOMPARE(::write(deviceSide, reports.constData(), size_t(reports.size())), ssize_t(reports.size()));

    // Room for two reports and a half: two come now, the third stays queued.
    quint8 buffer[80];
    int count = 0;
    // Each report comes out as 33 bytes. 66 fits in 80 and a third 33 would make 99, so two
    // reports come now.
    QCOMPARE(channel->read(buffer, sizeof buffer, &count), HidChannel::ReadBytes);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer), count),
             '\0' + QByteArray(32, 'a') + '\0' + QByteArray(32, 'b'));
    // The queued third report comes out on the next call.
    QCOMPARE(channel->read(buffer, sizeof buffer, &count), HidChannel::ReadBytes);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer), count), '\0' + QByteArray(32, 'c'));
    ::close(deviceSide);
}

// Checks that a device end closed on the FIFO becomes ReadGone, but only after the data already
// queued has been delivered.
void tst_Hidraw::hangUpIsGone()
{
    HidrawBackend backend(m_sys, m_dev);
    std::unique_ptr<HidChannel> channel = backend.open(m_dev + "/hidraw0", HidBackend::OpenForReading);
    QVERIFY(channel);
    // Opens the device end only after the channel holds the reading end, so the non-blocking open
    // succeeds.
    const int deviceSide = openDeviceSide("hidraw0", O_WRONLY | O_NONBLOCK);
    QVERIFY(deviceSide >= 0);
    char last[32];
    std::memset(last, 'z', sizeof last);
    // One 32-byte report, queued before the device end is closed.
    QCOMPARE(::write(deviceSide, last, sizeof last), ssize_t(sizeof last));
    ::close(deviceSide);

    // What was read before the loss still comes out, then the loss.
    quint8 buffer[1024];
    int count = 0;
    // 32 payload bytes plus the ID byte 0 the channel puts in front.
    QCOMPARE(channel->read(buffer, sizeof buffer, &count), HidChannel::ReadBytes);
    QCOMPARE(count, 33);
    // End of file with no writer left: gone, with the count cleared.
    QCOMPARE(channel->read(buffer, sizeof buffer, &count), HidChannel::ReadGone);
    QCOMPARE(count, 0);
}

// Checks that a full report goes through write() unchanged, ID byte included, and that a lost
// reader shows up as WriteGone.
void tst_Hidraw::writesWholeReports()
{
    HidrawBackend backend(m_sys, m_dev);
    // A reader must exist before the host opens the FIFO for writing.
    const int deviceSide = openDeviceSide("hidraw0", O_RDONLY | O_NONBLOCK);
    QVERIFY(deviceSide >= 0);
    std::unique_ptr<HidChannel> channel = backend.open(m_dev + "/hidraw0", HidBackend::OpenForWriting);
    QVERIFY(channel);

    // ID 0, six stream bytes, then zero padding to 33 bytes.
    QByteArray report = QByteArray(1, '\0') + QByteArray::fromHex("020004534903") + QByteArray(26, '\0');
    QCOMPARE(channel->write(reinterpret_cast<const quint8 *>(report.constData()), report.size()),
             HidChannel::WriteDone);
    char received[64];
    // Exactly one report's worth of bytes is waiting on the device side.
    QCOMPARE(::read(deviceSide, received, sizeof received), ssize_t(report.size()));
    QCOMPARE(QByteArray(received, report.size()), report);

    ::close(deviceSide);
    // No reader left, so the write fails with EPIPE and no signal, because SIGPIPE is ignored; the
    // channel reports that as gone.
    QCOMPARE(channel->write(reinterpret_cast<const quint8 *>(report.constData()), report.size()),
             HidChannel::WriteGone);
}

// Covers a path that does not exist and a FIFO that has no sysfs entry.
void tst_Hidraw::openFailures()
{
    HidrawBackend backend(m_sys, m_dev);
    // A node that does not exist fails in both directions.
    QVERIFY(!backend.open(m_dev + "/hidraw99", HidBackend::OpenForReading));
    QVERIFY(!backend.open(m_dev + "/hidraw99", HidBackend::OpenForWriting));
    // Reading needs the report layout, which only sysfs knows for a FIFO.
    QVERIFY(::mkfifo(QFile::encodeName(m_dev + "/hidraw42").constData(), 0600) == 0);
    // No sysfs entry under the class folder for hidraw42, so reading is refused even though the
    // FIFO exists.
    QVERIFY(!backend.open(m_dev + "/hidraw42", HidBackend::OpenForReading));
}

// Both rows list the usage pages in the order the collections appear in the descriptor.
void tst_Hidraw::severalCollections_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<uint>("product");
    QTest::addColumn<QVector<quint16>>("pages");
    // hidraw6 puts the keyboard collection (page 1) before the stream's (page 0).
    QTest::newRow("stream collection second") << "hidraw6" << 0x0020u << QVector<quint16>{0x0001, 0x0000};
    QTest::newRow("stream collection first") << "hidraw9" << 0x0021u << QVector<quint16>{0x0000, 0x0001};
}

// The stream's collection is found wherever it stands, and the other
// collection's input reports never reach the stream.
void tst_Hidraw::severalCollections()
{
    QFETCH(QString, node);
    QFETCH(uint, product);
    QFETCH(QVector<quint16>, pages);

    // Shared so that the same backend serves both enumeration and the HIDInOut below.
    auto backend = std::make_shared<HidrawBackend>(m_sys, m_dev);
    HidInterfaceInfo info;
    for (const HidInterfaceInfo &present : backend->interfaces()) {
        if (present.path == m_dev + "/" + node)
            info = present;
    }
    // The per-collection page list is what lets findDevice accept an interface whose first
    // collection is not on page 0.
    QCOMPARE(info.usagePages, pages);

    // O_RDWR, so the host can open the node in both directions without blocking.
    const int deviceSide = openDeviceSide(node, O_RDWR);
    QVERIFY(deviceSide >= 0);
    QLoggingCategory::setFilterRules(QStringLiteral("velotact.*.debug=false"));
    HIDInOut device(backend);
    // Found even when page 0 is not the first collection.
    QVERIFY(device.findDevice(0x1234, product, 1));
    QCOMPARE(device.capabilities().path, m_dev + "/" + node);

    // A keyboard report with ID 01 and 8 bytes, which belongs to the other collection.
    const QByteArray keys = QByteArray::fromHex("01 0000040000000000");
    QCOMPARE(::write(deviceSide, keys.constData(), size_t(keys.size())), ssize_t(keys.size()));
    const quint8 *bytes = nullptr;
    int count = -1;
    // True with no bytes: the keyboard report was read and then dropped, not passed into the
    // stream.
    QVERIFY(device.ReadInputReport(&bytes, &count));
    QCOMPARE(count, 0);

    // Report 2 is 33 bytes with its ID; after the ID 02 the stream bytes follow, zero-padded.
    const QByteArray frame = QByteArray::fromHex("02 020004534903") + QByteArray(26, '\0');
    QCOMPARE(::write(deviceSide, frame.constData(), size_t(frame.size())), ssize_t(frame.size()));
    QVERIFY(device.ReadInputReport(&bytes, &count));
    // The stream gets everything after the ID byte, padding included.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes), count), frame.mid(1));
    QLoggingCategory::setFilterRules(QString());
    ::close(deviceSide);
}

// Searches that fail the same way again and again must say so once, in the log and in the signal,
// and a later success must announce that the problem has ended.
void tst_Hidraw::openFailureSaysWhyOnce()
{
    auto backend = std::make_shared<HidrawBackend>(m_sys, m_dev);
    const QString path = m_dev + "/hidraw8";
    HIDInOut device(backend);
    QSignalSpy problems(&device, &HIDInOut::portProblem);
    {
        // Collects debug output until the end of this block; messages() returns what has been
        // collected so far.
        DebugLines lines;
        // hidraw8 is matched each time, and each time its write open fails because the node is a
        // directory.
        for (int i = 0; i < 3; ++i)
            QVERIFY(!device.findDevice(0x1234, 0x0030, 1));
        // 0x0099 is no product present, so these searches fail without any open.
        QVERIFY(!device.findDevice(0x1234, 0x0099, 1));
        QVERIFY(!device.findDevice(0x1234, 0x0099, 1));
        // Filtered per kind of line so that other debug output does not affect the counts.
        const QStringList messages = lines.messages();
        QCOMPARE(messages.filter(QRegularExpression("^Fail to open HID")),
                 QStringList{"Fail to open HID write file " + path + ": Is a directory"});
        // Said once: the ids looked for and every device seen instead.
        QCOMPARE(messages.filter(QRegularExpression("^USB search for 1234:0030: ")).size(), 1);
        const QStringList searches = messages.filter(QRegularExpression("^USB search for 1234:0099: "));
        QCOMPARE(searches.size(), 1);
        // The not-found line lists each device seen, as vendor:product, then the path, then its
        // usage pages in four-digit hex.
        QVERIFY2(searches.first().startsWith("USB search for 1234:0099: not among 1234:0010 " + m_dev + "/hidraw0 (usage page 0000)"),
                 qPrintable(searches.first()));
        // A node with two collections shows both pages, in descriptor order.
        QVERIFY2(searches.first().contains("1234:0020 " + m_dev + "/hidraw6 (usage page 0001,0000)"),
                 qPrintable(searches.first()));
    }
    // Three failed opens with the same reason give a single signal.
    QCOMPARE(problems.size(), 1);
    // Argument 0 is an int, 0 in this case; 1 is the path and 2 the system's reason.
    QCOMPARE(problems.at(0).at(0).toInt(), 0);
    QCOMPARE(problems.at(0).at(1).toString(), path);
    QCOMPARE(problems.at(0).at(2).toString(), QStringLiteral("Is a directory"));

    // Once it opens, the problem is over.
    QVERIFY(QDir().rmdir(path));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    const int deviceSide = openDeviceSide("hidraw8", O_RDWR);
    QVERIFY(deviceSide >= 0);
    // With a FIFO in place of the directory and its far end held open, the open succeeds.
    QVERIFY(device.findDevice(0x1234, 0x0030, 1));
    // A second signal, with an empty reason, announces the problem has ended.
    QCOMPARE(problems.size(), 2);
    QVERIFY(problems.at(1).at(2).toString().isEmpty());
    device.close();
    ::close(deviceSide);
}

// Checks that the virtual back end lists every path that has a description file, whether or not a
// server still listens, and that open then fails where no server is.
void tst_Hidraw::virtualEnumeration()
{
    const QString served = m_root.filePath("served");
    const QString stale = m_root.filePath("stale");
    const QString absent = m_root.filePath("absent");
    // Serving: socket and description both exist, and the listener stays open until the end.
    const int listener = serveVirtual(served, virtualInfo(0x1111, 9, 17));
    QVERIFY(listener >= 0);
    // A description left behind by a server that is gone.
    const int gone = serveVirtual(stale, virtualInfo(0x2222, 33, 33));
    QVERIFY(gone >= 0);
    ::close(gone);
    QVERIFY(QFile::remove(stale));

    // The order of listing follows this path list; absent has neither file and is skipped.
    VirtualHidBackend backend({absent, served, stale});
    QStringList seen;
    for (const HidInterfaceInfo &info : backend.interfaces())
        seen << describe(info);
    // Lengths come straight from the description, here 9 and 17, with no added ID byte.
    QCOMPARE(seen, (QStringList{"served 1111:0042 page 0 in 9 out 17", "stale 2222:0042 page 0 in 33 out 33"}));
    // stale is still listed from its description, yet has no socket to connect to, so open fails.
    QVERIFY(!backend.open(stale, HidBackend::OpenForWriting));
    // absent has no socket either, so open fails.
    QVERIFY(!backend.open(absent, HidBackend::OpenForReading));
    ::close(listener);
}

// Opens a virtual device both ways against a hand-run server, then sends reports each way and
// unplugs it.
void tst_Hidraw::virtualReadAndWrite()
{
    const QString path = m_root.filePath("device");
    // Input reports are 5 bytes and output reports 4 bytes, ID byte included.
    const int listener = serveVirtual(path, virtualInfo(0x1111, 5, 4));
    QVERIFY(listener >= 0);
    VirtualHidBackend backend({path});

    // Each open makes its own connection and announces its direction with one byte.
    std::unique_ptr<HidChannel> writer = backend.open(path, HidBackend::OpenForWriting);
    std::unique_ptr<HidChannel> reader = backend.open(path, HidBackend::OpenForReading);
    QVERIFY(writer && reader);
    char hello = 0;
    // Accepted in the order the opens connected: writer first, then reader.
    const int fromHost = acceptClient(listener, &hello);
    QCOMPARE(hello, VirtualHid::OpenForWriting);
    const int toHost = acceptClient(listener, &hello);
    QCOMPARE(hello, VirtualHid::OpenForReading);

    const QByteArray output = QByteArray::fromHex("00020004");
    // Exactly one output report of 4 bytes.
    QCOMPARE(writer->write(reinterpret_cast<const quint8 *>(output.constData()), 4), HidChannel::WriteDone);
    char packet[16];
    // The seqpacket socket keeps the report intact: one packet of exactly 4 bytes.
    QCOMPARE(::recv(fromHost, packet, sizeof packet, 0), ssize_t(4));
    QCOMPARE(QByteArray(packet, 4), output);

    quint8 buffer[64];
    int count = -1;
    // No packet yet: pending.
    QCOMPARE(reader->read(buffer, sizeof buffer, &count), HidChannel::ReadPending);
    // Two whole reports, the second short and padded.
    QCOMPARE(::send(toHost, "\x00\x02\x00\x04S", 5, 0), ssize_t(5));
    QCOMPARE(::send(toHost, "\x00I\x03", 3, 0), ssize_t(3));
    QByteArray got;
    // The packets come over a socket, so reads are polled until both reports, 10 bytes, have come
    // in.
    QVERIFY(QTest::qWaitFor([&] {
        int n = 0;
        if (reader->read(buffer, sizeof buffer, &n) == HidChannel::ReadBytes)
            got += QByteArray(reinterpret_cast<const char *>(buffer), n);
        return got.size() >= 10;
    }, 5000));
    // 5 bytes, then 3 bytes padded with two zeros to the 5-byte input length.
    QCOMPARE(got, QByteArray::fromHex("0002000453 00490300 00"));

    // Unplugged: the server closes everything.
    ::close(toHost);
    ::close(fromHost);
    ::close(listener);
    // With the server's sockets closed, reading and writing each report gone.
    QCOMPARE(reader->read(buffer, sizeof buffer, &count), HidChannel::ReadGone);
    QCOMPARE(writer->write(reinterpret_cast<const quint8 *>(output.constData()), 4), HidChannel::WriteGone);
}

// A server that accepts but never reads: writes of 33-byte reports must end in WriteFailed once
// the socket fills, and must not block.
void tst_Hidraw::virtualWriteToAStalledDevice()
{
    const QString path = m_root.filePath("stalled");
    const int listener = serveVirtual(path, virtualInfo(0x1111, 33, 33));
    QVERIFY(listener >= 0);
    VirtualHidBackend backend({path});
    std::unique_ptr<HidChannel> writer = backend.open(path, HidBackend::OpenForWriting);
    QVERIFY(writer);
    char hello = 0;
    const int fromHost = acceptClient(listener, &hello);
    QVERIFY(fromHost >= 0);

    // Nobody reads: once the socket is full a write gives up instead of
    // holding the writer thread for ever.
    std::atomic<int> failedAfter{-1};
    // failedAfter holds the index of the write that failed, -2 if it ended with any status other
    // than WriteFailed, and stays -1 if every write succeeded.
    std::unique_ptr<QThread> host(QThread::create([&] {
        const QByteArray report(33, 'x');
        for (int i = 0; i < 100000; ++i) {
            const HidChannel::WriteStatus status =
                    writer->write(reinterpret_cast<const quint8 *>(report.constData()), report.size());
            if (status != HidChannel::WriteDone) {
                // Any status other than WriteDone ends the loop; only WriteFailed counts as the
                // expected outcome.
                failedAfter = status == HidChannel::WriteFailed ? i : -2;
                return;
            }
        }
    }));
    host->start();
    // Remembers whether the thread ended by itself, before the sockets are closed below.
    const bool ended = host->wait(20000);
    ::close(fromHost);
    ::close(listener);
    // Closing the sockets first would release a writer stuck in a blocking send, so this wait can
    // end either way.
    QVERIFY(host->wait(20000));
    QVERIFY(ended);
    // At least one write must have succeeded before the failure, which shows the socket filled
    // rather than being refused from the start.
    QVERIFY2(failedAfter.load() > 0, qPrintable(QString::number(failedAfter.load())));
}

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(tst_Hidraw)
#include "tst_hidraw.moc"
