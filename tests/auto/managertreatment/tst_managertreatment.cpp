// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/managertreatment.h"
#include "GenericDriver/link/message.h"

#include <QtTest/QtTest>

#include <cstdlib>
#include <memory>
#include <new>

using BrailleDriver::ManagerTreatment;
using BrailleDriver::Message;

// Heap records the test hands over (messages, reports) are watched here and
// forgotten when freed, so that a leak or a missing release shows up as a
// watched address that is still alive.
namespace {
// Capacity of the watch list. Once 512 addresses are recorded, watched() records no more, so later
// allocations are neither checked nor counted.
constexpr int MaxWatched = 512;
// Only the first g_watchedCount slots hold live watched addresses, in no particular order.
const void *g_watched[MaxWatched];
int g_watchedCount = 0;

// Records p and returns it unchanged, so a new-expression can be wrapped in place. When the list
// is full the pointer is still returned, just not recorded.
template<typename T>
T *watched(T *p)
{
    if (g_watchedCount < MaxWatched)
        g_watched[g_watchedCount++] = p;
    return p;
}

// Removes the first slot holding p by moving the last entry into it. This keeps the array dense
// but does not keep its order. An address that is not watched is ignored, and a duplicate entry
// loses only one copy.
void forget(const void *p)
{
    for (int i = 0; i < g_watchedCount; ++i) {
        if (g_watched[i] == p) {
            g_watched[i] = g_watched[--g_watchedCount];
            return;
        }
    }
}
} // namespace

// Every form is replaced, so that whichever one allocates, the matching
// release goes through forget() and the same free().
namespace {
// A zero-size request is rounded up to one byte, so malloc(0), whose result may be null, is never
// called.
void *allocate(std::size_t size) noexcept
{
    return std::malloc(size ? size : 1);
}

void release(void *p) noexcept
{
    // The count check skips the linear search once cleanup has zeroed the list.
    if (p && g_watchedCount)
        forget(p);
    std::free(p);
}
} // namespace

#include "../replacedallocation.h"

namespace {

// Concrete link for the tests. stop() and loop() do nothing, and the using-declarations make the
// received-frame counter and its setter callable from the tests.
class TestLink : public ManagerTreatment
{
public:
    void stop() override {}
    void loop() override {}
    using ManagerTreatment::receivedFrameCount;
    using ManagerTreatment::setReceivedFrameCount;
};

// Message takes the marker before the payload, unlike this helper. Ownership passes to whichever
// call receives the message.
Message *message(char type, char subtype, const QByteArray &payload = QByteArray(), quint8 marker = 0)
{
    return watched(new Message(quint8(type), quint8(subtype), marker, payload));
}

// Turns spaced hex text such as "02 00 04" into raw bytes. fromHex skips the spaces.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A device-to-host frame around a payload of the given size.
QByteArray incomingFrame(int lengthField)
{
    // Layout is start byte 0x02, a big-endian 16-bit length field, 'A', 'B', lengthField - 4
    // filler bytes, then 0x03. For example, 128 gives 02 00 80, "AB", 124 'x' and 03, so callers
    // must pass at least 4.
    QByteArray frame;
    frame.append(char(0x02));
    frame.append(char(lengthField >> 8));
    frame.append(char(lengthField & 0xFF));
    frame.append("AB");
    frame.append(QByteArray(lengthField - 4, 'x'));
    frame.append(char(0x03));
    return frame;
}

// The frame the host writes for a message without marker.
QByteArray outgoingFrame(char type, char subtype, const QByteArray &payload, quint8 sequence)
{
    // The high length byte is fixed at zero and the low one is payload size + 4, so this helper
    // only fits payloads up to 251 bytes. A sequence of 0 means no sequence byte, as in
    // unacknowledged mode; otherwise it sits just before the end byte.
    QByteArray frame = hex("02 00");
    frame.append(char(payload.size() + 4));
    frame.append(type);
    frame.append(subtype);
    frame.append(payload);
    if (sequence)
        frame.append(char(sequence));
    frame.append(char(0x03));
    return frame;
}

} // namespace

// Each test gets a fresh link and two spies from init(). cleanup() drains both spies, destroys the
// link and then requires every watched message and report to have been freed.
class tst_ManagerTreatment : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void decodes_data();
    void decodes();
    void splitAtEveryByte_data();
    void splitAtEveryByte();
    void frameLengthLimit_data();
    void frameLengthLimit();
    void receivedFrameCountWraps();

    void encodes_data();
    void encodes();
    void unframableMessageIsReleased_data();
    void unframableMessageIsReleased();
    void unacknowledgedModeSendsAtOnce();

    void acknowledgementVersusPayload_data();
    void acknowledgementVersusPayload();
    void sequenceWrapsAfter0x30();
    void drainOrder_data();
    void drainOrder();
    void waitingMessagesAreBounded_data();
    void waitingMessagesAreBounded();
    void retransmitsThreeTimesThenMovesOn();
    void ackModeSwitchedOffWhileAwaited();
    void acknowledgementFedBackFromWriter();
    void nullInputsIgnored();

