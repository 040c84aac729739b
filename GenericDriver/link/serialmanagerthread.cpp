#include "GenericDriver/link/serialmanagerthread.h"

#include "GenericDriver/link/serialmanagertreatment.h"

#include <QtCore/QCoreApplication>

namespace BrailleDriver {

SerialManagerThread::SerialManagerThread(QObject *parent, int port)
    : ManagerThread(parent), m_port(port)
{
}

SerialManagerThread::~SerialManagerThread()
{
    if (isRunning()) {
        onQuit();
        wait();
    }
}

void SerialManagerThread::run()
{
    auto *worker = new SerialManagerTreatment(nullptr, m_port);

    connect(worker, &ManagerTreatment::messageReceived, this, &ManagerThread::messageReceived);
    connect(this, &ManagerThread::stopWanted, worker, &ManagerTreatment::stop,
            Qt::BlockingQueuedConnection);
    connect(worker, &ManagerTreatment::stateChanged, this, &ManagerThread::stateChanged);
    connect(this, &ManagerThread::maxFrameLengthChanged, worker, &ManagerTreatment::onMaxFrameLengthChanged);
    connect(worker, &ManagerTreatment::openPortFailed, this, &ManagerThread::openPortFailed);
    connect(this, &ManagerThread::testLink, worker, &ManagerTreatment::testLink);
    connect(worker, &ManagerTreatment::portProblem, this, &ManagerThread::portProblem);
    // protocolWithAck stays unconnected: a serial link never runs acknowledged.

    {
        QMutexLocker locker(&m_workerLock);
        m_worker = worker;
    }
    relayMessagesTo(worker);

    exec();

    {
        QMutexLocker locker(&m_workerLock);
        m_worker = nullptr;
    }
    disconnect(this, nullptr, worker, nullptr);
    disconnect(worker, nullptr, this, nullptr);
    // Normally stopped by onQuit() already; stopping twice is harmless.
    worker->stop();
    // Messages still posted to the worker are released by it, not lost.
    stopRelaying();
    QCoreApplication::sendPostedEvents(worker, QEvent::MetaCall);
    // The worker, its timer and its port die in the thread they lived in.
    delete worker;
}

void SerialManagerThread::onQuit()
{
    SerialManagerTreatment *worker = nullptr;
    {
        QMutexLocker locker(&m_workerLock);
        worker = m_worker;
        m_worker = nullptr;
    }
    if (worker) {
        // Blocks until stop() has closed the port in the link thread.
        emit stopWanted();
        disconnect(this, nullptr, worker, nullptr);
        disconnect(worker, nullptr, this, nullptr);
    }
    // Before run() reached exec(), this makes exec() return at once.
    quit();
}

} // namespace BrailleDriver
