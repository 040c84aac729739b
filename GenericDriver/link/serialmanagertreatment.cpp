// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/serialmanagertreatment.h"

#include "platform/devicenodewatcher.h"
#include "platform/openfailure.h"
#include "platform/serialline.h"
#include "platform/serialportnames.h"

#include <QtCore/QDeadlineTimer>
#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>
#include <QtCore/QFileInfo>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtCore/QTimerEvent>

namespace BrailleDriver {

namespace {
constexpr int SearchIntervalMs = 1000;
constexpr int SupervisionIntervalMs = 2000;
constexpr int LastScannedPort = 10;
// Fewer frames than this in one supervision period means no live device.
constexpr quint64 MinimumFramesPerPeriod = 5;
// Longest wait for frames still on their way out when the link stops.
constexpr int StopFlushTimeoutMs = 500;

// The line as the port is set up: 9600 baud, and a start bit, 8 data bits,
// the parity bit and a stop bit for every byte.
constexpr qint64 LineBitsPerSecond = 9600;
constexpr qint64 BitsPerCharacter = 11;

qint64 lineTimeNs(qint64 bytes)
{
    return bytes * BitsPerCharacter * 1000000000 / LineBitsPerSecond;
}

// Whole milliseconds, rounded up, and at least one.
int timerMs(qint64 nanoseconds)
{
    return int(qMax<qint64>(1, (nanoseconds + 999999) / 1000000));
}
}

SerialManagerTreatment::SerialManagerTreatment(QObject *parent, int port)
    : ManagerTreatment(parent), m_fixedPort(port), m_currentPort(port)
{
    // Always connected: frames of messages that arrive while no port is open
    // must still reach writeReport(), which releases them.
    connect(this, &ManagerTreatment::reportToWrite, this, &SerialManagerTreatment::writeReport);
    m_loopTimer = new QTimer(this);
    connect(m_loopTimer, &QTimer::timeout, this, &SerialManagerTreatment::loop);
    m_loopTimer->start(SearchIntervalMs);
    watchNodes();
    QTimer::singleShot(0, this, &SerialManagerTreatment::firstAttempt);
}

// The timer's first tick comes a second after the start; the port is tried
// before that. A failure here stays quiet and the first tick tries again and
// reports it at its usual time, so that a host that goes from link to link
// on every failure keeps its pace.
void SerialManagerTreatment::firstAttempt()
{
    if (!m_loopTimer || m_state != LINK_SEARCHING || m_port)
        return;
    const int current = m_currentPort;
    bool opened = false;
    int scanStart = 0;
    {
        const QSignalBlocker quiet(this);
        opened = openNextPort(&scanStart);
    }
    if (opened) {
        // Ports that failed on the way were quiet; they are reported as a
        // tick reports them, each with its 3.
        const int failed = m_fixedPort != 0 ? 0 : (m_currentPort - scanStart + LastScannedPort) % LastScannedPort;
        for (int i = 0; i < failed; ++i)
            emit stateChanged(LINK_LOST, -1);
        setReceivedFrameCount(0);
        setOpened(m_currentPort);
        return;
    }
    m_state = LINK_SEARCHING;
    m_currentPort = current;
}

void SerialManagerTreatment::watchNodes()
{
    m_nodes = new DeviceNodeWatcher(this);
    if (m_fixedPort != 0) {
        m_nodes->watchPath(SerialPortNames::systemLocation(m_fixedPort));
    } else {
        for (int port = 1; port <= LastScannedPort; ++port)
            m_nodes->watchPath(SerialPortNames::systemLocation(port));
    }
    connect(m_nodes, &DeviceNodeWatcher::nodesAppeared, this, &SerialManagerTreatment::onNodesAppeared);
    connect(m_nodes, &DeviceNodeWatcher::nodesGone, this, &SerialManagerTreatment::onNodesGone);
}

// The ticks that would have come anyway, brought forward: a loss still goes
// through 0 before the port is tried again.
void SerialManagerTreatment::onNodesAppeared()
{
    if (!m_loopTimer || m_state == LINK_OPENED)
        return;
    qCDebug(lcLink, "Serial port path appeared, trying at once");
    if (m_state == LINK_LOST)
        loop();
    if (m_state == LINK_SEARCHING)
        loop();
}

// A path that goes takes its device with it, even when the port itself has
// not failed yet (a symbolic link removed before its device).
void SerialManagerTreatment::onNodesGone(const QStringList &paths)
{
    if (!m_port || m_state != LINK_OPENED)
        return;
    const QString open = QFileInfo(SerialPortNames::systemLocation(m_currentPort)).absoluteFilePath();
    for (const QString &path : paths) {
        if (QFileInfo(path).absoluteFilePath() == open) {
            qCDebug(lcLink, "Serial port path gone");
            closeSerialPort();
            return;
        }
    }
}

SerialManagerTreatment::~SerialManagerTreatment()
{
    stop();
}

QSerialPort *SerialManagerTreatment::openSerialPort(int port)
{
    const QString name = SerialPortNames::systemLocation(port);
    closeSerialPort();
    qCDebug(lcLink).noquote() << QStringLiteral("Open serial port %1").arg(port);

    auto *serialPort = new QSerialPort(name);
    serialPort->setBaudRate(QSerialPort::Baud9600, QSerialPort::AllDirections);
    serialPort->setFlowControl(QSerialPort::HardwareControl);
    serialPort->setParity(QSerialPort::EvenParity);
    serialPort->setDataBits(QSerialPort::Data8);
    serialPort->setStopBits(QSerialPort::OneStop);
    if (name.isEmpty() || !serialPort->open(QIODevice::ReadWrite)) {
        // An unmapped COM number in a scan is no problem of a port.
        if (!name.isEmpty()) {
            const int error = SerialPortNames::openError(name);
            reportPortProblem(port, name, error != 0 ? openFailureReason(error, OpenFailureKind::SerialPort)
                                                     : serialPort->errorString());
        }
        m_state = LINK_LOST;
        emit stateChanged(LINK_LOST, -1);
        delete serialPort;
        return nullptr;
    }

    // Fails on ports without modem lines (pseudo-terminals, some USB
    // adapters); the link works without it.
    serialPort->setDataTerminalReady(true);
    reportPortProblem(port, name, QString());

    m_port = serialPort;
    m_portConnections = {
        connect(this, &SerialManagerTreatment::reportToRead, this, &ManagerTreatment::readReport),
        connect(serialPort, &QSerialPort::readyRead, this, &SerialManagerTreatment::receiveBytes),
        connect(serialPort, &QSerialPort::bytesWritten, this, &SerialManagerTreatment::onBytesWritten),
        connect(serialPort, &QSerialPort::errorOccurred, this, &SerialManagerTreatment::onError),
        connect(serialPort, &QSerialPort::aboutToClose, this, &SerialManagerTreatment::onAboutToClose),
    };
    m_writeIdle = true;
    return serialPort;
}

void SerialManagerTreatment::closeSerialPort(CloseFrom from)
{
    if (!m_port)
        return;
    QSerialPort *serialPort = m_port;
    serialPort->close();
    for (const QMetaObject::Connection &connection : qAsConst(m_portConnections))
        disconnect(connection);
    m_portConnections.clear();
    m_port = nullptr;
    if (from == CloseFrom::PortSignal)
        serialPort->deleteLater();
    else
        delete serialPort;
    setReceivedFrameCount(0);
    // Frames meant for the lost port must not reach the next one.
    clearWriteQueue();
    m_writeIdle = false;
}

// Closing drops what the port has not written yet: frames handed over before
// the stop (a focus release, say) would be lost.
void SerialManagerTreatment::flushBeforeClosing()
{
    if (!m_port)
        return;
    m_paceTimer.stop();
    while (std::unique_ptr<QByteArray> frame = m_writeQueue.takeFirst())
        m_port->write(*frame);
    const QDeadlineTimer deadline(StopFlushTimeoutMs);
    while (m_port && m_port->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_port->waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1))))
            break;
    }
}

