// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/virtualdevice/ptytransport.h"

#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSocketNotifier>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
// While no host holds the slave, the master reports a hang-up on every poll;
// the transport then looks every few milliseconds instead of spinning.
constexpr int HostPollMs = 10;
// How often an emulated slow line hands over what it has carried meanwhile.
constexpr int LineTickMs = 5;

// What a symbolic link holds, as written; empty when path is no link.
QByteArray linkTargetOf(const QByteArray &path)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), target, sizeof target);
    return n > 0 ? QByteArray(target, int(n)) : QByteArray();
}

bool isTerminalSlavePath(const QByteArray &path)
{
    const QByteArray prefix = QByteArrayLiteral("/dev/pts/");
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        return false;
    for (int i = prefix.size(); i < path.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(path.at(i))))
            return false;
    }
    return true;
}
} // namespace

PtyTransport::PtyTransport(QObject *parent)
    : QObject(parent)
{
    connect(&m_hostPoll, &QTimer::timeout, this, &PtyTransport::checkHost);
    m_lineTimer.setTimerType(Qt::PreciseTimer);
    m_lineTimer.setInterval(LineTickMs);
    connect(&m_lineTimer, &QTimer::timeout, this, &PtyTransport::readPaced);
}

void PtyTransport::setLineRate(int bitsPerSecond, int bitsPerCharacter)
{
    m_lineRate = qMax(0, bitsPerSecond);
    m_bitsPerCharacter = qMax(1, bitsPerCharacter);
}

PtyTransport::~PtyTransport()
{
    closeMaster();
}

void PtyTransport::attach(VirtualDevice *device)
{
    connect(device, &VirtualDevice::bytesToHost, this, &PtyTransport::write);
    connect(this, &PtyTransport::bytesReceived, device, &VirtualDevice::receiveFromHost);
    connect(device, &VirtualDevice::hangUpRequested, this, &PtyTransport::hangUp);
}

bool PtyTransport::open()
{
    if (isOpen())
        return true;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        ::close(master);
        return false;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);

    // Raw from the start, so that nothing is echoed or translated before the
    // host sets the line up itself. Opening and closing the slave once also
    // makes the master report a hang-up until a host opens it.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        ::close(master);
        return false;
    }
    struct termios settings;
    if (::tcgetattr(slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    ::close(slave);

    m_master = master;
    m_slavePath = QString::fromLocal8Bit(name);
    m_errorString.clear();
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyTransport::readMaster);
    m_readNotifier->setEnabled(false);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyTransport::flushOutput);
    m_writeNotifier->setEnabled(false);
    m_hostPoll.start(HostPollMs);
    if (!placeLink()) {
        closeMaster();
        return false;
    }
    checkHost();
    return true;
}

void PtyTransport::setLinkPath(const QString &path)
{
    if (path == m_linkPath)
        return;
    removeLink();
    m_linkPath = path;
    if (isOpen())
        placeLink();
}

bool PtyTransport::canPlaceLinkAt(const QString &path, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0) {
        // Nothing there; a folder missing on the way fails when the link is made.
        if (errno == ENOENT)
            return true;
        if (why)
            *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISLNK(info.st_mode)) {
        if (why)
            *why = QStringLiteral("%1 exists and is not a symbolic link; it is left alone").arg(path);
        return false;
    }
    const QByteArray target = linkTargetOf(name);
    if (!isTerminalSlavePath(target)) {
        if (why)
            *why = QStringLiteral("%1 is a symbolic link to %2, not to a pseudo-terminal; it is left alone")
                       .arg(path, QFile::decodeName(target));
        return false;
    }
    return true;
}

