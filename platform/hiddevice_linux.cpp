// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/hiddevice_linux.h"
#include "platform/hidreportdescriptor.h"
#include "platform/reportchannel_linux.h"
#include "platform/virtualhid.h"
#include "platform/virtualhiddevice.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace BrailleDriver {

namespace {

// Asks the open hidraw node for the descriptor's size, then for the descriptor. Returns empty on
// either ioctl failing or on a size outside 1..HID_MAX_DESCRIPTOR_SIZE, which is also the capacity
// of descriptor.value, so the copy stays within it.
QByteArray descriptorFromNode(int fd)
{
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return QByteArray();
    hidraw_report_descriptor descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    // The kernel fills no more than the size given here, which is the size it reported just
    // before.
    descriptor.size = quint32(size);
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(descriptor.value), size);
}

// No more than the kernel keeps: a file that goes on is read no further.
QByteArray descriptorFromSysfs(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(HID_MAX_DESCRIPTOR_SIZE);
}

// The number after the "hidraw" prefix; for example, "hidraw12" gives 12. Callers pass only names
// that matched ^hidraw\d+$.
int nodeNumber(const QString &name)
{
    return name.midRef(int(qstrlen("hidraw"))).toInt();
}

} // namespace

HidrawBackend::HidrawBackend(const QString &sysRoot, const QString &devRoot)
    : m_sysRoot(sysRoot), m_devRoot(devRoot)
{
}

HidrawBackend::~HidrawBackend() = default;

QVector<HidInterfaceInfo> HidrawBackend::interfaces()
{
    static const QRegularExpression nodeName(QStringLiteral("^hidraw\\d+$"));
    // HID_ID holds bus:vendor:product in hex, and MultilineOption lets ^ and $ match one line of
    // the uevent text. For example, "HID_ID=0003:0000ABCD:00001234" gives vendor 0xABCD and
    // product 0x1234. The bus field is captured but unused.
    static const QRegularExpression hidId(
            QStringLiteral("^HID_ID=([0-9A-Fa-f]+):([0-9A-Fa-f]+):([0-9A-Fa-f]+)$"),
            QRegularExpression::MultilineOption);

    const QString classDir = m_sysRoot + QStringLiteral("/class/hidraw");
    QStringList names = QDir(classDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // Entries that are not hidraw nodes are dropped before sorting, so nodeNumber() only sees
    // names with digits.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString &name) { return !nodeName.match(name).hasMatch(); }),
                names.end());
    // Sorting by number rather than by text puts hidraw10 after hidraw2, so interfaces come out in
    // node order.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return nodeNumber(a) < nodeNumber(b);
    });

    QVector<HidInterfaceInfo> result;
    for (const QString &name : qAsConst(names)) {
        const QString deviceDir = classDir + QLatin1Char('/') + name + QStringLiteral("/device/");
        HidInterfaceInfo info;
        // The path is the /dev node that open() takes, not the sysfs directory.
        info.path = m_devRoot + QLatin1Char('/') + name;

        bool haveIds = false;
        QFile uevent(deviceDir + QStringLiteral("uevent"));
        if (uevent.open(QIODevice::ReadOnly)) {
            const QRegularExpressionMatch match = hidId.match(QString::fromLatin1(uevent.readAll()));
            bool vendorOk = false;
            bool productOk = false;
            // A missing HID_ID line, a field that is not hex, or a value above 0xFFFF leaves
            // haveIds false, and the node's own ioctl is tried below.
            const uint vendor = match.hasMatch() ? match.captured(2).toUInt(&vendorOk, 16) : 0;
            const uint product = match.hasMatch() ? match.captured(3).toUInt(&productOk, 16) : 0;
            haveIds = vendorOk && productOk && vendor <= 0xFFFF && product <= 0xFFFF;
            info.vendorId = quint16(vendor);
            info.productId = quint16(product);
        }

        // Sysfs is read first, so the node is never opened when sysfs has both the IDs and the
        // descriptor.
        QByteArray descriptor = descriptorFromSysfs(deviceDir + QStringLiteral("report_descriptor"));

        // The node is opened only to fill what sysfs lacked. If it cannot be opened, the
        // still-missing data makes the check below drop the interface.
        if (!haveIds || descriptor.isEmpty()) {
            const int fd = ::open(QFile::encodeName(info.path).constData(),
                                  O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                hidraw_devinfo devinfo;
                // The kernel struct holds vendor and product as signed 16-bit values; the cast
                // keeps the same bits.
                if (!haveIds && ::ioctl(fd, HIDIOCGRAWINFO, &devinfo) == 0) {
                    info.vendorId = quint16(devinfo.vendor);
                    info.productId = quint16(devinfo.product);
                    haveIds = true;
                }
                if (descriptor.isEmpty())
                    descriptor = descriptorFromNode(fd);
                ::close(fd);
            }
        }

        const HidReportDescriptor parsed = HidReportDescriptor::parse(descriptor);
        // Interfaces without IDs or with an unparsable descriptor are left out rather than listed
        // with zeros.
        if (!haveIds || !parsed.isValid())
            continue;
        const QVector<HidReportDescriptor::Collection> collections = parsed.collections();
        for (const HidReportDescriptor::Collection &collection : collections)
            info.usagePages.append(collection.usagePage());
        // With several top-level collections, the stream collection's page and lengths are given.
        // With only one, the whole descriptor's figures are used, and these also count any items
        // outside that collection.
        if (collections.size() > 1) {
            const HidReportDescriptor::Collection &used = collections.at(parsed.streamCollection());
            info.usagePage = used.usagePage();
            info.inputReportLength = used.inputReportLength;
            info.outputReportLength = used.outputReportLength;
        } else {
            info.usagePage = parsed.usagePage();
            info.inputReportLength = parsed.inputReportLength();
            info.outputReportLength = parsed.outputReportLength();
        }
        result.append(info);
    }
    return result;
}

