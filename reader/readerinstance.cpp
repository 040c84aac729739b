// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/readerinstance.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>

// The well-known name each reader tries to own; claim() also uses it as the interface name when it
// calls SwitchedOn on the previous owner.
const QString ReaderInstance::ServiceName = QStringLiteral("org.velotact.Reader");

namespace {

// registerObject and the call to the previous owner both use this path, so SwitchedOn is looked
// for where it is exported.
const QString ObjectPath = QStringLiteral("/org/velotact/Reader");
// A reader taking over waits this long for the one it replaces to answer.
constexpr int HandOverTimeoutMs = 10000;

// Only the switches a reader turns on are worth taking from another process.
QStringList knownSwitches(const QStringList &switches)
{
    QStringList result;
    for (const QString &name : switches) {
        // Any other name, and any repeat, is dropped, so restoreAccessibility later sets only
        // these two properties; e.g. {"IsEnabled", "Foo", "IsEnabled"} gives {"IsEnabled"}.
        const bool known = name == QLatin1String("IsEnabled") || name == QLatin1String("ScreenReaderEnabled");
        if (known && !result.contains(name))
            result << name;
    }
    return result;
}

} // namespace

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
    // serviceOwner answers a unique connection name; with no owner the reply is invalid and
    // previousOwner stays empty, which skips the pid lookup and the hand-over.
    const QDBusReply<QString> owner = daemon->serviceOwner(ServiceName);
    const QString previousOwner = owner.isValid() ? owner.value() : QString();
    if (!previousOwner.isEmpty()) {
        const QDBusReply<uint> pid = daemon->servicePid(ServiceName);
        // runningProcess() answers 0 when the bus gives no pid.
        m_runningPid = pid.isValid() ? qint64(pid.value()) : 0;
    }
    // The signal connections and the export come before registerService, so a NameLost or a
    // SwitchedOn call that arrives just after this process takes the name is not missed.
    bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameLost"), this,
                SLOT(onNameLost(QString)));
    // Sent by the bus library itself when the connection drops.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                QStringLiteral("Disconnected"), this, SLOT(onDisconnected()));
    // Only Q_SCRIPTABLE slots are exported, which here is SwitchedOn alone.
    bus.registerObject(ObjectPath, this, QDBusConnection::ExportScriptableSlots);
    if (replace && !previousOwner.isEmpty()) {
        // The predecessor is asked while it still holds the name, before it is told it lost the
        // name and leaves.
        QDBusMessage ask = QDBusMessage::createMethodCall(previousOwner, ObjectPath, ServiceName,
                                                          QStringLiteral("SwitchedOn"));
        // On timeout or error the reply is invalid and m_takenOver stays empty; the takeover still
        // goes ahead.
        const QDBusReply<QStringList> switches = bus.call(ask, QDBus::Block, HandOverTimeoutMs);
        if (switches.isValid())
            m_takenOver = knownSwitches(switches.value());
    }
    // Without replace, DontQueueService fails at once when the name is held instead of queueing;
    // AllowReplacement lets the next replacing reader take the name from this one.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = daemon->registerService(
            ServiceName,
            replace ? QDBusConnectionInterface::ReplaceExistingService : QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::AllowReplacement);
    if (!reply.isValid()) {
        m_error = reply.error().message();
        return false;
    }
    // Any other answer, such as the name already existing, is a refusal even if m_takenOver was
    // filled above.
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
    // A unique name stays registered until its process leaves the bus; processEvents, for at most
    // 50 ms per pass, keeps this object's slots running meanwhile.
    while (daemon->isServiceRegistered(m_predecessor).value()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void ReaderInstance::onNameLost(const QString &name)
{
    // NameLost arrives for any name this connection loses; only ServiceName means a takeover.
    if (name == ServiceName)
        emit replaced();
}

void ReaderInstance::onDisconnected()
{
    emit sessionEnded();
}

QStringList ReaderInstance::SwitchedOn()
{
    // Stores the caller's unique name so that switchesHandedOver() can check that the new owner is
    // the process that asked; a call not made over D-Bus clears it.
    m_handedTo = calledFromDBus() ? message().service() : QString();
    return m_switchedOn;
}

bool ReaderInstance::switchesHandedOver() const
{
    if (m_handedTo.isEmpty())
        return false;
    // A process that takes the name without calling SwitchedOn leaves m_handedTo empty or
    // different, so this reader restores its own switches.
    const QDBusReply<QString> owner = QDBusConnection::sessionBus().interface()->serviceOwner(ServiceName);
    return owner.isValid() && owner.value() == m_handedTo;
}

namespace {

QDBusMessage statusCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"), method);
    call.setArguments(arguments);
    // A launcher that is not running is not started; the call then returns an error message.
    call.setAutoStartService(false);
    return QDBusConnection::sessionBus().call(call);
}

} // namespace

QStringList enableAccessibility(QString *why)
{
    QStringList changed;
    for (const QString &name : {QStringLiteral("IsEnabled"), QStringLiteral("ScreenReaderEnabled")}) {
        const QDBusMessage value = statusCall(QStringLiteral("Get"), {QStringLiteral("org.a11y.Status"), name});
        // A switch that is already on is skipped and not listed, so restoreAccessibility never
        // turns off something that was on before; a failed Get falls through to Set.
        if (value.type() == QDBusMessage::ReplyMessage && !value.arguments().isEmpty()
                && value.arguments().first().value<QDBusVariant>().variant().toBool()) {
            continue;
        }
        const QDBusMessage answer = statusCall(QStringLiteral("Set"), {QStringLiteral("org.a11y.Status"), name,
                                                                     QVariant::fromValue(QDBusVariant(true))});
        // The first refusal ends the loop; switches set before it stay in changed so that the
        // caller can still restore them.
        if (answer.type() == QDBusMessage::ErrorMessage) {
            *why = QStringLiteral("%1: %2").arg(name, answer.errorMessage());
            break;
        }
        changed << name;
    }
    return changed;
}

void restoreAccessibility(const QStringList &switches)
{
    // Replies are not checked; each listed switch is set to false.
    for (const QString &name : switches)
        statusCall(QStringLiteral("Set"), {QStringLiteral("org.a11y.Status"), name, QVariant::fromValue(QDBusVariant(false))});
}
