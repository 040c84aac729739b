// SPDX-License-Identifier: LGPL-2.1-or-later
#include "../brailletreatment/enginefixture.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace BrailleDriver;

// Registers QList<QByteArray> as a meta type so that commandKeyRules_data can use it as a data
// column.
Q_DECLARE_METATYPE(QList<QByteArray>)

// Chords of the small key tables below.
enum : quint16 {
    // Each chord packs the command keys in the high byte and the dots in the low byte, with dot n
    // as bit n-1. For example, dots 1-3-5 of 'o' give 0x01 + 0x04 + 0x10 = 0x15. In the command
    // table, digit 9 stands for 0x0100 and A for 0x0200, so "CMD_CTRL_TOUCHE=14A" gives 0x01 +
    // 0x08 + 0x200 = 0x0209.
    CHORD_A = 0x0001,          // a
    CHORD_O = 0x0015,          // o
    CHORD_E_ACUTE = 0x003F,    // é
    CHORD_EURO_1 = 0x0018,     // first cell of €
    CHORD_EURO_2 = 0x0011,     // second cell of €
    CHORD_NOTHING = 0x0080,    // neither a command nor a character
    CHORD_SPACE = 0x0200,
    CHORD_ENTER = 0x0300,
    CHORD_BACKSPACE = 0x0100,
    CHORD_TAB = 0x0202,
    CHORD_CTRL = 0x0209,
    CHORD_SHIFT = 0x0240,
    CHORD_ALT = 0x020D,
    CHORD_CAPS_ON = 0x0228
};

// Drives one engine per test through EngineFixture: feeds device frames, then compares the keys
// that were injected, the notifications, and the local messages it signals. Most tests load the
// two small tables written in initTestCase, so that chords map to known characters and commands.
class tst_BrailleTreatmentKeys : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keyboardModes_data();
    void keyboardModes();
    void typedSequence();
    void brailleSpaceInPatternMode();
    void latchedModifiers_data();
    void latchedModifiers();
    void ctrlTwiceIsReported();
    void lumetryInhibition_data();
    void lumetryInhibition();
    void setBrailleKeyboardMode_data();
    void setBrailleKeyboardMode();
    void throughHostCarriesTheList();
    void genericCommands_data();
    void genericCommands();
    void genericCommandsOnlyInModes1To3_data();
    void genericCommandsOnlyInModes1To3();
    void commandKeyRules_data();
    void commandKeyRules();
    void opticalEvents_data();
    void opticalEvents();
    void appToggleInhibited();
    void unicodeFromBraille();

private:
    // Replaces the engine's built-in tables with the two files written in initTestCase. Tests that
    // skip this call run on the built-in tables.
    void useTestTables(EngineFixture &f);
    // Serialises a chord as two bytes, high byte first, which is the payload order of a 'K','B'
    // frame. For example, CHORD_TAB 0x0202 becomes 0x02 0x02.
    QByteArray chord(quint16 keys) { return QByteArray(1, char(keys >> 8)) + char(keys & 0xFF); }

    // Owns the temporary directory for the life of the test object, so the table files stay on
    // disk for every test function.
    QTemporaryDir m_dir;
    QString m_kbr;
    QString m_fbr;
};

namespace {

// Encodes a 32-bit raw key value big-endian, most significant byte first. For example, 0x4020000
// becomes 04 02 00 00.
QByteArray raw32(quint32 raw)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char(raw >> shift));
    return bytes;
}

// Renders notifications as "type:hexvalue" joined by commas, such as "7:202". An empty list gives
// an empty string, which the data rows use for "no notification".
QString notificationsText(const QList<Notification> &notifications)
{
    QStringList parts;
    for (const Notification &n : notifications)
        parts << QStringLiteral("%1:%2").arg(n.type).arg(n.value, 0, 16);
    return parts.join(QLatin1Char(','));
}

} // namespace

// Writes the two key tables with CRLF line ends before any test runs. The character table maps a
// decimal code point to dot digits, with cells separated by commas. For example, "\8364=45,15"
// makes € (U+20AC) the two cells 0x18 and 0x11.
void tst_BrailleTreatmentKeys::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_fbr = m_dir.filePath(QStringLiteral("test.fbr"));
    m_kbr = m_dir.filePath(QStringLiteral("test.kbr"));
    QFile fbr(m_fbr);
    QVERIFY(fbr.open(QIODevice::WriteOnly));
    fbr.write("; commands for the engine tests\r\n"
              "CMD_SPACE=A\r\n"
              "CMD_ENTER=9A\r\n"
              "CMD_BACKSPACE=9\r\n"
              "CMD_TAB=2A\r\n"
              "CMD_CTRL_TOUCHE=14A\r\n"
              "CMD_SHIFT_TOUCHE=7A\r\n"
              "CMD_ALT_TOUCHE=134A\r\n"
              "CMD_CAPSLOCK_ON=46A\r\n");
    fbr.close();
    QFile kbr(m_kbr);
    QVERIFY(kbr.open(QIODevice::WriteOnly));
    kbr.write("\\97=1\r\n"
              "\\111=135\r\n"
              "\\233=123456\r\n"
              "\\8364=45,15\r\n");
    kbr.close();
}