std::unique_ptr<HidChannel> HidrawBackend::open(const QString &path, OpenMode mode, int *error)
{
    int ignored = 0;
    // failure refers to *error or to a local, so the code below can set it without testing error
    // for null. It starts at 0, and it stays 0 when the node opens but its descriptor is unusable.
    int &failure = error ? *error : ignored;
    failure = 0;
    // Read channels stay non-blocking, as HidChannel::read() requires; the write path clears the
    // flag below.
    const int flags = (mode == OpenForReading ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        failure = errno;
        return nullptr;
    }

    if (mode == OpenForWriting) {
        // Opened without blocking, written with blocking: a write returns once
        // the device has taken the report.
        const int current = ::fcntl(fd, F_GETFL);
        // On failure, errno is reported and the descriptor is closed, so no open node is left
        // behind.
        if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) < 0) {
            failure = errno;
            ::close(fd);
            return nullptr;
        }
        // A writing channel reads no descriptor at all.
        return std::unique_ptr<HidChannel>(new ReportChannel(fd, ReportChannel::HidrawNode, 0, false));
    }

    // Reading needs the report layout; the node knows it, sysfs as a fallback.
    QByteArray descriptor = descriptorFromNode(fd);
    if (descriptor.isEmpty()) {
        descriptor = descriptorFromSysfs(m_sysRoot + QStringLiteral("/class/hidraw/") + QFileInfo(path).fileName()
                                         + QStringLiteral("/device/report_descriptor"));
    }
    const HidReportDescriptor parsed = HidReportDescriptor::parse(descriptor);
    // failure is still 0 here, which marks a node that opened but cannot be used.
    if (!parsed.isValid()) {
        ::close(fd);
        return nullptr;
    }
    const QVector<HidReportDescriptor::Collection> collections = parsed.collections();
    // The same choice of collection as in interfaces(), so the channel expects the length that was
    // listed, and it also gets that collection's input report IDs. Numbering comes from the whole
    // descriptor, since any Report ID item sets it.
    if (collections.size() > 1) {
        const HidReportDescriptor::Collection &used = collections.at(parsed.streamCollection());
        return std::unique_ptr<HidChannel>(new ReportChannel(fd, ReportChannel::HidrawNode,
                                                             used.inputReportLength,
                                                             parsed.hasNumberedReports(),
                                                             used.inputReportIds));
    }
    return std::unique_ptr<HidChannel>(new ReportChannel(fd, ReportChannel::HidrawNode,
                                                         parsed.inputReportLength(),
                                                         parsed.hasNumberedReports()));
}

QVector<HidNodeDirectory> HidrawBackend::nodeDirectories() const
{
    // The pattern must match whole names, such as hidraw0 or hidraw12.
    return {{m_devRoot, QStringLiteral("hidraw[0-9]+")}};
}

std::shared_ptr<HidBackend> HidBackend::platformDefault()
{
    // This object is built once and returned to every caller that falls through to the system
    // default. The overrides below are built on each call, so a changed environment counts from
    // the next current() that finds nothing installed.
    static const std::shared_ptr<HidBackend> system = std::make_shared<HidrawBackend>();
    const QString virtualDevices = qEnvironmentVariable(VirtualHid::EnvironmentVariable);
    if (!virtualDevices.isEmpty())
        return std::make_shared<VirtualHidBackend>(virtualDevices.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    // Tests lay out a sysfs and a /dev of their own.
    const QString sysRoot = qEnvironmentVariable("VELOTACT_SYSFS_ROOT");
    const QString devRoot = qEnvironmentVariable("VELOTACT_DEV_ROOT");
    // Either variable alone moves just its own root; the other stays in its usual place.
    if (!sysRoot.isEmpty() || !devRoot.isEmpty()) {
        return std::make_shared<HidrawBackend>(sysRoot.isEmpty() ? QStringLiteral("/sys") : sysRoot,
                                               devRoot.isEmpty() ? QStringLiteral("/dev") : devRoot);
    }
    return system;
}

} // namespace BrailleDriver
