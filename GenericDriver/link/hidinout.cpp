// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/hidinout.h"

#include "GenericDriver/link/hidreports.h"
#include "platform/openfailure.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>
#include <QtCore/QThread>


namespace BrailleDriver {

namespace {

// Builds log text as vendor:product, path, and usage pages in four-digit hex; it lists every page
// the backend reported, or falls back to the single usagePage when that list is empty.
QString describe(const HidInterfaceInfo &info)
{
    QStringList pages;
    for (quint16 page : info.usagePages)
        pages << QStringLiteral("%1").arg(page, 4, 16, QLatin1Char('0'));
    if (pages.isEmpty())
        pages << QStringLiteral("%1").arg(info.usagePage, 4, 16, QLatin1Char('0'));
    return QStringLiteral("%1:%2 %3 (usage page %4)")
            .arg(info.vendorId, 4, 16, QLatin1Char('0'))
            .arg(info.productId, 4, 16, QLatin1Char('0'))
            .arg(info.path, pages.join(QLatin1Char(',')));
}

// Error 0 means the backend gave no channel without a system error, which is reported here as an
// unusable descriptor.
QString openReason(int error)
{
    return error != 0 ? openFailureReason(error, OpenFailureKind::HidNode)
                      : QStringLiteral("no usable report descriptor");
}

// The report ID and one stream byte.
constexpr int MinReportLength = 2;
// Bytes; ReadInputReport grows the buffer beyond this when a single input report is longer.
constexpr int ReadBufferSize = 1024;
// Milliseconds the writer sleeps after each report; the pause is longer when a write took nothing.
constexpr int PauseAfterWriteMs = 5;
constexpr int PauseAfterEmptyWriteMs = 20;

} // namespace

QString usbIdRangeText(const UsbIdSegment &segment)
{
    const QString vendor = QStringLiteral("%1").arg(segment.vendorId, 4, 16, QLatin1Char('0'));
    // Computed in 64 bits so the sum cannot wrap; for example, first 0xB100 with count 4 gives
    // last 0xB103 and "…:b100-b103".
    const quint64 last = quint64(segment.firstProductId) + segment.productIdCount - 1;
    if (segment.firstProductId == 0 && last >= 0xFFFF)
        return vendor + QStringLiteral(":*");
    QString text = vendor + QStringLiteral(":%1").arg(segment.firstProductId, 4, 16, QLatin1Char('0'));
    if (segment.productIdCount > 1)
        text += QStringLiteral("-%1").arg(qMin<quint64>(last, 0xFFFF), 4, 16, QLatin1Char('0'));
    return text;
}

bool usbIdsMatch(const HidInterfaceInfo &info, const UsbIdSegment &segment)
{
    // 64 bits: a range may end at 0x10000 or beyond.
    return info.vendorId == segment.vendorId && info.productId >= segment.firstProductId
            && quint64(info.productId) < quint64(segment.firstProductId) + segment.productIdCount;
}

QString hidStreamRefusal(const HidInterfaceInfo &info)
{
    // Checked before the lengths, so an interface on another page is refused for its page even
    // when its reports are long enough.
    if (info.usagePage != 0)
        return QStringLiteral("usage page %1, not the braille stream's 0000").arg(info.usagePage, 4, 16, QLatin1Char('0'));
    if (info.inputReportLength < MinReportLength || info.outputReportLength < MinReportLength)
        return QStringLiteral("reports too short for the braille stream: input %1, output %2 bytes, "
                              "%3 at least each way (report ID included)")
                .arg(info.inputReportLength).arg(info.outputReportLength).arg(MinReportLength);
    return QString();
}

HIDInOut::HIDInOut(QObject *parent)
    : HIDInOut(HidBackend::current(), parent)
{
}

HIDInOut::HIDInOut(std::shared_ptr<HidBackend> backend, QObject *parent)
    : QObject(parent), m_backend(std::move(backend))
{
}

HIDInOut::~HIDInOut()
{
    close();
}

// Tries the present interfaces in backend order and keeps the first matching one that opens;
// m_capabilities is set before each attempt, so after a failed search it holds the last interface
// tried.
bool HIDInOut::findDevice(unsigned int vendorId, unsigned int firstProductId, unsigned int productIdCount)
{
    if (!m_backend)
        return false;
    const QVector<HidInterfaceInfo> present = m_backend->interfaces();
    bool found = false;
    const UsbIdSegment segment{vendorId, firstProductId, productIdCount};
    for (const HidInterfaceInfo &info : present) {
        if (!usbIdsMatch(info, segment) || !hidStreamRefusal(info).isEmpty())
            continue;
        {
            QMutexLocker locker(&m_lock);
            m_capabilities = info;
        }
        if (openChannel(info.path)) {
            found = true;
            break;
        }
    }
    // Called whether or not a device was found: a success forgets the remembered line, so a later
    // failure is logged again.
    reportSearch(usbIdRangeText(segment), present, found);
    return found;
}

// Said once, not at every search: what is looked for and what is there.
void HIDInOut::reportSearch(const QString &wanted, const QVector<HidInterfaceInfo> &present, bool found)
{
    if (found) {
        m_searchLines.remove(wanted);
        return;
    }
    QStringList seen;
    for (const HidInterfaceInfo &info : present)
        seen << describe(info);
    const QString line = QStringLiteral("USB search for %1: ").arg(wanted)
            + (seen.isEmpty() ? QStringLiteral("no HID device present")
                              : QStringLiteral("not among ") + seen.join(QStringLiteral(", ")));
    // An unchanged line for this search is not repeated, so polling stays quiet until the set of
    // present devices changes.
    if (m_searchLines.value(wanted) == line)
        return;
    m_searchLines.insert(wanted, line);
    for (const HidInterfaceInfo &info : present)
        qCDebug(lcUsb, "HID device Vendor:%x Product:%x", unsigned(info.vendorId), unsigned(info.productId));
    qCDebug(lcUsb).noquote() << line;
}

void HIDInOut::reportOpenProblem(const QString &path, const QString &reason)
{
    const auto known = m_openProblems.constFind(path);
    // Nothing new to report: either a path never recorded with an empty reason, or a recorded path
    // with the same reason.
    if (known == m_openProblems.constEnd() ? reason.isEmpty() : *known == reason)
        return;
    if (reason.isEmpty())
        m_openProblems.remove(path);
    else
        m_openProblems.insert(path, reason);
    emit portProblem(0, path, reason);
}

bool HIDInOut::openChannel(const QString &path)
{
    if (!m_backend)
        return false;
    int error = 0;
    std::shared_ptr<HidChannel> writeChannel = m_backend->open(path, HidBackend::OpenForWriting, &error);
    if (!writeChannel) {
        const QString reason = openReason(error);
        // The debug line appears only when the reason differs from the remembered one;
        // reportOpenProblem then records it.
        if (m_openProblems.value(path) != reason)
            qCDebug(lcUsb).noquote() << QStringLiteral("Fail to open HID write file %1: %2").arg(path, reason);
        reportOpenProblem(path, reason);
        return false;
    }
    // Reset so a stale error from the write open cannot be reported for the read open.
    error = 0;
    std::shared_ptr<HidChannel> readChannel = m_backend->open(path, HidBackend::OpenForReading, &error);
    if (!readChannel) {
        const QString reason = openReason(error);
        if (m_openProblems.value(path) != reason)
            qCDebug(lcUsb).noquote() << QStringLiteral("Fail to open HID read file %1: %2").arg(path, reason);
        reportOpenProblem(path, reason);
        return false;
    }
    // Raises portProblem with an empty reason only when a problem had been recorded for this path.
    reportOpenProblem(path, QString());
    // Both channels are stored under one lock, so isOpen() never sees just one of them.
    QMutexLocker locker(&m_lock);
    m_writeChannel = std::move(writeChannel);
    m_readChannel = std::move(readChannel);
    return true;
}

bool HIDInOut::ReadInputReport(const quint8 **bytes, int *count)
{
    *bytes = nullptr;
    *count = 0;

    std::shared_ptr<HidChannel> channel;
    int reportLength = 0;
    {
        QMutexLocker locker(&m_lock);
        channel = m_readChannel;
        reportLength = m_capabilities.inputReportLength;
    }
    if (!channel)
        return false;

    // Room for at least one whole report, however long the device's are.
    const int capacity = qMax(ReadBufferSize, reportLength);
    if (m_readBuffer.size() < capacity)
        m_readBuffer.resize(capacity);
    auto *buffer = reinterpret_cast<quint8 *>(m_readBuffer.data());

    int received = 0;
    // ReadPending means nothing is available yet; it counts as zero bytes and the call still
    // returns true.
    switch (channel->read(buffer, capacity, &received)) {
    case HidChannel::ReadGone:
        // close() drops both channels, so the writer's next check against its copy fails as well.
        close();
        return false;
    case HidChannel::ReadPending:
        received = 0;
        break;
    case HidChannel::ReadBytes:
        break;
    }
    received = qBound(0, received, capacity);

    // fromRawData does not copy, but stripReportIds builds a new array, so m_stream owns its bytes
    // while m_readBuffer is reused by the next call.
    m_stream = stripReportIds(QByteArray::fromRawData(m_readBuffer.constData(), received), reportLength);
    *bytes = reinterpret_cast<const quint8 *>(m_stream.constData());
    *count = m_stream.size();
    return true;
}

bool HIDInOut::waitForInput(int timeoutMs)
{
    std::shared_ptr<HidChannel> channel;
    {
        QMutexLocker locker(&m_lock);
        channel = m_readChannel;
    }
    if (!channel)
        return false;
    // The local copy keeps the channel alive during the wait even if close() runs on another
    // thread; close() also wakes it.
    channel->waitForInput(timeoutMs);
    return true;
}

void HIDInOut::wakeReader()
{
    std::shared_ptr<HidChannel> channel;
    {
        QMutexLocker locker(&m_lock);
        channel = m_readChannel;
    }
    if (channel)
        channel->wake();
}

bool HIDInOut::WriteOutputReport(QByteArray *report)
{
    if (!report || report->isEmpty())
        return false;

    std::shared_ptr<HidChannel> channel;
    int reportLength = 0;
    {
        QMutexLocker locker(&m_lock);
        channel = m_writeChannel;
        reportLength = m_capabilities.outputReportLength;
    }
    // Each report needs the ID byte plus at least one stream byte.
    if (!channel || reportLength < 2)
        return false;

    const QList<QByteArray> reports = outputReports(*report, reportLength);
    for (const QByteArray &outputReport : reports) {
        {
            // Closed by the reader meanwhile: the device is gone.
            QMutexLocker locker(&m_lock);
            // Compared with the copy taken before the loop: a close(), or a reopen since then,
            // ends the write with false.
            if (m_writeChannel != channel)
                return false;
        }
        switch (channel->write(reinterpret_cast<const quint8 *>(outputReport.constData()), reportLength)) {
        case HidChannel::WriteDone:
            QThread::msleep(PauseAfterWriteMs);
            break;
        case HidChannel::WriteNothing:
            QThread::msleep(PauseAfterEmptyWriteMs);
            break;
        case HidChannel::WriteFailed:
            // The report is lost; an acknowledged link sends the frame again.
            qCDebug(lcUsb, "HIDInOut::WriteOutputReport ERROR !");
            QThread::msleep(PauseAfterWriteMs);
            break;
        case HidChannel::WriteGone:
            close();
            return false;
        }
    }
    return true;
}

void HIDInOut::close()
{
    std::shared_ptr<HidChannel> writeChannel;
    std::shared_ptr<HidChannel> readChannel;
    {
        QMutexLocker locker(&m_lock);
        // Swapped out under the lock; the wake and the release of the channels then happen without
        // holding m_lock.
        writeChannel.swap(m_writeChannel);
        readChannel.swap(m_readChannel);
    }
    // A reader waiting on the channel lets go of it at once.
    if (readChannel)
        readChannel->wake();
    // The channels close here, or when the other thread lets go of its copy.
}

bool HIDInOut::isOpen() const
{
    QMutexLocker locker(&m_lock);
    return m_writeChannel && m_readChannel;
}

HidInterfaceInfo HIDInOut::capabilities() const
{
    QMutexLocker locker(&m_lock);
    return m_capabilities;
}

} // namespace BrailleDriver
