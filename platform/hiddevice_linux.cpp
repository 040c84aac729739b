#include "platform/hiddevice_linux.h"
#include "platform/hidreportdescriptor.h"
#include "platform/virtualhid.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace BrailleDriver {

namespace {

// How long a write waits for a virtual device that takes no reports.
constexpr int VirtualWriteTimeoutMs = 1000;

// What the kernel answers once a hidraw device has been unplugged.
bool isGoneError(int error)
{
    return error == ENODEV || error == EIO || error == ESHUTDOWN;
}

bool isHungUp(int fd)
{
    pollfd p = {fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

QByteArray descriptorFromNode(int fd)
{
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return QByteArray();
    hidraw_report_descriptor descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.size = quint32(size);
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(descriptor.value), size);
}

// A descriptor that hands out one report per read(): a hidraw node or a
// sequenced-packet socket.
class ReportChannel : public HidChannel
{
public:
    enum Kind { HidrawNode, PacketSocket };

    // acceptedIds: on a node of several collections, the input reports of
    // the one in use; the others' reports are dropped. Empty: all.
    ReportChannel(int fd, Kind kind, int inputReportLength, bool numberedReports,
                  const QVector<quint8> &acceptedIds = QVector<quint8>())
        : m_fd(fd), m_kind(kind), m_inputReportLength(inputReportLength), m_numbered(numberedReports),
          m_acceptedIds(acceptedIds)
    {
        // Without it the default wait stands in: the reader then polls.
        if (m_inputReportLength > 0)
            m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }

    ~ReportChannel() override
    {
        ::close(m_fd);
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    WaitStatus waitForInput(int timeoutMs) override
    {
        if (m_wakeFd < 0)
            return HidChannel::waitForInput(timeoutMs);
        QDeadlineTimer deadline(qMax(0, timeoutMs));
        for (;;) {
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            const int ready = ::poll(p, 2, int(deadline.remainingTime()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return WaitTimedOut;
            if (p[1].revents & POLLIN) {
                eventfd_t count;
                ::eventfd_read(m_wakeFd, &count);
                return WaitWoken;
            }
            if (p[0].revents & POLLIN)
                return InputWaiting;
            return WaitGone;
        }
    }

    void wake() override
    {
        if (m_wakeFd < 0)
            HidChannel::wake();
        else
            ::eventfd_write(m_wakeFd, 1);
    }

    ReadStatus read(quint8 *buffer, int capacity, int *count) override
    {
        *count = 0;
        if (m_inputReportLength < 1)
            return ReadPending;
        // Without numbered reports the kernel leaves out the ID byte.
        const int offset = m_numbered ? 0 : 1;
        bool gone = false;
        while (capacity - *count >= m_inputReportLength) {
            pollfd p = {m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 0);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            if (!(p.revents & POLLIN)) {
                gone = p.revents & (POLLERR | POLLHUP | POLLNVAL);
                break;
            }
            quint8 *report = buffer + *count;
            const ssize_t n = ::read(m_fd, report + offset, size_t(m_inputReportLength - offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (n < 0 && isGoneError(errno))) {
                gone = true;
                break;
            }
            if (n < 0)
                break;
            if (m_numbered && !m_acceptedIds.isEmpty() && !m_acceptedIds.contains(report[0]))
                continue;
            if (!m_numbered)
                report[0] = 0;
            // Short reports are padded, so that every report keeps its place
            // in the buffer.
            std::fill(report + offset + n, report + m_inputReportLength, quint8(0));
            *count += m_inputReportLength;
        }
        // Bytes already read go out first; the loss shows at the next call.
        if (*count > 0)
            return ReadBytes;
        return gone ? ReadGone : ReadPending;
    }

    WriteStatus write(const quint8 *report, int length) override
    {
        for (;;) {
            // A socket whose server went away must not raise SIGPIPE, and a
            // server that stops reading must not hold the writer for ever.
            const ssize_t n = m_kind == PacketSocket
                    ? ::send(m_fd, report, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT)
                    : ::write(m_fd, report, size_t(length));
            if (n > 0)
                return WriteDone;
            if (n == 0)
                return WriteNothing;
            if (errno == EINTR)
                continue;
            if (m_kind == PacketSocket && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p = {m_fd, POLLOUT, 0};
                const int ready = ::poll(&p, 1, VirtualWriteTimeoutMs);
                if (ready > 0 && (p.revents & POLLOUT))
                    continue;
                if (ready < 0 && errno == EINTR)
                    continue;
                return isHungUp(m_fd) ? WriteGone : WriteFailed;
            }
            if (isGoneError(errno) || isHungUp(m_fd))
                return WriteGone;
            return WriteFailed;
        }
    }

private:
    int m_fd;
    int m_wakeFd = -1;
    Kind m_kind;
    int m_inputReportLength;
    bool m_numbered;
    QVector<quint8> m_acceptedIds;
};

int nodeNumber(const QString &name)
{
    return name.midRef(int(qstrlen("hidraw"))).toInt();
}

bool readVirtualDescription(const QString &socketPath, HidInterfaceInfo *info)
{
    QFile file(socketPath + QLatin1String(VirtualHid::DescriptionSuffix));
    if (!file.open(QIODevice::ReadOnly)
            || !VirtualHid::decodeDescription(file.read(VirtualHid::DescriptionSize + 1), info))
        return false;
    info->path = socketPath;
    return true;
}

// Connects to a virtual device and says what the connection is for. The
// descriptor is blocking; -1 on failure.
int connectVirtual(const QString &path, char hello)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));

    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0
            || ::send(fd, &hello, 1, MSG_NOSIGNAL) != 1) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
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
    static const QRegularExpression hidId(
            QStringLiteral("^HID_ID=([0-9A-Fa-f]+):([0-9A-Fa-f]+):([0-9A-Fa-f]+)$"),
            QRegularExpression::MultilineOption);

    const QString classDir = m_sysRoot + QStringLiteral("/class/hidraw");
    QStringList names = QDir(classDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString &name) { return !nodeName.match(name).hasMatch(); }),
                names.end());
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return nodeNumber(a) < nodeNumber(b);
    });

    QVector<HidInterfaceInfo> result;
    for (const QString &name : qAsConst(names)) {
        const QString deviceDir = classDir + QLatin1Char('/') + name + QStringLiteral("/device/");
        HidInterfaceInfo info;
        info.path = m_devRoot + QLatin1Char('/') + name;

        bool haveIds = false;
        QFile uevent(deviceDir + QStringLiteral("uevent"));
        if (uevent.open(QIODevice::ReadOnly)) {
            const QRegularExpressionMatch match = hidId.match(QString::fromLatin1(uevent.readAll()));
            bool vendorOk = false;
            bool productOk = false;
            const uint vendor = match.hasMatch() ? match.captured(2).toUInt(&vendorOk, 16) : 0;
            const uint product = match.hasMatch() ? match.captured(3).toUInt(&productOk, 16) : 0;
            haveIds = vendorOk && productOk && vendor <= 0xFFFF && product <= 0xFFFF;
            info.vendorId = quint16(vendor);
            info.productId = quint16(product);
        }

        QByteArray descriptor;
        QFile descriptorFile(deviceDir + QStringLiteral("report_descriptor"));
        if (descriptorFile.open(QIODevice::ReadOnly))
            descriptor = descriptorFile.readAll();

        if (!haveIds || descriptor.isEmpty()) {
            const int fd = ::open(QFile::encodeName(info.path).constData(),
                                  O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                hidraw_devinfo devinfo;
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
        if (!haveIds || !parsed.isValid())
            continue;
        const QVector<HidReportDescriptor::Collection> collections = parsed.collections();
        for (const HidReportDescriptor::Collection &collection : collections)
            info.usagePages.append(collection.usagePage());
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
    int &failure = error ? *error : ignored;
    failure = 0;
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
        if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) < 0) {
            failure = errno;
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<HidChannel>(new ReportChannel(fd, ReportChannel::HidrawNode, 0, false));
    }

    // Reading needs the report layout; the node knows it, sysfs as a fallback.
    QByteArray descriptor = descriptorFromNode(fd);
    if (descriptor.isEmpty()) {
        QFile file(m_sysRoot + QStringLiteral("/class/hidraw/") + QFileInfo(path).fileName()
                   + QStringLiteral("/device/report_descriptor"));
        if (file.open(QIODevice::ReadOnly))
            descriptor = file.readAll();
    }
    const HidReportDescriptor parsed = HidReportDescriptor::parse(descriptor);
    if (!parsed.isValid()) {
        ::close(fd);
        return nullptr;
    }
    const QVector<HidReportDescriptor::Collection> collections = parsed.collections();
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
    return {{m_devRoot, QStringLiteral("hidraw[0-9]+")}};
}

