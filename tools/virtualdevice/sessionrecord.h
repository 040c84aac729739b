// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIRTUALDEVICE_SESSIONRECORD_H
#define VIRTUALDEVICE_SESSIONRECORD_H

#include "tools/virtualdevice/wire.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QVector>

class VirtualDevice;

// A session between a host and the virtual device: every frame the device
// received and every key it sent, with its time in milliseconds since the
// host connected. Stored as JSON lines: a header line, then one line per
// event, in the order they happened:
//
//   {"format":"velotact-virtualdevice session","length":40,"link":"serial","model":14,"name":"...","protocol":"1.05a","version":1}
//   {"at_ms":212,"frame":{"marked":false,"payload":"","subtype":"I","type":"S"}}
//   {"at_ms":1480,"frame":{"marked":true,"payload":"0103...","sequence":5,"subtype":"C","type":"B"}}
//   {"at_ms":2010,"key":{"kind":"command","payload":"0080"}}
//
// Payloads are hexadecimal; "sequence" is there only when the frame carried
// one (acknowledged framing). Key kinds: braille, command, routing,
// function, optical (the plain subtypes B, C, I, F, O). Times are whole
// milliseconds from 0 to SessionRecord::MaxAtMs (a day).
struct SessionHeader
{
    bool usb = false;
    int model = 0;
    int lineLength = 0;
    QByteArray protocolVersion;
    QByteArray name;
};

struct SessionEvent
{
    enum class Kind { Frame, Key };

    Kind kind = Kind::Frame;
    qint64 atMs = 0;
    VirtualDeviceWire::HostFrame frame; // a frame; raw is not kept
    char key = 0;                       // a key: its kind letter
    QByteArray keyPayload;
};

struct SessionRecord
{
    // No session runs longer; a later time is a broken file, and would not
    // fit a timer's interval.
    static constexpr qint64 MaxAtMs = 24 * 60 * 60 * 1000;

    SessionHeader header;
    QVector<SessionEvent> events;

    static QByteArray headerLine(const SessionHeader &header);
    static QByteArray eventLine(const SessionEvent &event);
    // False, with the line number in the error, when the text is not a session.
    static bool parse(const QByteArray &text, SessionRecord *record, QString *error);
    static bool load(const QString &path, SessionRecord *record, QString *error);
};

// "B/C marked seq 05 ⠁⠃ blink ⠀⣀", as the program logs host frames.
QString describeHostFrame(const VirtualDeviceWire::HostFrame &frame);
// Same type, subtype, marker and payload, and both acknowledged or neither.
// Sequence numbers are not compared: they say nothing of what the host meant.
bool isSameFrame(const VirtualDeviceWire::HostFrame &a, const VirtualDeviceWire::HostFrame &b);

// Writes a session as it happens; each line is flushed at once, so that a
// session cut short still reads back.
class SessionRecorder : public QObject
{
    Q_OBJECT
public:
    explicit SessionRecorder(VirtualDevice *device, QObject *parent = nullptr);
    ~SessionRecorder() override;

    bool open(const QString &path, const SessionHeader &header);
    QString errorString() const { return m_errorString; }

public slots:
    // The clock starts at the first call (the host connected); events before
    // it are at 0.
    void start();

private:
    void write(const SessionEvent &event);

    QFile m_file;
    QString m_errorString;
    QElapsedTimer m_clock;
};

// Presses the recorded keys at their recorded times and compares every frame
// the host sends with the recording. A key waits, besides its time, for the
// frames recorded before it, so that a slow machine does not press it before
// the host is where it was.
class SessionReplay : public QObject
{
    Q_OBJECT
public:
    SessionReplay(VirtualDevice *device, const SessionRecord &record, QObject *parent = nullptr);
    ~SessionReplay() override;

    // After the last recorded event, frames that come within this time are
    // still compared (and are a difference, since none is expected).
    void setQuietPeriod(int ms) { m_quietPeriodMs = ms; }
    // A recorded frame that does not come within this time of the last event is missing.
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms; }

    bool isFinished() const { return m_finished; }
    bool isIdentical() const { return m_identical; }
    QString report() const { return m_report; }

public slots:
    // The clock starts (the host connected). A frame before it starts it too.
    void start();

signals:
    void finished(bool identical, const QString &report);

private:
    struct PendingKey
    {
        qint64 atMs;
        int framesBefore;
        char key;
        QByteArray payload;
    };

    void receiveFrame(const VirtualDeviceWire::HostFrame &frame);
    void pressDueKeys();
    void stalled();
    void finish(bool identical, const QString &report);

    VirtualDevice *m_device;
    QVector<SessionEvent> m_frames;
    QVector<PendingKey> m_keys;
    int m_framesReceived = 0;
    int m_keysPressed = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_identical = false;
    QString m_report;
    int m_quietPeriodMs = 1000;
    int m_stallTimeoutMs = 10000;
    QElapsedTimer m_clock;
    QTimer m_keyTimer;
    QTimer m_quietTimer;
    QTimer m_stallTimer;
};

#endif // VIRTUALDEVICE_SESSIONRECORD_H
