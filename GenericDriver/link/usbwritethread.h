// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef USBWRITETHREAD_H
#define USBWRITETHREAD_H

#include <QtCore/QByteArray>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>

#include <memory>

#include "GenericDriver/link/writequeue.h"

namespace BrailleDriver {

class HIDInOut;
class UsbManagerTreatment;

// Writes frames as output reports; a slow write only holds up this thread.
// Frames wait in a queue of their own, one written per turn of the event
// loop, so that every frame that arrived during a write has joined the queue
// before the next write: a display frame still waiting then gives way to a
// newer one of its kind.
class UsbWriteTreatment : public QObject
{
    Q_OBJECT
public:
    UsbWriteTreatment(QObject *parent, HIDInOut *device);
    ~UsbWriteTreatment() override;

    // Frames still queued once the thread is ending are released unwritten.
    void discardPendingReports();

    // More frames than this waiting is worth a line in the log. Nothing is
    // dropped for it: at most one display frame of each kind waits, and it
    // holds the newest content.
    static constexpr int QueueBound = 64;

signals:
    void quitOccured();

public slots:
    void writeReport(QByteArray *report);
    // A frame no newer one may replace while it waits.
    void writeKeptReport(QByteArray *report);

private:
    void queue(QByteArray *report, WriteQueue::Supersede rule);
    void writeNext();
    void scheduleNext();

    HIDInOut *m_device;
    bool m_discarding = false;
    WriteQueue m_queue;
    bool m_writeScheduled = false;
    bool m_boundExceededLogged = false;
};

// The writer thread: passes the owner's frames to its worker.
class UsbWriteThread : public QThread
{
    Q_OBJECT
public:
    UsbWriteThread(QObject *parent, UsbManagerTreatment *owner);
    ~UsbWriteThread() override;

    // Blocks until run() is ready to pass frames on, so that none emitted
    // right after start() is lost.
    bool waitUntilReady(int timeoutMs);
    // From the owner's thread: the frame goes to the running worker, or is
    // released when there is none. A kept frame is never superseded.
    void write(std::unique_ptr<QByteArray> frame, bool kept);

signals:
    void reportToWrite(QByteArray *report);
    void keptReportToWrite(QByteArray *report);

protected:
    void run() override;

private:
    // Taken from the owner when made: run() must not reach the owner, which
    // may be gone while a stuck write keeps this thread running.
    std::shared_ptr<HIDInOut> m_device;
    QSemaphore m_ready;
    QMutex m_acceptLock;
    bool m_accepting = false;
};

} // namespace BrailleDriver

#endif // USBWRITETHREAD_H