private:
    void feed(const QByteArray &bytes);
    QList<QByteArray> takeFrames();
    QStringList takeMessages();
    void sendWithAck(Message *first);

    // The spies keep raw pointers emitted by the link. The test owns what they point to and frees
    // it in takeFrames() and takeMessages().
    std::unique_ptr<TestLink> m_link;
    std::unique_ptr<QSignalSpy> m_received;
    std::unique_ptr<QSignalSpy> m_written;
};

void tst_ManagerTreatment::init()
{
    m_link.reset(new TestLink);
    m_received.reset(new QSignalSpy(m_link.get(), &ManagerTreatment::messageReceived));
    m_written.reset(new QSignalSpy(m_link.get(), &ManagerTreatment::reportToWrite));
}

void tst_ManagerTreatment::cleanup()
{
    // Clears the debug rule set by waitingMessagesAreBounded so later tests log as before.
    QLoggingCategory::setFilterRules(QString());
    // Draining the spies first frees emitted frames and messages a test did not take. Destroying
    // the link then lets it release whatever it still holds queued or outstanding.
    takeFrames();
    takeMessages();
    m_link.reset();
    m_received.reset();
    m_written.reset();
    // Reset first, so that one leak does not fail the tests after it.
    const int alive = g_watchedCount;
    g_watchedCount = 0;
    QCOMPARE(alive, 0);
}

void tst_ManagerTreatment::feed(const QByteArray &bytes)
{
    // Because the report is watched, cleanup fails unless readReport frees every report it is
    // given.
    m_link->readReport(watched(new QByteArray(bytes)));
}

// Copies every frame written so far and releases it, as a transport would.
QList<QByteArray> tst_ManagerTreatment::takeFrames()
{
    QList<QByteArray> frames;
    for (const QList<QVariant> &arguments : qAsConst(*m_written)) {
        // A null pointer is recorded as the text "null", so an unexpected null emission fails the
        // comparison instead of crashing. Deleting null does nothing.
        QByteArray *frame = qvariant_cast<QByteArray *>(arguments.at(0));
        frames.append(frame ? *frame : QByteArray("null"));
        delete frame;
    }
    m_written->clear();
    return frames;
}

// Describes every message received so far as "T/S" or "T/S[payload hex]",
// and deletes it as its receiver must.
QStringList tst_ManagerTreatment::takeMessages()
{
    QStringList messages;
    for (const QList<QVariant> &arguments : qAsConst(*m_received)) {
        // Same handling as for frames: a null message becomes "null" in the list.
        Message *m = qvariant_cast<Message *>(arguments.at(0));
        if (!m) {
            messages.append(QStringLiteral("null"));
            continue;
        }
        QString text = QStringLiteral("%1/%2").arg(QChar(m->type)).arg(QChar(m->subtype));
        if (m->length() > 0)
            text += QLatin1Char('[') + QString::fromLatin1(m->payload().toHex(' ')) + QLatin1Char(']');
        // The suffix makes every row that expects plain text also check that the received marker
        // is zero.
        if (m->marker != 0)
            text += QStringLiteral(" malformed");
        messages.append(text);
        delete m;
    }
    m_received->clear();
    return messages;
}

// Acknowledged mode with one frame outstanding (sequence byte 0x20).
void tst_ManagerTreatment::sendWithAck(Message *first)
{
    // Turning on acknowledged mode before the first send makes that message carry sequence byte
    // 0x20 and stay outstanding. Anything sent after it has to wait.
    m_link->protocolWithAck(true);
    m_link->sendMessage(first);
}

