// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/message.h"

namespace BrailleDriver {

Message::Message(quint8 type, quint8 subtype)
    : type(type), subtype(subtype)
{
}

Message::Message(quint8 type, quint8 subtype, quint8 marker, QByteArray payload)
    : marker(marker), type(type), subtype(subtype), m_payload(std::move(payload))
{
    // A 70000-byte payload, for example, keeps its first 4464 bytes, since 70000 & 0xFFFF is 4464.
    if (m_payload.size() > 0xFFFF)
        m_payload.truncate(m_payload.size() & 0xFFFF);
}

// Assigning a default-built Message also sets marker, type and subtype back to 0 and
// neverSuperseded back to false.
void Message::clear()
{
    *this = Message();
}

void registerLinkMetaTypes()
{
    qRegisterMetaType<Message *>("BrailleDriver::Message*");
    qRegisterMetaType<QByteArray *>("QByteArray*");
}

} // namespace BrailleDriver
