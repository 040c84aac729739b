#ifndef LINKTESTHELPERS_H
#define LINKTESTHELPERS_H

// Shared by the link tests: a virtual device on a pseudo-terminal, and a
// recorder of everything a LowLevelDriver reports.

#include "GenericDriver/link/lowleveldriver.h"
#include "GenericDriver/link/managertreatment.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QDir>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QStringList>

#include <memory>
#include <vector>

struct PtyDevice
{
    PtyDevice()
    {
        pty.attach(&device);
        opened = pty.open();
    }
    QString path() const { return pty.slavePath(); }

    VirtualDevice device;
    PtyTransport pty;
    bool opened = false;
};

// COM n is entry n - 1.
inline void setSerialPorts(const QStringList &paths)
{
    qputenv("VELOTACT_SERIAL_PORTS", paths.join(QLatin1Char(',')).toLocal8Bit());
}

using LinkState = QPair<int, int>;

struct LinkRecorder
{
    explicit LinkRecorder(BrailleDriver::LowLevelDriver *driver)
    {
        QObject::connect(driver, &BrailleDriver::LowLevelDriver::stateChanged,
                         [this](int state, int port) { states.append({state, port}); });
        QObject::connect(driver, &BrailleDriver::LowLevelDriver::openPortFailed,
                         [this](int port) { failures.append(port); });
        QObject::connect(driver, &BrailleDriver::LowLevelDriver::messageReceived,
                         [this](Message *message) { messages.emplace_back(message); });
    }
    int countOf(int state) const
    {
        int n = 0;
        for (const LinkState &s : states)
            n += s.first == state ? 1 : 0;
        return n;
    }

    QList<LinkState> states;
    QList<int> failures;
    std::vector<std::unique_ptr<Message>> messages;
};

inline int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

inline int openFileCount()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

#endif // LINKTESTHELPERS_H