void tst_ManagerTreatment::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");

    // Each row is fed in one read. The expected list holds the received messages in order, and
    // nothing may be written back.
    QTest::newRow("identification answer")
        << hex("02 00 04 53 49 03") << QStringList{"S/I"};
    // With length 5 the single payload byte is taken by count, so the first 03 is data and the
    // second ends the frame.
    QTest::newRow("0x03 in payload")
        << hex("02 00 05 41 42 03 03") << QStringList{"A/B[03]"};
    QTest::newRow("0x02 and 0x06 in payload")
        << hex("02 00 07 41 42 02 06 20 03") << QStringList{"A/B[02 06 20]"};
    QTest::newRow("leading garbage")
        << hex("00 ff 41 02 00 04 53 49 03") << QStringList{"S/I"};
    QTest::newRow("filler after the end")
        << hex("02 00 04 53 49 03 00 00 00 00") << QStringList{"S/I"};
    QTest::newRow("two frames back to back")
        << hex("02 00 05 42 43 01 03 02 00 04 53 49 03") << QStringList{"B/C[01]", "S/I"};
    // 0x41 stands where the end byte 0x03 must be, so the frame is rejected and the trailing 03
    // starts nothing.
    QTest::newRow("length 4 has no payload")
        << hex("02 00 04 53 49 41 03") << QStringList();
    QTest::newRow("wrong end byte")
        << hex("02 00 05 41 42 01 04 02 00 04 53 49 03") << QStringList{"S/I"};
    // A length of 3 is too short. Decoding resumes right after it and finds the 02 that opens the
    // valid S/I frame.
    QTest::newRow("length below 4, rest rescanned")
        << hex("02 00 03 02 00 04 53 49 03") << QStringList{"S/I"};
    QTest::newRow("length zero")
        << hex("02 00 00 03 02 00 04 53 49 03") << QStringList{"S/I"};
    // Length 6 claims 01 02 as payload, which is the start of the next frame, and the end position
    // holds 00. The empty result shows those swallowed bytes are not scanned again.
    QTest::newRow("truncated frame swallows the next")
        << hex("02 00 06 41 42 01 02 00 04 53 49 03") << QStringList();
    // Acknowledgement pairs read with nothing outstanding yield no message and no write.
    QTest::newRow("nothing but acknowledgements")
        << hex("06 20 06 21") << QStringList();
}

void tst_ManagerTreatment::decodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);

    feed(bytes);
    QCOMPARE(takeMessages(), expected);
    // Reading alone must never make the link write anything.
    QVERIFY(m_written->isEmpty());
}

void tst_ManagerTreatment::splitAtEveryByte_data()
{
    QTest::addColumn<int>("split");
    // The stream holds garbage 00 41, an A/B frame with payload 06 03 02, then 02 03 06 announcing
    // length 0x0306 (above the initial 128 limit), a lone 20, and an S/I frame. The loop runs to
    // the full size, so empty first and last parts are covered.
    const QByteArray stream = hex("00 41 02 00 07 41 42 06 03 02 03 06 20 02 00 04 53 49 03");
    for (int split = 0; split <= stream.size(); ++split)
        QTest::addRow("split after %d bytes", split) << split;
}

void tst_ManagerTreatment::splitAtEveryByte()
{
    QFETCH(int, split);
    const QByteArray stream = hex("00 41 02 00 07 41 42 06 03 02 03 06 20 02 00 04 53 49 03");

    // Two reads split anywhere must match one read, so partial frames have to survive between
    // readReport calls.
    feed(stream.left(split));
    feed(stream.mid(split));
    QCOMPARE(takeMessages(), (QStringList{"A/B[06 03 02]", "S/I"}));

    // One byte per read, through the same reader afterwards.
    for (char b : stream)
        feed(QByteArray(1, b));
    QCOMPARE(takeMessages(), (QStringList{"A/B[06 03 02]", "S/I"}));
}

void tst_ManagerTreatment::frameLengthLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("lengthField");
    QTest::addColumn<bool>("accepted");

    // Limit 0 keeps the link's initial limit. These rows show it accepts 128 and rejects 129.
    QTest::newRow("initial limit, 128") << 0 << 128 << true;
    QTest::newRow("initial limit, 129") << 0 << 129 << false;
    // 256 sets the high length byte, and the initial limit rejects it too.
    QTest::newRow("initial limit, 256 (high byte)") << 0 << 256 << false;
    QTest::newRow("limit 200, 200") << 200 << 200 << true;
    QTest::newRow("limit 200, 201") << 200 << 201 << false;
    // A raised limit also admits lengths between 129 and the new limit.
    QTest::newRow("limit 200, 129") << 200 << 129 << true;
    QTest::newRow("limit 1000, 16-bit length") << 1000 << 1000 << true;
}

void tst_ManagerTreatment::frameLengthLimit()
{
    QFETCH(int, limit);
    QFETCH(int, lengthField);
    QFETCH(bool, accepted);

    // onMaxFrameLengthChanged sets the largest accepted length field. The row with 1000 needs both
    // bytes of the field.
    if (limit)
        m_link->onMaxFrameLengthChanged(limit);
    // A rejected frame must not desynchronise the reader: a short frame follows.
    feed(incomingFrame(lengthField) + hex("02 00 04 53 49 03"));

    const QStringList messages = takeMessages();
    // For an accepted frame the expected message is A/B carrying lengthField - 4 bytes of 0x78
    // ('x'); for 128 that is 124 of them.
    const QString first = QStringLiteral("A/B[") + QString::fromLatin1(QByteArray(lengthField - 4, 'x').toHex(' ')) + ']';
    const QStringList expected = accepted ? QStringList{first, "S/I"} : QStringList{"S/I"};
    QCOMPARE(messages, expected);
}

