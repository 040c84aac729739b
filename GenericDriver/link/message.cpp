#include "GenericDriver/link/message.h"

namespace BrailleDriver {

Message::Message(quint8 type, quint8 subtype)
    : type(type), subtype(subtype)
{
}

Message::Message(quint8 type, quint8 subtype, quint8 marker, const QByteArray &payload)
    : marker(marker), type(type), subtype(subtype),
      m_payload(payload.size() > 0xFFFF ? payload.left(payload.size() & 0xFFFF) : payload)
{
}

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
