#include "platform/keyboardinjector.h"

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QThread>

void registerKeyboardInputMetaTypes()
{
    qRegisterMetaType<UINT>("UINT");
    qRegisterMetaType<LPINPUT>("LPINPUT");
}

namespace BrailleDriver {

namespace {

QMutex installedLock;
std::shared_ptr<KeyboardInjector> installedInjector;

} // namespace

KeyboardInjector::~KeyboardInjector() = default;

void KeyboardInjector::pause(unsigned long ms)
{
    QThread::msleep(ms);
}

std::shared_ptr<KeyboardInjector> KeyboardInjector::current()
{
    {
        QMutexLocker locker(&installedLock);
        if (installedInjector)
            return installedInjector;
    }
    static const std::shared_ptr<KeyboardInjector> defaultInjector = createDefault();
    return defaultInjector;
}

void KeyboardInjector::install(std::shared_ptr<KeyboardInjector> injector)
{
    // Swapped, so that the back end let go is destroyed after the lock is
    // released.
    QMutexLocker locker(&installedLock);
    installedInjector.swap(injector);
}

void NullKeyboardInjector::inject(const KeyboardInput *, int)
{
}

quint32 NullKeyboardInjector::keyScan(uchar)
{
    return NoKey;
}

quint32 NullKeyboardInjector::extraInfo()
{
    return 0;
}

QString NullKeyboardInjector::backEndName() const
{
    return QStringLiteral("none");
}

} // namespace BrailleDriver