void tst_ManagerTreatment::receivedFrameCountWraps()
{
    // Only the first frame is valid: the second ends with 04 and the third is a bare header of
    // length 3. So the counter counts complete valid frames, here one.
    feed(hex("02 00 04 53 49 03 02 00 04 53 49 04 02 00 03"));
    QCOMPARE(m_link->receivedFrameCount(), quint64(1));

    // From the largest quint64, one more frame is expected to wrap the counter to 1 rather than 0.
    // The two messages show both valid frames were delivered.
    m_link->setReceivedFrameCount(~quint64(0));
    feed(hex("02 00 04 53 49 03"));
    QCOMPARE(m_link->receivedFrameCount(), quint64(1));
    QCOMPARE(takeMessages().size(), 2);
}

void tst_ManagerTreatment::encodes_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("marker");
    QTest::addColumn<QByteArray>("expected");

    // The length field is payload + 4, plus 1 when a marker byte is present; two bytes with a
    // marker give 7.
    QTest::newRow("no payload") << QByteArray() << 0 << hex("02 00 04 53 49 03");
    QTest::newRow("marker and two bytes")
        << hex("10 20") << 1 << hex("02 00 07 31 53 49 10 20 03");
    // A non-zero marker, here 0x80, is written as the same single byte 0x31 ahead of the type.
    QTest::newRow("any non-zero marker") << QByteArray() << 0x80 << hex("02 00 05 31 53 49 03");
    // Payload bytes equal to the start, end or acknowledgement bytes are copied unchanged. The
    // receiver relies on the length instead.
    QTest::newRow("control bytes unescaped")
        << hex("02 03 06") << 0 << hex("02 00 07 53 49 02 03 06 03");

    const QByteArray p251(251, 'p');
    // 251 + 4 = 255 = 0xff is the largest length that fits the low byte; 250 + 4 + marker also
    // gives 255.
    QTest::newRow("251 bytes, last 8-bit length")
        << p251 << 0 << hex("02 00 ff 53 49") + p251 + hex("03");
    QTest::newRow("250 bytes with marker, last 8-bit length")
        << p251.left(250) << 1 << hex("02 00 ff 31 53 49") + p251.left(250) + hex("03");
    const QByteArray p252(252, 'p');
    // 252 + 4 = 256 spills into the high byte as 01 00. Likewise 1000 + 4 = 1004 = 0x03ec.
    QTest::newRow("252 bytes, 16-bit length")
        << p252 << 0 << hex("02 01 00 53 49") + p252 + hex("03");
    QTest::newRow("251 bytes with marker, 16-bit length")
        << p251 << 1 << hex("02 01 00 31 53 49") + p251 + hex("03");
    const QByteArray p1000(1000, 'p');
    QTest::newRow("1000 bytes") << p1000 << 0 << hex("02 03 ec 53 49") + p1000 + hex("03");
    // 0xFFFF - 4 payload bytes fill the 16-bit length field exactly.
    const QByteArray pMax(0xFFFF - 4, 'p');
    QTest::newRow("largest 16-bit length")
        << pMax << 0 << hex("02 ff ff 53 49") + pMax + hex("03");
}

void tst_ManagerTreatment::encodes()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, marker);
    QFETCH(QByteArray, expected);

    // In unacknowledged mode the frame is written at once and the message is released.
    m_link->sendMessage(message('S', 'I', payload, quint8(marker)));
    QCOMPARE(takeFrames(), QList<QByteArray>{expected});

    // The same message in acknowledged mode carries the sequence byte before the end.
    m_link->protocolWithAck(true);
    m_link->sendMessage(message('S', 'I', payload, quint8(marker)));
    // The sequence byte goes in before the end byte while the length field stays as it was, so the
    // sequence byte is not counted in the length.
    expected.insert(expected.size() - 1, char(0x20));
    QCOMPARE(takeFrames(), QList<QByteArray>{expected});
}

void tst_ManagerTreatment::unframableMessageIsReleased_data()
{
    QTest::addColumn<bool>("withAck");
    QTest::newRow("unacknowledged") << false;
    QTest::newRow("acknowledged") << true;
}