// Made beside the link under a name no one has and renamed over it, so that a
// host never sees the path missing or half made when the terminal changes.
bool PtyTransport::placeLink()
{
    if (m_linkPath.isEmpty() || !isOpen())
        return true;
    QString why;
    if (!canPlaceLinkAt(m_linkPath, &why)) {
        m_errorString = why;
        return false;
    }
    const QByteArray link = QFile::encodeName(m_linkPath);
    const QByteArray target = QFile::encodeName(m_slavePath);
    QByteArray fresh;
    for (int attempt = 0;; ++attempt) {
        fresh = link + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // symlink() never replaces a file: a name taken meanwhile is tried again.
        if (::symlink(target.constData(), fresh.constData()) == 0)
            break;
        if (errno != EEXIST || attempt == 16) {
            m_errorString = QStringLiteral("%1: %2").arg(m_linkPath, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    if (::rename(fresh.constData(), link.constData()) != 0) {
        m_errorString = QStringLiteral("%1: %2").arg(m_linkPath, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(fresh.constData());
        return false;
    }
    return true;
}

// Only a link to our own terminal goes: the path may have been taken over.
void PtyTransport::removeLink()
{
    if (m_linkPath.isEmpty() || m_slavePath.isEmpty())
        return;
    const QByteArray link = QFile::encodeName(m_linkPath);
    if (linkTargetOf(link) == QFile::encodeName(m_slavePath))
        ::unlink(link.constData());
}

void PtyTransport::checkHost()
{
    if (!isOpen())
        return;
    struct pollfd fd = {m_master, POLLIN, 0};
    if (::poll(&fd, 1, 0) < 0)
        return;
    if (fd.revents & POLLHUP)
        return;
    m_hostPoll.stop();
    setHostConnected(true);
    m_readNotifier->setEnabled(true);
    if (!m_output.isEmpty())
        m_writeNotifier->setEnabled(true);
    if (fd.revents & POLLIN)
        readMaster();
}

void PtyTransport::setHostConnected(bool connected)
{
    if (m_hostConnected == connected)
        return;
    m_hostConnected = connected;
    emit hostConnectedChanged(connected);
}

void PtyTransport::readMaster()
{
    if (!isOpen())
        return;
    if (m_lineRate > 0) {
        // The line starts carrying now; the first byte is in after one
        // character time. The terminal keeps the rest meanwhile.
        m_readNotifier->setEnabled(false);
        m_lineClock.start();
        m_lineDelivered = 0;
        m_lineTimer.start();
        return;
    }
    readAvailable(-1);
}

void PtyTransport::readPaced()
{
    if (!isOpen()) {
        m_lineTimer.stop();
        return;
    }
    const qint64 carried = m_lineClock.nsecsElapsed() * m_lineRate / (qint64(m_bitsPerCharacter) * 1000000000);
    const qint64 allowed = carried - m_lineDelivered;
    if (allowed <= 0)
        return;
    const qint64 delivered = readAvailable(allowed);
    m_lineDelivered += qMax<qint64>(delivered, 0);
    // Less than the line could carry: the host has sent nothing more, so the
    // line is idle until the terminal has bytes again.
    if (delivered >= 0 && delivered < allowed && isOpen() && m_hostConnected) {
        m_lineTimer.stop();
        m_readNotifier->setEnabled(true);
    }
}

// Reads at most limit bytes (all when negative) and hands them on. The count
// read, or -1 when the host has gone.
qint64 PtyTransport::readAvailable(qint64 limit)
{
    QByteArray received;
    char buffer[4096];
    for (;;) {
        qint64 wanted = qint64(sizeof buffer);
        if (limit >= 0)
            wanted = qMin(wanted, limit - received.size());
        if (wanted <= 0)
            break;
        const ssize_t n = ::read(m_master, buffer, size_t(wanted));
        if (n > 0) {
            received.append(buffer, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        // EIO: the last host descriptor on the slave was closed.
        m_readNotifier->setEnabled(false);
        m_writeNotifier->setEnabled(false);
        m_lineTimer.stop();
        m_dropped += quint64(m_output.size());
        m_output.clear();
        if (!received.isEmpty())
            emit bytesReceived(received);
        setHostConnected(false);
        m_hostPoll.start(HostPollMs);
        return -1;
    }
    if (!received.isEmpty())
        emit bytesReceived(received);
    return received.size();
}

void PtyTransport::write(const QByteArray &bytes)
{
    // The host may have opened the port since the last look.
    if (isOpen() && !m_hostConnected)
        checkHost();
    if (!isOpen() || !m_hostConnected) {
        m_dropped += quint64(bytes.size());
        return;
    }
    m_output.append(bytes);
    flushOutput();
}

void PtyTransport::flushOutput()
{
    while (isOpen() && !m_output.isEmpty()) {
        const ssize_t n = ::write(m_master, m_output.constData(), size_t(m_output.size()));
        if (n > 0) {
            m_output.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            m_writeNotifier->setEnabled(true);
            return;
        }
        // The host went away; the read side notices and reports it.
        m_dropped += quint64(m_output.size());
        m_output.clear();
        break;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void PtyTransport::hangUp()
{
    closeMaster();
    setHostConnected(false);
}

void PtyTransport::closeMaster()
{
    // Gone before the terminal, as a device node goes before its device.
    if (isOpen())
        removeLink();
    m_hostPoll.stop();
    m_lineTimer.stop();
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    m_output.clear();
}
