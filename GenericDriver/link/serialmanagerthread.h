// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SERIALMANAGERTHREAD_H
#define SERIALMANAGERTHREAD_H

#include "GenericDriver/link/managerthread.h"

#include <QtCore/QMutex>

namespace BrailleDriver {

class SerialManagerTreatment;

// Link thread of a serial port; port 0 scans COM1 to COM10.
class SerialManagerThread : public ManagerThread
{
    Q_OBJECT
public:
    SerialManagerThread(QObject *parent, int port);
    ~SerialManagerThread() override;

public slots:
    void onQuit() override;

protected:
    void run() override;

private:
    // Written by run() in the link thread, read by onQuit() in the owner's.
    QMutex m_workerLock;
    SerialManagerTreatment *m_worker = nullptr;
    const int m_port;
};

} // namespace BrailleDriver

#endif // SERIALMANAGERTHREAD_H
