// SPDX-License-Identifier: LGPL-2.1-or-later
// Which frames a writer may drop while they wait, and the queue that drops
// them: display frames give way to newer ones of their kind, nothing else is
// dropped, merged or reordered.

#include "GenericDriver/link/managertreatment.h"
#include "GenericDriver/link/writequeue.h"

#include <QtTest/QtTest>

using namespace BrailleDriver;

namespace {

// The frames the link itself writes, so that the detection is checked
// against the real layout.
class Framer : public ManagerTreatment
{
public:
    // Each frame the link reports for writing is copied into frames and the heap array it came in
    // is deleted. frame() relies on that copy being there as soon as sendMessage returns.
    Framer()
    {
        connect(this, &ManagerTreatment::reportToWrite, this, [this](QByteArray *frame) {
            frames.append(*frame);
            delete frame;
        });
    }
    // Builds a Message whose marker is 1 or 0 from marked, sends it through the real framing and
    // pops the newest captured frame. If nothing was reported, it returns an empty array, which
    // displayFrameKey must map to -1.
    QByteArray frame(char type, char subtype, bool marked, const QByteArray &payload)
    {
        sendMessage(new Message(quint8(type), quint8(subtype), marked ? 1 : 0, payload));
        return frames.isEmpty() ? QByteArray() : frames.takeLast();
    }
    // stop() and loop() are empty overrides, so a Framer can be made and used to frame messages
    // without a running link.
    void stop() override {}
    void loop() override {}

    // Frames in write order. frame() takes only the last one, so one Framer can serve many data
    // rows.
    QList<QByteArray> frames;
};

// The key packs type and subtype into one number, type in the high byte: key('B', 'C') = 66 * 256
// + 67 = 16963. The quint8 casts keep bytes above 0x7F from turning negative.
int key(char type, char subtype)
{
    return int(quint8(type)) * 256 + int(quint8(subtype));
}

// "B1" is a display frame "B"/"C" with payload "1"; "L1" an auxiliary line
// "L"/"T"; any other letter pair is that type and subtype ("KU1": keyboard
// mode, payload "1").
QByteArray frameOf(const QString &token)
{
    const QByteArray t = token.toLatin1();
    char type = t.at(0);
    char subtype = 0;
    QByteArray payload;
    // Only a digit right after B or L selects the short form. "BD1" therefore stays type B,
    // subtype D, payload "1".
    if ((type == 'B' || type == 'L') && t.size() > 1 && QChar(t.at(1)).isDigit()) {
        subtype = type == 'B' ? 'C' : 'T';
        payload = t.mid(1);
    } else {
        // Tokens are at least two characters, so this always reads a subtype.
        subtype = t.at(1);
        payload = t.mid(2);
    }
    // The layout is start byte, zero byte, length (payload + 4), type, subtype, payload, end byte,
    // with no marker. "B1" gives 02 00 05 42 43 31 03, and "SI" gives length 4 with no payload.
    return QByteArray(1, '\x02') + '\0' + char(payload.size() + 4) + type + subtype + payload + '\x03';
}

// Inverse of frameOf for unmarked frames: type at index 3, subtype at 4, payload between index 5
// and the end byte. For 02 00 05 42 43 31 03, mid(5, 1) is "1", so the token is "B1".
QString tokenOf(const QByteArray &frame)
{
    const char type = frame.at(3);
    const char subtype = frame.at(4);
    const QByteArray payload = frame.mid(5, frame.size() - 6);
    if ((type == 'B' && subtype == 'C') || (type == 'L' && subtype == 'T'))
        return QString::fromLatin1(QByteArray(1, type) + payload);
    return QString::fromLatin1(frame.mid(3, 2) + payload);
}

} // namespace

class tst_LinkPacing : public QObject
{
    Q_OBJECT
private slots:
    void displayFrameKey_data();
    void displayFrameKey();
    void queueDropsOnlySupersededDisplayFrames_data();
    void queueDropsOnlySupersededDisplayFrames();
    void nullAndEmptyFramesAreNotQueued();
};

void tst_LinkPacing::displayFrameKey_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("expected");

    // Expected frames come from the link's own framing rather than hand-built bytes, so a change
    // in layout shows up here.
    Framer framer;
    const QByteArray cells(80, '\x55');
    QTest::newRow("display line") << framer.frame('B', 'C', false, cells) << key('B', 'C');
    QTest::newRow("display line, marked") << framer.frame('B', 'C', true, cells) << key('B', 'C');
    QTest::newRow("auxiliary line") << framer.frame('L', 'T', false, QByteArray(4, '\x01')) << key('L', 'T');
    QTest::newRow("auxiliary line, marked") << framer.frame('L', 'T', true, QByteArray(4, '\x01')) << key('L', 'T');
    // An empty display line still counts, so a cleared display also replaces an older one.
    QTest::newRow("display line of no cells") << framer.frame('B', 'C', false, QByteArray()) << key('B', 'C');
    // Payloads that look like frame bytes change nothing.
    QTest::newRow("display line of 02 03 31") << framer.frame('B', 'C', false, "\x02\x03\x31") << key('B', 'C');
    QTest::newRow("other B subtype") << framer.frame('B', 'D', false, cells) << -1;
    QTest::newRow("other L subtype") << framer.frame('L', 'C', false, QByteArray()) << -1;
    QTest::newRow("focus") << framer.frame('R', 'B', false, QByteArray()) << -1;
    QTest::newRow("focus released") << framer.frame('R', 'U', false, QByteArray()) << -1;
    QTest::newRow("keyboard mode") << framer.frame('K', 'U', false, "1") << -1;
    QTest::newRow("link test answer") << framer.frame('T', 'L', false, "abc") << -1;
    QTest::newRow("firmware line") << framer.frame('t', 'r', false, ":10000000BC") << -1;
    QTest::newRow("identification") << framer.frame('S', 'I', false, QByteArray()) << -1;
    QTest::newRow("subtype and type swapped") << framer.frame('C', 'B', false, cells) << -1;

    // With acknowledgements a sequence byte follows the payload.
    Framer acknowledged;
    acknowledged.protocolWithAck(true);
    const QByteArray withSequence = acknowledged.frame('B', 'C', true, cells);
    QCOMPARE(withSequence.at(withSequence.size() - 2), '\x20');
    QTest::newRow("acknowledged display line") << withSequence << key('B', 'C');

    QTest::newRow("empty") << QByteArray() << -1;
    // Malformed input must give -1 without reading past the end: a header cut short, a header with
    // a marker byte after the length that is cut before the subtype, and a frame without the start
    // byte.
    QTest::newRow("header cut before the subtype") << QByteArray("\x02\x00\x04" "B", 4) << -1;
    QTest::newRow("marked header cut before the subtype") << QByteArray("\x02\x00\x05\x31" "B", 5) << -1;
    QTest::newRow("no start byte") << QByteArray("\x00\x00\x04" "BC\x03", 6) << -1;
}

