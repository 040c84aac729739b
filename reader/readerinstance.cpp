#include "reader/readerinstance.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>

const QString ReaderInstance::ServiceName = QStringLiteral("org.velotact.Reader");

ReaderInstance::ReaderInstance(QObject *parent)
    : QObject(parent)
{
}

bool ReaderInstance::claim(bool replace)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_error = QStringLiteral("no D-Bus session bus: %1").arg(bus.lastError().message());
        return false;
    }
    QDBusConnectionInterface *daemon = bus.interface();
    const QDBusReply<QString> owner = daemon->serviceOwner(ServiceName);
    const QString previousOwner = owner.isValid() ? owner.value() : QString();
    if (!previousOwner.isEmpty()) {
        const QDBusReply<uint> pid = daemon->servicePid(ServiceName);
        m_runningPid = pid.isValid() ? qint64(pid.value()) : 0;
    }
    bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameLost"), this,
                SLOT(onNameLost(QString)));
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = daemon->registerService(
            ServiceName,
            replace ? QDBusConnectionInterface::ReplaceExistingService : QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::AllowReplacement);
    if (!reply.isValid()) {
        m_error = reply.error().message();
        return false;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_error = QStringLiteral("another reader holds %1").arg(ServiceName);
        return false;
    }
    m_predecessor = previousOwner;
    return true;
}

bool ReaderInstance::waitForPredecessor(int timeoutMs)
{
    if (m_predecessor.isEmpty())
        return true;
    QDBusConnectionInterface *daemon = QDBusConnection::sessionBus().interface();
    QElapsedTimer clock;
    clock.start();
    while (daemon->isServiceRegistered(m_predecessor).value()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void ReaderInstance::onNameLost(const QString &name)
{
    if (name == ServiceName)
        emit replaced();
}

bool enableAccessibility(QString *why)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const char *property : {"IsEnabled", "ScreenReaderEnabled"}) {
        QDBusMessage set = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set.setArguments({QStringLiteral("org.a11y.Status"), QString::fromLatin1(property),
                          QVariant::fromValue(QDBusVariant(true))});
        set.setAutoStartService(false);
        const QDBusMessage answer = bus.call(set);
        if (answer.type() == QDBusMessage::ErrorMessage) {
            *why = QStringLiteral("%1: %2").arg(QString::fromLatin1(property), answer.errorMessage());
            return false;
        }
    }
    return true;
}
