#include "GenericDriver/link/message.h"

#include <cstring>
#include <new>

Message::Message() = default;

Message::Message(quint8 type, quint8 subtype)
    : type(type), subtype(subtype)
{
}

Message::Message(quint8 type, quint8 subtype, quint8 marker, const QByteArray &payload)
    : marker(marker), type(type), subtype(subtype),
      length(static_cast<quint16>(payload.size() & 0xFFFF))
{
    copyPayloadFrom(reinterpret_cast<const quint8 *>(payload.constData()), length);
}

Message::Message(const Message &other)
    : marker(other.marker), type(other.type), subtype(other.subtype), length(other.length),
      neverSuperseded(other.neverSuperseded)
{
    if (other.data)
        copyPayloadFrom(other.data, other.length);
}

Message &Message::operator=(const Message &other)
{
    if (this == &other)
        return *this;
    clear();
    marker = other.marker;
    type = other.type;
    subtype = other.subtype;
    length = other.length;
    neverSuperseded = other.neverSuperseded;
    if (other.data)
        copyPayloadFrom(other.data, other.length);
    return *this;
}

Message::~Message()
{
    delete[] data;
}

void Message::clear()
{
    delete[] data;
    data = nullptr;
    marker = type = subtype = 0;
    length = 0;
    neverSuperseded = false;
}

QByteArray Message::payload() const
{
    if (!data || length == 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(data), length);
}

void Message::copyPayloadFrom(const quint8 *source, quint16 size)
{
    if (size == 0)
        return;
    // Out of memory leaves data null; length still tells what was meant.
    data = new (std::nothrow) quint8[size];
    if (data)
        std::memcpy(data, source, size);
}

namespace BrailleDriver {

void registerLinkMetaTypes()
{
    qRegisterMetaType<Message *>("Message*");
    qRegisterMetaType<QByteArray *>("QByteArray*");
}

} // namespace BrailleDriver
