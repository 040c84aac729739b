#ifndef USBMANAGERTHREAD_H
#define USBMANAGERTHREAD_H

#include "GenericDriver/link/lowleveldriver.h"
#include "GenericDriver/link/managerthread.h"

#include <QtCore/QList>
#include <QtCore/QMutex>

namespace BrailleDriver {

class UsbManagerTreatment;

// The USB link thread: run() creates the USB worker in the new thread and
// relays the link signals to and from it.
class UsbManagerThread : public ManagerThread
{
    Q_OBJECT
public:
    UsbManagerThread(QObject *parent, const QList<UsbIdSegment> *deviceList);
    ~UsbManagerThread() override;

public slots:
    void onQuit() override;

protected:
    void run() override;

private:
    QMutex m_workerLock;
    UsbManagerTreatment *m_worker = nullptr;
    QList<UsbIdSegment> m_deviceList;
};

} // namespace BrailleDriver

#endif // USBMANAGERTHREAD_H
