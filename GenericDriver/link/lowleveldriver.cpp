// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/lowleveldriver.h"
#include "GenericDriver/link/lowleveldriver_p.h"

#include "GenericDriver/link/managerthread.h"
#include "GenericDriver/link/serialmanagerthread.h"
#include "GenericDriver/link/threadwait.h"
#include "GenericDriver/link/usbmanagerthread.h"
#include "platform/serialportnames.h"

#include <QtCore/QCoreApplication>
#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>

#include <new>

namespace BrailleDriver {

namespace {
// How long quit() waits for the link thread to end; quit() logs whether it ended and goes on to
// disposeOfThread() either way.
constexpr int ThreadEndTimeoutMs = 2000;
}

// Port 0 skips the check and goes straight to a SerialManagerThread. Any other number must match
// an available name exactly: 3 looks for "COM3". When no name matches, portProblem() is raised at
// once, with "gone" when the platform gives no reason, and null comes back, so selectPort()
// returns false and no thread starts.
ManagerThread *LowLevelDriverPrivate::createSerialThread(int portNumber)
{
    Q_Q(LowLevelDriver);
    if (portNumber != 0) {
        const QString wanted = QStringLiteral("COM%1").arg(portNumber);
        QString found;
        const QStringList available = SerialPortNames::availablePorts();
        for (const QString &name : available) {
            qCDebug(lcLink).noquote() << QStringLiteral("compare com[%1] with com[%2]").arg(name, wanted);
            if (name == wanted) {
                found = name;
                break;
            }
        }
        if (found.isEmpty()) {
            const QString path = SerialPortNames::systemLocation(portNumber);
            const QString reason = SerialPortNames::unavailableReason(path);
            qCDebug(lcLink).noquote() << QStringLiteral("COM%1 (%2) cannot be selected: %3")
                                                 .arg(portNumber)
                                                 .arg(path, reason.isEmpty() ? QStringLiteral("gone") : reason);
            emit q->portProblem(portNumber, path, reason.isEmpty() ? QStringLiteral("gone") : reason);
            return nullptr;
        }
        qCDebug(lcLink).noquote() << QStringLiteral("Available serial port is %1").arg(found);
    }
    return new SerialManagerThread(q, portNumber);
}

// A null list means the default device list. The defaults are a local here, so the pointer given
// to UsbManagerThread is only valid during its constructor call.
ManagerThread *LowLevelDriverPrivate::createUsbThread(const QList<UsbIdSegment> *deviceList)
{
    Q_Q(LowLevelDriver);
    if (deviceList)
        return new UsbManagerThread(q, deviceList);
    const QList<UsbIdSegment> defaults = defaultUsbDeviceList();
    return new UsbManagerThread(q, &defaults);
}

LowLevelDriver::LowLevelDriver(QObject *parent)
    : QObject(parent), d_ptr(new LowLevelDriverPrivate(this))
{
    registerLinkMetaTypes();
}

LowLevelDriver::~LowLevelDriver()
{
    // A link thread left running would be destroyed with us as its parent.
    // No events are delivered from here: our owner may be half destroyed.
    d_ptr->keepEventsMoving = false;
    // With the flag cleared, quit() also cuts openPortFailed and portProblem before the wait, and
    // passes false to waitForThread().
    quit();
}

// portNumber matters only for serial and deviceList only for USB. A COM_PORT value outside the
// switch leaves the thread null and returns false, as a serial port that cannot be selected does.
bool LowLevelDriver::selectPort(COM_PORT port, int portNumber, QList<UsbIdSegment> *deviceList)
{
    Q_D(LowLevelDriver);
    // quit() keeps events moving, and a slot run meanwhile may select a port
    // itself: this later call wins, so that one link at most exists.
    do {
        quit();
    } while (d->managerThread);

    ManagerThread *thread = nullptr;
    switch (port) {
    case COM_SERIAL:
        thread = d->createSerialThread(portNumber);
        break;
    case COM_USB:
        thread = d->createUsbThread(deviceList);
        break;
    }
    if (!thread)
        return false;

    // Recorded before start(), so the loop above and any later quit() find this link.
    d->managerThread = thread;
    thread->start();

    // Requests go down to the thread and events come up. Each message sent through messageToSend
    // becomes the thread's: its relay() holds it, posts it or frees it.
    connect(this, &LowLevelDriver::messageToSend, thread, &ManagerThread::messageToSend);
    connect(this, &LowLevelDriver::protocolWithAck, thread, &ManagerThread::protocolWithAck);
    connect(this, &LowLevelDriver::testLink, thread, &ManagerThread::testLink);
    connect(this, &LowLevelDriver::quitOccured, thread, &ManagerThread::onQuit);
    connect(this, &LowLevelDriver::maxFrameLengthChanged, thread, &ManagerThread::maxFrameLengthChanged);
    connect(thread, &ManagerThread::stateChanged, this, &LowLevelDriver::stateChanged);
    connect(thread, &ManagerThread::messageReceived, this, &LowLevelDriver::messageReceived);
    connect(thread, &ManagerThread::openPortFailed, this, &LowLevelDriver::openPortFailed);
    connect(thread, &ManagerThread::portProblem, this, &LowLevelDriver::portProblem);
    return true;
}

void LowLevelDriver::quit()
{
    Q_D(LowLevelDriver);
    ManagerThread *thread = d->managerThread;
    if (!thread)
        return;

    // Message traffic is cut first, so nothing new goes down or comes up while the thread ends.
    // The failure signals stay connected through the wait unless the owner is being destroyed.
    disconnect(this, &LowLevelDriver::messageToSend, thread, &ManagerThread::messageToSend);
    disconnect(this, &LowLevelDriver::maxFrameLengthChanged, thread, &ManagerThread::maxFrameLengthChanged);
    disconnect(thread, &ManagerThread::stateChanged, this, &LowLevelDriver::stateChanged);
    disconnect(thread, &ManagerThread::messageReceived, this, &LowLevelDriver::messageReceived);
    // From the destructor, our half-destroyed owner must not hear of failures still queued.
    if (!d->keepEventsMoving) {
        disconnect(thread, &ManagerThread::openPortFailed, this, &LowLevelDriver::openPortFailed);
        disconnect(thread, &ManagerThread::portProblem, this, &LowLevelDriver::portProblem);
    }
    // Messages still on their way up reach nobody from here: the thread releases them.

    d->managerThread = nullptr;

    if (thread->isRunning()) {
        emit quitOccured();
        if (waitForThread(thread, ThreadEndTimeoutMs, d->keepEventsMoving))
            qCDebug(lcLink) << "LowLevelDriver thread ended.";
        else
            qCDebug(lcLink) << "LowLevelDriver thread not ended !";
    } else {
        qCDebug(lcLink) << "managerThread not running ?";
    }

    // Runs the passOnReceived() calls still posted to the thread object. With messageReceived
    // already cut, each one frees its message instead of passing it on.
    QCoreApplication::sendPostedEvents(thread, QEvent::MetaCall);
    disconnect(this, &LowLevelDriver::quitOccured, thread, &ManagerThread::onQuit);
    // A thread that outlives its wait must not reach the next link's listeners.
    disconnect(this, nullptr, thread, nullptr);
    disconnect(thread, nullptr, this, nullptr);
    disposeOfThread(thread);
}

Message *LowLevelDriver::createMessage(quint8 type, quint8 subtype)
{
    // With nothrow, the result is null on exhausted memory rather than an exception.
    return new (std::nothrow) Message(type, subtype);
}

int LowLevelDriver::maxPayloadLength(bool marked)
{
    // The 16-bit length field counts payload + 4, plus 1 with a marker. So the largest unmarked
    // payload is 0xFFFF - 4 = 65531, and a marked one 65530.
    return 0xFFFF - (marked ? 5 : 4);
}

Message *LowLevelDriver::createMessage(quint8 type, quint8 subtype, quint8 marker, const QByteArray &payload)
{
    // Any nonzero marker counts as marked, as in frameOf(). With marker 1, a 65531-byte payload
    // exceeds 65530 and gives null.
    if (payload.size() > maxPayloadLength(marker != 0))
        return nullptr;
    return new (std::nothrow) Message(type, subtype, marker, payload);
}

} // namespace BrailleDriver
