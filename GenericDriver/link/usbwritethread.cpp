// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/usbwritethread.h"

#include "GenericDriver/link/hidinout.h"
#include "GenericDriver/link/usbmanagertreatment.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>

namespace BrailleDriver {

UsbWriteTreatment::UsbWriteTreatment(QObject *parent, HIDInOut *device)
    : QObject(parent), m_device(device)
{
}

UsbWriteTreatment::~UsbWriteTreatment() = default;

void UsbWriteTreatment::discardPendingReports()
{
    // Set first: later queue() calls release their frame at once and writeNext() writes nothing,
    // so frames still inside posted events end here too.
    m_discarding = true;
    m_queue.clear();
}

void UsbWriteTreatment::writeReport(QByteArray *report)
{
    queue(report, WriteQueue::DisplayFramesGiveWay);
}

void UsbWriteTreatment::writeKeptReport(QByteArray *report)
{
    queue(report, WriteQueue::NeverSuperseded);
}

void UsbWriteTreatment::queue(QByteArray *report, WriteQueue::Supersede rule)
{
    // Owned from the start, so each early return below releases the frame.
    std::unique_ptr<QByteArray> frame(report);
    if (!frame || m_discarding)
        return;
    m_queue.append(std::move(frame), rule);
    // Logged once per worker: m_boundExceededLogged is never reset.
    if (m_queue.size() > QueueBound && !m_boundExceededLogged) {
        m_boundExceededLogged = true;
        qCDebug(lcUsb).noquote() << QStringLiteral("USB write queue holds %1 frames that cannot be dropped: "
                                                   "the device takes reports slowly").arg(m_queue.size());
    }
    scheduleNext();
}

void UsbWriteTreatment::scheduleNext()
{
    // At most one writeNext is posted at a time and each write posts the next, so frames that
    // arrive during a write join the queue before it is read again.
    if (m_writeScheduled || m_queue.isEmpty())
        return;
    m_writeScheduled = true;
    QMetaObject::invokeMethod(this, &UsbWriteTreatment::writeNext, Qt::QueuedConnection);
}

void UsbWriteTreatment::writeNext()
{
    m_writeScheduled = false;
    if (m_discarding)
        return;
    const std::unique_ptr<QByteArray> frame = m_queue.takeFirst();
    if (!frame)
        return;
    // With no device the frame is taken and dropped, and writing goes on.
    if (m_device && !m_device->WriteOutputReport(frame.get())) {
        // The device is gone: what waits would fail the same way.
        m_queue.clear();
        // run() ties this to QThread::quit, ending the writer's event loop.
        emit quitOccured();
        return;
    }
    scheduleNext();
}

UsbWriteThread::UsbWriteThread(QObject *parent, UsbManagerTreatment *owner)
    : QThread(parent), m_device(owner ? owner->sharedDevice() : nullptr)
{
    registerLinkMetaTypes();
}

UsbWriteThread::~UsbWriteThread() = default;

void UsbWriteThread::write(std::unique_ptr<QByteArray> frame, bool kept)
{
    // The lock pairs with run(): an emit happens only while m_accepting is true, so its queued
    // event is delivered or drained in run(); otherwise the frame is released here on return.
    QMutexLocker locker(&m_acceptLock);
    if (!m_accepting || !frame)
        return;
    // Ownership passes into the queued event; the worker's queue() takes it back.
    if (kept)
        emit keptReportToWrite(frame.release());
    else
        emit reportToWrite(frame.release());
}

bool UsbWriteThread::waitUntilReady(int timeoutMs)
{
    // run() releases one permit, so this succeeds once per run; false when timeoutMs passes first.
    return m_ready.tryAcquire(1, timeoutMs);
}

void UsbWriteThread::run()
{
    // The worker gets a raw pointer, while m_device keeps the device alive as long as this thread
    // object.
    auto *worker = new UsbWriteTreatment(nullptr, m_device.get());
    const QMetaObject::Connection quitting =
            connect(worker, &UsbWriteTreatment::quitOccured, this, &QThread::quit);
    const QMetaObject::Connection frames =
            connect(this, &UsbWriteThread::reportToWrite, worker, &UsbWriteTreatment::writeReport);
    const QMetaObject::Connection keptFrames =
            connect(this, &UsbWriteThread::keptReportToWrite, worker, &UsbWriteTreatment::writeKeptReport);
    {
        QMutexLocker locker(&m_acceptLock);
        m_accepting = true;
    }
    // Released only after m_accepting is set and the frame connections exist, so a write() after
    // waitUntilReady has a worker to reach.
    m_ready.release();
    exec();
    {
        QMutexLocker locker(&m_acceptLock);
        // From here write() refuses frames, so nothing new is posted after the drain below.
        m_accepting = false;
    }
    disconnect(quitting);
    disconnect(frames);
    disconnect(keptFrames);
    // Frames queued behind the end would otherwise leak with their events.
    worker->discardPendingReports();
    // Runs the worker's posted calls now: frames in them reach queue() and are released because
    // discarding is set, and pending writeNext calls return at once.
    QCoreApplication::sendPostedEvents(worker, QEvent::MetaCall);
    delete worker;
}

} // namespace BrailleDriver
