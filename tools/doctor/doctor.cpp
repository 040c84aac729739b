// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/doctor/doctor.h"

#include "GenericDriver/link/hidinout.h"
#include "GenericDriver/link/managertreatment.h"
#include "GenericDriver/link/message.h"
#include "GenericDriver/protocol/brailledevice.h"
#include "platform/hiddevice.h"
#include "platform/openfailure.h"
#include "platform/serialportnames.h"

#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QTimer>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>

using namespace BrailleDriver;

namespace Doctor {

namespace {

// Lower-case hex, padded to at least four digits: 0x4a gives "004a". Values above 0xFFFF are not
// cut down.
QString hex4(unsigned int value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// True at the first segment that matches; an empty list never matches.
bool matchesAny(const QList<UsbIdSegment> &ids, const HidInterfaceInfo &info)
{
    for (const UsbIdSegment &segment : ids) {
        if (usbIdsMatch(info, segment))
            return true;
    }
    return false;
}

// Longer ranges get one line for the whole vendor rather than thousands.
constexpr unsigned int MaxProductLines = 64;

// Delay after the link opens before the first identification request.
constexpr int IdentifyDelayMs = 200;
constexpr int RepeatDelayMs = 1500;
// The first request plus one repeat. With the delays above, requests go out at 200 ms and 1700 ms
// after the link opens, and the timer firing at 3200 ms sends nothing.
constexpr int MaxRequests = 2;

} // namespace

// One report per configured path, numbered COM1 upward in order. An empty path gets only its
// reason and keeps every other field at its default.
QVector<SerialPortReport> serialPorts()
{
    QVector<SerialPortReport> reports;
    const QStringList paths = SerialPortNames::configuredPaths();
    for (int i = 0; i < paths.size(); ++i) {
        SerialPortReport report;
        report.com = i + 1;
        report.path = paths.at(i);
        if (report.path.isEmpty()) {
            report.reason = SerialPortNames::unavailableReason(report.path);
            reports.append(report);
            continue;
        }
        struct stat status;
        // stat supplies the raw mode bits; masking with 07777 keeps the permissions together with
        // the setuid, setgid and sticky bits.
        report.exists = ::stat(QFile::encodeName(report.path).constData(), &status) == 0;
        if (report.exists) {
            const QFileInfo info(report.path);
            report.owner = info.owner();
            report.group = info.group();
            report.mode = int(status.st_mode & 07777);
        }
        report.reason = SerialPortNames::unavailableReason(report.path);
        report.terminal = report.reason.isEmpty();
        if (report.exists) {
            // An open is tried only on a path that exists. For a path that passes the terminal
            // check, the open error is turned into a readable reason.
            const int error = SerialPortNames::openError(report.path);
            report.canOpen = error == 0;
            if (error != 0 && report.terminal)
                report.reason = openFailureReason(error, OpenFailureKind::SerialPort);
            else if (error != 0 && report.reason.isEmpty())
                report.reason = QString::fromLocal8Bit(std::strerror(error));
        }
        reports.append(report);
    }
    return reports;
}

// Every interface the current back end lists gets a report, matching or not; no back end gives an
// empty list.
QVector<HidNodeReport> hidNodes(const QList<UsbIdSegment> &ids)
{
    QVector<HidNodeReport> reports;
    const std::shared_ptr<HidBackend> backend = HidBackend::current();
    if (!backend)
        return reports;
    const QVector<HidInterfaceInfo> present = backend->interfaces();
    for (const HidInterfaceInfo &info : present) {
        HidNodeReport report;
        report.path = info.path;
        report.vendorId = info.vendorId;
        report.productId = info.productId;
        // Falls back to the single page when the interface gives no list, so the JSON always shows
        // at least one page.
        report.usagePages = info.usagePages.isEmpty() ? QVector<quint16>{info.usagePage} : info.usagePages;
        report.usagePage = info.usagePage;
        report.inputReportLength = info.inputReportLength;
        report.outputReportLength = info.outputReportLength;
        report.matches = matchesAny(ids, info);
        // The refusal check runs only for matching nodes. A node counts as used when it matches
        // and is not refused.
        report.refusal = report.matches ? hidStreamRefusal(info) : QString();
        report.used = report.matches && report.refusal.isEmpty();
        // Both ways, as the link opens it.
        int error = 0;
        std::unique_ptr<HidChannel> writing = backend->open(info.path, HidBackend::OpenForWriting, &error);
        std::unique_ptr<HidChannel> reading;
        // Reading is tried only after writing succeeded, so error keeps the first failure. A
        // failure with error 0 is put down to the report descriptor.
        if (writing)
            reading = backend->open(info.path, HidBackend::OpenForReading, &error);
        report.canOpen = writing && reading;
        if (!report.canOpen) {
            report.reason = error != 0 ? openFailureReason(error, OpenFailureKind::HidNode)
                                       : QStringLiteral("no usable report descriptor");
        }
        reports.append(report);
    }
    return reports;
}

QString idRangeText(const UsbIdSegment &segment)
{
    return usbIdRangeText(segment);
}

// Writes two rule lines per product. The first matches the USB parent's lower-case attributes; the
// second matches the HID device's upper-case kernel name, which also covers nodes with no USB
// parent.
QString udevRule(const QList<UsbIdSegment> &ids)
{
    QStringList usbLines;
    QStringList hidLines;
    for (const UsbIdSegment &segment : ids) {
        // A segment with no products gives no lines at all.
        if (segment.productIdCount == 0)
            continue;
        const QString vendor = QStringLiteral("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%1\"").arg(hex4(segment.vendorId));
        // The kernel names a HID device bus:vendor:product.instance, in
        // upper case; bus 0003 is USB.
        const QString hidVendor = QStringLiteral("SUBSYSTEM==\"hidraw\", SUBSYSTEMS==\"hid\", KERNELS==\"0003:%1:")
                .arg(hex4(segment.vendorId).toUpper());
        // 64-bit arithmetic, clamped to 0x10000 so a range never runs past product 0xFFFF. For
        // example, first 0xFFF0 with count 0x100 ends at 0x10000, which gives 16 products.
        const quint64 end = qMin<quint64>(quint64(segment.firstProductId) + segment.productIdCount, 0x10000);
        // Example: first 0x0100 with count 65 spans 65 products, more than 64, so one vendor-wide
        // line of each kind replaces them.
        if (end - segment.firstProductId > MaxProductLines) {
            usbLines << vendor + QStringLiteral(", TAG+=\"uaccess\"");
            hidLines << hidVendor + QStringLiteral("*\", TAG+=\"uaccess\"");
            continue;
        }
        for (quint64 product = segment.firstProductId; product < end; ++product) {
            usbLines << vendor + QStringLiteral(", ATTRS{idProduct}==\"%1\", TAG+=\"uaccess\"").arg(hex4(unsigned(product)));
            hidLines << hidVendor + QStringLiteral("%1.*\", TAG+=\"uaccess\"").arg(hex4(unsigned(product)).toUpper());
        }
    }
    QStringList lines;
    lines << QStringLiteral("# Braille displays driven by Velotact: the user logged in at the seat may")
          << QStringLiteral("# open their hidraw nodes (USB ids from the build configuration).")
          << usbLines
          << QStringLiteral("# The same ids on the HID device above the node: a device made in")
          << QStringLiteral("# software (uhid) has no USB parent.")
          << hidLines;
    // Ends with a newline after the last rule line.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Runs its own driver on one port, sending identification requests and filling a record from the
// answers. A local event loop runs until the record is complete or timeoutMs passes; the port is
// labelled "USB" or "COMn".
ProbeReport probe(COM_PORT kind, int portNumber, const QString &path, int timeoutMs)
{
    ProbeReport report;
    report.port = kind == COM_USB ? QStringLiteral("USB") : QStringLiteral("COM%1").arg(portNumber);
    report.path = path;

    LowLevelDriver driver;
    BrailleDevice record;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

    // As the engine does, the request waits a little after the port opens
    // (a device may not listen at once), and is asked once more if the
    // answers stay incomplete.
    QTimer request;
    request.setSingleShot(true);
    int requests = 0;
    // Does nothing once the record is complete or two requests have gone out. Otherwise it sends
    // an 'S','I' request and re-arms itself for a repeat.
    QObject::connect(&request, &QTimer::timeout, &loop, [&]() {
        if (record.isDeviceFullCharacteristics() || requests >= MaxRequests)
            return;
        ++requests;
        if (Message *message = driver.createMessage('S', 'I'))
            emit driver.messageToSend(message);
        request.start(RepeatDelayMs);
    });
    QObject::connect(&driver, &LowLevelDriver::stateChanged, &loop, [&](int state, int) {
        // Only the first opened state starts the request timer; report.opened keeps a later one
        // from starting it again.
        if (state != ManagerTreatment::LINK_OPENED || report.opened)
            return;
        report.opened = true;
        request.start(IdentifyDelayMs);
    });
    QObject::connect(&driver, &LowLevelDriver::portProblem, &loop,
                     [&](int, const QString &, const QString &reason) {
        // Keeps the last non-empty reason the driver reported.
        if (!reason.isEmpty())
            report.reason = reason;
    });
    QObject::connect(&driver, &LowLevelDriver::messageReceived, &loop, [&](Message *received) {
        // Takes ownership, so the message is deleted on every return path.
        const std::unique_ptr<Message> message(received);
        if (message->type != 'S')
            return;
        QByteArray payload = message->payload();
        const int end = payload.indexOf('\0');
        // Text answers are cut at their first NUL. The options, type and length answers are binary
        // and kept whole.
        if (end >= 0 && message->subtype != 'O' && message->subtype != 'T' && message->subtype != 'G')
            payload.truncate(end);
        const QString text = QString::fromLatin1(payload);
        switch (message->subtype) {
        case 'P': record.setDeviceProtocolVersion(text); break;
        case 'N': record.setDeviceName(text); break;
        case 'H': record.setDeviceShortName(text); break;
        case 'S': record.setDeviceSerialNumber(text); break;
        case 'W': record.setDeviceSoftwareVersion(text); break;
        // A single byte read as signed, so bytes above 0x7F become negative numbers.
        case 'G': if (payload.size() == 1) record.setDeviceLength(int(qint8(payload.at(0)))); break;
        case 'T': if (payload.size() == 1) record.setDeviceType(DEVICE_ID(qint8(payload.at(0)))); break;
        case 'O': if (!payload.isEmpty()) record.setDeviceOptions(payload); break;
        // Unknown subtypes return without the completeness check.
        default: return;
        }
        if (record.isDeviceFullCharacteristics())
            loop.quit();
    });

    // On failure the event loop never runs; a reason reported during selection is kept over the
    // generic one.
    if (!driver.selectPort(kind, portNumber, nullptr)) {
        if (report.reason.isEmpty())
            report.reason = QStringLiteral("cannot be selected");
        return report;
    }
    // The deadline is started only once the port is selected, so it bounds the waiting for answers
    // alone.
    deadline.start(timeoutMs);
    loop.exec();
    driver.quit();

    report.identified = record.isDeviceFullCharacteristics();
    report.model = int(record.deviceType());
    report.name = record.deviceName();
    report.shortName = record.deviceShortName();
    report.serialNumber = record.deviceSerialNumber();
    report.softwareVersion = record.deviceSoftwareVersion();
    report.protocolVersion = record.deviceProtocolVersion();
    report.lineLength = record.deviceLength();
    report.acknowledged = record.isProtocolWithAckAllowed();
    // A complete identification clears any earlier port problem. Otherwise the default reason
    // depends on whether the link ever opened.
    if (report.identified)
        report.reason.clear();
    else if (report.reason.isEmpty())
        report.reason = report.opened ? QStringLiteral("no complete answer to the identification request")
                                      : QStringLiteral("the port did not open");
    return report;
}

QJsonObject toJson(const SerialPortReport &report)
{
    // The mode is written as four octal digits: 0660 gives "0660", and a missing file's 0 gives
    // "0000".
    return QJsonObject{{QStringLiteral("com"), report.com},
                       {QStringLiteral("path"), report.path},
                       {QStringLiteral("exists"), report.exists},
                       {QStringLiteral("terminal"), report.terminal},
                       {QStringLiteral("owner"), report.owner},
                       {QStringLiteral("group"), report.group},
                       {QStringLiteral("mode"), QStringLiteral("%1").arg(report.mode, 4, 8, QLatin1Char('0'))},
                       {QStringLiteral("canOpen"), report.canOpen},
                       {QStringLiteral("reason"), report.reason}};
}

QJsonObject toJson(const HidNodeReport &report)
{
    QJsonArray pages;
    for (quint16 page : report.usagePages)
        pages.append(hex4(page));
    // The ids and usage pages are written as four-digit hex strings, not numbers.
    return QJsonObject{{QStringLiteral("path"), report.path},
                       {QStringLiteral("vendorId"), hex4(report.vendorId)},
                       {QStringLiteral("productId"), hex4(report.productId)},
                       {QStringLiteral("usagePages"), pages},
                       {QStringLiteral("inputReportLength"), report.inputReportLength},
                       {QStringLiteral("outputReportLength"), report.outputReportLength},
                       {QStringLiteral("matches"), report.matches},
                       {QStringLiteral("used"), report.used},
                       {QStringLiteral("refusal"), report.refusal},
                       {QStringLiteral("canOpen"), report.canOpen},
                       {QStringLiteral("reason"), report.reason}};
}

QJsonObject toJson(const ProbeReport &report)
{
    // The acknowledgement flag appears under the key "acknowledgedFraming".
    return QJsonObject{{QStringLiteral("port"), report.port},
                       {QStringLiteral("path"), report.path},
                       {QStringLiteral("opened"), report.opened},
                       {QStringLiteral("identified"), report.identified},
                       {QStringLiteral("model"), report.model},
                       {QStringLiteral("name"), report.name},
                       {QStringLiteral("shortName"), report.shortName},
                       {QStringLiteral("serialNumber"), report.serialNumber},
                       {QStringLiteral("softwareVersion"), report.softwareVersion},
                       {QStringLiteral("protocolVersion"), report.protocolVersion},
                       {QStringLiteral("lineLength"), report.lineLength},
                       {QStringLiteral("acknowledgedFraming"), report.acknowledged},
                       {QStringLiteral("reason"), report.reason}};
}

} // namespace Doctor
