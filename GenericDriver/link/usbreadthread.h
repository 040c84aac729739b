// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef USBREADTHREAD_H
#define USBREADTHREAD_H

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QThread>

namespace BrailleDriver {

class HIDInOut;
class UsbManagerTreatment;

// Reads the device's input reports as they come and hands the stream bytes
// on. Each read waits for input, 50 ms at most, then schedules the next one
// through the event loop, so that the thread's quit() is seen between reads.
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
