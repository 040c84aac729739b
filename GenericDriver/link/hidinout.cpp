#include "GenericDriver/link/hidinout.h"

#include "GenericDriver/link/hidreports.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>
#include <QtCore/QThread>


namespace BrailleDriver {

namespace {

constexpr int ReadBufferSize = 1024;
constexpr int PauseAfterWriteMs = 5;
constexpr int PauseAfterEmptyWriteMs = 20;

} // namespace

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

bool HIDInOut::findDevice(unsigned int vendorId, unsigned int firstProductId, unsigned int productIdCount)
{
    if (!m_backend)
        return false;
    const QVector<HidInterfaceInfo> present = m_backend->interfaces();
    for (const HidInterfaceInfo &info : present) {
        qCDebug(lcUsb, "HID device Vendor:%x Product:%x", unsigned(info.vendorId), unsigned(info.productId));
        // 64 bits: a range may end at 0x10000 or beyond.
        const bool matches = info.vendorId == vendorId && info.productId >= firstProductId
                && quint64(info.productId) < quint64(firstProductId) + productIdCount;
        // Only the collection on usage page 0 carries the braille stream.
        if (!matches || info.usagePage != 0)
            continue;
        // Reports that cannot carry a stream byte each way are of no use.
        if (info.inputReportLength < 2 || info.outputReportLength < 2)
            continue;
        {
            QMutexLocker locker(&m_lock);
            m_capabilities = info;
        }
        if (openChannel(info.path))
            return true;
    }
    return false;
}

bool HIDInOut::openChannel(const QString &path)
{
    if (!m_backend)
        return false;
    std::shared_ptr<HidChannel> writeChannel = m_backend->open(path, HidBackend::OpenForWriting);
    if (!writeChannel) {
        qCDebug(lcUsb, "Fail to open HID write file");
        return false;
    }
    std::shared_ptr<HidChannel> readChannel = m_backend->open(path, HidBackend::OpenForReading);
    if (!readChannel) {
        qCDebug(lcUsb, "Fail to open HID read file");
        return false;
    }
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
    switch (channel->read(buffer, capacity, &received)) {
    case HidChannel::ReadGone:
        close();
        return false;
    case HidChannel::ReadPending:
        received = 0;
        break;
    case HidChannel::ReadBytes:
        break;
    }
    received = qBound(0, received, capacity);

    m_stream = stripReportIds(QByteArray::fromRawData(m_readBuffer.constData(), received), reportLength);
    *bytes = reinterpret_cast<const quint8 *>(m_stream.constData());
    *count = m_stream.size();
    return true;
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
    if (!channel || reportLength < 2)
        return false;

    const QList<QByteArray> reports = outputReports(*report, reportLength);
    for (const QByteArray &outputReport : reports) {
        {
            // Closed by the reader meanwhile: the device is gone.
            QMutexLocker locker(&m_lock);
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
        writeChannel.swap(m_writeChannel);
        readChannel.swap(m_readChannel);
    }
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
