#ifndef USBREADTHREAD_H
#define USBREADTHREAD_H

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QThread>

class QTimer;

namespace BrailleDriver {

class HIDInOut;
class UsbManagerTreatment;

// Polls the device for input reports and hands the stream bytes on.
// Lives in the reader thread.
class UsbReadTreatment : public QObject
{
    Q_OBJECT
public:
    UsbReadTreatment(QObject *parent, HIDInOut *device);
    ~UsbReadTreatment() override;

signals:
    void quitOccured();
    void reportToRead(QByteArray *report);

public slots:
    void loop();

private:
    QTimer *m_pollTimer = nullptr;
    HIDInOut *m_device;
};

// The reader thread: its bytes reach the owner's frame reader.
class UsbReadThread : public QThread
{
    Q_OBJECT
public:
    UsbReadThread(QObject *parent, UsbManagerTreatment *owner);
    ~UsbReadThread() override;

signals:
    void reportToRead(QByteArray *report);

protected:
    void run() override;

private:
    UsbManagerTreatment *m_owner;
    QMetaObject::Connection m_toOwner;
};

} // namespace BrailleDriver

#endif // USBREADTHREAD_H