void tst_BrailleTreatmentKeys::useTestTables(EngineFixture &f)
{
    f.engine->loadKeyTables(m_kbr, m_fbr);
}

// Crosses the six modes with one character chord and one command chord. Modes 1 and 3 inject the
// character: mode 1 as its code point (61 for 'a'), mode 3 as U+2800 plus the dot bits (0x2801).
// Modes 1 to 3 inject the command. The other modes report it as a notification of type 7, or as a
// list of type 12 in mode 5.
void tst_BrailleTreatmentKeys::keyboardModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("keys");
    QTest::addColumn<QString>("notifications");
    QTest::addColumn<QString>("injected");

    const int a = CHORD_A, tab = CHORD_TAB;
    QTest::newRow("mode 0, character") << 0 << a << "7:1" << "";
    QTest::newRow("mode 1, character") << 1 << a << "" << "0/61/4 0/61/6";
    QTest::newRow("mode 2, character") << 2 << a << "7:1" << "";
    QTest::newRow("mode 3, character") << 3 << a << "" << "0/2801/4 0/2801/6";
    QTest::newRow("mode 4, character") << 4 << a << "7:1" << "";
    QTest::newRow("mode 5, character") << 5 << a << "12:*" << "";
    QTest::newRow("mode 0, command") << 0 << tab << "7:202" << "";
    QTest::newRow("mode 1, command") << 1 << tab << "" << "9/f/0 9/f/2";
    QTest::newRow("mode 2, command") << 2 << tab << "" << "9/f/0 9/f/2";
    QTest::newRow("mode 3, command") << 3 << tab << "" << "9/f/0 9/f/2";
    QTest::newRow("mode 4, command") << 4 << tab << "7:202" << "";
    QTest::newRow("mode 5, command") << 5 << tab << "12:*" << "";
    // Dots 1-2-5 are 0x01 + 0x02 + 0x10 = 0x13, so the pattern injected is U+2813.
    QTest::newRow("mode 3, dots 1-2-5") << 3 << 0x13 << "" << "0/2813/4 0/2813/6";
    QTest::newRow("mode 3, dots 1 to 8") << 3 << 0xFF << "" << "0/28ff/4 0/28ff/6";
    // Chord 0x0080 is dot 8 alone, which is in neither table, so mode 1 produces nothing at all.
    QTest::newRow("mode 1, no character") << 1 << int(CHORD_NOTHING) << "" << "";
    QTest::newRow("mode 1, é") << 1 << int(CHORD_E_ACUTE) << "" << "0/e9/4 0/e9/6";
}

void tst_BrailleTreatmentKeys::keyboardModes()
{
    QFETCH(int, mode);
    QFETCH(int, keys);
    QFETCH(QString, notifications);
    EngineFixture f;
    useTestTables(f);
    f.connectLink();
    f.identify(NORVO_40);
    f.engine->setBrailleKeyboardMode(BRAILLE_KEYBOARD_MODE(mode));
    f.feed('K', 'B', chord(quint16(keys)));

    // The list's address changes from run to run: only the type is compared.
    if (notifications == QLatin1String("12:*")) {
        // The id of a type 12 notification is the number of records in the list. Here that is 2, a
        // press and a release of the same key.
        QCOMPARE(f.notifications.size(), 1);
        QCOMPARE(f.notifications.at(0).type, 12u);
        QCOMPARE(f.notifications.at(0).id, 2u);
    } else {
        QCOMPARE(notificationsText(f.notifications), notifications);
    }
    QTEST(f.injected(), "injected");
}

