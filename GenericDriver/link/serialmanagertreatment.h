// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SERIALMANAGERTREATMENT_H
#define SERIALMANAGERTREATMENT_H

#include "GenericDriver/link/managertreatment.h"
#include "GenericDriver/link/writequeue.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QList>
#include <QtCore/QVector>
#include <QtSerialPort/QSerialPort>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

namespace BrailleDriver {

class DeviceNodeWatcher;

// Serial half of a link: opens a fixed COM port or scans COM1 to COM10,
// writes frames one at a time, and tells from the frames received whether a
// device is there and alive. Lives in the link thread. The first attempt
// comes as soon as the thread runs; a port's path that appears (a device
// node, or a symbolic link put back) makes it try at once, and the open
// port's path going is a loss at once.
//
// Writing is paced by the line: the next frame goes to the port only once the
// previous one has left it (its time on a 9600-baud 8E1 line, and the
// driver's output queue empty where the port tells). Frames wait here
// meanwhile, where a display frame still waiting gives way to a newer one.
class SerialManagerTreatment : public ManagerTreatment
{
    Q_OBJECT
public:
    SerialManagerTreatment(QObject *parent, int port);
    ~SerialManagerTreatment() override;

    // Null when the port cannot be opened.
    QSerialPort *openSerialPort(int port);

signals:
    void reportToRead(QByteArray *report);

public slots:
    void stop() override;
    void loop() override;
    void onBytesWritten(qint64 bytes);
    void onAboutToClose();
    void onDsrChanged(bool state);
    void onError(QSerialPort::SerialPortError serialPortError);

private slots:
    void receiveBytes();
    void writeReport(QByteArray *report);
    void firstAttempt();
    void onNodesAppeared();
    void onNodesGone(const QStringList &paths);

private:
    enum class CloseFrom { Elsewhere, PortSignal };
    void closeSerialPort(CloseFrom from = CloseFrom::Elsewhere);
    void setOpened(int port);
    bool openNextPort(int *scanStart);
    void watchNodes();
    void clearWriteQueue();
    void flushBeforeClosing();
    void writeNextFrame();
    void checkLineFree();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    int m_fixedPort;
    int m_currentPort;
    QSerialPort *m_port = nullptr;
    QTimer *m_loopTimer = nullptr;
    int m_state = LINK_SEARCHING;
    // True when the line is free for the next frame.
    bool m_writeIdle = false;
    WriteQueue m_writeQueue;
    // While a frame is on the line: when its last byte will have left.
    QDeadlineTimer m_lineFree;
    QBasicTimer m_paceTimer;
    QVector<QMetaObject::Connection> m_portConnections;
    DeviceNodeWatcher *m_nodes = nullptr;
};

} // namespace BrailleDriver

#endif // SERIALMANAGERTREATMENT_H
