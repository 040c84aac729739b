#ifndef USBWRITETHREAD_H
#define USBWRITETHREAD_H

#include <QtCore/QByteArray>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>

namespace BrailleDriver {

class HIDInOut;
class UsbManagerTreatment;

// Writes frames as output reports; a slow write only holds up this thread.
class UsbWriteTreatment : public QObject
{
    Q_OBJECT
public:
    UsbWriteTreatment(QObject *parent, HIDInOut *device);
    ~UsbWriteTreatment() override;

    // Frames still queued once the thread is ending are released unwritten.
    void discardPendingReports() { m_discarding = true; }

signals:
    void quitOccured();

public slots:
    void writeReport(QByteArray *report);

private:
    HIDInOut *m_device;
    bool m_discarding = false;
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
    // Stops taking the owner's frames.
    void detach();

signals:
    void reportToWrite(QByteArray *report);

protected:
    void run() override;

private:
    // Every frame is either queued to the running worker or released here.
    void forward(QByteArray *report);

    UsbManagerTreatment *m_owner;
    QMetaObject::Connection m_fromOwner;
    QSemaphore m_ready;
    QMutex m_acceptLock;
    bool m_accepting = false;
};

} // namespace BrailleDriver

#endif // USBWRITETHREAD_H
