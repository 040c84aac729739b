// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/virtualdevice/wire.h"

namespace VirtualDeviceWire {

QByteArray deviceFrame(quint8 type, quint8 subtype, const QByteArray &payload)
{
    // A 3-byte payload gives length 7 and a 9-byte frame, with the start and end bytes added.
    const int length = payload.size() + 4;
    QByteArray frame;
    frame.reserve(length + 2);
    frame.append(char(Start));
    // High byte first; only the low 16 bits of the length are written.
    frame.append(char((length >> 8) & 0xFF));
    frame.append(char(length & 0xFF));
    frame.append(char(type));
    frame.append(char(subtype));
    frame.append(payload);
    frame.append(char(End));
    return frame;
}

QByteArray acknowledgement(quint8 sequence)
{
    QByteArray bytes;
    bytes.append(char(Ack));
    bytes.append(char(sequence));
    return bytes;
}

void HostFrameReader::reset()
{
    m_state = WaitStart;
    m_frame = HostFrame();
}

void HostFrameReader::drop()
{
    // Every byte gathered for the broken frame, the start byte included, counts as discarded.
    m_discarded += quint64(m_frame.raw.size());
    reset();
}

QList<HostFrame> HostFrameReader::feed(const QByteArray &bytes)
{
    QList<HostFrame> frames;
    for (const char c : bytes) {
        const quint8 b = quint8(c);
        // Once a start byte is seen, every byte goes into raw, so raw keeps the whole frame.
        if (m_state != WaitStart)
            m_frame.raw.append(c);
        switch (m_state) {
        case WaitStart:
            if (b == Start) {
                m_frame = HostFrame();
                m_frame.raw.append(c);
                m_state = LengthHigh;
            } else {
                ++m_discarded;
            }
            break;
        case LengthHigh:
            m_length = b << 8;
            m_state = LengthLow;
            break;
        case LengthLow:
            m_length |= b;
            // A length below 4 or above the reader's limit breaks the frame off; scanning for a
            // start byte begins again.
            if (m_length < 4 || m_length > m_maxLength)
                drop();
            else
                m_state = FirstByte;
            break;
        case FirstByte:
            // The marker is taken once, and only when the length leaves room for it; a marked
            // frame of length 6 has a 1-byte payload.
            if (b == Marker && m_length >= 5 && !m_frame.marked) {
                m_frame.marked = true;
                break;
            }
            m_frame.type = b;
            m_payloadLength = m_length - (m_frame.marked ? 5 : 4);
            m_state = Subtype;
            break;
        case Subtype:
            m_frame.subtype = b;
            // With no payload the next byte is the sequence or the end.
            m_state = m_payloadLength > 0 ? Payload : SequenceOrEnd;
            break;
        case Payload:
            m_frame.payload.append(c);
            if (m_frame.payload.size() == m_payloadLength)
                m_state = SequenceOrEnd;
            break;
        case SequenceOrEnd:
            // End right after the payload: the frame has no sequence, which stays -1.
            if (b == End) {
                frames.append(m_frame);
                reset();
            } else {
                m_frame.sequence = b;
                m_state = EndAfterSequence;
            }
            break;
        case EndAfterSequence:
            if (b == End) {
                frames.append(m_frame);
                reset();
            } else {
                // A sequence byte not followed by End loses the whole frame.
                drop();
            }
            break;
        }
    }
    return frames;
}

} // namespace VirtualDeviceWire
