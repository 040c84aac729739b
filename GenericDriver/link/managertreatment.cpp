#include "GenericDriver/link/managertreatment.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>

#include <new>

namespace BrailleDriver {

namespace {

constexpr quint8 StartByte = 0x02;
constexpr quint8 EndByte = 0x03;
constexpr quint8 AckByte = 0x06;
constexpr quint8 MarkerByte = 0x31;
constexpr quint8 FirstSequence = 0x20;
constexpr quint8 LastSequence = 0x30;
constexpr int OutputTimeOutMs = 400;
constexpr int MaxRetries = 3;
constexpr int DefaultMaxFrameLength = 128;
// Type letters in the order the output queue is drained.
constexpr char DrainOrder[] = "SPKRtZBLV";

int queueKey(const Message *message)
{
    return int(message->type) * 256 + int(message->subtype);
}

} // namespace

ManagerTreatment::ManagerTreatment(QObject *parent)
    : QObject(parent)
{
    registerLinkMetaTypes();
    m_outputTimer.setInterval(OutputTimeOutMs);
    connect(&m_outputTimer, &QTimer::timeout, this, &ManagerTreatment::onOutputTimeOut);
    connect(this, &ManagerTreatment::stateChanged, this, [this](int newState) {
        if (newState == LINK_LOST)
            resetFraming();
    });
}

ManagerTreatment::~ManagerTreatment()
{
    m_outputTimer.stop();
    qDeleteAll(m_outputQueue);
    m_outputQueue.clear();
    delete m_outstanding;
    m_outstanding = nullptr;
}

void ManagerTreatment::resetFraming()
{
    m_outputTimer.stop();
    m_readerState = ReaderState::WaitingForStart;
    m_readerCounter = 0;
    m_incoming.clear();
    m_maxFrameLength = DefaultMaxFrameLength;
    m_withAck = false;
    m_testLink = false;
    m_nextSequence = FirstSequence;
    m_awaitedSequence = 0;
    m_retryCount = 0;
    releaseOutstanding();
    qDeleteAll(m_outputQueue);
    m_outputQueue.clear();
}

void ManagerTreatment::reportPortProblem(int port, const QString &path, const QString &reason)
{
    // An attempt made with signals blocked is meant to stay quiet: the next
    // one says it, so it must not count as said.
    if (signalsBlocked())
        return;
    const auto known = m_portProblems.constFind(port);
    if (known == m_portProblems.constEnd() ? reason.isEmpty() : *known == reason)
        return;
    if (reason.isEmpty()) {
        m_portProblems.remove(port);
        qCDebug(lcLink).noquote() << QStringLiteral("COM%1 (%2) opens again").arg(port).arg(path);
    } else {
        m_portProblems.insert(port, reason);
        qCDebug(lcLink).noquote() << QStringLiteral("Cannot open COM%1 (%2): %3").arg(port).arg(path, reason);
    }
    emit portProblem(port, path, reason);
}

void ManagerTreatment::onMaxFrameLengthChanged(int frameLength)
{
    m_maxFrameLength = frameLength;
}

void ManagerTreatment::protocolWithAck(bool isOutputProtocolWithAck)
{
    if (m_withAck == isOutputProtocolWithAck)
        return;
    m_withAck = isOutputProtocolWithAck;
    if (m_withAck)
        return;
    // Leaving acknowledged mode: the awaited frame is given up as after its
    // last retry, and what waited in the queue goes out now, in drain order.
    m_outputTimer.stop();
    if (m_awaitedSequence != 0)
        advanceSequence();
    m_awaitedSequence = 0;
    m_retryCount = 0;
    releaseOutstanding();
    while (!m_outputQueue.isEmpty())
        drainOutputQueue();
}

void ManagerTreatment::testLink(bool isTestLink)
{
    m_testLink = isTestLink;
}

void ManagerTreatment::readReport(QByteArray *report)
{
    if (!report)
        return;
    const quint8 *bytes = reinterpret_cast<const quint8 *>(report->constData());
    const int size = report->size();
    for (int i = 0; i < size; ++i)
        feedByte(bytes[i]);
    delete report;
}

void ManagerTreatment::feedByte(quint8 b)
{
    switch (m_readerState) {
    case ReaderState::WaitingForStart:
        if (b == StartByte) {
            m_incoming.clear();
            m_readerState = ReaderState::LengthHigh;
        } else if (b == AckByte) {
            m_readerState = ReaderState::AckSequence;
        }
        break;
    case ReaderState::LengthHigh:
        m_readerCounter = quint16(b * 256);
        m_readerState = ReaderState::LengthLow;
        break;
    case ReaderState::LengthLow:
        m_readerCounter = quint16(m_readerCounter + b);
        if (m_readerCounter >= 4 && int(m_readerCounter) <= m_maxFrameLength) {
            const quint16 payloadLength = quint16(m_readerCounter - 4);
            m_incoming.length = payloadLength;
            if (payloadLength > 0)
                m_incoming.data = new (std::nothrow) quint8[payloadLength];
            m_readerCounter = 0;
            m_readerState = ReaderState::Type;
        } else {
            m_readerState = ReaderState::WaitingForStart;
        }
        break;
    case ReaderState::Type:
        m_incoming.type = b;
        m_readerState = ReaderState::Subtype;
        break;
    case ReaderState::Subtype:
        m_incoming.subtype = b;
        m_readerState = m_incoming.length == 0 ? ReaderState::End : ReaderState::Payload;
        break;
    case ReaderState::Payload:
        if (m_readerCounter < m_incoming.length && m_incoming.data)
            m_incoming.data[m_readerCounter] = b;
        ++m_readerCounter;
        if (m_readerCounter == m_incoming.length)
            m_readerState = ReaderState::End;
        break;
    case ReaderState::End:
        if (b == EndByte) {
            // A frame whose payload could not be allocated is skipped.
            if (m_incoming.length == 0 || m_incoming.data) {
                Message *message = new (std::nothrow) Message(m_incoming);
                if (message && message->length > 0 && !message->data) {
                    delete message;
                    message = nullptr;
                }
                if (message) {
                    if (++m_receivedFrames == 0)
                        m_receivedFrames = 1;
                    emit messageReceived(message);
                }
            }
        }
        m_incoming.clear();
        m_readerState = ReaderState::WaitingForStart;
        break;
    case ReaderState::AckSequence:
        acknowledge(b);
        m_readerState = ReaderState::WaitingForStart;
        break;
    }
}

void ManagerTreatment::sendMessage(Message *message)
{
    if (!message)
        return;
    if (m_withAck && m_awaitedSequence != 0) {
        const int key = queueKey(message);
        Message *older = m_outputQueue.take(key);
        if (older != message)
            delete older;
        m_outputQueue.insert(key, message);
        return;
    }
    if (!sendFrame(message))
        delete message;
}

QByteArray *ManagerTreatment::frameOf(const Message &message, quint8 sequence)
{
    // A payload lost to memory exhaustion must not go out as an empty one.
    if (message.length > 0 && !message.data)
        return nullptr;
    const int payloadLength = message.length;
    const int lengthField = payloadLength + (message.marker ? 5 : 4);
    if (lengthField > 0xFFFF)
        return nullptr;

    QByteArray *frame = new (std::nothrow) QByteArray;
    if (!frame)
        return nullptr;
    frame->reserve(lengthField + 4);
    frame->append(char(StartByte));
    // Up to 255 the high byte is 0 as the device expects; longer payloads keep
    // their true length instead of wrapping.
    frame->append(char((lengthField >> 8) & 0xFF));
    frame->append(char(lengthField & 0xFF));
    if (message.marker)
        frame->append(char(MarkerByte));
    frame->append(char(message.type));
    frame->append(char(message.subtype));
    if (payloadLength > 0)
        frame->append(reinterpret_cast<const char *>(message.data), payloadLength);
    if (sequence)
        frame->append(char(sequence));
    frame->append(char(EndByte));
    return frame;
}

bool ManagerTreatment::sendFrame(Message *message)
{
    const quint8 sequence = m_withAck ? m_nextSequence : 0;
    QByteArray *frame = frameOf(*message, sequence);
    if (!frame)
        return false;
    const bool neverSuperseded = message->neverSuperseded;

    // Bookkeeping comes before the emission so that an acknowledgement fed
    // back from inside a receiver finds the frame already outstanding.
    if (m_withAck) {
        m_awaitedSequence = sequence;
        if (m_outstanding != message) {
            delete m_outstanding;
            m_outstanding = message;
        }
        m_outputTimer.start(OutputTimeOutMs);
    } else {
        delete message;
    }
    m_frameNeverSuperseded = neverSuperseded;
    emit reportToWrite(frame);
    m_frameNeverSuperseded = false;
    return true;
}

void ManagerTreatment::acknowledge(quint8 sequence)
{
    if (m_awaitedSequence == 0 || sequence != m_awaitedSequence)
        return;
    m_outputTimer.stop();
    m_awaitedSequence = 0;
    advanceSequence();
    releaseOutstanding();
    m_retryCount = 0;
    drainOutputQueue();
}

void ManagerTreatment::onOutputTimeOut()
{
    m_outputTimer.stop();
    if (!m_outstanding) {
        m_awaitedSequence = 0;
        m_retryCount = 0;
        drainOutputQueue();
        return;
    }
    if (m_retryCount < MaxRetries) {
        ++m_retryCount;
        if (sendFrame(m_outstanding))
            return;
    }
    m_awaitedSequence = 0;
    advanceSequence();
    m_retryCount = 0;
    releaseOutstanding();
    drainOutputQueue();
}

void ManagerTreatment::advanceSequence()
{
    m_nextSequence = m_nextSequence < LastSequence ? quint8(m_nextSequence + 1) : FirstSequence;
}

void ManagerTreatment::releaseOutstanding()
{
    delete m_outstanding;
    m_outstanding = nullptr;
}

// Sends one queued message. One that cannot be framed is released and the
// next one is tried, so that the queue never stalls with nothing awaited.
void ManagerTreatment::drainOutputQueue()
{
    while (!m_outputQueue.isEmpty()) {
        Message *message = takeNextQueued();
        if (message && sendFrame(message))
            return;
        delete message;
    }
}

Message *ManagerTreatment::takeNextQueued()
{
    for (const char *letter = DrainOrder; *letter; ++letter) {
        const int low = int(quint8(*letter)) * 256;
        auto it = m_outputQueue.lowerBound(low);
        if (it == m_outputQueue.end() || it.key() >= low + 256)
            continue;
        Message *message = it.value();
        m_outputQueue.erase(it);
        if (message)
            return message;
    }
    // No listed letter found anything: the smallest key goes, rather than
    // leaving, say, a link-test answer queued for ever.
    return m_outputQueue.isEmpty() ? nullptr : m_outputQueue.take(m_outputQueue.firstKey());
}

} // namespace BrailleDriver