void SerialManagerTreatment::clearWriteQueue()
{
    m_paceTimer.stop();
    m_writeQueue.clear();
}

void SerialManagerTreatment::receiveBytes()
{
    if (!m_port)
        return;
    auto *report = new QByteArray(m_port->readAll());
    emit reportToRead(report);
}

void SerialManagerTreatment::writeReport(QByteArray *report)
{
    std::unique_ptr<QByteArray> frame(report);
    if (!m_port)
        return;
    m_writeQueue.append(std::move(frame), isFrameNeverSuperseded() ? WriteQueue::NeverSuperseded
                                                                   : WriteQueue::DisplayFramesGiveWay);
    writeNextFrame();
}

void SerialManagerTreatment::writeNextFrame()
{
    if (!m_port || !m_writeIdle)
        return;
    const std::unique_ptr<QByteArray> frame = m_writeQueue.takeFirst();
    if (!frame)
        return;
    m_port->write(*frame);
    m_writeIdle = false;
    const qint64 lineTime = lineTimeNs(frame->size());
    m_lineFree.setPreciseRemainingTime(0, lineTime, Qt::PreciseTimer);
    m_paceTimer.start(timerMs(lineTime), Qt::PreciseTimer, this);
}

// The frame on the line has left it once its line time is over and neither
// Qt nor the driver holds any of its bytes.
void SerialManagerTreatment::checkLineFree()
{
    m_paceTimer.stop();
    if (!m_port || m_writeIdle)
        return;
    const qint64 remaining = m_lineFree.remainingTimeNSecs();
    if (remaining > 0) {
        m_paceTimer.start(timerMs(remaining), Qt::PreciseTimer, this);
        return;
    }
    qint64 waiting = m_port->bytesToWrite();
    const qint64 inDriver = SerialLine::bytesAwaitingLine(m_port->handle());
    if (inDriver > 0)
        waiting += inDriver;
    if (waiting > 0) {
        m_paceTimer.start(timerMs(lineTimeNs(waiting)), Qt::PreciseTimer, this);
        return;
    }
    m_writeIdle = true;
    writeNextFrame();
}

