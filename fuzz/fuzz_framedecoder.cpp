// SPDX-License-Identifier: LGPL-2.1-or-later
// The frame decoder: bytes from the device turned into messages. The same
// bytes must give the same messages whole or cut into any chunks, with or
// without acknowledged output, and every message must be a frame that is
// really in the input, no longer than the frame limit.

#include "fuzzsupport.h"

#include "GenericDriver/link/managertreatment.h"

#include <QtCore/QVector>

#include <memory>

using BrailleDriver::ManagerTreatment;
using BrailleDriver::Message;

namespace {

class Link : public ManagerTreatment
{
public:
    Link()
    {
        connect(this, &ManagerTreatment::messageReceived, this, [this](Message *message) {
            std::unique_ptr<Message> owned(message);
            received.append(QByteArray(1, char(message->type)) + char(message->subtype)
                            + message->payload());
        });
        connect(this, &ManagerTreatment::reportToWrite, this,
                [](QByteArray *report) { delete report; });
    }
    void stop() override {}
    void loop() override {}

    // Type, subtype and payload of each message, in order.
    QVector<QByteArray> received;
};

const int frameLimits[] = {4, 5, 6, 16, 64, 128, 255, 256, 1024, 0xFFFF};

void feed(Link &link, const QByteArray &bytes)
{
    link.readReport(new QByteArray(bytes));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const int limit = frameLimits[in.byte() % (sizeof frameLimits / sizeof *frameLimits)];
    const bool acknowledged = in.flag();
    uint32_t seed = in.word() | 1u;
    const QByteArray stream = in.rest();

    Link whole;
    whole.onMaxFrameLengthChanged(limit);
    feed(whole, stream);

    Link chunked;
    chunked.onMaxFrameLengthChanged(limit);
    if (acknowledged) {
        // A frame awaits its acknowledgement while the bytes arrive, so that
        // acknowledgement bytes in the stream have something to act on.
        chunked.protocolWithAck(true);
        chunked.sendMessage(new Message('B', 'C', 0, QByteArray(4, '\x7f')));
    }
    for (int pos = 0; pos < stream.size();) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const int length = 1 + int(seed % 17);
        feed(chunked, stream.mid(pos, length));
        pos += length;
    }

    FUZZ_CHECK(whole.received == chunked.received);

    int from = 0;
    for (const QByteArray &message : qAsConst(whole.received)) {
        const int lengthField = message.size() + 2;
        FUZZ_CHECK(lengthField <= limit);
        QByteArray frame;
        frame.append('\x02');
        frame.append(char(lengthField >> 8));
        frame.append(char(lengthField & 0xFF));
        frame.append(message);
        frame.append('\x03');
        const int at = stream.indexOf(frame, from);
        FUZZ_CHECK(at >= 0);
        from = at + frame.size();
    }
    return 0;
}
