#include "platform/hiddevice.h"

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

namespace BrailleDriver {

namespace {

QMutex installedLock;
std::shared_ptr<HidBackend> installedBackend;

} // namespace

HidChannel::~HidChannel() = default;

HidBackend::~HidBackend() = default;

std::shared_ptr<HidBackend> HidBackend::current()
{
    {
        QMutexLocker locker(&installedLock);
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
