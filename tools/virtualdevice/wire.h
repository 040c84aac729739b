// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIRTUALDEVICE_WIRE_H
#define VIRTUALDEVICE_WIRE_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMetaType>

// The device's side of the byte stream, kept apart from the device logic so
// that every transport (pseudo-terminal, HID reports) shares it. It shares no
// code with the driver's framing, so that a mistake made in one shows in the
// other.
namespace VirtualDeviceWire {

constexpr quint8 Start = 0x02;
constexpr quint8 End = 0x03;
constexpr quint8 Ack = 0x06;
constexpr quint8 Marker = 0x31;

// One frame sent by the host.
struct HostFrame
{
    quint8 type = 0;
    quint8 subtype = 0;
    QByteArray payload;
    bool marked = false;
    // The sequence byte of an acknowledged frame, -1 when there is none.
    int sequence = -1;
    // The frame exactly as it came, start and end bytes included.
    QByteArray raw;
};

// Device-to-host frame: 02, length (payload + 4) high byte first, type,
// subtype, payload, 03.
QByteArray deviceFrame(quint8 type, quint8 subtype, const QByteArray &payload = QByteArray());

// The two bytes that acknowledge the host frame carrying sequence.
QByteArray acknowledgement(quint8 sequence);

// Cuts host-to-device bytes into frames. The marker byte (0x31 right after
// the length) and the sequence byte (before the end byte) are both optional;
// host types are letters, so neither can be mistaken for a type.
class HostFrameReader
{
public:
    explicit HostFrameReader(int maxLength = 1024) : m_maxLength(maxLength) {}

    // Frames completed by these bytes, in order.
    QList<HostFrame> feed(const QByteArray &bytes);

    // Bytes skipped so far: outside frames, or in frames that broke off.
    quint64 discardedBytes() const { return m_discarded; }
    void reset();

private:
    enum State { WaitStart, LengthHigh, LengthLow, FirstByte, Subtype, Payload, SequenceOrEnd, EndAfterSequence };

    void drop();

    State m_state = WaitStart;
    int m_length = 0;
    int m_payloadLength = 0;
    int m_maxLength;
    HostFrame m_frame;
    quint64 m_discarded = 0;
};

} // namespace VirtualDeviceWire

Q_DECLARE_METATYPE(VirtualDeviceWire::HostFrame)

#endif // VIRTUALDEVICE_WIRE_H
