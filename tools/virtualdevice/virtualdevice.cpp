// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/virtualdevice/virtualdevice.h"

#include <cctype>

namespace {

// Writes the low `bytes` bytes of value, most significant first. Example: 0x0102 with 2 gives 01
// 02.
QByteArray bigEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// Example: 0x01020304 gives 04 03 02 01.
QByteArray littleEndian32(quint32 value)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

bool isFrameOf(const VirtualDeviceWire::HostFrame &frame, char type, char subtype)
{
    return frame.type == quint8(type) && frame.subtype == quint8(subtype);
}

} // namespace

quint8 virtualDeviceRecordChecksum(const QByteArray &line, int *recordType)
{
    if (recordType)
        *recordType = -1;
    const QByteArray text = line.trimmed();
    // The line must start with ':' and have an even number of hex digits after it.
    if (!text.startsWith(':') || (text.size() - 1) % 2 != 0)
        return 0;
    const QByteArray hex = text.mid(1);
    // QByteArray::fromHex skips invalid characters silently, so they are rejected here first.
    for (const char c : hex) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            return 0;
    }
    const QByteArray bytes = QByteArray::fromHex(hex);
    // The first byte is the data count. A record is count, two address bytes, type, data and
    // checksum, so it holds 5 + count bytes. Example: count 2 means 7 bytes, or 14 hex digits. The
    // checksum itself is not verified.
    if (bytes.size() < 5 || bytes.size() != 5 + quint8(bytes.at(0)))
        return 0;
    // The type is reported even for records that return 0, which lets the caller see the end
    // record (01).
    const int type = quint8(bytes.at(3));
    if (recordType)
        *recordType = type;
    if (type != 0x00 && type != 0x04)
        return 0;
    return quint8(bytes.back());
}

VirtualDevice::VirtualDevice(QObject *parent)
    : QObject(parent)
{
    // Registered so that signals carrying these types can be queued across threads.
    qRegisterMetaType<VirtualDeviceWire::HostFrame>();
    qRegisterMetaType<VirtualDevice::FirmwareState>();
    // Single shot: emitOrQueue() or sendNextPiece() restarts it with the gap of the piece now at
    // the head.
    m_pieceTimer.setSingleShot(true);
    connect(&m_pieceTimer, &QTimer::timeout, this, &VirtualDevice::sendNextPiece);
}

VirtualDevice::~VirtualDevice() = default;

QList<VirtualDevice::HostFrame> VirtualDevice::takeReceivedFrames()
{
    QList<HostFrame> frames;
    // Swapping returns the log and leaves m_received empty in one step.
    frames.swap(m_received);
    return frames;
}

QList<VirtualDevice::HostFrame> VirtualDevice::framesOf(char type, char subtype) const
{
    QList<HostFrame> frames;
    for (const HostFrame &frame : m_received) {
        if (isFrameOf(frame, type, subtype))
            frames.append(frame);
    }
    return frames;
}

QList<QByteArray> VirtualDevice::identificationFrames() const
{
    QList<QByteArray> frames;
    // The identity's order decides which frames go out and in what sequence. Unknown letters are
    // skipped and repeated letters send the frame again.
    for (const char subtype : m_identity.order) {
        QByteArray payload;
        switch (subtype) {
        case 'P': payload = m_identity.protocolVersion; break;
        case 'N': payload = m_identity.name; break;
        case 'H': payload = m_identity.shortName; break;
        case 'S': payload = m_identity.serialNumber; break;
        case 'W': payload = m_identity.softwareVersion; break;
        // One byte, so line lengths above 255 keep only their low byte.
        case 'G': payload = QByteArray(1, char(m_identity.lineLength)); break;
        case 'T': payload = QByteArray(1, char(m_identity.model)); break;
        case 'O': payload = m_identity.options; break;
        case 'L': payload = m_identity.language; break;
        case 'l': payload = m_identity.languageOptions; break;
        // Two bytes, big endian: 256 gives 01 00.
        case 'M': payload = bigEndian(quint32(m_identity.maxFrameLength), 2); break;
        default: continue;
        }
        frames.append(VirtualDeviceWire::deviceFrame('S', quint8(subtype), payload));
    }
    return frames;
}

void VirtualDevice::hangUp()
{
    // Pieces still waiting are dropped, so nothing leaves after the hang-up request.
    m_pending.clear();
    m_pieceTimer.stop();
    emit hangUpRequested();
}

void VirtualDevice::receiveFromHost(const QByteArray &bytes)
{
    // The reader may hold bytes of an unfinished frame between calls. Each complete frame is
    // logged and signalled before it is handled, so a silent device still logs it.
    const QList<HostFrame> frames = m_reader.feed(bytes);
    for (const HostFrame &frame : frames) {
        m_received.append(frame);
        emit frameReceived(frame);
        handle(frame);
    }
}