void tst_BrailleTreatmentKeys::typedSequence()
{
    EngineFixture f;
    useTestTables(f);
    f.connectLink();
    f.identify(NORVO_40);
    f.engine->setBrailleKeyboardMode(KEYBOARD_TYPED_CHARACTERS);
    // The first cell of € is only a prefix in the table, so nothing may be injected until the
    // second cell arrives.
    f.feed('K', 'B', chord(CHORD_EURO_1));
    QCOMPARE(f.injected(), QString());
    f.feed('K', 'B', chord(CHORD_EURO_2));
    QCOMPARE(f.injected(), QStringLiteral("0/20ac/4 0/20ac/6"));
    QVERIFY(f.notifications.isEmpty());

    // A command abandons an unfinished sequence.
    f.injector->clear();
    f.feed('K', 'B', chord(CHORD_EURO_1));
    // Backspace is injected at once. The pending 0x18 is dropped, so the later 0x11 alone matches
    // no entry and injects nothing.
    f.feed('K', 'B', chord(CHORD_BACKSPACE));
    f.feed('K', 'B', chord(CHORD_EURO_2));
    QCOMPARE(f.injected(), QStringLiteral("8/e/0 8/e/2"));
}

void tst_BrailleTreatmentKeys::brailleSpaceInPatternMode()
{
    EngineFixture f;
    useTestTables(f);
    f.connectLink();
    f.identify(NORVO_40);
    f.engine->setBrailleKeyboardMode(KEYBOARD_BRAILLE_PATTERNS);
    // In pattern mode the space command injects the character U+0020.
    f.feed('K', 'B', chord(CHORD_SPACE));
    QCOMPARE(f.injected(), QStringLiteral("0/20/4 0/20/6"));

    // In the typing mode the space is a key.
    f.injector->clear();
    f.engine->setBrailleKeyboardMode(KEYBOARD_TYPED_CHARACTERS);
    f.feed('K', 'B', chord(CHORD_SPACE));
    QCOMPARE(f.injected(), QStringLiteral("20/39/0 20/39/2"));
}

void tst_BrailleTreatmentKeys::latchedModifiers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("modifier");
    QTest::addColumn<int>("keys");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("notifications");
    QTest::addColumn<QString>("injected");

    // Each row feeds a latching modifier and then one key. The modifier alone must only show its
    // local message; the key then produces the combined press/release sequence.
    QTest::newRow("ctrl then o, mode 1") << 1 << int(CHORD_CTRL) << int(CHORD_O) << "Ctrl..." << ""
                                         << "11/0/0 6f/18/8 0/18/a 11/0/2";
    // In mode 3 a latched Ctrl turns the chord back into 'o' through the character table instead
    // of a braille pattern.
    QTest::newRow("ctrl then o, mode 3 uses the input table") << 3 << int(CHORD_CTRL) << int(CHORD_O) << "Ctrl..." << ""
                                         << "11/0/0 6f/18/8 0/18/a 11/0/2";
    // In mode 2 the latched key goes to the host as type 7. The low 16 bits of the value, 0x0015,
    // are the 'o' chord.
    QTest::newRow("ctrl then o, mode 2 goes to the host") << 2 << int(CHORD_CTRL) << int(CHORD_O) << "Ctrl..."
                                         << "7:20015" << "";
    QTest::newRow("shift then tab") << 1 << int(CHORD_SHIFT) << int(CHORD_TAB) << "Shift..." << ""
                                    << "10/0/0 9/f/0 9/f/2 10/0/2";
    // A latched Shift on a character injects the upper-case code point (0x41) with no separate
    // Shift key records.
    QTest::newRow("shift then a: upper case") << 1 << int(CHORD_SHIFT) << int(CHORD_A) << "Shift..." << ""
                                              << "0/41/4 0/41/6";
    QTest::newRow("alt then tab") << 1 << int(CHORD_ALT) << int(CHORD_TAB) << "Alt..." << ""
                                  << "12/0/0 9/f/0 9/f/2 12/0/2";
    QTest::newRow("caps lock on then a") << 1 << int(CHORD_CAPS_ON) << int(CHORD_A) << "Upper case locked..." << ""
                                         << "0/41/4 0/41/6";
}

void tst_BrailleTreatmentKeys::latchedModifiers()
{
    QFETCH(int, mode);
    QFETCH(int, modifier);
    QFETCH(int, keys);
    QFETCH(QString, notifications);
    EngineFixture f;
    useTestTables(f);
    // Gives 'o' the scan code 0x18, which appears as the middle field of the ctrl+o records.
    f.injector->setKeyScan('o', 0x18);
    f.connectLink();
    f.identify(NORVO_40);
    f.engine->setBrailleKeyboardMode(BRAILLE_KEYBOARD_MODE(mode));
    QSignalSpy local(f.engine.get(), &BrailleTreatment::localMessageUpdated);
    f.feed('K', 'B', chord(quint16(modifier)));
    QCOMPARE(local.size(), 1);
    QTEST(local.at(0).at(0).toString(), "local");
    QCOMPARE(f.injected(), QString());

    f.feed('K', 'B', chord(quint16(keys)));
    // The key first ends the local message.
    QCOMPARE(local.size(), 2);
    QVERIFY(local.at(1).at(0).toString().isEmpty());
    QCOMPARE(notificationsText(f.notifications), notifications);
    QTEST(f.injected(), "injected");
}

