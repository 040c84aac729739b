// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LOWLEVELDRIVER_P_H
#define LOWLEVELDRIVER_P_H

#include "GenericDriver/link/lowleveldriver.h"

namespace BrailleDriver {

class ManagerThread;

// State behind the LowLevelDriver d-pointer, holding at most one current link thread.
class LowLevelDriverPrivate
{
    Q_DECLARE_PUBLIC(LowLevelDriver)
public:
    explicit LowLevelDriverPrivate(LowLevelDriver *q) : q_ptr(q) {}

    ManagerThread *createSerialThread(int portNumber);
    ManagerThread *createUsbThread(const QList<UsbIdSegment> *deviceList);

    LowLevelDriver *q_ptr = nullptr;
    // The link thread, or null with no link selected. It is set by selectPort() after the thread
    // is made and cleared by quit() before the wait.
    ManagerThread *managerThread = nullptr;
    // Cleared while the owner is being destroyed.
    bool keepEventsMoving = true;
};

} // namespace BrailleDriver

#endif // LOWLEVELDRIVER_P_H
