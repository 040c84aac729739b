#include "GenericDriver/link/managerthread.h"

#include "GenericDriver/link/managertreatment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QMutexLocker>

namespace BrailleDriver {

ManagerThread::ManagerThread(QObject *parent)
    : QThread(parent)
{
    registerLinkMetaTypes();
    // Wired before the thread starts: the worker is only made in run(), and
    // a message sent meanwhile would reach nobody and never be freed.
    connect(this, &ManagerThread::messageToSend, this, &ManagerThread::relay, Qt::DirectConnection);
}

ManagerThread::~ManagerThread()
{
    QMutexLocker locker(&m_relayLock);
    qDeleteAll(m_pending);
    m_pending.clear();
}

void ManagerThread::relay(Message *message)
{
    if (!message)
        return;
    QMutexLocker locker(&m_relayLock);
    if (m_relayTarget) {
        QMetaObject::invokeMethod(m_relayTarget, "sendMessage", Qt::QueuedConnection, Q_ARG(Message *, message));
        return;
    }
    if (m_relayStopped) {
        delete message;
        return;
    }
    m_pending.append(message);
}

void ManagerThread::relayMessagesTo(ManagerTreatment *worker)
{
    QMutexLocker locker(&m_relayLock);
    m_relayTarget = worker;
    m_relayStopped = false;
    for (Message *message : qAsConst(m_pending))
        QMetaObject::invokeMethod(worker, "sendMessage", Qt::QueuedConnection, Q_ARG(Message *, message));
    m_pending.clear();
}

void ManagerThread::stopRelaying()
{
    QMutexLocker locker(&m_relayLock);
    m_relayTarget = nullptr;
    m_relayStopped = true;
}

void ManagerThread::connectWorker(ManagerTreatment *worker)
{
    connect(worker, &ManagerTreatment::messageReceived, this, &ManagerThread::messageReceived);
    connect(this, &ManagerThread::stopWanted, worker, &ManagerTreatment::stop, Qt::BlockingQueuedConnection);
    connect(worker, &ManagerTreatment::stateChanged, this, &ManagerThread::stateChanged);
    connect(this, &ManagerThread::maxFrameLengthChanged, worker, &ManagerTreatment::onMaxFrameLengthChanged);
    connect(worker, &ManagerTreatment::openPortFailed, this, &ManagerThread::openPortFailed);
    connect(this, &ManagerThread::testLink, worker, &ManagerTreatment::testLink);
    connect(worker, &ManagerTreatment::portProblem, this, &ManagerThread::portProblem);
}

void ManagerThread::disconnectWorker(ManagerTreatment *worker)
{
    disconnect(this, nullptr, worker, nullptr);
    disconnect(worker, nullptr, this, nullptr);
}

void ManagerThread::releaseUnclaimedMessages(ManagerTreatment *worker)
{
    // Every receiver goes first, an earlier releaser included: one delete per message.
    disconnect(worker, &ManagerTreatment::messageReceived, nullptr, nullptr);
    connect(worker, &ManagerTreatment::messageReceived, worker, [](Message *message) { delete message; });
}

void ManagerThread::finishWorker(ManagerTreatment *worker)
{
    releaseUnclaimedMessages(worker);
    QCoreApplication::sendPostedEvents(worker, QEvent::MetaCall);
    delete worker;
}

} // namespace BrailleDriver