void tst_BrailleTreatmentKeys::ctrlTwiceIsReported()
{
    EngineFixture f;
    useTestTables(f);
    f.connectLink();
    f.identify(NORVO_40);
    // The first Ctrl only latches and reports nothing. The second one cancels the latch and
    // reports type 11.
    f.engine->setBrailleKeyboardMode(KEYBOARD_TYPED_CHARACTERS);
    f.feed('K', 'B', chord(CHORD_CTRL));
    QVERIFY(f.notifications.isEmpty());
    f.feed('K', 'B', chord(CHORD_CTRL));
    QCOMPARE(notificationsText(f.notifications), QStringLiteral("11:0"));
    // The second Ctrl released the latch: the next key goes alone.
    f.feed('K', 'B', chord(CHORD_TAB));
    QCOMPARE(f.injected(), QStringLiteral("9/f/0 9/f/2"));
}

// With the first keyboard parameter set, Tab and caps lock are dropped without a local message.
// Enter, space, backspace and character chords are still injected.
void tst_BrailleTreatmentKeys::lumetryInhibition_data()
{
    QTest::addColumn<int>("keys");
    QTest::addColumn<QString>("injected");
    QTest::newRow("tab is held back") << int(CHORD_TAB) << "";
    QTest::newRow("caps lock is held back") << int(CHORD_CAPS_ON) << "";
    QTest::newRow("enter goes") << int(CHORD_ENTER) << "d/1c/0 d/1c/2";
    QTest::newRow("space goes") << int(CHORD_SPACE) << "20/39/0 20/39/2";
    QTest::newRow("backspace goes") << int(CHORD_BACKSPACE) << "8/e/0 8/e/2";
    QTest::newRow("characters are not commands") << int(CHORD_A) << "0/61/4 0/61/6";
}

void tst_BrailleTreatmentKeys::lumetryInhibition()
{
    QFETCH(int, keys);
    EngineFixture f;
    useTestTables(f);
    f.connectLink();
    f.identify(NORVO_40);
    f.engine->setBrailleKeyboardMode(KEYBOARD_TYPED_CHARACTERS);
    f.engine->onKeyboardParametersChanged(true, false);
    QSignalSpy local(f.engine.get(), &BrailleTreatment::localMessageUpdated);
    f.feed('K', 'B', chord(quint16(keys)));
    QTEST(f.injected(), "injected");
    QVERIFY(f.notifications.isEmpty());
    QCOMPARE(local.size(), 0);
}

void tst_BrailleTreatmentKeys::setBrailleKeyboardMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QByteArray>("payload");
    for (int mode = 0; mode <= 5; ++mode) {
        // Mode 0 sends payload "1" and every other mode sends "0", always in a single K/U frame.
        QTest::addRow("mode %d, connected", mode) << mode << true << QByteArray(mode == 0 ? "1" : "0");
        QTest::addRow("mode %d, not connected", mode) << mode << false << QByteArray();
    }
}

void tst_BrailleTreatmentKeys::setBrailleKeyboardMode()
{
    QFETCH(int, mode);
    QFETCH(bool, connected);
    QFETCH(QByteArray, payload);
    EngineFixture f;
    if (connected) {
        f.connectLink();
        // Only a connected engine logs which path it took, so the debug line is expected only in
        // that case.
        QTest::ignoreMessage(QtDebugMsg, mode == 0
                ? "+++++++++++++++++++++++++++++++++++++++ setBrailleKeyboardMode USB HID"
                : "--------------------------------------- setBrailleKeyboardMode by protocol");
    }
    f.engine->setBrailleKeyboardMode(BRAILLE_KEYBOARD_MODE(mode));
    // The device keeps the mode even when nothing is sent, which is what lets a later connection
    // pick it up.
    QCOMPARE(int(f.engine->brailleDevice()->deviceKeyboardMode()), mode);
    if (!connected) {
        QVERIFY(f.sent.isEmpty());
        return;
    }
    QCOMPARE(f.sent.size(), 1);
    QCOMPARE(f.sent.at(0).kind(), QByteArray("K/U"));
    QCOMPARE(f.sent.at(0).payload, payload);
}

