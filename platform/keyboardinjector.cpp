#include "platform/keyboardinjector.h"

#include <QtCore/QThread>

#include <atomic>

void registerKeyboardInputMetaTypes()
{
    qRegisterMetaType<UINT>("UINT");
    qRegisterMetaType<LPINPUT>("LPINPUT");
}

namespace BrailleDriver {

namespace {

std::atomic<KeyboardInjector *> installedInjector{nullptr};

KeyboardInjector *defaultInjector()
{
    static const std::unique_ptr<KeyboardInjector> injector = KeyboardInjector::createDefault();
    return injector.get();
}

} // namespace

KeyboardInjector::~KeyboardInjector()
{
    KeyboardInjector *self = this;
    installedInjector.compare_exchange_strong(self, nullptr);
}

void KeyboardInjector::pause(unsigned long ms)
{
    QThread::msleep(ms);
}

KeyboardInjector *KeyboardInjector::current()
{
    if (KeyboardInjector *injector = installedInjector.load())
        return injector;
    return defaultInjector();
}

void KeyboardInjector::install(KeyboardInjector *injector)
{
    installedInjector.store(injector);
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
