// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/virtualdevice/uhidtransport.h"
#include "tools/virtualdevice/hidtransport.h"

#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <unistd.h>

using BrailleDriver::HidInterfaceInfo;

namespace {

// Device node opened by plug(); the kernel creates one HID device per open file descriptor.
constexpr char DevicePath[] = "/dev/uhid";
constexpr char DeviceName[] = "Velotact virtual braille device";

// Every event, whatever its kind, is handed over in the one structure.
std::unique_ptr<uhid_event> newEvent(quint32 type)
{
    std::unique_ptr<uhid_event> event(new uhid_event);
    // The zero fill matters. plug() copies the name with strncpy bounded to one byte less than the
    // field, so the final byte stays a terminator only because of this fill. Replies and created
    // devices also leave every field they do not set at zero.
    std::memset(event.get(), 0, sizeof *event);
    event->type = type;
    return event;
}

// Emits one short item of a HID report descriptor. The low two bits of the prefix carry the data
// size code: 2 for two bytes, 1 for any other size. The value follows, low byte first. Example:
// prefix 0x04, value 0x1234, size 2 gives 06 34 12.
void appendItem(QByteArray *descriptor, quint8 prefix, int value, int size)
{
    descriptor->append(char(prefix | (size == 2 ? 0x02 : 0x01)));
    descriptor->append(char(value & 0xFF));
    if (size == 2)
        descriptor->append(char((value >> 8) & 0xFF));
}

} // namespace

UhidTransport::UhidTransport(QObject *parent)
    : QObject(parent)
    , m_description(HidTransport::defaultDescription())
{
}

UhidTransport::~UhidTransport()
{
    unplug();
}

void UhidTransport::attach(VirtualDevice *device)
{
    // Device bytes become input reports through write(). The host's output reports come back
    // without their ID byte through bytesReceived(). A hang-up from the device destroys the
    // kernel's device.
    connect(device, &VirtualDevice::bytesToHost, this, &UhidTransport::write);
    connect(this, &UhidTransport::bytesReceived, device, &VirtualDevice::receiveFromHost);
    connect(device, &VirtualDevice::hangUpRequested, this, &UhidTransport::unplug);
}

QByteArray UhidTransport::reportDescriptor(const HidInterfaceInfo &description)
{
    enum : quint8 {
        UsagePage = 0x04, LogicalMinimum = 0x14, LogicalMaximum = 0x24, ReportSize = 0x74,
        ReportCount = 0x94, Usage = 0x08, Collection = 0xA0, EndCollection = 0xC0,
        Input = 0x80, Output = 0x90
    };
    constexpr int Application = 0x01;
    constexpr int DataVariableAbsolute = 0x02;

    QByteArray d;
    appendItem(&d, UsagePage, description.usagePage, 2);
    appendItem(&d, Usage, 0x01, 1);
    appendItem(&d, Collection, Application, 1);
    appendItem(&d, LogicalMinimum, 0, 1);
    // Written as two bytes because HID logical values are signed: a one-byte 0xFF would read as
    // -1.
    appendItem(&d, LogicalMaximum, 0xFF, 2);
    appendItem(&d, ReportSize, 8, 1);
    const struct { int length; quint8 item; } reports[] = {
        {description.inputReportLength, Input}, {description.outputReportLength, Output}};
    for (const auto &report : reports) {
        // Lengths count the report ID byte, so a length below 2 leaves no data byte and no report
        // is declared for that direction. Example: length 33 declares 32 one-byte fields.
        if (report.length < 2)
            continue;
        appendItem(&d, ReportCount, report.length - 1, 2);
        appendItem(&d, Usage, 0x01, 1);
        appendItem(&d, report.item, DataVariableAbsolute, 1);
    }
    d.append(char(EndCollection));
    return d;
}

