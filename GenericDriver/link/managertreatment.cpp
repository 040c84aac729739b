// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/managertreatment.h"

#include "GenericDriver/logcategories.h"
#include "GenericDriver/protocol/messageletters.h"

#include <QtCore/QDebug>

#include <algorithm>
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

// Unmarked display content: a newer message of the same kind shows all an
// older one would have, which then need not wait.
bool givesWay(const Message &message)
{
    if (message.neverSuperseded)
        return false;
    return (message.type == quint8(MessageType::Cells) && message.subtype == quint8(CellsSubtype))
            || (message.type == quint8(MessageType::Auxiliary) && message.subtype == quint8(AuxiliarySubtype));
}

// What the device asked for: the echo of its link test, the firmware lines
// and checksum it wants.
bool isAnswer(const Message &message)
{
    return message.type == quint8(MessageType::LinkTest) || message.type == quint8(MessageType::Transfer);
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
}

void ManagerTreatment::resetFraming()
{
    m_outputTimer.stop();
    m_readerState = ReaderState::WaitingForStart;
    m_readerCounter = 0;
    m_incomingPayload.clear();
    m_incomingBytes = nullptr;
    m_maxFrameLength = DefaultMaxFrameLength;
    m_withAck = false;
    m_testLink = false;
    m_nextSequence = FirstSequence;
    m_awaitedSequence = 0;
    m_retryCount = 0;
    releaseOutstanding();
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
    // last retry, and what waited in the queue goes out now, in order.
    m_outputTimer.stop();
    if (m_awaitedSequence != 0)
        advanceSequence();
    m_awaitedSequence = 0;
    m_retryCount = 0;
    releaseOutstanding();
    while (!m_outputQueue.empty())
        drainOutputQueue();
}

void ManagerTreatment::testLink(bool isTestLink)
{
    m_testLink = isTestLink;
}

void ManagerTreatment::readReport(QByteArray *report)
{
    const std::unique_ptr<QByteArray> owned(report);
    if (!owned)
        return;
    const quint8 *bytes = reinterpret_cast<const quint8 *>(owned->constData());
    const int size = owned->size();
    for (int i = 0; i < size; ++i)
        feedByte(bytes[i]);
}

void ManagerTreatment::feedByte(quint8 b)
{
    switch (m_readerState) {
    case ReaderState::WaitingForStart:
        if (b == StartByte)
            m_readerState = ReaderState::LengthHigh;
        else if (b == AckByte)
            m_readerState = ReaderState::AckSequence;
        break;
    case ReaderState::LengthHigh:
        m_readerCounter = quint16(b * 256);
        m_readerState = ReaderState::LengthLow;
        break;
    case ReaderState::LengthLow:
        m_readerCounter = quint16(m_readerCounter + b);
        if (m_readerCounter >= 4 && int(m_readerCounter) <= m_maxFrameLength) {
            m_incomingLength = quint16(m_readerCounter - 4);
            m_readerCounter = 0;
            m_readerState = ReaderState::Type;
        } else {
            m_readerState = ReaderState::WaitingForStart;
        }
        break;
    case ReaderState::Type:
        m_incomingType = b;
        m_readerState = ReaderState::Subtype;
        break;
    case ReaderState::Subtype:
        m_incomingSubtype = b;
        if (m_incomingLength == 0) {
            m_readerState = ReaderState::End;
        } else {
            // A new buffer for every frame: the last one went with its message.
            m_incomingPayload = QByteArray(m_incomingLength, Qt::Uninitialized);
            m_incomingBytes = m_incomingPayload.data();
            m_readerState = ReaderState::Payload;
        }
        break;
    case ReaderState::Payload:
        m_incomingBytes[m_readerCounter] = char(b);
        if (++m_readerCounter == m_incomingLength)
            m_readerState = ReaderState::End;
        break;
    case ReaderState::End:
        if (b == EndByte)
            completeFrame();
        m_incomingPayload.clear();
        m_incomingBytes = nullptr;
        m_readerState = ReaderState::WaitingForStart;
        break;
    case ReaderState::AckSequence:
        acknowledge(b);
        m_readerState = ReaderState::WaitingForStart;
        break;
    }
}

