#ifndef USBMANAGERTREATMENT_H
#define USBMANAGERTREATMENT_H

#include "GenericDriver/link/lowleveldriver.h"
#include "GenericDriver/link/managertreatment.h"

#include <QtCore/QList>
#include <QtCore/QTimer>

namespace BrailleDriver {

class HIDInOut;
class UsbReadThread;
class UsbWriteThread;

// The USB link worker: looks for a device of its list every second, runs a
// reader and a writer thread over it once found, and reports the link lost
// when either of them ends.
class UsbManagerTreatment : public ManagerTreatment
{
    Q_OBJECT
public:
    UsbManagerTreatment(QObject *parent, const QList<UsbIdSegment> *deviceList);
    ~UsbManagerTreatment() override;

    HIDInOut *device() const { return m_device; }

public slots:
    void stop() override;
    void loop() override;

private:
    void endReaderAndWriter();

    QTimer m_loopTimer;
    UsbReadThread *m_readThread = nullptr;
    UsbWriteThread *m_writeThread = nullptr;
    HIDInOut *m_device = nullptr;
    int m_state = LINK_SEARCHING;
    QList<UsbIdSegment> m_deviceList;
    bool m_inLoop = false;
    bool m_stopped = false;
};

} // namespace BrailleDriver

#endif // USBMANAGERTREATMENT_H