void tst_BrailleTreatmentKeys::throughHostCarriesTheList()
{
    EngineFixture f;
    useTestTables(f);
    f.connectLink();
    f.identify(NORVO_40);
    // Set while disconnected, then connected: keys still go to the host.
    f.engine->onStateChanged(ManagerTreatment::LINK_LOST, -1);
    f.engine->setBrailleKeyboardMode(KEYBOARD_THROUGH_HOST);
    f.connectLink();
    f.identify(NORVO_40);
    QStringList lists;
    // The engine is the context object, so the lambda is disconnected when the engine is destroyed
    // at the end of the test.
    QObject::connect(f.engine.get(), &BrailleTreatment::notificationOccured, f.engine.get(),
                     [&](quint32 type, quint64 value, quint32 id) {
        if (type != 12)
            return;
        // The list is only valid during the notification: read it now.
        const auto *inputs = reinterpret_cast<const KeyboardInput *>(quintptr(value));
        QStringList records;
        for (quint32 i = 0; i < id; ++i)
            records << EngineFixture::describe(inputs[i]);
        lists << records.join(QLatin1Char(' '));
    });
    // é yields a single list. Ctrl latches without a list, and Tab then yields one list with Ctrl
    // records around the Tab records. Nothing may be injected locally.
    f.feed('K', 'B', chord(CHORD_E_ACUTE));
    f.feed('K', 'B', chord(CHORD_CTRL));
    f.feed('K', 'B', chord(CHORD_TAB));
    QCOMPARE(lists, QStringList({ "0/e9/4 0/e9/6", "11/0/0 9/f/0 9/f/2 11/0/2" }));
    QCOMPARE(f.injected(), QString());
}

// Calls the generic command handler directly. It returns 0 when it handled the command and returns
// the command unchanged otherwise. The rows give the keys injected, the local message and the
// notifications for each command code.
void tst_BrailleTreatmentKeys::genericCommands_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("returned");
    QTest::addColumn<QString>("injected");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("notifications");

    QTest::newRow("0x0002 escape") << 0x0002 << 0 << "1b/1/0 1b/1/2" << "" << "";
    QTest::newRow("0x0004 tab") << 0x0004 << 0 << "9/f/0 9/f/2" << "" << "";
    QTest::newRow("0x0006 windows latch") << 0x0006 << 0 << "" << "Window..." << "";
    QTest::newRow("0x0007 ctrl home") << 0x0007 << 0 << "11/0/0 24/47/1 24/47/3 11/0/2" << "" << "";
    QTest::newRow("0x0008 shift latch") << 0x0008 << 0 << "" << "Shift..." << "";
    QTest::newRow("0x000A apps") << 0x000A << 0 << "5d/5d/0 5d/5d/2" << "" << "";
    QTest::newRow("0x000C shift tab") << 0x000C << 0 << "10/0/0 9/f/0 9/f/2 10/0/2" << "" << "";
    QTest::newRow("0x0010 ctrl latch") << 0x0010 << 0 << "" << "Ctrl..." << "";
    QTest::newRow("0x0014 ctrl tab") << 0x0014 << 0 << "11/0/0 9/f/0 9/f/2 11/0/2" << "" << "";
    QTest::newRow("0x0020 alt latch") << 0x0020 << 0 << "" << "Alt..." << "";
    QTest::newRow("0x0022 delete") << 0x0022 << 0 << "2e/53/0 2e/53/2" << "" << "";
    QTest::newRow("0x0024 alt tab") << 0x0024 << 0 << "12/0/0 9/f/0 9/f/2 12/0/2" << "" << "";
    // Latching Ctrl and Alt together shows no local message, unlike either one alone.
    QTest::newRow("0x0030 ctrl and alt latched") << 0x0030 << 0 << "" << "" << "";
    QTest::newRow("0x0040 insert latch") << 0x0040 << 0 << "" << "Ins..." << "";
    QTest::newRow("0x00E0 ctrl end") << 0x00E0 << 0 << "11/0/0 23/4f/1 23/4f/3 11/0/2" << "" << "";
    QTest::newRow("0x0200 alt twice") << 0x0200 << 0 << "12/0/0 12/0/2" << "" << "";
    // Both 0x0200 and 0x10000 inject an Alt press and release with nothing between them.
    QTest::newRow("0x10000 alt twice") << 0x10000 << 0 << "12/0/0 12/0/2" << "" << "";
    QTest::newRow("0x1000 up") << 0x1000 << 0 << "26/48/1 26/48/3" << "" << "";
    QTest::newRow("0x2000 down") << 0x2000 << 0 << "28/50/1 28/50/3" << "" << "";
    QTest::newRow("0x4000 right") << 0x4000 << 0 << "27/4d/1 27/4d/3" << "" << "";
    QTest::newRow("0x8000 left") << 0x8000 << 0 << "25/4b/1 25/4b/3" << "" << "";
    QTest::newRow("0x20000 enter") << 0x20000 << 0 << "d/1c/0 d/1c/2" << "" << "";
    // Only the two Lumetry switches notify, as type 13 with value 1 or 0, and they also show a
    // local message.
    QTest::newRow("0x4200 lumetry on") << 0x4200 << 0 << "" << "Braille function on" << "13:1";
    QTest::newRow("0x8200 lumetry off") << 0x8200 << 0 << "" << "Braille function off" << "13:0";
    QTest::newRow("0x0003 not handled") << 0x0003 << 0x0003 << "" << "" << "";
    QTest::newRow("0x0100 not handled") << 0x0100 << 0x0100 << "" << "" << "";
}