void VirtualDevice::handle(const HostFrame &frame)
{
    if (m_silent)
        return;
    // A frame with a non-negative sequence is acknowledged. m_acksToDrop at 0 sends the
    // acknowledgement, a positive value drops it and counts down, and -1 drops every one without
    // counting.
    if (frame.sequence >= 0) {
        if (m_acksToDrop == 0)
            sendRaw(VirtualDeviceWire::acknowledgement(quint8(frame.sequence)));
        else if (m_acksToDrop > 0)
            --m_acksToDrop;
    }

    const QByteArray &payload = frame.payload;
    if (isFrameOf(frame, 'S', 'I')) {
        sendIdentification();
    } else if (isFrameOf(frame, 'R', 'S')) {
        // Only a payload starting with '1' asks for the protocol; a refusing device answers "0"
        // even then.
        const bool wanted = payload.startsWith('1');
        m_specificProtocol = wanted && !m_refuseSpecific;
        sendSpecificProtocolState(m_specificProtocol);
    } else if (isFrameOf(frame, 'R', 'B')) {
        m_focus = true;
    } else if (isFrameOf(frame, 'R', 'U')) {
        m_focus = false;
    } else if (isFrameOf(frame, 'K', 'U')) {
        m_keyboardMode = payload;
    } else if (isFrameOf(frame, 'B', 'C')) {
        // With an odd payload the second half gets the extra byte. Example: 5 bytes give 2 raised
        // and 3 blinking.
        const int half = payload.size() / 2;
        m_raised = payload.left(half);
        m_blinking = payload.mid(half);
        emit displayChanged(m_raised, m_blinking);
    } else if (isFrameOf(frame, 'L', 'T')) {
        m_auxiliary = payload;
    } else if (isFrameOf(frame, 'T', 'L')) {
        m_linkTestEchoes.append(payload);
    } else if (isFrameOf(frame, 'S', 'o')) {
        // Each request consumes one value. Once the list is empty, the request gets only its
        // acknowledgement.
        if (!m_opticalValues.isEmpty())
            sendOpticalValues(m_opticalValues.takeFirst());
    } else if (frame.type == 't') {
        handleFirmware(frame);
    }
}

void VirtualDevice::handleFirmware(const HostFrame &frame)
{
    switch (frame.subtype) {
    // "f" opens a new transfer: the lines and the total are cleared, then the frame is taken as a
    // first line.
    case 'f':
        m_firmwareLines.clear();
        m_firmwareTotal = 0;
        Q_FALLTHROUGH();
    case 'r': {
        // A continuation line outside an active transfer is ignored.
        if (frame.subtype == 'r' && m_firmwareState != FirmwareState::Receiving)
            return;
        setFirmwareState(FirmwareState::Receiving);
        m_firmwareLines.append(frame.payload);
        int recordType = -1;
        m_firmwareTotal += virtualDeviceRecordChecksum(frame.payload, &recordType);
        // The give-up check comes before the end-record check and counts the first line. Example:
        // a limit of 3 answers "o" to the third line.
        if (m_firmwareGiveUpAfter >= 0 && m_firmwareLines.size() >= m_firmwareGiveUpAfter) {
            setFirmwareState(FirmwareState::EndedByDevice);
            sendFirmwareRequest('o');
        } else if (recordType == 0x01) {
            setFirmwareState(FirmwareState::AwaitingTotal);
            sendFirmwareRequest('c');
        } else {
            sendFirmwareRequest('n');
        }
        break;
    }
    case 'e': {
        if (m_firmwareState != FirmwareState::AwaitingTotal)
            return;
        const QByteArray &p = frame.payload;
        // The host's total is read low byte first: 10 00 00 00 is 16. It is accepted only with
        // exactly 4 bytes and a match.
        quint32 total = 0;
        for (int i = 0; i < 4 && i < p.size(); ++i)
            total |= quint32(quint8(p.at(i))) << (8 * i);
        const bool accepted = p.size() == 4 && total == m_firmwareTotal;
        setFirmwareState(accepted ? FirmwareState::Accepted : FirmwareState::Rejected);
        sendFirmwareRequest(accepted ? 'e' : 'o');
        break;
    }
    case 'o':
        // A host "o" ends only an active transfer; Accepted or Rejected stay as they are.
        if (m_firmwareState == FirmwareState::Receiving || m_firmwareState == FirmwareState::AwaitingTotal)
            setFirmwareState(FirmwareState::EndedByHost);
        break;
    default:
        break;
    }
}

void VirtualDevice::setFirmwareState(FirmwareState state)
{
    if (m_firmwareState == state)
        return;
    m_firmwareState = state;
    emit firmwareStateChanged(state);
}

void VirtualDevice::sendMessage(char type, char subtype, const QByteArray &payload)
{
    sendRaw(VirtualDeviceWire::deviceFrame(quint8(type), quint8(subtype), payload));
}