void SerialManagerTreatment::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_paceTimer.timerId()) {
        checkLineFree();
        return;
    }
    ManagerTreatment::timerEvent(event);
}

void SerialManagerTreatment::onBytesWritten(qint64 bytes)
{
    Q_UNUSED(bytes);
    // Qt's buffer has just emptied: that may be the last thing the frame on
    // the line was waiting for.
    if (!m_writeIdle && m_lineFree.hasExpired())
        checkLineFree();
}

void SerialManagerTreatment::onAboutToClose()
{
    if (!m_port)
        return;
    m_state = LINK_LOST;
    emit stateChanged(LINK_LOST, -1);
}

void SerialManagerTreatment::onError(QSerialPort::SerialPortError serialPortError)
{
    // NoError reports a cleared error; a missing modem line is no link failure.
    if (serialPortError == QSerialPort::NoError
        || serialPortError == QSerialPort::UnsupportedOperationError)
        return;
    closeSerialPort(CloseFrom::PortSignal);
}

void SerialManagerTreatment::onDsrChanged(bool state)
{
    Q_UNUSED(state);
}

void SerialManagerTreatment::setOpened(int port)
{
    m_state = LINK_OPENED;
    emit stateChanged(LINK_OPENED, port);
    m_loopTimer->setInterval(SupervisionIntervalMs);
}

// The fixed port, or each port once from the one after the last tried. A
// scan says where it started.
bool SerialManagerTreatment::openNextPort(int *scanStart)
{
    if (m_fixedPort != 0)
        return openSerialPort(m_currentPort) != nullptr;
    m_currentPort = m_currentPort % LastScannedPort + 1;
    *scanStart = m_currentPort;
    for (;;) {
        if (openSerialPort(m_currentPort))
            return true;
        m_currentPort = m_currentPort % LastScannedPort + 1;
        if (m_currentPort == *scanStart)
            return false;
    }
}

void SerialManagerTreatment::loop()
{
    switch (m_state) {
    case LINK_SEARCHING: {
        int scanStart = 0;
        if (openNextPort(&scanStart)) {
            setReceivedFrameCount(0);
            setOpened(m_currentPort);
        } else if (m_fixedPort == 0 && scanStart == 1) {
            emit openPortFailed(0);
        }
        break;
    }
    case LINK_OPENED:
        if (receivedFrameCount() < MinimumFramesPerPeriod) {
            closeSerialPort();
            m_state = LINK_LOST;
            emit stateChanged(LINK_LOST, -1);
        } else if (isTestLink()) {
            setReceivedFrameCount(MinimumFramesPerPeriod - 1);
        }
        break;
    case LINK_LOST:
        m_loopTimer->setInterval(SearchIntervalMs);
        m_state = LINK_SEARCHING;
        emit stateChanged(LINK_SEARCHING, -1);
        break;
    default:
        break;
    }
}

void SerialManagerTreatment::stop()
{
    delete m_nodes;
    m_nodes = nullptr;
    if (m_loopTimer)
        disconnect(m_loopTimer, &QTimer::timeout, this, &SerialManagerTreatment::loop);
    flushBeforeClosing();
    closeSerialPort();
    if (m_loopTimer) {
        m_loopTimer->stop();
        delete m_loopTimer;
        m_loopTimer = nullptr;
    }
}

} // namespace BrailleDriver