void tst_BrailleTreatmentKeys::genericCommands()
{
    QFETCH(int, command);
    QFETCH(QString, local);
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40);
    f.engine->setBrailleKeyboardMode(KEYBOARD_TYPED_CHARACTERS);
    QSignalSpy localSpy(f.engine.get(), &BrailleTreatment::localMessageUpdated);
    // Each Lumetry command logs a debug line, which the test must expect or the run fails.
    if (command == 0x4200)
        QTest::ignoreMessage(QtDebugMsg, "Lumetry on");
    if (command == 0x8200)
        QTest::ignoreMessage(QtDebugMsg, "Lumetry off");
    QTEST(int(f.engine->GenericCommandKeyTreatment(VBD_COMMAND(command))), "returned");
    QTEST(f.injected(), "injected");
    QTEST(notificationsText(f.notifications), "notifications");
    if (local.isEmpty()) {
        QCOMPARE(localSpy.size(), 0);
    } else {
        QCOMPARE(localSpy.size(), 1);
        QCOMPARE(localSpy.at(0).at(0).toString(), local);
    }
    // The notifications of generic commands carry id 0.
    if (!f.notifications.isEmpty())
        QCOMPARE(f.notifications.at(0).id, 0u);
}

void tst_BrailleTreatmentKeys::genericCommandsOnlyInModes1To3_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("executed");
    for (int mode = 0; mode <= 5; ++mode)
        QTest::addRow("mode %d", mode) << mode << (mode >= 1 && mode <= 3);
}

void tst_BrailleTreatmentKeys::genericCommandsOnlyInModes1To3()
{
    QFETCH(int, mode);
    QFETCH(bool, executed);
    EngineFixture f;
    // No link is connected here: whether the command runs depends only on the mode.
    f.engine->setBrailleKeyboardMode(BRAILLE_KEYBOARD_MODE(mode));
    const int returned = f.engine->GenericCommandKeyTreatment(VBD_COMMAND(0x0004));
    QCOMPARE(returned, executed ? 0 : 0x0004);
    QCOMPARE(f.injected(), executed ? QStringLiteral("9/f/0 9/f/2") : QString());
}