void VirtualDevice::sendRaw(const QByteArray &bytes, int pieceSize, int gapMs)
{
    if (bytes.isEmpty())
        return;
    // Bytes that fit one piece, or that have no piece size, go out as a single block.
    if (pieceSize <= 0 || pieceSize >= bytes.size()) {
        emitOrQueue(bytes, 0);
        return;
    }
    // The first piece has no gap, and each later one waits gapMs. Example: 10 bytes, pieces of 4,
    // gap 20: 4 bytes now, then 4 and 2 bytes at 20 ms intervals.
    for (int i = 0; i < bytes.size(); i += pieceSize)
        emitOrQueue(bytes.mid(i, pieceSize), i == 0 ? 0 : qMax(gapMs, 0));
}

// Everything leaves in call order: once a piece waits for its gap, later
// bytes wait behind it.
void VirtualDevice::emitOrQueue(const QByteArray &bytes, int gapMs)
{
    // Bytes leave at once only when nothing is queued and no gap is asked.
    if (m_pending.isEmpty() && gapMs == 0) {
        emit bytesToHost(bytes);
        return;
    }
    m_pending.append({bytes, gapMs});
    // The timer is started only for a new head of the queue; otherwise sendNextPiece() restarts it
    // for the next gapped piece.
    if (!m_pieceTimer.isActive() && m_pending.size() == 1)
        m_pieceTimer.start(m_pending.first().gapMs);
}

void VirtualDevice::sendNextPiece()
{
    if (m_pending.isEmpty())
        return;
    emit bytesToHost(m_pending.takeFirst().bytes);
    // Gapless pieces queued behind a gapped one leave right after it.
    while (!m_pending.isEmpty() && m_pending.first().gapMs == 0)
        emit bytesToHost(m_pending.takeFirst().bytes);
    if (!m_pending.isEmpty())
        m_pieceTimer.start(m_pending.first().gapMs);
}

void VirtualDevice::sendIdentification()
{
    QList<QByteArray> frames = identificationFrames();
    // The first frames are kept; a limit of 0 sends none.
    if (m_identificationLimit >= 0 && frames.size() > m_identificationLimit)
        frames = frames.mid(0, m_identificationLimit);
    for (const QByteArray &frame : qAsConst(frames))
        sendRaw(frame);
}

void VirtualDevice::sendKey(char kind, const QByteArray &payload, KeyForm form)
{
    // The wrapped form is "1"/"K" with the kind byte ahead of the payload. Automatic follows the
    // current specific-protocol state.
    const bool wrapped = form == KeyForm::Wrapped
                         || (form == KeyForm::Automatic && m_specificProtocol);
    if (wrapped)
        sendMessage('1', 'K', QByteArray(1, kind) + payload);
    else
        sendMessage('K', kind, payload);
    emit keySent(kind, payload);
}

void VirtualDevice::sendBrailleKeys(quint16 keys, KeyForm form)
{
    sendKey('B', bigEndian(keys, 2), form);
}

void VirtualDevice::sendCommandKeys(quint32 keys, bool fourBytes, KeyForm form)
{
    // Example: 0x10000 does not fit in 16 bits, so it goes out as 00 01 00 00.
    const bool wide = fourBytes || keys > 0xFFFF;
    sendKey('C', bigEndian(keys, wide ? 4 : 2), form);
}

void VirtualDevice::sendRoutingKey(quint8 kind, quint8 key, KeyForm form)
{
    QByteArray payload;
    payload.append(char(kind));
    payload.append(char(key));
    sendKey('I', payload, form);
}

void VirtualDevice::sendFunctionKey(quint8 key, KeyForm form)
{
    sendKey('F', QByteArray(1, char(key)), form);
}

void VirtualDevice::sendOpticalEvent(quint32 event, KeyForm form)
{
    sendKey('O', bigEndian(event, 4), form);
}

void VirtualDevice::sendKeyboardUsbHidState(bool usbHid)
{
    sendMessage('K', 'U', usbHid ? "1" : "0");
}

void VirtualDevice::sendDateTime(int year, int month, int day, int hour, int minute, int second)
{
    QByteArray payload;
    // Six fields of four bytes each, low byte first: a 24-byte payload.
    for (const int field : {year, month, day, hour, minute, second})
        payload += littleEndian32(quint32(field));
    sendMessage('S', 'D', payload);
}

void VirtualDevice::sendBattery(quint8 state, const QByteArray &text)
{
    sendMessage('S', 'B', QByteArray(1, char(state)) + text);
}

void VirtualDevice::sendDisplayText(const QByteArray &latin1Text)
{
    sendMessage('V', 'T', latin1Text);
}

void VirtualDevice::sendLinkTest(const QByteArray &payload)
{
    sendMessage('T', 'L', payload);
}

void VirtualDevice::sendOpticalValues(const QByteArray &values)
{
    sendMessage('S', 'o', values);
}

void VirtualDevice::sendSpecificProtocolState(bool on)
{
    sendMessage('R', 'S', on ? "1" : "0");
}

void VirtualDevice::sendFirmwareRequest(char subtype)
{
    // A firmware request carries no payload.
    sendMessage('t', subtype);
}
