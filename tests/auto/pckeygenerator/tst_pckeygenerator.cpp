// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/pckeygenerator.h"
#include "platform/recordingkeyboardinjector.h"

#include <QtTest/QtTest>

using BrailleDriver::KeyboardInjector;
using BrailleDriver::PCKeyGenerator;
using BrailleDriver::RecordingKeyboardInjector;

namespace {

// Stamped on every injected record through setExtraInfo in init(); render() marks any record
// without it with "!", and no expected string contains "!".
constexpr quint32 ExtraInfo = 0xE1E2;

// One call on the generator. For key commands, `expected` is the answer.
struct Op
{
    enum Kind { Command, Char };
    Kind kind;
    ushort value;
    // For Command, the modifier bit keyCommand must return; for Char, the modifier mask passed to
    // typeChar as a uchar.
    int modifiersOrExpected;
};

Op cmd(ushort code, int expected = 0) { return Op{Op::Command, code, expected}; }
Op chr(ushort c, int modifiers = 0) { return Op{Op::Char, c, modifiers}; }

// Records as "virtualKey:scanCode:flags" (decimal, decimal, hex), one injected
// list in brackets, a pause as "p" and its length. A record whose fixed fields
// are wrong is marked with "!".
QString render(const KeyboardInput &in)
{
    // Flags print in hex as the Windows KEYEVENTF bits (1 extended, 2 key up, 4 unicode, 8 scan
    // code), so "0:24:a" is a key-up by scan code with no virtual key.
    QString text = QStringLiteral("%1:%2:%3").arg(in.virtualKey).arg(in.scanCode).arg(in.flags, 0, 16);
    // One wrong fixed field appends "!", which makes the whole string comparison fail without a
    // check per field.
    if (in.kind != INPUT_KIND_KEYBOARD || in.time != 0 || in.extraInfo != ExtraInfo
        || in.reserved[0] != 0 || in.reserved[1] != 0)
        text += QLatin1Char('!');
    return text;
}

QString render(const KeyboardInput *inputs, int count)
{
    QStringList records;
    for (int i = 0; i < count; ++i)
        records << render(inputs[i]);
    // Records handed over in one batch share a pair of brackets, with no pause between them.
    return QLatin1Char('[') + records.join(QLatin1Char(' ')) + QLatin1Char(']');
}

QString render(const QVector<RecordingKeyboardInjector::Step> &steps)
{
    QStringList parts;
    for (const auto &step : steps) {
        // Pauses are separate steps between lists, for example the "p50" after each key command's
        // list.
        if (step.kind == RecordingKeyboardInjector::Step::Pause)
            parts << QStringLiteral("p%1").arg(step.ms);
        else
            parts << render(step.inputs.constData(), step.inputs.size());
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Needed so addColumn and QFETCH can carry a QVector<Op> through QVariant.
Q_DECLARE_METATYPE(QVector<Op>)

class tst_PCKeyGenerator : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void eventLists_data();
    void eventLists();
    void throughSignal();
    void latchesAndState();
    void recorderInstallation();

private:
    std::shared_ptr<RecordingKeyboardInjector> recorder;
};

void tst_PCKeyGenerator::init()
{
    // A fresh recorder for each test function and each data row, so steps() holds only what that
    // run sent.
    recorder = std::make_shared<RecordingKeyboardInjector>();
    recorder->setExtraInfo(ExtraInfo);
    KeyboardInjector::install(recorder);
}

void tst_PCKeyGenerator::cleanup()
{
    // Installing nullptr returns to the fallback back end (see recorderInstallation) and drops the
    // global reference, so reset() releases the recorder.
    KeyboardInjector::install(nullptr);
    recorder.reset();
}

void tst_PCKeyGenerator::eventLists_data()
{
    QTest::addColumn<bool>("inhibited");
    QTest::addColumn<QVector<Op>>("ops");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("stateAfter");

    // Virtual key 16 is shift; flag 0 is key down and 2 is key up, and each list is followed by a
    // 50 ms pause.
    const QString shiftDown = "[16:0:0] p50";
    const QString shiftUp = "[16:0:2] p50";
    // Right arrow (39, scan 77) carries the extended flag, 1 down and 3 up, and sits in its own
    // list between the shift lists.
    const QString shiftedRight = shiftDown + " [39:77:1 39:77:3] p50 " + shiftUp;

    // keyCommand(16) returns 0x01 and latches shift; shift wraps both rights, but the enter after
    // them goes out bare and no latch remains.
    QTest::newRow("shift held over two rights, not over enter") << false
        << QVector<Op>{cmd(16, 0x01), cmd(39), cmd(39), cmd(13)}
        << shiftedRight + " " + shiftedRight + " [13:28:0 13:28:2] p50" << 0;
    // A second shift command returns 0 and unlatches, so the next right goes out without shift.
    QTest::newRow("second shift chord ends the extended selection") << false
        << QVector<Op>{cmd(16, 0x01), cmd(39), cmd(16, 0), cmd(39)}
        << shiftedRight + " [39:77:1 39:77:3] p50" << 0;
    // Latching and unlatching shift with nothing between sends no input at all.
    QTest::newRow("shift chord twice sends nothing") << false
        << QVector<Op>{cmd(16, 0x01), cmd(16, 0)} << "" << 0;
    // Under control, 'o' goes out by its key, not as unicode: virtual key 111 with scan 24 from
    // setKeyScan and flag 8, then a scan-code key-up, all in one list with no pause.
    QTest::newRow("control then o by its key") << false
        << QVector<Op>{cmd(17, 0x02), chr('o')}
        << "[17:0:0 111:24:8 0:24:a 17:0:2]" << 0;
    // 'O' is registered as 0x10000|24, yet only 24 reaches the scan field and no shift is pressed;
    // its virtual key is 79.
    QTest::newRow("ctrl+O ignores the shift state of the key") << false
        << QVector<Op>{chr('O', 0x02)}
        << "[17:0:0 79:24:8 0:24:a 17:0:2]" << 0;
    // '#' has no setKeyScan entry, so with control latched there is no key to send; nothing goes
    // out and the latch is still used up.
    QTest::newRow("character without a key under control") << false
        << QVector<Op>{cmd(17, 0x02), chr('#')} << "" << 0;
    QTest::newRow("character outside latin-1 under control") << false
        << QVector<Op>{chr(0x2801, 0x02)} << "" << 0;
    // Alt given twice sends a bare alt, whereas shift given twice sends nothing; the bare windows
    // key below goes out with scan 91.
    QTest::newRow("alt twice sends a bare alt") << false
        << QVector<Op>{cmd(18, 0x04), cmd(18, 0)} << "[18:0:0 18:0:2] p50" << 0;
    QTest::newRow("windows key twice sends a bare windows key") << false
        << QVector<Op>{cmd(91, 0x08), cmd(91, 0)} << "[91:91:0 91:91:2] p50" << 0;
    QTest::newRow("alt+tab") << false
        << QVector<Op>{cmd(18, 0x04), cmd(9)}
        << "[18:0:0] p50 [9:15:0 9:15:2] p50 [18:0:2] p50" << 0;
    // Inhibited, alt+tab is swallowed and the alt latch dropped, so the second tab goes out alone.
    QTest::newRow("inhibited alt+tab sends nothing and drops alt") << true
        << QVector<Op>{cmd(18, 0x04), cmd(9), cmd(9)} << "[9:15:0 9:15:2] p50" << 0;
    QTest::newRow("inhibited alt+space") << true
        << QVector<Op>{cmd(18, 0x04), cmd(32)} << "" << 0;
    QTest::newRow("inhibited alt+escape") << true
        << QVector<Op>{cmd(18, 0x04), cmd(27)} << "" << 0;
    QTest::newRow("inhibited alt+f4") << true
        << QVector<Op>{cmd(18, 0x04), cmd(115)} << "" << 0;
    QTest::newRow("inhibited control+escape") << true
        << QVector<Op>{cmd(17, 0x02), cmd(27)} << "" << 0;
    // Inhibited, keyCommand(91) returns 0 and the right that follows is not wrapped in the windows
    // key.
    QTest::newRow("inhibited windows key latches nothing") << true
        << QVector<Op>{cmd(91, 0), cmd(39)} << "[39:77:1 39:77:3] p50" << 0;
    // Inhibition swallows alt+tab, alt+space, alt+escape, alt+F4 and control+escape in these rows,
    // but not control+F4.
    QTest::newRow("inhibited control+f4 still goes out") << true
        << QVector<Op>{cmd(17, 0x02), cmd(115)}
        << "[17:0:0] p50 [115:62:0 115:62:2] p50 [17:0:2] p50" << 0;
    // 0x0A is control plus the windows bit; inhibited, only control is pressed around 'r' (virtual
    // key 114, scan 19).
    QTest::newRow("inhibited windows key given to typeChar is not pressed") << true
        << QVector<Op>{chr('r', 0x0A)} << "[17:0:0 114:19:8 0:19:a 17:0:2]" << 0;
    // With caps on (0x20 returned), characters sent as unicode are capitalised: 'a' as 65 and 0xE9
    // as 201; after the command returning 0x40, 'a' goes as 97 and the state ends at 0.
    QTest::newRow("caps lock on types capitals, off again lower case") << false
        << QVector<Op>{cmd(258, 0x20), chr('a'), chr(0xE9), cmd(259, 0x40), chr('a')}
        << "[0:65:4 0:65:6] [0:201:4 0:201:6] [0:97:4 0:97:6]" << 0;
    // Unlike the other latches, caps lock survives a key command, so the state keeps 0x20.
    QTest::newRow("caps lock stays on after a key") << false
        << QVector<Op>{cmd(258, 0x20), cmd(13)} << "[13:28:0 13:28:2] p50" << 0x20;
    // The shift latch capitalises one character ('b' as 66) and is then used up, so the second 'b'
    // goes as 98.
    QTest::newRow("shift chord then a character") << false
        << QVector<Op>{cmd(16, 0x01), chr('b'), chr('b')} << "[0:66:4 0:66:6] [0:98:4 0:98:6]" << 0;
    // With no modifiers, a character beyond Latin-1 is sent as unicode unchanged: 0x2803 is 10243.
    QTest::newRow("braille pattern typed as it is") << false
        << QVector<Op>{chr(0x2803)} << "[0:10243:4 0:10243:6]" << 0;
    QTest::newRow("shift+tab") << false
        << QVector<Op>{cmd(257)} << "[16:0:0] p50 [9:15:0 9:15:2] p50 [16:0:2] p50" << 0;
    // Virtual key 144 sends nothing and clears both the control and the alt latch.
    QTest::newRow("num lock sends nothing and clears latches") << false
        << QVector<Op>{cmd(17, 0x02), cmd(18, 0x04), cmd(144)} << "" << 0;
    QTest::newRow("code 0 sends nothing and clears latches") << false
        << QVector<Op>{cmd(16, 0x01), cmd(0), cmd(39)} << "[39:77:1 39:77:3] p50" << 0;
    QTest::newRow("code without a key: 289") << false
        << QVector<Op>{cmd(289)} << "" << 0;
    // Code 271 returns the insert bit 0x10 like 45; given twice it sends insert (45, scan 82)
    // extended, whereas 45 twice sends it without the extended flag.
    QTest::newRow("block insert latches like insert, then goes out extended") << false
        << QVector<Op>{cmd(271, 0x10), cmd(271, 0)} << "[45:82:1 45:82:3] p50" << 0;
    QTest::newRow("insert twice goes out not extended") << false
        << QVector<Op>{cmd(45, 0x10), cmd(45, 0)} << "[45:82:0 45:82:2] p50" << 0;
    // Held as a modifier, insert goes down with scan 0 and no extended flag, like the other
    // modifiers.
    QTest::newRow("block insert held over right") << false
        << QVector<Op>{cmd(271, 0x10), cmd(39)}
        << "[45:0:0] p50 [39:77:1 39:77:3] p50 [45:0:2] p50" << 0;
    // These four codes go out as virtual keys 36, 39, 38 and 46, each extended.
    QTest::newRow("block keys send the ordinary virtual keys") << false
        << QVector<Op>{cmd(263), cmd(268), cmd(269), cmd(272)}
        << "[36:71:1 36:71:3] p50 [39:77:1 39:77:3] p50 [38:72:1 38:72:3] p50 [46:83:1 46:83:3] p50"
        << 0;
    // The shift latch stays across both commands: 267 and 37 each produce an extended 37 between
    // shift down and shift up.
    QTest::newRow("shifted block key extends like the ordinary one") << false
        << QVector<Op>{cmd(16, 0x01), cmd(267), cmd(37)}
        << shiftDown + " [37:75:1 37:75:3] p50 " + shiftUp + " " + shiftDown
               + " [37:75:1 37:75:3] p50 " + shiftUp << 0;
    // For a key command, the modifiers go down as windows, shift, control, alt, insert in one
    // list, all with scan 0, and come up in reverse in another.
    QTest::newRow("every modifier around a key") << false
        << QVector<Op>{cmd(91, 0x08), cmd(16, 0x01), cmd(17, 0x02), cmd(18, 0x04), cmd(45, 0x10),
                       cmd(108)}
        << "[91:0:0 16:0:0 17:0:0 18:0:0 45:0:0] p50 [108:28:1 108:28:3] p50 "
           "[45:0:2 18:0:2 17:0:2 16:0:2 91:0:2] p50" << 0;
    // 0x1F sets shift, control, alt, windows and insert; for a character, shift goes down last,
    // nearest the key, in a single list with no pauses.
    QTest::newRow("every modifier around a character") << false
        << QVector<Op>{chr('r', 0x1F)}
        << "[91:0:0 17:0:0 18:0:0 45:0:0 16:0:0 114:19:8 0:19:a 16:0:2 45:0:2 18:0:2 17:0:2 91:0:2]"
        << 0;
}

void tst_PCKeyGenerator::eventLists()
{
    QFETCH(bool, inhibited);
    QFETCH(QVector<Op>, ops);
    QFETCH(QString, expected);
    QFETCH(int, stateAfter);

    // Scan codes the recorder reports for these characters; other characters have none, which the
    // '#' row relies on.
    recorder->setKeyScan('o', 24);
    recorder->setKeyScan('O', 0x10000 | 24);
    recorder->setKeyScan('r', 19);

    PCKeyGenerator generator;
    generator.setAppToggleInhibited(inhibited);
    for (const Op &op : ops) {
        // Each command is checked against the bit it returns; characters return nothing to check.
        if (op.kind == Op::Command)
            QCOMPARE(generator.keyCommand(op.value), op.modifiersOrExpected);
        else
            generator.typeChar(op.value, uchar(op.modifiersOrExpected));
    }
    QCOMPARE(render(recorder->steps()), expected);
    // Read after the last op, where only caps lock's 0x20 can remain.
    QCOMPARE(generator.modifierState(), stateAfter);
}

void tst_PCKeyGenerator::throughSignal()
{
    PCKeyGenerator generator;
    generator.setSendThroughSignal(true);
    QStringList lists;
    QList<int> sizes;
    // With sending through the signal on, each input list is emitted with its count, pointer and
    // record size instead of being injected.
    connect(&generator, &PCKeyGenerator::sendInputToDo, this,
            [&](UINT cInputs, LPINPUT pInputs, int cbSize) {
                lists << render(pInputs, int(cInputs));
                sizes << cbSize;
            });

    QCOMPARE(generator.keyCommand(17), 0x02);
    generator.keyCommand(37);
    // Control and left go out as one list with no pause inside; the pause still reaches the
    // recorder, so pauses go through the installed back end.
    QCOMPARE(lists, QStringList{"[17:0:0 37:75:1 37:75:3 17:0:2]"});
    QCOMPARE(render(recorder->steps()), QString("p50"));

    lists.clear();
    recorder->clear();
    generator.keyCommand(13);
    generator.typeChar(0xE9, 0);
    // Enter gives one list and 0xE9 another (unicode 233), but only one pause is recorded because
    // typeChar adds none.
    QCOMPARE(lists, (QStringList{"[13:28:0 13:28:2]", "[0:233:4 0:233:6]"}));
    QCOMPARE(render(recorder->steps()), QString("p50"));
    // sizes is never cleared, so it holds all three emissions, each with a record size of 28.
    QCOMPARE(sizes, (QList<int>{28, 28, 28}));

    // Back to injecting: nothing more through the signal.
    lists.clear();
    recorder->clear();
    // With the signal off, lists reach the recorder again.
    generator.setSendThroughSignal(false);
    generator.keyCommand(13);
    QVERIFY(lists.isEmpty());
    QCOMPARE(render(recorder->steps()), QString("[13:28:0 13:28:2] p50"));
}

void tst_PCKeyGenerator::latchesAndState()
{
    PCKeyGenerator generator;
    QCOMPARE(generator.modifierState(), 0);
    QVERIFY(!generator.isCommandModifierLatched());

    generator.keyCommand(16);
    // Shift latches but is not a command modifier; control is, and so are alt, windows and insert
    // in the loop below.
    QVERIFY(!generator.isCommandModifierLatched());
    generator.keyCommand(17);
    QVERIFY(generator.isCtrlLatched());
    QVERIFY(generator.isCommandModifierLatched());
    generator.keyCommand(18);
    generator.keyCommand(91);
    generator.keyCommand(271);
    generator.keyCommand(258);
    // Shift 0x01, control 0x02, alt 0x04, windows 0x08, insert 0x10 from 271 and caps 0x20 add up
    // to 0x3F.
    QCOMPARE(generator.modifierState(), 0x3F);

    generator.clearModifiers();
    // clearModifiers drops every latch except caps lock, leaving 0x20.
    QCOMPARE(generator.modifierState(), 0x20);
    QVERIFY(!generator.isCtrlLatched());

    for (ushort code : {ushort(18), ushort(91), ushort(45)}) {
        generator.keyCommand(code);
        QVERIFY2(generator.isCommandModifierLatched(), qPrintable(QString::number(code)));
        generator.clearModifiers();
    }

    // clearModifiers also ends an extended selection.
    generator.keyCommand(16);
    generator.keyCommand(39);
    // Shift over one right starts an extended selection; clearing must end it, or the later right
    // would be wrapped in shift.
    generator.clearModifiers();
    // Only the right sent after clearing is compared.
    recorder->clear();
    generator.keyCommand(39);
    QCOMPARE(render(recorder->steps()), QString("[39:77:1 39:77:3] p50"));
}

void tst_PCKeyGenerator::recorderInstallation()
{
    // init() installed the recorder, so current() hands back that same object.
    QCOMPARE(KeyboardInjector::current().get(), recorder.get());
    KeyboardInjector::install(nullptr);
    // Installing nullptr gives a fallback back end rather than an empty pointer, and it is the
    // same object each time.
    const std::shared_ptr<KeyboardInjector> fallback = KeyboardInjector::current();
    QVERIFY(fallback != recorder);
    QVERIFY(fallback->backEndName() != QLatin1String("recording"));

    // An installed back end stays alive after its maker lets it go, and is
    // released, not leaked, once another takes its place.
    std::weak_ptr<RecordingKeyboardInjector> shortLived;
    {
        const auto injector = std::make_shared<RecordingKeyboardInjector>();
        shortLived = injector;
        KeyboardInjector::install(injector);
    }
    // install() holds its own reference, so the injector outlives the scope that made it.
    QVERIFY(!shortLived.expired());
    QCOMPARE(KeyboardInjector::current()->backEndName(), QString("recording"));
    QCOMPARE(KeyboardInjector::current().get(), shortLived.lock().get());
    KeyboardInjector::install(nullptr);
    // Replacing it drops that last reference, so the weak pointer expires.
    QVERIFY(shortLived.expired());
    QCOMPARE(KeyboardInjector::current(), fallback);
}

QTEST_GUILESS_MAIN(tst_PCKeyGenerator)
#include "tst_pckeygenerator.moc"