// Each row feeds raw 'K','C' frames for one device type. notifications holds one expected string
// per frame, because the list is cleared before each frame. Key codes are matched against the
// generic commands above: a raw value that maps to 0x4200 switches Lumetry on in mode 1 but is
// reported as type 2 in mode 0.
void tst_BrailleTreatmentKeys::commandKeyRules_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<QStringList>("notifications");
    QTest::addColumn<QString>("injected");

    const QByteArray up = raw32(0);
    // The Norvo thumb key is resolved only on release. In modes 0, 4 and 5 it is reported as
    // 0x200; in mode 1 it runs command 0x0200 (Alt press and release).
    QTest::newRow("norvo thumb on release, mode 0") << int(NORVO_40) << 0
            << QList<QByteArray>{ raw32(0x20000), up } << QStringList{ "", "2:200" } << "";
    QTest::newRow("norvo thumb on release, mode 1") << int(NORVO_40) << 1
            << QList<QByteArray>{ raw32(0x20000), up } << QStringList{ "", "" } << "12/0/0 12/0/2";
    QTest::newRow("norvo thumb on release, mode 4") << int(NORVO_40) << 4
            << QList<QByteArray>{ raw32(0x20000), up } << QStringList{ "", "2:200" } << "";
    QTest::newRow("norvo thumb on release, mode 5") << int(NORVO_40) << 5
            << QList<QByteArray>{ raw32(0x20000), up } << QStringList{ "", "2:200" } << "";
    // Thumb and right pressed together resolve at the second frame as 0x4200. The release that
    // follows adds nothing.
    QTest::newRow("norvo thumb with right at once, mode 1") << int(NORVO_40) << 1
            << QList<QByteArray>{ raw32(0x20000), raw32(0x4020000), up } << QStringList{ "", "13:1", "" } << "";
    QTest::newRow("norvo thumb with right at once, mode 0") << int(NORVO_40) << 0
            << QList<QByteArray>{ raw32(0x20000), raw32(0x4020000), up } << QStringList{ "", "2:4200", "" } << "";
    // The Norvo 80 accepts a two-byte payload as well as the four-byte one.
    QTest::newRow("norvo switch, 2 bytes") << int(NORVO_80) << 0
            << QList<QByteArray>{ QByteArray("\x00\x30", 2) } << QStringList{ "2:8" } << "";
    QTest::newRow("norvo unknown raw value") << int(NORVO_40) << 0
            << QList<QByteArray>{ raw32(0x00100000), up } << QStringList{ "", "" } << "";
    QTest::newRow("palmo uses the default map") << int(PALMO) << 0
            << QList<QByteArray>{ raw32(0x01000000) } << QStringList{ "2:1000" } << "";
    // The first Quenta prefix reports nothing. The next frame is combined with it: a second prefix
    // gives 0x800, and key 0x01 gives 0x801.
    QTest::newRow("quenta prefix twice") << int(QUENTA_40) << 0
            << QList<QByteArray>{ raw32(0xA00), raw32(0xA00) } << QStringList{ "", "2:800" } << "";
    QTest::newRow("quenta prefix then key") << int(QUENTA_40) << 0
            << QList<QByteArray>{ raw32(0xA00), raw32(0x01) } << QStringList{ "", "2:801" } << "";
    QTest::newRow("quenta release adds nothing") << int(QUENTA_20) << 0
            << QList<QByteArray>{ raw32(0x01), up } << QStringList{ "2:1", "" } << "";
    QTest::newRow("quenta up arrow, mode 1") << int(QUENTA_20) << 1
            << QList<QByteArray>{ raw32(0x100) } << QStringList{ "" } << "26/48/1 26/48/3";
    // Command 0x0003 is one the generic handler does not take, so even in mode 1 it is reported as
    // type 2.
    QTest::newRow("tivra 0x0003") << int(TIVRA_32) << 1
            << QList<QByteArray>{ raw32(0x03) } << QStringList{ "2:3" } << "";
    QTest::newRow("tivra extra key on release") << int(TIVRA_EVO) << 0
            << QList<QByteArray>{ raw32(0x100000), up } << QStringList{ "", "2:10000" } << "";
    // Tivra thumb plus key pressed together report 0x101 at once. The release adds nothing.
    QTest::newRow("tivra thumb with key at once") << int(TIVRA_32_STD) << 0
            << QList<QByteArray>{ raw32(0x10000), raw32(0x10001), up } << QStringList{ "", "2:101", "" } << "";
}

void tst_BrailleTreatmentKeys::commandKeyRules()
{
    QFETCH(int, type);
    QFETCH(int, mode);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QStringList, notifications);
    EngineFixture f;
    f.connectLink();
    f.identify(type);
    f.engine->setBrailleKeyboardMode(BRAILLE_KEYBOARD_MODE(mode));
    for (int i = 0; i < messages.size(); ++i) {
        f.notifications.clear();
        // The Lumetry-on row logs a debug line that must be expected before the frame is fed.
        if (notifications.at(i) == QLatin1String("13:1"))
            QTest::ignoreMessage(QtDebugMsg, "Lumetry on");
        f.feed('K', 'C', messages.at(i));
        QCOMPARE(notificationsText(f.notifications), notifications.at(i));
    }
    QTEST(f.injected(), "injected");
}

