#ifndef MESSAGE_H
#define MESSAGE_H

#include <QtCore/QByteArray>
#include <QtCore/QMetaType>

// One protocol message. Always on the heap and passed by pointer; whoever
// receives the pointer owns the record and its payload.
class Message
{
public:
    Message();
    Message(quint8 type, quint8 subtype);
    Message(quint8 type, quint8 subtype, quint8 marker, const QByteArray &payload);
    Message(const Message &other);
    Message &operator=(const Message &other);
    ~Message();

    // Back to the default record, payload released.
    void clear();
    // A copy of the payload; empty when there is none.
    QByteArray payload() const;

    quint8 marker = 0;
    quint8 type = 0;
    quint8 subtype = 0;
    quint16 length = 0;
    quint8 *data = nullptr;
    // Not on the wire. Display content ("B"/"C", "L"/"T") that must reach the
    // device even when newer content of its kind follows at once (display
    // test steps); other display frames give way to newer ones while they
    // wait to be written.
    bool neverSuperseded = false;

private:
    void copyPayloadFrom(const quint8 *source, quint16 size);
};

Q_DECLARE_METATYPE(Message *)
Q_DECLARE_METATYPE(QByteArray *)

namespace BrailleDriver {
// Makes Message * and QByteArray * usable in queued connections; cheap to call again.
void registerLinkMetaTypes();
}

#endif // MESSAGE_H
