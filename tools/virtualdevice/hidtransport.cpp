// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/virtualdevice/hidtransport.h"

#include "tools/virtualdevice/virtualdevice.h"

#include "platform/virtualhid.h"

#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using BrailleDriver::HidInterfaceInfo;
namespace VirtualHid = BrailleDriver::VirtualHid;

// State of one connection accepted on the listening socket. It lives from accept4 in acceptClients
// until dropClient deletes it, and the notifier lambdas hold its raw pointer.
struct HidTransport::Client
{
    int fd = -1;
    char kind = 0; // 0 until the client has said what it wants
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    // Input reports queued for this client that send could not take yet; flushClient sends them
    // oldest first.
    QList<QByteArray> pending;
};

// Lengths count the report ID byte, so 33 leaves 32 bytes of payload per report (inputReports uses
// reportLength - 1).
BrailleDriver::HidInterfaceInfo HidTransport::defaultDescription()
{
    BrailleDriver::HidInterfaceInfo description;
    description.vendorId = VELOTACT_USB_VENDOR_A;
    description.productId = VELOTACT_USB_PRODUCT_P;
    description.usagePage = 0;
    description.inputReportLength = 33;
    description.outputReportLength = 33;
    return description;
}

// Setters change m_description after this, and plug() writes whatever it holds at that moment.
HidTransport::HidTransport(QObject *parent)
    : QObject(parent)
    , m_description(defaultDescription())
{
}

HidTransport::~HidTransport()
{
    // Removes the socket and its description file and drops every client, so nothing stays in the
    // temporary directory.
    unplug();
}

void HidTransport::attach(VirtualDevice *device)
{
    // write cuts the device's bytes into input reports; bytesReceived hands the device each output
    // report without its ID byte.
    connect(device, &VirtualDevice::bytesToHost, this, &HidTransport::write);
    connect(this, &HidTransport::bytesReceived, device, &VirtualDevice::receiveFromHost);
    connect(device, &VirtualDevice::hangUpRequested, this, &HidTransport::unplug);
}

QString HidTransport::socketPath() const
{
    // Empty when the temporary directory could not be created; plug() then fails with "no usable
    // socket path".
    return m_directory.isValid() ? m_directory.filePath(QStringLiteral("hid")) : QString();
}

void HidTransport::publish() const
{
    // Sets the variable in this process's environment only, so the driver running here (or a child
    // started later) finds the socket.
    qputenv(VirtualHid::EnvironmentVariable, QFile::encodeName(socketPath()));
}

bool HidTransport::plug()
{
    // A second plug keeps the existing listener and clients untouched.
    if (isPlugged())
        return true;
    const QByteArray path = QFile::encodeName(socketPath());
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, hence >=; address was zeroed, so the copy
    // below stays terminated.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) {
        m_errorString = QStringLiteral("no usable socket path");
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    // SOCK_SEQPACKET keeps message boundaries, so one recv or send is one packet; non-blocking so
    // accept, recv and send never stall the event loop.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::unlink(path.constData());
    // The unlink just before removes a socket file left at the path, which would otherwise make
    // bind fail because the path exists.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0
            || ::listen(fd, 8) < 0) {
        m_errorString = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    // Written last: the host takes the device as present once it can read this.
    QSaveFile description(socketPath() + QLatin1String(VirtualHid::DescriptionSuffix));
    // QSaveFile writes a temporary file and renames it on commit, so the host never reads a
    // half-written description; the write must return exactly DescriptionSize bytes.
    if (!description.open(QIODevice::WriteOnly)
            || description.write(VirtualHid::encodeDescription(m_description)) != VirtualHid::DescriptionSize
            || !description.commit()) {
        // On failure the listener is closed and its path removed, leaving the transport unplugged.
        m_errorString = description.errorString();
        ::close(fd);
        ::unlink(path.constData());
        return false;
    }
    // m_listener is set only after every step succeeded, so isPlugged() never reports a half-built
    // device.
    m_listener = fd;
    m_acceptNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &HidTransport::acceptClients);
    return true;
}

void HidTransport::unplug()
{
    // Returns at once when already unplugged, so hangUpRequested and the destructor may both call
    // it.
    if (!isPlugged())
        return;
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    // The description goes first, so the host stops finding the device before the socket
    // disappears.
    QFile::remove(socketPath() + QLatin1String(VirtualHid::DescriptionSuffix));
    ::close(m_listener);
    m_listener = -1;
    ::unlink(QFile::encodeName(socketPath()).constData());
    // dropClient removes the client from m_clients, which ends the loop; the last reading client's
    // removal emits hostConnectedChanged(false).
    while (!m_clients.isEmpty())
        dropClient(m_clients.first());
}

void HidTransport::acceptClients()
{
    // One activation can stand for several waiting connections, so this accepts until accept4
    // fails (EAGAIN when none is left).
    for (;;) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        auto *client = new Client;
        client->fd = fd;
        client->readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(client->readNotifier, &QSocketNotifier::activated, this, [this, client] { readClient(client); });
        client->writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        // Kept off until a send would block; a writable socket would otherwise fire it without
        // end.
        client->writeNotifier->setEnabled(false);
        connect(client->writeNotifier, &QSocketNotifier::activated, this, [this, client] { flushClient(client); });
        m_clients.append(client);
    }
}