void ManagerTreatment::completeFrame()
{
    Message *message = new (std::nothrow) Message(m_incomingType, m_incomingSubtype, 0, std::move(m_incomingPayload));
    if (!message)
        return;
    if (++m_receivedFrames == 0)
        m_receivedFrames = 1;
    emit messageReceived(message);
}

void ManagerTreatment::sendMessage(Message *message)
{
    std::unique_ptr<Message> owned(message);
    if (!owned)
        return;
    if (m_withAck && m_awaitedSequence != 0) {
        enqueue(std::move(owned));
        return;
    }
    sendFrame(std::move(owned));
}

void ManagerTreatment::enqueue(std::unique_ptr<Message> message)
{
    const auto sameKind = [&message](const std::unique_ptr<Message> &older) {
        return givesWay(*older) && older->type == message->type && older->subtype == message->subtype;
    };
    if (givesWay(*message)) {
        // The older content goes and the newer joins the end rather than
        // take its place: the device still gets everything in the order the
        // host sent it (a line written after a focus change shows after it).
        const auto older = std::find_if(m_outputQueue.begin(), m_outputQueue.end(), sameKind);
        if (older != m_outputQueue.end())
            m_outputQueue.erase(older);
        m_outputQueue.push_back(std::move(message));
        return;
    }

    const auto isFixed = [](const std::unique_ptr<Message> &waiting) { return !givesWay(*waiting); };
    if (std::count_if(m_outputQueue.begin(), m_outputQueue.end(), isFixed) >= MaxWaitingMessages) {
        // Answers the device waits for go last.
        auto oldest = std::find_if(m_outputQueue.begin(), m_outputQueue.end(),
                                   [](const std::unique_ptr<Message> &waiting) {
                                       return !givesWay(*waiting) && !isAnswer(*waiting);
                                   });
        if (oldest == m_outputQueue.end())
            oldest = std::find_if(m_outputQueue.begin(), m_outputQueue.end(), isFixed);
        qCDebug(lcLink, "%d messages wait for an acknowledgement, the oldest %c/%c is dropped",
                MaxWaitingMessages, char((*oldest)->type), char((*oldest)->subtype));
        m_outputQueue.erase(oldest);
    }
    m_outputQueue.push_back(std::move(message));
}

std::unique_ptr<QByteArray> ManagerTreatment::frameOf(const Message &message, quint8 sequence)
{
    const QByteArray &payload = message.payload();
    const int lengthField = payload.size() + (message.marker ? 5 : 4);
    if (lengthField > 0xFFFF)
        return nullptr;

    std::unique_ptr<QByteArray> frame(new (std::nothrow) QByteArray);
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
    frame->append(payload);
    if (sequence)
        frame->append(char(sequence));
    frame->append(char(EndByte));
    return frame;
}

bool ManagerTreatment::sendFrame(std::unique_ptr<Message> message)
{
    if (!message)
        return false;
    const quint8 sequence = m_withAck ? m_nextSequence : 0;
    std::unique_ptr<QByteArray> frame = frameOf(*message, sequence);
    if (!frame)
        return false;
    const bool neverSuperseded = message->neverSuperseded;

    // Bookkeeping comes before the emission so that an acknowledgement fed
    // back from inside a receiver finds the frame already outstanding.
    if (m_withAck) {
        m_awaitedSequence = sequence;
        m_outstanding = std::move(message);
        m_outputTimer.start(OutputTimeOutMs);
    } else {
        message.reset();
    }
    m_frameNeverSuperseded = neverSuperseded;
    emit reportToWrite(frame.release());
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
        if (sendFrame(std::move(m_outstanding)))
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
    m_outstanding.reset();
}

// Sends the oldest queued message. One that cannot be framed is released and
// the next one is tried, so that the queue never stalls with nothing awaited.
void ManagerTreatment::drainOutputQueue()
{
    while (!m_outputQueue.empty()) {
        std::unique_ptr<Message> next = std::move(m_outputQueue.front());
        m_outputQueue.pop_front();
        if (sendFrame(std::move(next)))
            return;
    }
}

} // namespace BrailleDriver
