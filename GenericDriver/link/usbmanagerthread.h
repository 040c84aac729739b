// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef USBMANAGERTHREAD_H
#define USBMANAGERTHREAD_H

#include "GenericDriver/link/lowleveldriver.h"
#include "GenericDriver/link/managerthread.h"

#include <QtCore/QList>
#include <QtCore/QMutex>

namespace BrailleDriver {

class UsbManagerTreatment;

// The devices a USB link looks for when given no list: the four products
// from P on and product Q of vendor A, then every product of vendor B. The
// ids are build settings; an environment variable of the same name
// (VELOTACT_USB_VENDOR_A and so on, hexadecimal) replaces one at run time.
QList<UsbIdSegment> defaultUsbDeviceList();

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