VirtualHidBackend::VirtualHidBackend(const QStringList &socketPaths)
    : m_socketPaths(socketPaths)
{
}

VirtualHidBackend::~VirtualHidBackend() = default;

QVector<HidInterfaceInfo> VirtualHidBackend::interfaces()
{
    QVector<HidInterfaceInfo> result;
    for (const QString &path : qAsConst(m_socketPaths)) {
        HidInterfaceInfo info;
        if (readVirtualDescription(path, &info)) {
            info.usagePages = {info.usagePage};
            result.append(info);
        }
    }
    return result;
}

std::unique_ptr<HidChannel> VirtualHidBackend::open(const QString &path, OpenMode mode, int *error)
{
    int ignored = 0;
    int &failure = error ? *error : ignored;
    failure = 0;
    HidInterfaceInfo info;
    const bool reading = mode == OpenForReading;
    if (!readVirtualDescription(path, &info)) {
        failure = ENOENT;
        return nullptr;
    }
    const int fd = connectVirtual(path, reading ? VirtualHid::OpenForReading : VirtualHid::OpenForWriting);
    if (fd < 0) {
        failure = errno;
        return nullptr;
    }
    if (reading) {
        const int current = ::fcntl(fd, F_GETFL);
        if (current < 0 || ::fcntl(fd, F_SETFL, current | O_NONBLOCK) < 0) {
            failure = errno;
            ::close(fd);
            return nullptr;
        }
    }
    return std::unique_ptr<HidChannel>(new ReportChannel(fd, ReportChannel::PacketSocket,
                                                         reading ? info.inputReportLength : 0, true));
}

