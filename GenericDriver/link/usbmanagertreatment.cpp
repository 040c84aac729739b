#include "GenericDriver/link/usbmanagertreatment.h"

#include "GenericDriver/link/hidinout.h"
#include "GenericDriver/link/threadwait.h"
#include "GenericDriver/link/usbreadthread.h"
#include "GenericDriver/link/usbwritethread.h"

#include <QtCore/QCoreApplication>
#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>

namespace BrailleDriver {

namespace {

constexpr int FirstSearchMs = 50;
constexpr int TickMs = 1000;
constexpr int LostTickMs = 3000;
constexpr int EndWaitMs = 500;
constexpr int UsbPort = 0;
constexpr int UsbOpenFailure = 1;

} // namespace

UsbManagerTreatment::UsbManagerTreatment(QObject *parent, const QList<UsbIdSegment> *deviceList)
    : ManagerTreatment(parent)
{
    if (deviceList)
        m_deviceList = *deviceList;
    m_device = new HIDInOut(this);
    // Without a writer to take them, frames are released here.
    connect(this, &ManagerTreatment::reportToWrite, this, [this](QByteArray *report) {
        if (!m_writeThread)
            delete report;
    });
    connect(&m_loopTimer, &QTimer::timeout, this, &UsbManagerTreatment::loop);
    m_loopTimer.start(FirstSearchMs);
}

UsbManagerTreatment::~UsbManagerTreatment()
{
    m_loopTimer.stop();
    endReaderAndWriter();
}

void UsbManagerTreatment::loop()
{
    // The waits below keep events moving; a tick must not run inside another.
    if (m_inLoop || m_stopped)
        return;
    m_inLoop = true;

    switch (m_state) {
    case LINK_SEARCHING: {
        bool found = false;
        for (const UsbIdSegment &segment : qAsConst(m_deviceList)) {
            if (segment.productIdCount == 0)
                continue;
            if (m_device->findDevice(segment.vendorId, segment.firstProductId, segment.productIdCount)) {
                found = true;
                break;
            }
        }
        if (found) {
            endReaderAndWriter();
            if (m_stopped)
                break;
            m_readThread = new UsbReadThread(nullptr, this);
            m_readThread->start();
            m_writeThread = new UsbWriteThread(nullptr, this);
            m_writeThread->start();
            m_writeThread->waitUntilReady(EndWaitMs);
            m_state = LINK_OPENED;
            emit stateChanged(LINK_OPENED, UsbPort);
        } else {
            emit openPortFailed(UsbOpenFailure);
        }
        m_loopTimer.setInterval(TickMs);
        break;
    }
    case LINK_OPENED:
        if (!m_readThread || !m_writeThread || m_readThread->isFinished() || m_writeThread->isFinished()) {
            endReaderAndWriter();
            m_state = LINK_LOST;
            emit stateChanged(LINK_LOST, -1);
            m_loopTimer.setInterval(LostTickMs);
        } else {
            m_loopTimer.setInterval(TickMs);
        }
        break;
    case LINK_LOST:
    default:
        m_state = LINK_SEARCHING;
        emit stateChanged(LINK_SEARCHING, -1);
        m_loopTimer.setInterval(TickMs);
        break;
    }

    m_inLoop = false;
}

void UsbManagerTreatment::stop()
{
    m_stopped = true;
    m_loopTimer.stop();
    disconnect(&m_loopTimer, &QTimer::timeout, this, &UsbManagerTreatment::loop);
    endReaderAndWriter();
}

void UsbManagerTreatment::endReaderAndWriter()
{
    // Taken first, so that a call from within the waits finds nothing to end.
    UsbReadThread *reader = m_readThread;
    UsbWriteThread *writer = m_writeThread;
    m_readThread = nullptr;
    m_writeThread = nullptr;
    if (!reader && !writer)
        return;
    // From here on frames are released by this worker, not the writer.
    if (writer)
        writer->detach();

    if (reader)
        reader->quit();
    if (writer)
        writer->quit();
    bool ended = !reader || waitForThread(reader, EndWaitMs);
    ended = (!writer || waitForThread(writer, EndWaitMs)) && ended;
    if (!ended) {
        // Both borrow the device, so neither may outlive it. Closing it
        // makes a write in progress give up at its next report; a read
        // never blocks.
        qCDebug(lcUsb, "USB reader or writer still running, closing the device");
        m_device->close();
        if (reader)
            reader->wait();
        if (writer)
            writer->wait();
    }
    // Bytes the reader passed on just before it ended are still decoded.
    if (reader)
        QCoreApplication::sendPostedEvents(reader, QEvent::MetaCall);
    delete reader;
    delete writer;
}

} // namespace BrailleDriver
