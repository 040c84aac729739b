// SPDX-License-Identifier: LGPL-2.1-or-later
// Frame decoding and encoding throughput of the link manager.
//
// Decoding: a stream of 80-cell display frames (166 bytes each) handed to
// readReport() in 64-byte reads, the way the USB reader delivers them, each
// read a new heap byte array. Encoding: the same messages through
// sendMessage() in unacknowledged mode. Prints MB/s (10^6 bytes) of frame
// bytes, best of several rounds.

#include "GenericDriver/link/managertreatment.h"
#include "GenericDriver/link/message.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTextStream>

#include <algorithm>

using BrailleDriver::Message;

namespace {

// Overrides stop() and loop() with empty bodies, so the benchmark drives readReport() and
// sendMessage() itself from main.
class BenchLink : public BrailleDriver::ManagerTreatment
{
public:
    void stop() override {}
    void loop() override {}
};

constexpr int Cells = 80;
constexpr int ReadSize = 64;
constexpr int Rounds = 5;

QByteArray displayPayload(int n)
{
    // 2 × 80 = 160 bytes; the (i * 37 + n) pattern makes each frame number n give different
    // payload bytes.
    QByteArray payload(2 * Cells, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 37 + n) & 0xFF);
    return payload;
}

// Layout: 0x02, 0x00, a length byte of payload + 4 (164), "BC", the payload, then 0x03. That is 1
// + 1 + 1 + 2 + 160 + 1 = 166 bytes.
QByteArray displayFrame(int n)
{
    const QByteArray payload = displayPayload(n);
    QByteArray frame;
    frame.append(char(0x02));
    frame.append(char(0x00));
    frame.append(char(payload.size() + 4));
    frame.append("BC");
    frame.append(payload);
    frame.append(char(0x03));
    return frame;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int megabytes = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 50;

    const QByteArray frame = displayFrame(0);
    // Whole frames only: with the default 50, 50,000,000 / 166 gives 301,204 frames, which is
    // 49,999,864 bytes per round.
    const int frameCount = megabytes * 1000000 / frame.size();
    QByteArray stream;
    stream.reserve(frameCount * frame.size());
    for (int i = 0; i < frameCount; ++i)
        stream.append(displayFrame(i));
    QList<QByteArray> reads;
    reads.reserve(stream.size() / ReadSize + 1);
    // The last read is shorter than 64 bytes: with the default size, 49,999,864 leaves 56 bytes
    // after 781,247 full reads.
    for (int offset = 0; offset < stream.size(); offset += ReadSize)
        reads.append(stream.mid(offset, ReadSize));

    out << "frame " << frame.size() << " bytes, " << frameCount << " frames, "
        << stream.size() / 1e6 << " MB per round, reads of " << ReadSize << " bytes" << Qt::endl;

    bool ok = true;
    double bestDecode = 0;
    for (int round = 0; round < Rounds; ++round) {
        BenchLink link;
        // Set before any read; 1024 is above the 166-byte frame.
        link.onMaxFrameLengthChanged(1024);
        qint64 messages = 0;
        qint64 payloadCheck = 0;
        // The slot deletes each message after counting it and summing its length, for the check
        // below.
        QObject::connect(&link, &BenchLink::messageReceived, [&](Message *message) {
            ++messages;
            payloadCheck += message->length();
            delete message;
        });
        QElapsedTimer clock;
        clock.start();
        for (const QByteArray &read : qAsConst(reads))
            link.readReport(new QByteArray(read));
        const qint64 ns = clock.nsecsElapsed();
        // A round passes only if every frame came out as one message with its 160-byte payload.
        ok = ok && messages == frameCount && payloadCheck == qint64(frameCount) * 2 * Cells;
        // MB/s is bytes / seconds / 10^6, and max keeps the best round.
        bestDecode = std::max(bestDecode, stream.size() / (ns / 1e9) / 1e6);
    }

    QList<QByteArray> payloads;
    // Sixteen distinct payloads, cycled by i & 15 when sending.
    for (int i = 0; i < 16; ++i)
        payloads.append(displayPayload(i));
    double bestEncode = 0;
    for (int round = 0; round < Rounds; ++round) {
        BenchLink link;
        qint64 bytes = 0;
        QObject::connect(&link, &BenchLink::reportToWrite, [&](QByteArray *report) {
            bytes += report->size();
            delete report;
        });
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < frameCount; ++i)
            link.sendMessage(new Message('B', 'C', 0, payloads.at(i & 15)));
        const qint64 ns = clock.nsecsElapsed();
        // Each encoded report must total the decoded frame size, frameCount × 166 bytes in all.
        ok = ok && bytes == qint64(frameCount) * frame.size();
        bestEncode = std::max(bestEncode, bytes / (ns / 1e9) / 1e6);
    }

    out << "decode: " << QString::number(bestDecode, 'f', 1) << " MB/s" << Qt::endl;
    out << "encode: " << QString::number(bestEncode, 'f', 1) << " MB/s" << Qt::endl;
    if (!ok)
        out << "MISMATCH: frames were lost or garbled" << Qt::endl;
    return ok ? 0 : 1;
}