QVector<HidNodeDirectory> VirtualHidBackend::nodeDirectories() const
{
    QVector<HidNodeDirectory> directories;
    for (const QString &path : qAsConst(m_socketPaths)) {
        const QFileInfo socket(path);
        directories.append({socket.absolutePath(),
                            QRegularExpression::escape(socket.fileName()) + QStringLiteral("(")
                                    + QRegularExpression::escape(QLatin1String(VirtualHid::DescriptionSuffix))
                                    + QStringLiteral(")?")});
    }
    return directories;
}

std::shared_ptr<HidBackend> HidBackend::platformDefault()
{
    static const std::shared_ptr<HidBackend> system = std::make_shared<HidrawBackend>();
    const QString virtualDevices = qEnvironmentVariable(VirtualHid::EnvironmentVariable);
    if (!virtualDevices.isEmpty())
        return std::make_shared<VirtualHidBackend>(virtualDevices.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    // Tests lay out a sysfs and a /dev of their own.
    const QString sysRoot = qEnvironmentVariable("VELOTACT_SYSFS_ROOT");
    const QString devRoot = qEnvironmentVariable("VELOTACT_DEV_ROOT");
    if (!sysRoot.isEmpty() || !devRoot.isEmpty()) {
        return std::make_shared<HidrawBackend>(sysRoot.isEmpty() ? QStringLiteral("/sys") : sysRoot,
                                               devRoot.isEmpty() ? QStringLiteral("/dev") : devRoot);
    }
    return system;
}

} // namespace BrailleDriver
