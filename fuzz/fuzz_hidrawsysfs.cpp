// SPDX-License-Identifier: LGPL-2.1-or-later
// The hidraw enumeration over a fake sysfs: class/hidraw/<node>/device/uevent
// and report_descriptor written from the input. Only nodes with a HID_ID that
// fits 16 bits and a valid descriptor are listed, in node number order, with
// the ids of their uevent, the usage pages of their descriptor's collections,
// and the page and report lengths of the collection the stream would use.

#include "fuzzsupport.h"

#include "platform/hiddevice_linux.h"
#include "platform/hidreportdescriptor.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>

#include <memory>

using namespace BrailleDriver;

namespace {

std::unique_ptr<QTemporaryDir> g_root;

struct Node
{
    bool known = false; // uevent written from fields, so the ids are known
    bool idsFit = false;
    quint16 vendor = 0;
    quint16 product = 0;
    QByteArray descriptor;
};

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
}

QByteArray hexOf(quint32 value, int digits)
{
    return QByteArray::number(value, 16).rightJustified(digits, '0').toUpper();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initialize();
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                     : QDir::tempPath();
    g_root.reset(new QTemporaryDir(base + QStringLiteral("/velotact-fuzz-sysfs-XXXXXX")));
    QDir(g_root->path()).mkpath(QStringLiteral("dev"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const QString sys = g_root->path() + QStringLiteral("/sys");
    QDir(sys).removeRecursively();
    const QString classDir = sys + QStringLiteral("/class/hidraw");
    QDir().mkpath(classDir);

    QMap<int, Node> nodes;
    const int count = in.byte() % 6;
    for (int i = 0; i < count && !in.atEnd(); ++i) {
        const quint8 kind = in.byte();
        const int number = in.byte();
        QString name = QStringLiteral("hidraw%1").arg(number);
        if (kind & 0x80)
            name = QStringLiteral("hidraw%1x").arg(number); // not a node name: never listed
        const QString deviceDir = classDir + QLatin1Char('/') + name + QStringLiteral("/device");
        QDir().mkpath(deviceDir);

        Node node;
        QByteArray uevent;
        if (kind & 1) {
            quint32 vendor = in.word();
            if (kind & 2)
                vendor = vendor << 8 | in.byte(); // wider than 16 bits: not listed
            const quint32 product = in.word();
            uevent = "DRIVER=hid-generic\nHID_ID=" + hexOf(in.byte(), 4) + ':' + hexOf(vendor, 8)
                    + ':' + hexOf(product, 8) + "\nHID_NAME=fuzz\n";
            node.known = true;
            node.idsFit = vendor <= 0xFFFF && product <= 0xFFFF;
            node.vendor = quint16(vendor);
            node.product = quint16(product);
        } else {
            uevent = in.shortBytes();
        }
        node.descriptor = in.bytes(in.byte() % 96);
        writeFile(deviceDir + QStringLiteral("/uevent"), uevent);
        if (!(kind & 4))
            writeFile(deviceDir + QStringLiteral("/report_descriptor"), node.descriptor);
        else
            QFile::remove(deviceDir + QStringLiteral("/report_descriptor"));
        if (kind & 4)
            node.descriptor.clear();
        if (!(kind & 0x80))
            nodes.insert(number, node);
    }

    HidrawBackend backend(sys, g_root->path() + QStringLiteral("/dev"));
    const QVector<HidInterfaceInfo> found = backend.interfaces();

    int previous = -1;
    QMap<int, bool> listed;
    for (const HidInterfaceInfo &info : found) {
        const QString prefix = g_root->path() + QStringLiteral("/dev/hidraw");
        FUZZ_CHECK(info.path.startsWith(prefix));
        bool ok = false;
        const int number = info.path.mid(prefix.size()).toInt(&ok);
        FUZZ_CHECK(ok && nodes.contains(number));
        FUZZ_CHECK(number > previous);
        previous = number;
        listed.insert(number, true);

        const Node &node = nodes[number];
        const HidReportDescriptor parsed = HidReportDescriptor::parse(node.descriptor);
        FUZZ_CHECK(parsed.isValid());
        // A node of several collections is described by the one the stream
        // would use; the pages of all of them are listed.
        const QVector<HidReportDescriptor::Collection> collections = parsed.collections();
        QVector<quint16> pages;
        for (const HidReportDescriptor::Collection &collection : collections)
            pages.append(collection.usagePage());
        FUZZ_CHECK(info.usagePages == pages);
        if (collections.size() > 1) {
            const HidReportDescriptor::Collection &used = collections.at(parsed.streamCollection());
            FUZZ_CHECK(info.usagePage == used.usagePage());
            FUZZ_CHECK(info.inputReportLength == used.inputReportLength);
            FUZZ_CHECK(info.outputReportLength == used.outputReportLength);
        } else {
            FUZZ_CHECK(info.usagePage == parsed.usagePage());
            FUZZ_CHECK(info.inputReportLength == parsed.inputReportLength());
            FUZZ_CHECK(info.outputReportLength == parsed.outputReportLength());
        }
        if (node.known) {
            FUZZ_CHECK(node.idsFit);
            FUZZ_CHECK(info.vendorId == node.vendor && info.productId == node.product);
        }
    }
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        if (it->known && it->idsFit && HidReportDescriptor::parse(it->descriptor).isValid())
            FUZZ_CHECK(listed.contains(it.key()));
    }
    return 0;
}
