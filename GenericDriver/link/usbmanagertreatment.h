// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef USBMANAGERTREATMENT_H
#define USBMANAGERTREATMENT_H

#include "GenericDriver/link/lowleveldriver.h"
#include "GenericDriver/link/managertreatment.h"

#include <QtCore/QList>
#include <QtCore/QTimer>

#include <memory>

namespace BrailleDriver {

class DeviceNodeWatcher;
class HIDInOut;
class UsbReadThread;
class UsbWriteThread;

// The USB link worker: looks for a device of its list every second, runs a
// reader and a writer thread over it once found, and reports the link lost
// when either of them ends. The first search comes as soon as the thread
// runs; HID nodes that appear make it search at once (ending the pause after
// a loss), and the end of the reader or writer, or the device's node going,
// is reported at once rather than at the next tick.
class UsbManagerTreatment : public ManagerTreatment
{
    Q_OBJECT
public:
    UsbManagerTreatment(QObject *parent, const QList<UsbIdSegment> *deviceList);
    ~UsbManagerTreatment() override;

    HIDInOut *device() const { return m_device.get(); }
    // The writer holds the device this way: a writer left running after the
    // link ended keeps it alive until its write ends.
    std::shared_ptr<HIDInOut> sharedDevice() const { return m_device; }

public slots:
    void stop() override;
    void loop() override;

private slots:
    void writeReport(QByteArray *report);
    void onNodesAppeared();
    void onNodesGone(const QStringList &paths);
    void superviseNow();

private:
    void endReaderAndWriter();
    void watchNodes();
    void searchNow();
    bool isLinkBroken() const;

    QTimer m_loopTimer;
    UsbReadThread *m_readThread = nullptr;
    UsbWriteThread *m_writeThread = nullptr;
    std::shared_ptr<HIDInOut> m_device;
    int m_state = LINK_SEARCHING;
    QList<UsbIdSegment> m_deviceList;
    DeviceNodeWatcher *m_nodes = nullptr;
    // The open device's node went before its reader noticed.
    bool m_deviceNodeGone = false;
    // Wake-ups that came while a tick was running, for when it ends.
    bool m_searchPending = false;
    bool m_supervisionPending = false;
    bool m_inLoop = false;
    bool m_stopped = false;
};

} // namespace BrailleDriver

#endif // USBMANAGERTREATMENT_H
