// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/managerthread.h"

#include "GenericDriver/link/managertreatment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaMethod>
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

ManagerThread::~ManagerThread() = default;

namespace {
// The worker's sendMessage() owns the message once the call is posted.
void postTo(ManagerTreatment *worker, std::unique_ptr<Message> message)
{
    // Queued, so sendMessage() runs in the worker's thread. release() hands the raw pointer over
    // to the posted call.
    QMetaObject::invokeMethod(worker, "sendMessage", Qt::QueuedConnection,
                              Q_ARG(BrailleDriver::Message *, message.release()));
}
} // namespace

void ManagerThread::relay(Message *message)
{
    // Under the lock each message ends one of three ways: posted once a worker is set, held in
    // m_pending before the first one, or freed here after stopRelaying(). Null is ignored.
    std::unique_ptr<Message> owned(message);
    if (!owned)
        return;
    QMutexLocker locker(&m_relayLock);
    if (m_relayTarget)
        postTo(m_relayTarget, std::move(owned));
    else if (!m_relayStopped)
        m_pending.push_back(std::move(owned));
}

void ManagerThread::relayMessagesTo(ManagerTreatment *worker)
{
    QMutexLocker locker(&m_relayLock);
    // The held messages are posted while the lock is still taken, so a relay() waiting on it
    // cannot overtake them and the order holds.
    m_relayTarget = worker;
    m_relayStopped = false;
    for (std::unique_ptr<Message> &message : m_pending)
        postTo(worker, std::move(message));
    m_pending.clear();
}

void ManagerThread::stopRelaying()
{
    QMutexLocker locker(&m_relayLock);
    // From now on relay() frees each message as it returns, so nothing piles up for a worker that
    // is gone.
    m_relayTarget = nullptr;
    m_relayStopped = true;
}

void ManagerThread::connectWorker(ManagerTreatment *worker)
{
    connect(worker, &ManagerTreatment::messageReceived, this, &ManagerThread::passOnReceived);
    // Blocking: emitting stopWanted waits until the worker's stop() has run in its own thread.
    // Emitted from that same thread, it would deadlock.
    connect(this, &ManagerThread::stopWanted, worker, &ManagerTreatment::stop, Qt::BlockingQueuedConnection);
    connect(worker, &ManagerTreatment::stateChanged, this, &ManagerThread::stateChanged);
    connect(this, &ManagerThread::maxFrameLengthChanged, worker, &ManagerTreatment::onMaxFrameLengthChanged);
    connect(worker, &ManagerTreatment::openPortFailed, this, &ManagerThread::openPortFailed);
    connect(this, &ManagerThread::testLink, worker, &ManagerTreatment::testLink);
    connect(worker, &ManagerTreatment::portProblem, this, &ManagerThread::portProblem);
}

void ManagerThread::disconnectWorker(ManagerTreatment *worker)
{
    // Removes every connection from this object to the worker, stopWanted and testLink included.
    disconnect(this, nullptr, worker, nullptr);
    // One by one: the messages' connection stays.
    disconnect(worker, &ManagerTreatment::stateChanged, this, nullptr);
    disconnect(worker, &ManagerTreatment::openPortFailed, this, nullptr);
    disconnect(worker, &ManagerTreatment::portProblem, this, nullptr);
}

void ManagerThread::passOnReceived(Message *message)
{
    std::unique_ptr<Message> owned(message);
    // Runs in the owner's thread. With no listener, the unique_ptr frees the message, so an
    // emission that reaches nobody never leaks it.
    if (owned && isSignalConnected(QMetaMethod::fromSignal(&ManagerThread::messageReceived)))
        emit messageReceived(owned.release());
}

void ManagerThread::finishWorker(ManagerTreatment *worker)
{
    // The queued calls run first, so those carrying ownership free what they carry. Deleting first
    // would drop them along with their pointers.
    QCoreApplication::sendPostedEvents(worker, QEvent::MetaCall);
    delete worker;
}

} // namespace BrailleDriver