// flags is a bit mask with one bit per optical bar option; bit n enables option n. Events 1 and 2
// need option 2, events 3 and 4 need option 3, and event 5 needs option 0. Events 6 to 9 only log
// a debug line, and 0, 10, or any value with the high byte set do nothing.
void tst_BrailleTreatmentKeys::opticalEvents_data()
{
    QTest::addColumn<quint32>("event");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("notifications");
    QTest::addColumn<QString>("injected");
    QTest::addColumn<QString>("debug");

    QTest::newRow("1 with flag 2") << 1u << 0x04 << "2:80" << "" << "";
    QTest::newRow("1 without flag 2") << 1u << 0x1B << "" << "" << "";
    QTest::newRow("2 with flag 2") << 2u << 0x04 << "2:1" << "" << "";
    QTest::newRow("3 with flag 3: ctrl+O") << 3u << 0x08 << "" << "11/0/0 4f/18/8 0/18/a 11/0/2" << "";
    QTest::newRow("3 without flag 3") << 3u << 0x17 << "" << "" << "";
    QTest::newRow("4 with flag 3: ctrl+F4") << 4u << 0x08 << "" << "11/0/0 73/3e/0 73/3e/2 11/0/2" << "";
    QTest::newRow("4 without flag 3") << 4u << 0x00 << "" << "" << "";
    QTest::newRow("5 with flag 0") << 5u << 0x01 << "2:80" << "" << "";
    QTest::newRow("5 with flag 2 only") << 5u << 0x04 << "" << "" << "";
    QTest::newRow("6") << 6u << 0x1F << "" << "" << "TIVRA_OPTICAL_HOME event ?";
    QTest::newRow("7") << 7u << 0x1F << "" << "" << "TIVRA_OPTICAL_END event ?";
    QTest::newRow("8") << 8u << 0x1F << "" << "" << "TIVRA_OPTICAL_CTRL_HOME event ?";
    QTest::newRow("9") << 9u << 0x1F << "" << "" << "TIVRA_OPTICAL_CTRL_END event ?";
    QTest::newRow("0") << 0u << 0x1F << "" << "" << "";
    QTest::newRow("10") << 10u << 0x1F << "" << "" << "";
    QTest::newRow("high byte set") << 0x01000001u << 0x1F << "" << "" << "";
}

void tst_BrailleTreatmentKeys::opticalEvents()
{
    QFETCH(quint32, event);
    QFETCH(int, flags);
    QFETCH(QString, debug);
    EngineFixture f;
    // Gives 'O' the scan code 0x18 so that event 3 injects ctrl+O with it.
    f.injector->setKeyScan('O', 0x18);
    f.connectLink();
    f.identify(TIVRA_32);
    f.engine->setBrailleKeyboardMode(KEYBOARD_TYPED_CHARACTERS);
    for (int flag = 0; flag < BrailleTreatment::OpticalFlagCount; ++flag)
        f.engine->setOpticalBarOption(flag, flags & (1 << flag));
    if (!debug.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, debug.toLatin1().constData());
    f.feed('K', 'O', raw32(event));
    QTEST(notificationsText(f.notifications), "notifications");
    QTEST(f.injected(), "injected");

    // Only exactly four bytes make an event.
    f.notifications.clear();
    // The three-byte tail of the same value must be ignored.
    f.feed('K', 'O', raw32(event).mid(1));
    QVERIFY(f.notifications.isEmpty());
}

void tst_BrailleTreatmentKeys::appToggleInhibited()
{
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40);
    f.engine->setBrailleKeyboardMode(KEYBOARD_TYPED_CHARACTERS);
    // The second keyboard parameter holds back the Alt+Tab command 0x0024. Clearing it lets the
    // same command through.
    f.engine->onKeyboardParametersChanged(false, true);
    f.engine->GenericCommandKeyTreatment(VBD_COMMAND(0x0024));
    QCOMPARE(f.injected(), QString());
    f.engine->onKeyboardParametersChanged(false, false);
    f.engine->GenericCommandKeyTreatment(VBD_COMMAND(0x0024));
    QCOMPARE(f.injected(), QStringLiteral("12/0/0 9/f/0 9/f/2 12/0/2"));
}

// unicodeFromBraille returns the number of cells it consumed for the character it found, or -1.
void tst_BrailleTreatmentKeys::unicodeFromBraille()
{
    EngineFixture f;
    QChar character;
    // Built-in tables.
    QCOMPARE(f.engine->unicodeFromBraille({ 0x01, 0x03 }, character), 1);
    QCOMPARE(character, QLatin1Char('a'));

    useTestTables(f);
    character = QChar();
    QCOMPARE(f.engine->unicodeFromBraille({ 0x18, 0x11 }, character), 2);
    QCOMPARE(character, QChar(0x20AC));
    // A lone 0x18 is only the start of €, and dot 7 (0x40) is in no entry, so both return -1.
    QCOMPARE(f.engine->unicodeFromBraille({ 0x18 }, character), -1);
    QCOMPARE(f.engine->unicodeFromBraille({ 0x40 }, character), -1);
}

QTEST_GUILESS_MAIN(tst_BrailleTreatmentKeys)
#include "tst_brailletreatment_keys.moc"
