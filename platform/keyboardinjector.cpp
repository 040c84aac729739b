// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/keyboardinjector.h"

#include "GenericDriver/logcategories.h"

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

QStringList KeyboardInjector::backEndOrder(const QString &request, const QString &display,
                                          const QString &waylandDisplay, const QString &sessionType)
{
    const QString x11 = QStringLiteral("x11");
    const QString uinput = QStringLiteral("uinput");
    const QString chosen = request.trimmed().toLower();
    if (chosen == x11 || chosen == uinput)
        return {chosen};
    if (chosen == QLatin1String("none"))
        return {};
    const bool wayland = !waylandDisplay.isEmpty() || sessionType == QLatin1String("wayland");
    if (wayland || display.isEmpty())
        return {uinput, x11};
    return {x11, uinput};
}

std::unique_ptr<KeyboardInjector> KeyboardInjector::createDefault()
{
    const QString request = qEnvironmentVariable("VELOTACT_KEYSTROKES");
    const QStringList order = backEndOrder(request, qEnvironmentVariable("DISPLAY"),
                                           qEnvironmentVariable("WAYLAND_DISPLAY"),
                                           qEnvironmentVariable("XDG_SESSION_TYPE"));
    if (order.isEmpty()) {
        qCDebug(lcInput, "VELOTACT_KEYSTROKES is %s: keystrokes will not be injected", qPrintable(request));
        return std::make_unique<NullKeyboardInjector>();
    }
    for (int i = 0; i < order.size(); ++i) {
        QString why;
        std::unique_ptr<KeyboardInjector> injector = order.at(i) == QLatin1String("x11")
                ? createX11KeyboardInjector(&why)
                : createUinputKeyboardInjector(&why);
        if (injector)
            return injector;
        if (i + 1 < order.size())
            qCDebug(lcInput, "%s: keystrokes go through %s", qPrintable(why), qPrintable(order.at(i + 1)));
        else
            qCDebug(lcInput, "%s: keystrokes will not be injected", qPrintable(why));
    }
    return std::make_unique<NullKeyboardInjector>();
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
