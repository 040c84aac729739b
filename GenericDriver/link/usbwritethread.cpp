#include "GenericDriver/link/usbwritethread.h"

#include "GenericDriver/link/hidinout.h"
#include "GenericDriver/link/usbmanagertreatment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutexLocker>

namespace BrailleDriver {

UsbWriteTreatment::UsbWriteTreatment(QObject *parent, HIDInOut *device)
    : QObject(parent), m_device(device)
{
}

UsbWriteTreatment::~UsbWriteTreatment() = default;

void UsbWriteTreatment::writeReport(QByteArray *report)
{
    if (!report)
        return;
    if (!m_discarding && m_device && !m_device->WriteOutputReport(report))
        emit quitOccured();
    delete report;
}

UsbWriteThread::UsbWriteThread(QObject *parent, UsbManagerTreatment *owner)
    : QThread(parent), m_owner(owner)
{
    registerLinkMetaTypes();
    m_fromOwner = connect(owner, &ManagerTreatment::reportToWrite, this, &UsbWriteThread::forward);
}

UsbWriteThread::~UsbWriteThread()
{
    disconnect(m_fromOwner);
}

void UsbWriteThread::detach()
{
    disconnect(m_fromOwner);
}

void UsbWriteThread::forward(QByteArray *report)
{
    QMutexLocker locker(&m_acceptLock);
    if (m_accepting)
        emit reportToWrite(report);
    else
        delete report;
}

bool UsbWriteThread::waitUntilReady(int timeoutMs)
{
    return m_ready.tryAcquire(1, timeoutMs);
}

void UsbWriteThread::run()
{
    auto *worker = new UsbWriteTreatment(nullptr, m_owner->device());
    const QMetaObject::Connection quitting =
            connect(worker, &UsbWriteTreatment::quitOccured, this, &QThread::quit);
    const QMetaObject::Connection frames =
            connect(this, &UsbWriteThread::reportToWrite, worker, &UsbWriteTreatment::writeReport);
    {
        QMutexLocker locker(&m_acceptLock);
        m_accepting = true;
    }
    m_ready.release();
    exec();
    {
        QMutexLocker locker(&m_acceptLock);
        m_accepting = false;
    }
    disconnect(quitting);
    disconnect(frames);
    // Frames queued behind the end would otherwise leak with their events.
    worker->discardPendingReports();
    QCoreApplication::sendPostedEvents(worker, QEvent::MetaCall);
    delete worker;
}

} // namespace BrailleDriver
