// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef PTYTRANSPORT_H
#define PTYTRANSPORT_H

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

class VirtualDevice;

// Carries a virtual device's bytes over the master side of a pseudo-terminal;
// the host opens slavePath() as its serial port. Lives in the thread that
// creates it and needs that thread's event loop.
class PtyTransport : public QObject
{
    Q_OBJECT
public:
    explicit PtyTransport(QObject *parent = nullptr);
    ~PtyTransport() override;

    // Connects the device both ways, and its hang-up request to hangUp().
    void attach(VirtualDevice *device);

    // Creates the pseudo-terminal; false with errorString() when it cannot.
    bool open();
    bool isOpen() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    QString errorString() const { return m_errorString; }

    // While open, a symbolic link at this path points at the slave, so that a
    // host can keep one port name across hang-ups, as udev's
    // /dev/serial/by-id links do: open() puts it (back) in place, hangUp()
    // removes it. Empty: no link. open() fails rather than replace anything
    // but such a link (see canPlaceLinkAt()); hangUp() and the destructor
    // remove the link only while it still points at this transport's slave.
    void setLinkPath(const QString &path);
    QString linkPath() const { return m_linkPath; }

    // Whether a link may be put at path: nothing is there, or a symbolic link
    // to a pseudo-terminal slave (/dev/pts/N), as this transport makes, maybe
    // left by an earlier run. Anything else is someone's file: false, with
    // the reason in why.
    static bool canPlaceLinkAt(const QString &path, QString *why);

    // Whether a host holds the slave side open.
    bool isHostConnected() const { return m_hostConnected; }

    // Bytes the host has not read yet stay in the terminal; bytes written
    // while no host holds the port are lost, as on a real line.
    quint64 droppedBytes() const { return m_dropped; }

    // Takes the host's bytes no faster than a serial line of this many bits
    // per second carries them, bitsPerCharacter a byte (11: start, 8 data,
    // parity, stop). The rest waits in the terminal, as it would in a real
    // port's buffers. 0, the default, reads everything at once.
    void setLineRate(int bitsPerSecond, int bitsPerCharacter = 11);
    int lineRate() const { return m_lineRate; }

public slots:
    void write(const QByteArray &bytes);
    // Closes the master side: the host's port fails and the slave path vanishes.
    // The kernel may give the freed number to the next pseudo-terminal any
    // process creates, so a link that keeps retrying the old path can end up
    // on someone else's terminal.
    void hangUp();

signals:
    void bytesReceived(const QByteArray &bytes);
    void hostConnectedChanged(bool connected);

private:
    void readMaster();
    void readPaced();
    qint64 readAvailable(qint64 limit);
    void flushOutput();
    void checkHost();
    void setHostConnected(bool connected);
    void closeMaster();
    bool placeLink();
    void removeLink();

    int m_master = -1;
    QString m_slavePath;
    QString m_errorString;
    QString m_linkPath;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer m_hostPoll;
    bool m_hostConnected = false;
    QByteArray m_output;
    quint64 m_dropped = 0;

    int m_lineRate = 0;
    int m_bitsPerCharacter = 11;
    // While the emulated line is busy: when it began, and the bytes it has
    // delivered since.
    QElapsedTimer m_lineClock;
    qint64 m_lineDelivered = 0;
    QTimer m_lineTimer;
};

#endif // PTYTRANSPORT_H
