// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/serialmanagerthread.h"

#include "GenericDriver/link/serialmanagertreatment.h"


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

    connectWorker(worker);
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
    disconnectWorker(worker);
    // Normally stopped by onQuit() already; stopping twice is harmless.
    worker->stop();
    stopRelaying();
    finishWorker(worker);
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
        disconnectWorker(worker);
    }
    // Before run() reached exec(), this makes exec() return at once.
    quit();
}

} // namespace BrailleDriver
