// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/reportchannel_linux.h"

#include <QtCore/QDeadlineTimer>

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace BrailleDriver {

namespace {

// How long a write waits for a socket whose server takes no reports.
constexpr int PacketSocketWriteTimeoutMs = 1000;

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

} // namespace

ReportChannel::ReportChannel(int fd, Kind kind, int inputReportLength, bool numberedReports,
                             const QVector<quint8> &acceptedIds)
    : m_fd(fd), m_kind(kind), m_inputReportLength(inputReportLength), m_numbered(numberedReports),
      m_acceptedIds(acceptedIds)
{
    // Without it the default wait stands in: the reader then polls.
    if (m_inputReportLength > 0)
        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ReportChannel::~ReportChannel()
{
    ::close(m_fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

HidChannel::WaitStatus ReportChannel::waitForInput(int timeoutMs)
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

void ReportChannel::wake()
{
    if (m_wakeFd < 0)
        HidChannel::wake();
    else
        ::eventfd_write(m_wakeFd, 1);
}

HidChannel::ReadStatus ReportChannel::read(quint8 *buffer, int capacity, int *count)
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

HidChannel::WriteStatus ReportChannel::write(const quint8 *report, int length)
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
            const int ready = ::poll(&p, 1, PacketSocketWriteTimeoutMs);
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

} // namespace BrailleDriver