void HidTransport::readClient(Client *client)
{
    // One byte more than an output report, at least 2: the default 33 gives 34 bytes. On a
    // seqpacket socket recv cuts a longer packet to the buffer size.
    QByteArray packet(qMax(m_description.outputReportLength, 1) + 1, '\0');
    for (;;) {
        const ssize_t n = ::recv(client->fd, packet.data(), size_t(packet.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // n == 0 means the peer closed its end.
        if (n <= 0) {
            dropClient(client);
            return;
        }
        // A client's first packet only declares its kind in its first byte and is not treated as a
        // report.
        if (client->kind == 0) {
            client->kind = packet.at(0);
            updateHostConnected();
            // A handler may have unplugged the device, and this client with it.
            if (!m_clients.contains(client))
                return;
            continue;
        }
        // Packets from clients not opened for writing are read and discarded.
        if (client->kind != VirtualHid::OpenForWriting)
            continue;
        // The report keeps its ID byte, trimmed to the bytes that arrived.
        const QByteArray report = packet.left(int(n));
        m_receivedReports.append(report);
        emit reportReceived(report);
        // Each emit can reach a slot that unplugs the device and deletes this client, hence the
        // check after each one.
        if (!m_clients.contains(client))
            return;
        // mid(1) drops the report ID; the fill bytes stay.
        emit bytesReceived(report.mid(1));
        if (!m_clients.contains(client))
            return;
    }
}

bool HidTransport::flushClient(Client *client)
{
    // Sends queued packets in order; on EAGAIN the rest stays queued and the write notifier
    // resumes the flush once the socket can take more.
    while (!client->pending.isEmpty()) {
        const QByteArray &packet = client->pending.first();
        const ssize_t n = ::send(client->fd, packet.constData(), size_t(packet.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            client->writeNotifier->setEnabled(true);
            return true;
        }
        if (n < 0) {
            // The client is deleted here, so a caller must not touch it after false.
            dropClient(client);
            return false;
        }
        client->pending.removeFirst();
    }
    // Queue empty: stop watching for writability.
    client->writeNotifier->setEnabled(false);
    return true;
}

void HidTransport::dropClient(Client *client)
{
    // Removed first, so the membership checks in readClient and writeReport see it gone.
    m_clients.removeOne(client);
    // Notifiers may be the ones calling: delete them once they have returned.
    client->readNotifier->setEnabled(false);
    client->writeNotifier->setEnabled(false);
    client->readNotifier->deleteLater();
    client->writeNotifier->deleteLater();
    ::close(client->fd);
    delete client;
    // Recomputed after removal, so losing the last reading client reports the host as gone.
    updateHostConnected();
}

void HidTransport::updateHostConnected()
{
    // Connected while at least one client opened for reading; writing-only clients do not count.
    bool reading = false;
    for (const Client *client : qAsConst(m_clients))
        reading = reading || client->kind == VirtualHid::OpenForReading;
    // Emits only on a change.
    if (reading == m_hostConnected)
        return;
    m_hostConnected = reading;
    emit hostConnectedChanged(reading);
}

QVector<QByteArray> HidTransport::inputReports(const QByteArray &bytes, int reportLength)
{
    QVector<QByteArray> reports;
    // Each report carries reportLength - 1 bytes after its ID; lengths below 2 give no reports at
    // all.
    const int chunk = reportLength - 1;
    if (chunk < 1)
        return reports;
    // Example: 70 bytes at length 33 give chunks of 32, 32 and 6, so three 33-byte reports, the
    // last with 26 zero bytes after its 6. Empty input gives no reports.
    for (int placed = 0; placed < bytes.size(); placed += chunk) {
        // Zero filled, so byte 0 is report ID 0 and the tail is padding.
        QByteArray report(reportLength, '\0');
        const QByteArray part = bytes.mid(placed, chunk);
        std::memcpy(report.data() + 1, part.constData(), size_t(part.size()));
        reports.append(report);
    }
    return reports;
}

void HidTransport::write(const QByteArray &bytes)
{
    for (const QByteArray &report : HidTransport::inputReports(bytes, m_description.inputReportLength))
        writeReport(report);
}

void HidTransport::writeReport(const QByteArray &report)
{
    bool delivered = false;
    // Iterates a copy, because flushClient can drop clients and change m_clients during the loop.
    const QList<Client *> clients = m_clients;
    for (Client *client : clients) {
        // Dropping one client can unplug the device and drop the others.
        if (!m_clients.contains(client) || client->kind != VirtualHid::OpenForReading)
            continue;
        // Queued, then flushed at once; whatever the socket cannot take stays queued.
        client->pending.append(report);
        flushClient(client);
        delivered = true;
    }
    // Counted once per report that no reading client took.
    if (!delivered)
        ++m_dropped;
}
