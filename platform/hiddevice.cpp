// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/hiddevice.h"

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

namespace BrailleDriver {

namespace {

// Guards installedBackend between install() and current().
QMutex installedLock;
std::shared_ptr<HidBackend> installedBackend;

} // namespace

HidChannel::~HidChannel() = default;

HidChannel::WaitStatus HidChannel::waitForInput(int timeoutMs)
{
    std::unique_lock<std::mutex> locker(m_wakeLock);
    // Thanks to the predicate, a wake() that came before this wait ends it at once. Clearing
    // m_woken afterwards lets each wake() end only one wait. A negative timeout counts as 0.
    const bool woken = m_wakeCondition.wait_for(locker, std::chrono::milliseconds(qMax(0, timeoutMs)),
                                                [this] { return m_woken; });
    m_woken = false;
    return woken ? WaitWoken : WaitTimedOut;
}

void HidChannel::wake()
{
    {
        std::lock_guard<std::mutex> locker(m_wakeLock);
        m_woken = true;
    }
    m_wakeCondition.notify_all();
}

HidBackend::~HidBackend() = default;

std::shared_ptr<HidBackend> HidBackend::current()
{
    {
        QMutexLocker locker(&installedLock);
        // A back end installed by a test wins. The lock is released before platformDefault(),
        // which may build a new back end.
        if (installedBackend)
            return installedBackend;
    }
    return platformDefault();
}

void HidBackend::install(std::shared_ptr<HidBackend> backend)
{
    QMutexLocker locker(&installedLock);
    installedBackend = std::move(backend);
}

} // namespace BrailleDriver