void tst_LinkPacing::displayFrameKey()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, expected);
    QCOMPARE(BrailleDriver::displayFrameKey(frame), expected);
}

// appended is the order frames are queued, superseded the total that append() reports dropping,
// and written the order takeFirst() returns what is left.
void tst_LinkPacing::queueDropsOnlySupersededDisplayFrames_data()
{
    QTest::addColumn<QString>("appended");
    QTest::addColumn<int>("superseded");
    QTest::addColumn<QString>("written");

    QTest::newRow("one display frame") << "B1" << 0 << "B1";
    // B2 drops B1, then B3 drops B2: two drops, one frame left.
    QTest::newRow("newer display frame replaces the waiting one") << "B1 B2 B3" << 2 << "B3";
    // The newer display frame is added at the end, not put in the dropped one's place, so RB is
    // written before B2.
    QTest::newRow("newer one joins the end, after a focus") << "B1 RB B2" << 1 << "RB B2";
    QTest::newRow("focus between display frames keeps its place") << "RB B1 KU1 B2 RU" << 1 << "RB KU1 B2 RU";
    // Lines and auxiliary lines have different keys: B2 replaces only B1 and L2 only L1.
    QTest::newRow("line and auxiliary line apart") << "B1 L1 B2 L2" << 2 << "B2 L2";
    QTest::newRow("auxiliary line alone") << "L1 KU0 L2" << 1 << "KU0 L2";
    QTest::newRow("keyboard modes never merge") << "KU1 KU0 KU1" << 0 << "KU1 KU0 KU1";
    QTest::newRow("firmware lines never merge") << "tf1 tr2 tr3 tr4" << 0 << "tf1 tr2 tr3 tr4";
    QTest::newRow("link test answers never merge") << "TLa TLa" << 0 << "TLa TLa";
    QTest::newRow("other B subtype is not a display frame") << "BD1 BD2" << 0 << "BD1 BD2";
    QTest::newRow("everything else in order") << "SI VD1 RS1 RB KU0" << 0 << "SI VD1 RS1 RB KU0";
    // "!": appended as never superseded (display test steps).
    QTest::newRow("test steps all stay") << "!B1 !B2 !B3" << 0 << "B1 B2 B3";
    // !B2 drops nothing when appended, and B3 then drops B1 but not the protected B2.
    QTest::newRow("a test step replaces nothing") << "B1 !B2 B3" << 1 << "B2 B3";
    // The one drop is B2 replaced by B3. L2 leaves the protected L1 in place.
    QTest::newRow("a test step gives way to nothing") << "!B1 B2 B3 !L1 L2" << 1 << "B1 B3 L1 L2";
}

void tst_LinkPacing::queueDropsOnlySupersededDisplayFrames()
{
    QFETCH(QString, appended);
    QFETCH(int, superseded);
    QFETCH(QString, written);

    WriteQueue queue;
    int dropped = 0;
    // token is taken by value because the '!' prefix is removed from it.
    for (QString token : appended.split(QLatin1Char(' '))) {
        const bool kept = token.startsWith(QLatin1Char('!'));
        if (kept)
            token.remove(0, 1);
        // append() takes ownership of the frame and returns how many waiting frames it dropped.
        // The sum is compared with the whole row's count.
        dropped += queue.append(std::make_unique<QByteArray>(frameOf(token)),
                                kept ? WriteQueue::NeverSuperseded : WriteQueue::DisplayFramesGiveWay);
    }
    QCOMPARE(dropped, superseded);
    QStringList out;
    // takeFirst() returns null once the queue is empty, which ends the loop.
    while (std::unique_ptr<QByteArray> frame = queue.takeFirst())
        out << tokenOf(*frame);
    QCOMPARE(out.join(QLatin1Char(' ')), written);
    QVERIFY(queue.isEmpty());
}

// A null pointer and an empty array are both refused: append() reports no drop and the queue stays
// empty, so takeFirst() yields null.
void tst_LinkPacing::nullAndEmptyFramesAreNotQueued()
{
    WriteQueue queue;
    QCOMPARE(queue.append(nullptr), 0);
    QCOMPARE(queue.append(std::make_unique<QByteArray>()), 0);
    QVERIFY(queue.isEmpty());
    QVERIFY(!queue.takeFirst());
}

// A QCoreApplication main, with no GUI, since only queueing and framing are tested.
QTEST_GUILESS_MAIN(tst_LinkPacing)

#include "tst_linkpacing.moc"
