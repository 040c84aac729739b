// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LINKTESTHELPERS_H
#define LINKTESTHELPERS_H

// Shared by the link tests: a virtual device on a pseudo-terminal, and a
// recorder of everything a LowLevelDriver reports.

#include "GenericDriver/link/lowleveldriver.h"
#include "GenericDriver/link/managertreatment.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QStringList>
#include <QtTest/QTest>

#include <memory>
#include <vector>

// Serves a VirtualDevice over a pseudo-terminal. The device is attached before the terminal opens,
// and opened records whether opening worked, which each test checks before use.
struct PtyDevice
{
    PtyDevice()
    {
        pty.attach(&device);
        opened = pty.open();
    }
    // The terminal end the driver opens as if it were a serial port.
    QString path() const { return pty.slavePath(); }

    VirtualDevice device;
    PtyTransport pty;
    bool opened = false;
};

// COM n is entry n - 1.
inline void setSerialPorts(const QStringList &paths)
{
    // Entries are joined with commas. An empty entry keeps its place, so the COM numbers after it
    // do not shift.
    qputenv("VELOTACT_SERIAL_PORTS", paths.join(QLatin1Char(',')).toLocal8Bit());
}

using LinkState = QPair<int, int>;

// Records in order every state change, failed open and received message of one driver. messages
// owns each received Message.
struct LinkRecorder
{
    explicit LinkRecorder(BrailleDriver::LowLevelDriver *driver)
    {
        QObject::connect(driver, &BrailleDriver::LowLevelDriver::stateChanged,
                         [this](int state, int port) { states.append({state, port}); });
        QObject::connect(driver, &BrailleDriver::LowLevelDriver::openPortFailed,
                         [this](int port) { failures.append(port); });
        QObject::connect(driver, &BrailleDriver::LowLevelDriver::messageReceived,
                         [this](BrailleDriver::Message *message) { messages.emplace_back(message); });
    }
    // Counts the recorded changes to state on any port.
    int countOf(int state) const
    {
        int n = 0;
        for (const LinkState &s : states)
            n += s.first == state ? 1 : 0;
        return n;
    }

    QList<LinkState> states;
    QList<int> failures;
    std::vector<std::unique_ptr<BrailleDriver::Message>> messages;
};

// Names the device's terminal COM1, selects it and waits until the link
// reports it open there, first of all. Says what it saw instead when not.
inline bool openSerialLink(const PtyDevice &dev, BrailleDriver::LowLevelDriver &driver, const LinkRecorder &link,
                           int timeoutMs)
{
    setSerialPorts({dev.path()});
    if (!driver.selectPort(BrailleDriver::COM_SERIAL, 1)) {
        qWarning("selectPort(COM_SERIAL, 1) refused the port");
        return false;
    }
    const LinkState opened(BrailleDriver::ManagerTreatment::LINK_OPENED, 1);
    // value(0) gives a default pair while nothing is recorded, so this waits until the first
    // recorded state is exactly (LINK_OPENED, 1). Any other first state fails after the timeout.
    if (QTest::qWaitFor([&] { return link.states.value(0) == opened; }, timeoutMs))
        return true;
    qWarning() << "the link did not open on COM1 first; states:" << link.states;
    return false;
}

inline int threadCount()
{
    // Linux only: /proc/self/task holds one directory per thread of this process.
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

inline int openFileCount()
{
    // System keeps descriptors that are not links to ordinary files, such as pipes, sockets and
    // devices, in the count.
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

#endif // LINKTESTHELPERS_H