void tst_ManagerTreatment::unframableMessageIsReleased()
{
    QFETCH(bool, withAck);
    m_link->protocolWithAck(withAck);

    // Too long for a 16-bit length field.
    m_link->sendMessage(message('B', 'C', QByteArray(0xFFFF, 'p'), 1));
    // 0xFFFF payload bytes plus 4 plus the marker byte give 0x10004, which no 16-bit field holds.
    // Nothing may be written, and the message must already be freed.
    QVERIFY(m_written->isEmpty());
    QCOMPARE(g_watchedCount, 0);

    // Nothing is left awaited: the next message goes out at once.
    m_link->sendMessage(message('S', 'I'));
    // The S/I still gets 0x20 in acknowledged mode, so the dropped message consumed no sequence
    // number.
    QCOMPARE(takeFrames(), QList<QByteArray>{outgoingFrame('S', 'I', {}, withAck ? 0x20 : 0)});

    if (withAck) {
        // Queued behind S/I, an unframable message is skipped by the drain and
        // the next one still goes.
        m_link->sendMessage(message('B', 'C', QByteArray(0xFFFF, 'p'), 1));
        m_link->sendMessage(message('K', 'U'));
        // Acknowledging 0x20 drains the queue, skips the unframable message and sends K/U with
        // 0x21.
        feed(hex("06 20"));
        QCOMPARE(takeFrames(), QList<QByteArray>{outgoingFrame('K', 'U', {}, 0x21)});
    }
}

void tst_ManagerTreatment::unacknowledgedModeSendsAtOnce()
{
    // Each message is framed, written and freed immediately, with no sequence byte.
    m_link->sendMessage(message('B', 'C', hex("01")));
    m_link->sendMessage(message('B', 'C', hex("02")));
    m_link->sendMessage(message('S', 'I'));
    QCOMPARE(g_watchedCount, 0);
    QCOMPARE(takeFrames(), (QList<QByteArray>{outgoingFrame('B', 'C', hex("01"), 0),
                                               outgoingFrame('B', 'C', hex("02"), 0),
                                               outgoingFrame('S', 'I', {}, 0)}));
    // A stray acknowledgement plus a one-second wait, beyond the 400 ms time-out seen in the
    // retransmission test, shows no retransmission timer runs.
    feed(hex("06 20"));
    QTest::qWait(1000);
    QVERIFY(m_written->isEmpty());
}

void tst_ManagerTreatment::acknowledgementVersusPayload_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("acknowledged");
    QTest::addColumn<QStringList>("messages");

    // Each row starts with S/I outstanding on 0x20 and B/C queued. "Acknowledged" means B/C must
    // then go out with 0x21.
    QTest::newRow("between frames")
        << hex("02 00 04 41 42 03 06 20 02 00 04 53 49 03") << true << QStringList{"A/B", "S/I"};
    // 06 20 after bytes that start no frame still counts as an acknowledgement.
    QTest::newRow("after garbage") << hex("00 ff 06 20") << true << QStringList();
    // Inside a frame, 06 20 is payload: it must not acknowledge and must stay in the message.
    QTest::newRow("inside a payload")
        << hex("02 00 06 41 42 06 20 03") << false << QStringList{"A/B[06 20]"};
    QTest::newRow("as a length byte")
        << hex("02 00 06 41 42 01 02 03") << false << QStringList{"A/B[01 02]"};
    // The acknowledgement must name the outstanding sequence, and 0x21 does not match 0x20.
    QTest::newRow("other sequence byte") << hex("06 21") << false << QStringList();
    QTest::newRow("sequence byte alone") << hex("20") << false << QStringList();
}

void tst_ManagerTreatment::acknowledgementVersusPayload()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, acknowledged);
    QFETCH(QStringList, messages);

    sendWithAck(message('S', 'I'));
    m_link->sendMessage(message('B', 'C'));
    QCOMPARE(takeFrames().size(), 1);

    feed(bytes);
    QCOMPARE(takeMessages(), messages);
    if (acknowledged) {
        QCOMPARE(takeFrames(), QList<QByteArray>{outgoingFrame('B', 'C', {}, 0x21)});
        // One watched message remains, the now outstanding B/C; S/I was freed on acknowledgement.
        QCOMPARE(g_watchedCount, 1);
    } else {
        QVERIFY(m_written->isEmpty());
        // Both S/I and B/C are still held by the link.
        QCOMPARE(g_watchedCount, 2);
        // The real acknowledgement still works afterwards.
        feed(hex("06 20"));
        QCOMPARE(takeFrames(), QList<QByteArray>{outgoingFrame('B', 'C', {}, 0x21)});
    }
}

void tst_ManagerTreatment::sequenceWrapsAfter0x30()
{
    m_link->protocolWithAck(true);
    QByteArray sequences;
    for (int i = 0; i < 19; ++i) {
        m_link->sendMessage(message('B', 'C'));
        const QList<QByteArray> frames = takeFrames();
        QCOMPARE(frames.size(), 1);
        // The sequence byte sits just before the end byte. Acknowledging each frame at once keeps
        // a single message outstanding.
        const char sequence = frames.first().at(frames.first().size() - 2);
        sequences.append(sequence);
        feed(QByteArray(1, char(0x06)) + sequence);
    }
    // Sequence bytes run through the 17 values 0x20 to 0x30 and then restart at 0x20; 19 sends
    // show the wrap and one step after it.
    QCOMPARE(sequences, hex("20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30 20 21"));
    QCOMPARE(g_watchedCount, 0);
}

