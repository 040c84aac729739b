// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef MANAGERTREATMENT_H
#define MANAGERTREATMENT_H

#include "GenericDriver/link/message.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <deque>
#include <memory>

namespace BrailleDriver {

// Transport-independent half of a link: frames outgoing messages, decodes
// incoming bytes, and runs the acknowledged protocol when asked to.
// Lives in the link thread; the transports derive from it.
class ManagerTreatment : public QObject
{
    Q_OBJECT
public:
    explicit ManagerTreatment(QObject *parent = nullptr);
    ~ManagerTreatment() override;

    // Link state values carried by stateChanged().
    enum LinkState { LINK_SEARCHING = 0, LINK_OPENED = 2, LINK_LOST = 3 };

    // Messages waiting behind an awaited frame that no newer one replaces
    // (all but unmarked display content): past this many, the oldest that
    // answers nothing of the device's is dropped, so that a device that
    // stopped acknowledging cannot make the list grow for ever.
    static constexpr int MaxWaitingMessages = 64;

    // While reportToWrite() is being emitted: whether the frame's message
    // said it must never be superseded, for the writers' queues.
    bool isFrameNeverSuperseded() const { return m_frameNeverSuperseded; }

signals:
    void stopWanted();
    void stateChanged(int newState, int port);
    void messageReceived(BrailleDriver::Message *message);
    void reportToWrite(QByteArray *report);
    void openPortFailed(int port);
    // Why a port does not open: once per change of reason for that port;
    // an empty reason once it opens again. USB uses port 0.
    void portProblem(int port, const QString &path, const QString &reason);

public slots:
    virtual void stop() = 0;
    virtual void loop() = 0;
    void onOutputTimeOut();
    void onMaxFrameLengthChanged(int frameLength);
    void readReport(QByteArray *report);
    void sendMessage(BrailleDriver::Message *message);
    void protocolWithAck(bool isOutputProtocolWithAck);
    void testLink(bool isTestLink);

protected:
    // Read and reset by the serial supervision.
    quint64 receivedFrameCount() const { return m_receivedFrames; }
    void setReceivedFrameCount(quint64 count) { m_receivedFrames = count; }
    bool isTestLink() const { return m_testLink; }
    // Logs the reason and raises portProblem() when it differs from the
    // last one given for that port. An empty reason says the port opened.
    void reportPortProblem(int port, const QString &path, const QString &reason);

private:
    // Back to the state of a new link: the next device may be another one.
    void resetFraming();
    // The frame reader, one byte at a time.
    enum class ReaderState { WaitingForStart, LengthHigh, LengthLow, Type, Subtype, Payload, End, AckSequence };
    void feedByte(quint8 b);
    // Hands a whole frame on as a message.
    void completeFrame();
    void acknowledge(quint8 sequence);
    static std::unique_ptr<QByteArray> frameOf(const Message &message, quint8 sequence);
    // Writes the message's frame; an acknowledged link keeps the message
    // until it is answered. False, with the message released, when it cannot
    // be framed.
    bool sendFrame(std::unique_ptr<Message> message);
    void advanceSequence();
    // Puts a message behind the awaited frame.
    void enqueue(std::unique_ptr<Message> message);
    void drainOutputQueue();
    void releaseOutstanding();

    ReaderState m_readerState = ReaderState::WaitingForStart;
    quint16 m_readerCounter = 0;
    // The frame being read.
    quint8 m_incomingType = 0;
    quint8 m_incomingSubtype = 0;
    quint16 m_incomingLength = 0;
    QByteArray m_incomingPayload;
    char *m_incomingBytes = nullptr;
    quint64 m_receivedFrames = 0;
    int m_maxFrameLength = 128;
    bool m_withAck = false;
    bool m_testLink = false;
    quint8 m_nextSequence = 0x20;
    quint8 m_awaitedSequence = 0;
    // Messages behind the awaited frame, in the order they came.
    std::deque<std::unique_ptr<Message>> m_outputQueue;
    QTimer m_outputTimer;
    std::unique_ptr<Message> m_outstanding;
    int m_retryCount = 0;
    QHash<int, QString> m_portProblems;
    bool m_frameNeverSuperseded = false;
};

} // namespace BrailleDriver

#endif // MANAGERTREATMENT_H
