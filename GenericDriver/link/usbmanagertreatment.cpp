// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/usbmanagertreatment.h"

#include "GenericDriver/link/hidinout.h"
#include "GenericDriver/link/threadwait.h"
#include "GenericDriver/link/usbreadthread.h"
#include "GenericDriver/link/usbwritethread.h"
#include "platform/devicenodewatcher.h"

#include <QtCore/QCoreApplication>
#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

namespace BrailleDriver {

namespace {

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
    m_device = std::make_shared<HIDInOut>();
    connect(this, &ManagerTreatment::reportToWrite, this, &UsbManagerTreatment::writeReport);
    watchNodes();
    connect(&m_loopTimer, &QTimer::timeout, this, &UsbManagerTreatment::loop);
    // The first search comes as soon as the thread's event loop runs.
    m_loopTimer.start(0);
}

void UsbManagerTreatment::watchNodes()
{
    const std::shared_ptr<HidBackend> backend = HidBackend::current();
    const QVector<HidNodeDirectory> directories = backend ? backend->nodeDirectories() : QVector<HidNodeDirectory>();
    if (directories.isEmpty())
        return;
    m_nodes = new DeviceNodeWatcher(this);
    for (const HidNodeDirectory &directory : directories)
        m_nodes->watch(directory.directory,
                       QRegularExpression(QRegularExpression::anchoredPattern(directory.namePattern)));
    connect(m_nodes, &DeviceNodeWatcher::nodesAppeared, this, &UsbManagerTreatment::onNodesAppeared);
    connect(m_nodes, &DeviceNodeWatcher::nodesGone, this, &UsbManagerTreatment::onNodesGone);
}

void UsbManagerTreatment::onNodesAppeared()
{
    if (m_stopped || m_state == LINK_OPENED)
        return;
    qCDebug(lcUsb, "HID nodes appeared, searching at once");
    searchNow();
}

// The ticks that would have come anyway, brought forward: a loss still goes
// through 0 before the search.
void UsbManagerTreatment::searchNow()
{
    if (m_stopped)
        return;
    if (m_inLoop) {
        m_searchPending = true;
        return;
    }
    if (m_state == LINK_LOST)
        loop();
    if (m_state == LINK_SEARCHING)
        loop();
}

void UsbManagerTreatment::onNodesGone(const QStringList &paths)
{
    if (m_stopped || m_state != LINK_OPENED)
        return;
    const QString device = QFileInfo(m_device->capabilities().path).absoluteFilePath();
    for (const QString &path : paths) {
        if (QFileInfo(path).absoluteFilePath() == device) {
            qCDebug(lcUsb, "HID device node gone");
            m_deviceNodeGone = true;
            superviseNow();
            return;
        }
    }
}

void UsbManagerTreatment::superviseNow()
{
    if (m_stopped || m_state != LINK_OPENED)
        return;
    if (m_inLoop) {
        m_supervisionPending = true;
        return;
    }
    if (isLinkBroken())
        loop();
}

bool UsbManagerTreatment::isLinkBroken() const
{
    return m_deviceNodeGone || !m_readThread || !m_writeThread || m_readThread->isFinished()
            || m_writeThread->isFinished();
}

void UsbManagerTreatment::writeReport(QByteArray *report)
{
    std::unique_ptr<QByteArray> frame(report);
    // Without a writer there is no device to write to.
    if (m_writeThread)
        m_writeThread->write(std::move(frame), isFrameNeverSuperseded());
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
            m_deviceNodeGone = false;
            m_readThread = new UsbReadThread(nullptr, this);
            // Their end is the device's end: no need to wait for the tick.
            connect(m_readThread, &QThread::finished, this, &UsbManagerTreatment::superviseNow);
            m_readThread->start();
            m_writeThread = new UsbWriteThread(nullptr, this);
            connect(m_writeThread, &QThread::finished, this, &UsbManagerTreatment::superviseNow);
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
        if (isLinkBroken()) {
            endReaderAndWriter();
            // A node gone while its device still works (a driver rebound,
            // say) leaves channels that nothing reads: they close now.
            m_device->close();
            m_deviceNodeGone = false;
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
    if (m_searchPending || m_supervisionPending) {
        QMetaObject::invokeMethod(this, [this] {
            const bool search = m_searchPending;
            const bool supervise = m_supervisionPending;
            m_searchPending = false;
            m_supervisionPending = false;
            if (supervise)
                superviseNow();
            if (search && m_state != LINK_OPENED)
                searchNow();
        }, Qt::QueuedConnection);
    }
}

void UsbManagerTreatment::stop()
{
    m_stopped = true;
    delete m_nodes;
    m_nodes = nullptr;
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

    if (reader) {
        reader->quit();
        // The reader may be waiting for input: end the wait, not only its loop.
        m_device->wakeReader();
    }
    if (writer)
        writer->quit();
    bool ended = !reader || waitForThread(reader, EndWaitMs);
    ended = (!writer || waitForThread(writer, EndWaitMs)) && ended;
    if (!ended) {
        // Closing the device makes a write in progress give up at its next
        // report; a read never blocks, and a reader waiting for input is
        // woken.
        qCDebug(lcUsb, "USB reader or writer still running, closing the device");
        m_device->close();
        if (reader)
            reader->wait();
    }
    // Bytes the reader passed on just before it ended are still decoded.
    if (reader)
        QCoreApplication::sendPostedEvents(reader, QEvent::MetaCall);
    delete reader;
    // A write the system holds (a device that stopped taking reports) may
    // block for seconds: the writer is left to finish on its own. It holds
    // the device and nothing of ours, and its thread object goes once it
    // has finished.
    if (writer && !ended && !waitForThread(writer, EndWaitMs)) {
        qCDebug(lcUsb, "USB writer stuck in a write, left to finish on its own");
        abandonThread(writer);
        return;
    }
    delete writer;
}

} // namespace BrailleDriver