void tst_ManagerTreatment::drainOrder_data()
{
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QStringList>("sent");

    QTest::newRow("arrival order") << QStringList{"BC", "KU"} << QStringList{"BC", "KU"};
    QTest::newRow("every letter in arrival order")
        << QStringList{"Va", "La", "Ba", "Za", "ta", "Ra", "Ka", "Pa", "Sa"}
        << QStringList{"Va", "La", "Ba", "Za", "ta", "Ra", "Ka", "Pa", "Sa"};
    QTest::newRow("larger subtype first when it came first") << QStringList{"BD", "BC"} << QStringList{"BD", "BC"};
    // A host giving the focus up and taking it again: the device must end
    // with it, as over an unacknowledged link.
    QTest::newRow("focus released, then taken")
        << QStringList{"KU0", "RU", "KU0", "RS1", "RB"} << QStringList{"KU0", "RU", "KU0", "RS1", "RB"};
    QTest::newRow("focus taken, released, taken")
        << QStringList{"RB", "RU", "RB"} << QStringList{"RB", "RU", "RB"};
    // Equal type and subtype alone do not make TL or tr entries replace one another.
    QTest::newRow("every link test answered") << QStringList{"TLa", "TLb"} << QStringList{"TLa", "TLb"};
    QTest::newRow("every firmware line") << QStringList{"tr1", "tr2", "tr3"} << QStringList{"tr1", "tr2", "tr3"};
    // An unmarked message supersedes a waiting one of the same type and subtype, so only the
    // newest remains.
    QTest::newRow("newer replaces older") << QStringList{"BC1", "BC2", "BC3"} << QStringList{"BC3"};
    QTest::newRow("auxiliary line replaced too") << QStringList{"LT1", "LT2"} << QStringList{"LT2"};
    // The newer content goes behind what came before it, not in the older
    // one's place: what the host sent in between (a focus change, say)
    // still reaches the device first.
    QTest::newRow("newer content goes to the end")
        << QStringList{"BC1", "KU", "BC2"} << QStringList{"KU", "BC2"};
    QTest::newRow("newer content behind a focus change")
        << QStringList{"BC1", "RB", "LT1", "BC2"} << QStringList{"RB", "LT1", "BC2"};
    // "!" marks a message never to be superseded.
    QTest::newRow("marked messages all go, in order")
        << QStringList{"BC1!", "BC2!", "BC3!"} << QStringList{"BC1!", "BC2!", "BC3!"};
    QTest::newRow("unmarked replaces only unmarked")
        << QStringList{"BC1", "BC2!", "BC3", "BC4!"} << QStringList{"BC2!", "BC3", "BC4!"};
    QTest::newRow("marked replaces nothing") << QStringList{"BC1", "BC2!"} << QStringList{"BC1", "BC2!"};
    QTest::newRow("marked messages keep their places")
        << QStringList{"BC1!", "KU", "BC2!", "SI"} << QStringList{"BC1!", "KU", "BC2!", "SI"};
    // Unrecognised type letters are kept and sent in arrival order.
    QTest::newRow("unknown letters in their places")
        << QStringList{"TL", "VA", "AA", "SI"} << QStringList{"TL", "VA", "AA", "SI"};
}

// Entries are type, subtype, an optional payload that tells messages of one
// kind apart, and "!" for a message never to be superseded.
// "S"/"I" is outstanding while they are queued.
void tst_ManagerTreatment::drainOrder()
{
    QFETCH(QStringList, queued);
    QFETCH(QStringList, sent);

    // Everything after the two letters, minus "!", is the payload, so "BC12!" gives "12".
    const auto payloadOf = [](const QString &entry) {
        return entry.mid(2).remove(QLatin1Char('!')).toLatin1();
    };
    // S/I takes 0x20 and stays outstanding; its frame is discarded so only queued frames are
    // compared.
    sendWithAck(message('S', 'I', "first"));
    takeFrames();
    for (const QString &entry : qAsConst(queued)) {
        Message *queuedMessage = message(entry.at(0).toLatin1(), entry.at(1).toLatin1(), payloadOf(entry));
        queuedMessage->neverSuperseded = entry.endsWith(QLatin1Char('!'));
        m_link->sendMessage(queuedMessage);
    }
    QVERIFY(m_written->isEmpty());
    // Replaced messages are released at once.
    QCOMPARE(g_watchedCount, 1 + sent.size());

    // Each acknowledgement names the last sequence, and the next frame must carry the incremented
    // value: acking 0x20 releases a frame with 0x21. At most 9 entries keep this below the 0x30
    // wrap.
    quint8 sequence = 0x20;
    for (const QString &entry : qAsConst(sent)) {
        feed(QByteArray(1, char(0x06)) + char(sequence++));
        const QByteArray expected = outgoingFrame(entry.at(0).toLatin1(), entry.at(1).toLatin1(),
                                                  payloadOf(entry), sequence);
        QCOMPARE(takeFrames(), QList<QByteArray>{expected});
    }
    // The final acknowledgement leaves the link idle, with nothing written and every message
    // freed.
    feed(QByteArray(1, char(0x06)) + char(sequence));
    QVERIFY(m_written->isEmpty());
    QCOMPARE(g_watchedCount, 0);
}

