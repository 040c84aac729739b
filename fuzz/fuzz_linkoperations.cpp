// SPDX-License-Identifier: LGPL-2.1-or-later
// The output side of the link driven by a stream of operations: messages
// handed over, acknowledgements right and wrong, time-outs, acknowledged mode
// switched on and off, device bytes, frame limits, a lost link (framing starts
// over). Every written frame must be
// well formed and carry a message that was handed over; in acknowledged mode
// sequence bytes go in order, a frame is repeated only after a time-out and
// at most three times.

#include "fuzzsupport.h"

#include "GenericDriver/link/managertreatment.h"

#include <QtCore/QSet>

#include <memory>

using BrailleDriver::ManagerTreatment;
using BrailleDriver::Message;

namespace {

constexpr quint8 FirstSequence = 0x20;
constexpr quint8 LastSequence = 0x30;
constexpr int MaxRetries = 3;

// Frame of a message as the link must write it, sequence byte left out.
QByteArray expectedFrame(quint8 marker, quint8 type, quint8 subtype, const QByteArray &payload)
{
    const int lengthField = payload.size() + (marker ? 5 : 4);
    QByteArray frame;
    frame.append('\x02');
    frame.append(char(lengthField >> 8));
    frame.append(char(lengthField & 0xFF));
    if (marker)
        frame.append('\x31');
    frame.append(char(type));
    frame.append(char(subtype));
    frame.append(payload);
    frame.append('\x03');
    return frame;
}

class Link : public ManagerTreatment
{
public:
    Link()
    {
        connect(this, &ManagerTreatment::reportToWrite, this, &Link::written);
        connect(this, &ManagerTreatment::messageReceived, this,
                [](Message *message) { delete message; });
    }
    void stop() override {}
    void loop() override {}

    void handOver(quint8 marker, quint8 type, quint8 subtype, const QByteArray &payload)
    {
        if (payload.size() + (marker ? 5 : 4) <= 0xFFFF)
            handedOver.insert(expectedFrame(marker, type, subtype, payload));
        sendMessage(new Message(type, subtype, marker, payload));
    }

    void setAcknowledged(bool on)
    {
        acknowledged = on;
        protocolWithAck(on);
    }

    void timeOut()
    {
        timedOut = true;
        onOutputTimeOut();
    }

    // A lost link starts framing over: unacknowledged, first sequence next.
    void lose()
    {
        emit stateChanged(LINK_LOST, 1);
        acknowledged = false;
        lastSequence = -1;
        repeats = 0;
    }

    bool acknowledged = false;
    bool timedOut = false;
    QSet<QByteArray> handedOver;
    int lastSequence = -1;
    QByteArray lastSequenced;
    int repeats = 0;

private:
    void written(QByteArray *report)
    {
        std::unique_ptr<QByteArray> frame(report);
        FUZZ_CHECK(frame->size() >= 6);
        FUZZ_CHECK(frame->at(0) == '\x02');
        FUZZ_CHECK(frame->endsWith('\x03'));
        const int lengthField = quint8(frame->at(1)) << 8 | quint8(frame->at(2));
        // The length counts from the length bytes to the end byte, sequence
        // byte aside.
        const int sequenceBytes = frame->size() - 2 - lengthField;
        FUZZ_CHECK(sequenceBytes == (acknowledged ? 1 : 0));

        QByteArray unsequenced = *frame;
        if (sequenceBytes)
            unsequenced.remove(unsequenced.size() - 2, 1);
        FUZZ_CHECK(handedOver.contains(unsequenced));

        if (!sequenceBytes)
            return;
        const quint8 sequence = quint8(frame->at(frame->size() - 2));
        FUZZ_CHECK(sequence >= FirstSequence && sequence <= LastSequence);
        if (lastSequence < 0) {
            // A new link, or one that was lost, starts from the first.
            FUZZ_CHECK(sequence == FirstSequence);
        } else {
            const int next = lastSequence < LastSequence ? lastSequence + 1 : FirstSequence;
            if (sequence == lastSequence) {
                // Only a time-out repeats a frame, the very same one.
                FUZZ_CHECK(timedOut);
                FUZZ_CHECK(*frame == lastSequenced);
                FUZZ_CHECK(++repeats <= MaxRetries);
            } else {
                FUZZ_CHECK(sequence == next);
                repeats = 0;
            }
        }
        lastSequence = sequence;
        lastSequenced = *frame;
        timedOut = false;
    }
};

const char types[] = "SPKRtZBLVTl1";

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    Link link;
    while (!in.atEnd()) {
        switch (in.byte() % 10) {
        case 0: {
            const quint8 selector = in.byte();
            const quint8 type = selector < 0xC0 ? quint8(types[selector % (sizeof types - 1)]) : in.byte();
            const quint8 subtype = in.byte();
            const quint8 marker = in.flag() ? 1 : 0;
            link.handOver(marker, type, subtype, in.shortBytes());
            break;
        }
        case 1: {
            // The longest payloads, around the 16-bit length limit.
            const int length = 0xFFFF - 6 + (in.byte() % 4);
            link.handOver(in.flag() ? 1 : 0, 'B', 'C', QByteArray(length, '\x55'));
            break;
        }
        case 2:
            if (link.lastSequence >= 0)
                link.readReport(new QByteArray(QByteArray(1, '\x06') + char(link.lastSequence)));
            break;
        case 3:
            link.readReport(new QByteArray(QByteArray(1, '\x06') + char(in.byte())));
            break;
        case 4:
            link.timeOut();
            break;
        case 5:
            link.setAcknowledged(in.flag());
            break;
        case 6:
            link.readReport(new QByteArray(in.shortBytes()));
            break;
        case 7:
            link.onMaxFrameLengthChanged(in.word());
            break;
        case 8:
            link.testLink(in.flag());
            break;
        case 9:
            link.lose();
            break;
        }
    }
    return 0;
}
