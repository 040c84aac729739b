// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef MESSAGE_H
#define MESSAGE_H

#include <QtCore/QByteArray>
#include <QtCore/QMetaType>

namespace BrailleDriver {

// One protocol message.
//
// Who frees what: a Message * or a QByteArray * (a frame, or bytes read)
// emitted through a signal belongs to its receiver, which takes it into a
// std::unique_ptr on the first line of its slot, whether it keeps it, hands
// it on or drops it. A slot that only passes it on releases it when there is
// nobody to pass it to. The signals carry raw pointers because a queued
// connection copies its arguments. One exception: LowLevelDriver::
// messageToSend emitted while no link is selected reaches nobody, and the
// message stays the emitter's.
class Message
{
public:
    Message() = default;
    Message(quint8 type, quint8 subtype);
    // A payload longer than 65535 bytes is cut to its size modulo 65536, as
    // the 16-bit length field would wrap; createMessage() refuses it instead.
    Message(quint8 type, quint8 subtype, quint8 marker, QByteArray payload);

    // Back to the default record, payload released.
    void clear();
    const QByteArray &payload() const { return m_payload; }
    quint16 length() const { return quint16(m_payload.size()); }

    quint8 marker = 0;
    quint8 type = 0;
    quint8 subtype = 0;
    // Not on the wire. A message that must reach the device even when a
    // newer one of its type and subtype follows at once (display test
    // steps): while it waits, for an acknowledgement or for the writer, it
    // neither gives way to a newer message of its kind nor replaces one.
    // Unmarked display content gives way to newer content of its kind.
    bool neverSuperseded = false;

private:
    QByteArray m_payload;
};

// Makes Message * and QByteArray * usable in queued connections; cheap to
// call again. Signals and slots that carry them name the type in full,
// BrailleDriver::Message *, the name it is registered under.
void registerLinkMetaTypes();

} // namespace BrailleDriver

Q_DECLARE_METATYPE(BrailleDriver::Message *)
Q_DECLARE_METATYPE(QByteArray *)

#endif // MESSAGE_H