void tst_ManagerTreatment::waitingMessagesAreBounded_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("dropped");

    // Display test steps keep coming while the device acknowledges nothing.
    QTest::newRow("test steps, the oldest goes") << QString() << QStringLiteral("BC!") << QStringLiteral("B/C");
    QTest::newRow("a link test answer outlives older steps")
        << QStringLiteral("TL") << QStringLiteral("BC!") << QStringLiteral("B/C");
    QTest::newRow("a focus request before the steps goes first")
        << QStringLiteral("RB") << QStringLiteral("BC!") << QStringLiteral("R/B");
    // Nothing but answers: the list must still end somewhere.
    QTest::newRow("link test answers only") << QString() << QStringLiteral("TL") << QStringLiteral("T/L");
}

// The awaited S/I never gets its acknowledgement. Entries are type and
// subtype, "!" for a message never to be superseded; each "then" message
// carries its number as payload.
void tst_ManagerTreatment::waitingMessagesAreBounded()
{
    QFETCH(QString, first);
    QFETCH(QString, then);
    QFETCH(QString, dropped);

    // bound is the link's own limit on messages waiting behind the outstanding one.
    const int bound = ManagerTreatment::MaxWaitingMessages;
    // Enables the debug category so the drop notice is logged and can be matched by ignoreMessage.
    QLoggingCategory::setFilterRules(QStringLiteral("velotact.link.debug=true"));
    sendWithAck(message('S', 'I'));
    takeFrames();

    // Copy of what was queued, so the expected frames can be rebuilt after one entry is removed.
    struct Entry
    {
        char type;
        char subtype;
        QByteArray payload;
    };
    QList<Entry> queued;
    const auto queue = [&](const QString &entry, const QByteArray &payload) {
        Message *m = message(entry.at(0).toLatin1(), entry.at(1).toLatin1(), payload);
        m->neverSuperseded = entry.endsWith(QLatin1Char('!'));
        m_link->sendMessage(m);
        queued.append({entry.at(0).toLatin1(), entry.at(1).toLatin1(), payload});
    };
    // An optional distinct first entry is followed by numbered copies of "then" until exactly
    // bound messages wait. The numbers keep payloads distinct, and "!" stops BC copies from
    // superseding each other.
    if (!first.isEmpty())
        queue(first, QByteArray());
    while (queued.size() < bound)
        queue(then, QByteArray::number(queued.size()));
    // S/I outstanding plus bound waiting messages; none has been dropped yet.
    QCOMPARE(g_watchedCount, 1 + bound);

    // One more: the oldest waiting message that answers nothing goes, or,
    // when all are answers, the oldest of them.
    int droppedAt = -1;
    // Mirrors the expected rule: the first entry whose type is not 'T' is dropped, or the oldest
    // entry when all are 'T' answers.
    for (int i = 0; i < queued.size() && droppedAt < 0; ++i) {
        if (queued.at(i).type != 'T')
            droppedAt = i;
    }
    if (droppedAt < 0)
        droppedAt = 0;
    // ignoreMessage fails the test if this exact debug line, naming the bound and the dropped
    // type/subtype, is never logged.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("%1 messages wait for an acknowledgement, the oldest %2 is dropped")
                                                   .arg(bound).arg(dropped)));
    queue(then, QByteArray::number(queued.size()));
    // The count is unchanged after adding one more, so the dropped message was freed.
    QCOMPARE(g_watchedCount, 1 + bound);
    queued.removeAt(droppedAt);

    // The rest goes out in order once the device answers again.
    quint8 sequence = 0x20;
    for (const Entry &entry : qAsConst(queued)) {
        feed(QByteArray(1, char(0x06)) + char(sequence));
        // Mirrors the link's wrap, where 0x30 is followed by 0x20; this matters once more than 16
        // messages are drained.
        sequence = sequence < 0x30 ? quint8(sequence + 1) : quint8(0x20);
        QCOMPARE(takeFrames(), QList<QByteArray>{outgoingFrame(entry.type, entry.subtype, entry.payload, sequence)});
    }
    feed(QByteArray(1, char(0x06)) + char(sequence));
    QVERIFY(m_written->isEmpty());
    QCOMPARE(g_watchedCount, 0);
}

