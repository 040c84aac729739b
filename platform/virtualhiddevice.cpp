// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/virtualhiddevice.h"
#include "platform/reportchannel_linux.h"
#include "platform/virtualhid.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace BrailleDriver {

namespace {

// Reads one byte more than a description holds, so a longer file fails to decode just like a
// shorter or missing one; on success the path is the socket's own.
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
    // The path must fit in sun_path with room for the terminating NUL that zeroing the address
    // leaves; an empty or too long path fails.
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));

    // Sequenced packets keep each report's boundaries.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // MSG_NOSIGNAL turns a send to a closed server into an error instead of a SIGPIPE; errno is
    // kept across close() for the caller.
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

VirtualHidBackend::VirtualHidBackend(const QStringList &socketPaths)
    : m_socketPaths(socketPaths)
{
}

VirtualHidBackend::~VirtualHidBackend() = default;

// Keeps the configured order and skips sockets whose description cannot be read; the socket itself
// is not tried here.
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

// error may be null, its value then going to a local; 0 on success, ENOENT when the description is
// missing or malformed, else the errno of the failed call.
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
    // Only the reading side becomes non-blocking; the writing side stays blocking.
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

// "/run/dev.sock" gives the directory "/run" and the pattern "dev\.sock(\.description)?", so a
// change to either file is noticed.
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

} // namespace BrailleDriver