bool UhidTransport::plug()
{
    if (isPlugged())
        return true;
    const QByteArray descriptor = reportDescriptor(m_description);
    // Non-blocking, so the loop in readEvents() ends on an empty queue instead of stalling the
    // event loop.
    const int fd = ::open(DevicePath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_errorString = QStringLiteral("%1: %2").arg(QLatin1String(DevicePath),
                                                    QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_fd = fd;

    const auto event = newEvent(UHID_CREATE2);
    uhid_create2_req &create = event->u.create2;
    std::strncpy(reinterpret_cast<char *>(create.name), DeviceName, sizeof create.name - 1);
    create.rd_size = quint16(descriptor.size());
    // Announced as a USB device, so hidraw users see it as they would a device on a cable.
    create.bus = BUS_USB;
    create.vendor = m_description.vendorId;
    create.product = m_description.productId;
    std::memcpy(create.rd_data, descriptor.constData(), size_t(descriptor.size()));
    // If the kernel refuses the device, the descriptor is closed and m_fd reset so isPlugged()
    // stays false. send() has already set errorString().
    if (!send(event.get(), sizeof *event)) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // Created only once the device exists, and parented to this object.
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UhidTransport::readEvents);
    return true;
}

void UhidTransport::unplug()
{
    if (!isPlugged())
        return;
    // The notifier goes first so that readEvents() never runs on a closed descriptor.
    delete m_notifier;
    m_notifier = nullptr;
    // Closing alone would destroy the device too; said so, it is gone when
    // the call returns.
    const auto event = newEvent(UHID_DESTROY);
    send(event.get(), sizeof *event);
    ::close(m_fd);
    m_fd = -1;
    // Emits hostConnectedChanged(false) only if a host still had the device open.
    setHostConnected(false);
}

bool UhidTransport::send(const void *event, size_t size)
{
    // uhid takes each event in one write. Only EINTR is retried; a short write or any other error
    // gives false with errorString().
    for (;;) {
        const ssize_t n = ::write(m_fd, event, size);
        if (n == ssize_t(size))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        m_errorString = QStringLiteral("%1: %2").arg(QLatin1String(DevicePath),
                                                    n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                                          : QStringLiteral("short write"));
        return false;
    }
}

void UhidTransport::readEvents()
{
    // One zeroed buffer serves every event; each read returns at most one event.
    const auto event = newEvent(0);
    while (m_fd >= 0) {
        const ssize_t n = ::read(m_fd, event.get(), sizeof *event);
        if (n < 0 && errno == EINTR)
            continue;
        // Also covers EAGAIN once the queue is empty, end of file and truncated reads. The loop
        // resumes when the notifier fires again.
        if (n < ssize_t(sizeof event->type))
            return;
        switch (event->type) {
        case UHID_OPEN:
            // UHID_OPEN arrives when the first program opens the device, and UHID_CLOSE when the
            // last one closes it.
            setHostConnected(true);
            break;
        case UHID_CLOSE:
            setHostConnected(false);
            break;
        case UHID_OUTPUT: {
            const uhid_output_req &output = event->u.output;
            if (output.rtype != UHID_OUTPUT_REPORT)
                break;
            // The size is clamped to the data array, so a large size field cannot read past it.
            const QByteArray report(reinterpret_cast<const char *>(output.data),
                                    qMin(int(output.size), int(UHID_DATA_MAX)));
            m_receivedReports.append(report);
            emit reportReceived(report);
            // A handler may have unplugged the device.
            if (m_fd < 0)
                return;
            // The first byte is taken as the report ID and dropped before the device sees the
            // bytes.
            emit bytesReceived(report.mid(1));
            break;
        }
        case UHID_GET_REPORT: {
            // The device has no feature reports; an answer keeps the caller
            // from waiting for the kernel's time-out.
            const auto reply = newEvent(UHID_GET_REPORT_REPLY);
            // The reply carries the request's id so the kernel can match it to the waiting call.
            reply->u.get_report_reply.id = event->u.get_report.id;
            reply->u.get_report_reply.err = EIO;
            send(reply.get(), sizeof *reply);
            break;
        }
        // Set requests are refused with EIO for the same reason as get requests.
        case UHID_SET_REPORT: {
            const auto reply = newEvent(UHID_SET_REPORT_REPLY);
            reply->u.set_report_reply.id = event->u.set_report.id;
            reply->u.set_report_reply.err = EIO;
            send(reply.get(), sizeof *reply);
            break;
        }
        default:
            break;
        }
    }
}

void UhidTransport::setHostConnected(bool connected)
{
    // Signals only on a real change, so repeated open or close events stay quiet.
    if (connected == m_hostConnected)
        return;
    m_hostConnected = connected;
    emit hostConnectedChanged(connected);
}

void UhidTransport::write(const QByteArray &bytes)
{
    // Each chunk of bytes becomes one report of inputReportLength bytes, ID 0 first.
    for (const QByteArray &report : HidTransport::inputReports(bytes, m_description.inputReportLength))
        writeReport(report);
}

void UhidTransport::writeReport(const QByteArray &report)
{
    // A report is counted as dropped when it cannot be delivered: nothing plugged, no host holding
    // the device open, or no data byte after the ID.
    if (!isPlugged() || !m_hostConnected || report.size() < 2) {
        ++m_dropped;
        return;
    }
    // Without numbered reports the device sends no ID byte.
    const QByteArray data = report.mid(1);
    const auto event = newEvent(UHID_INPUT2);
    // Clamped to the event's data array; longer reports are cut.
    event->u.input2.size = quint16(qMin(data.size(), int(UHID_DATA_MAX)));
    std::memcpy(event->u.input2.data, data.constData(), event->u.input2.size);
    if (!send(event.get(), sizeof *event))
        ++m_dropped;
}