void tst_ManagerTreatment::retransmitsThreeTimesThenMovesOn()
{
    QElapsedTimer clock;
    clock.start();
    sendWithAck(message('S', 'I'));
    m_link->sendMessage(message('B', 'C'));

    // Waits up to 15 s for five writes: the original S/I, three retransmissions, and B/C once S/I
    // is given up.
    QTRY_COMPARE_WITH_TIMEOUT(m_written->size(), 5, 15000);
    const qint64 elapsed = clock.elapsed();
    const QByteArray first = outgoingFrame('S', 'I', {}, 0x20);
    QCOMPARE(takeFrames(), (QList<QByteArray>{first, first, first, first,
                                               outgoingFrame('B', 'C', {}, 0x21)}));
    // Four time-outs of 400 ms lie behind; coarse timers may fire a little early.
    QVERIFY2(elapsed >= 1400, qPrintable(QString::number(elapsed)));
    // The abandoned message is released; only the new one is outstanding.
    QCOMPARE(g_watchedCount, 1);

    // A late acknowledgement of the abandoned frame changes nothing.
    m_link->sendMessage(message('K', 'U'));
    // 06 20 names the abandoned frame and must not release B/C. 06 21 does, and K/U follows with
    // 0x22.
    feed(hex("06 20"));
    QVERIFY(m_written->isEmpty());
    feed(hex("06 21"));
    QCOMPARE(takeFrames(), QList<QByteArray>{outgoingFrame('K', 'U', {}, 0x22)});
}

void tst_ManagerTreatment::ackModeSwitchedOffWhileAwaited()
{
    sendWithAck(message('S', 'I'));
    m_link->sendMessage(message('T', 'L'));
    m_link->sendMessage(message('B', 'C'));
    m_link->sendMessage(message('K', 'U'));
    takeFrames();

    // Turning acknowledgements off writes every waiting message at once, in order and without
    // sequence bytes, and frees the outstanding S/I as well.
    m_link->protocolWithAck(false);
    QCOMPARE(takeFrames(), (QList<QByteArray>{outgoingFrame('T', 'L', {}, 0),
                                               outgoingFrame('B', 'C', {}, 0),
                                               outgoingFrame('K', 'U', {}, 0)}));
    QCOMPARE(g_watchedCount, 0);

    // Nothing is retransmitted, and a late acknowledgement is ignored.
    feed(hex("06 20"));
    // The wait would expose any retransmission of the given-up S/I.
    QTest::qWait(1000);
    QVERIFY(m_written->isEmpty());

    m_link->sendMessage(message('S', 'I'));
    QCOMPARE(takeFrames(), QList<QByteArray>{outgoingFrame('S', 'I', {}, 0)});

    // Back in acknowledged mode the given-up sequence byte is not reused.
    m_link->protocolWithAck(true);
    // 0x20 went to the abandoned S/I, so the counter has moved on and the next acknowledged frame
    // carries 0x21.
    m_link->sendMessage(message('S', 'I'));
    QCOMPARE(takeFrames(), QList<QByteArray>{outgoingFrame('S', 'I', {}, 0x21)});
}

// A device that answers from within the writer's receiver (a direct
// connection) must leave the link idle, not retransmitting.
void tst_ManagerTreatment::acknowledgementFedBackFromWriter()
{
    // Acknowledges each frame during the emission itself, using its sequence byte. The frame is
    // left for takeFrames to free, and this report is not watched.
    connect(m_link.get(), &ManagerTreatment::reportToWrite, this, [this](QByteArray *frame) {
        m_link->readReport(new QByteArray(QByteArray(1, char(0x06)) + frame->at(frame->size() - 2)));
    });
    sendWithAck(message('S', 'I'));
    m_link->sendMessage(message('B', 'C'));
    // Both messages were sent, acknowledged and freed before sendMessage returned.
    QCOMPARE(g_watchedCount, 0);
    // Gives any retransmission timer started for these frames time to fire; no extra frame may
    // appear.
    QTest::qWait(1000);
    QCOMPARE(takeFrames(), (QList<QByteArray>{outgoingFrame('S', 'I', {}, 0x20),
                                               outgoingFrame('B', 'C', {}, 0x21)}));
}

void tst_ManagerTreatment::nullInputsIgnored()
{
    // The link must neither crash nor emit when given null through readReport, sendMessage or the
    // acknowledged send.
    m_link->readReport(nullptr);
    m_link->sendMessage(nullptr);
    sendWithAck(nullptr);
    m_link->sendMessage(message('S', 'I'));
    // The S/I still gets 0x20, so the null send in acknowledged mode took no sequence number and
    // left nothing outstanding.
    QCOMPARE(takeFrames(), QList<QByteArray>{outgoingFrame('S', 'I', {}, 0x20)});
    QVERIFY(m_received->isEmpty());
}

QTEST_GUILESS_MAIN(tst_ManagerTreatment)
#include "tst_managertreatment.moc"
