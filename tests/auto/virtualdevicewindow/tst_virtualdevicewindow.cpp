/*
 * Tests the virtual braille device and its window at several levels: chord building from key
 * presses, each family's key values against the driver's command key maps, parsing of recorded
 * sessions, drawing of a host's line, mouse and keyboard input reaching a real Velotact host, and
 * recording then replaying a session with the separate program. Host wraps a Velotact instance
 * that answers pan and routing notifications and keeps every notification it receives. Bench
 * builds a VirtualDevice, serves it through a PtyTransport and points a Host at the pty's slave
 * path. The display tests need an X server because clicks and keys are injected there, so main
 * picks the xcb or offscreen platform before QApplication exists. replay reuses one recording,
 * made once by recordSession and cached for its three rows.
 */
#include "GenericDriver/protocol/commandkeymaps.h"
#include "Velotact/velotact.h"
#include "tools/virtualdevice/devicekeys.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/sessionrecord.h"
#include "tools/virtualdevice/virtualdevice.h"
#include "tools/virtualdevice/virtualdevicewindow.h"

#include "x11focus.h"
#include "x11input.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>

#include <memory>

using namespace Velotact;
using Notification = QPair<quint32, quint64>;
using CommandKeyMap = QMap<int, int>;

namespace {

// Bound in milliseconds for waits on the host, the window and the child program, such as
// identification in Host::start and line display in startShowing.
constexpr int Timeout = 15000;

// The host's lines, index 0 to 2, sent as line numbers 1 to 3; a pan past the end of the last one
// gets no answer.
const QStringList Lines = {
    QStringLiteral("Hello, braille world"),
    QStringLiteral("second line"),
    QStringLiteral("third"),
};

// A host as a screen reader would be: it shows a line, answers a pan past
// the end with the next line and a routing key by putting the cursor there.
class Host : public QObject
{
public:
    // Points the driver at the given serial path through the environment before start()
    // initializes it; the Velotact member already exists here, so only its signals are wired.
    explicit Host(const QString &port)
    {
        qputenv("VELOTACT_SERIAL_PORTS", port.toLocal8Bit());
        connect(host.get(), &Velotact::Velotact::brailleDeviceCharacteristicsChanged, this,
                [this](BrailleDriver::BrailleDevice *record) {
            // A record whose type is still unknown sets identified back to false, so start() keeps
            // waiting for a real identification.
            identified = record->deviceType() != BrailleDriver::DEVICE_UNKNOWN;
        });
        connect(host.get(), &Velotact::Velotact::brailleDeviceNotificationOccured, this,
                [this](quint32 type, quint64 value, quint32) {
            // Every notification is kept in arrival order so tests can look for the one they
            // expect; the third argument is ignored.
            notifications << Notification(type, value);
            if (type == NOTIFY_HOST_FUNCTION && value == HOST_NEXT_LINE && line + 1 < Lines.size())
                show(line + 1, Velotact::NO_INDEX);
            else if (type == NOTIFY_ROUTING_ROW_1)
                show(line, uint(value));
        });
    }

    // Order matters: translator, initialize, the serial port, then waiting for identification;
    // focus is taken only once the device is known. Returns false if the port can't be selected or
    // no identification arrives within Timeout.
    bool start()
    {
        host->loadTranslator(QLocale(QLocale::English, QLocale::UnitedStates));
        host->initialize();
        if (!host->selectPort(CONNEXION_SERIAL, 1))
            return false;
        if (!QTest::qWaitFor([this] { return identified; }, Timeout))
            return false;
        host->takeFocus(true);
        return true;
    }

    void show(int index, uint cursor)
    {
        // Stored first so pan and routing answers know the current line; the line is sent as index
        // + 1.
        line = index;
        const QString text = Lines.at(index);
        QString attributes;
        // With a cursor, the attributes hold a blank braille pattern (U+2800) for each cell before
        // it and U+28C0, dots 7 and 8, at it; hostLineIsDrawn expects that cell to blink with
        // 0xC0. Without a cursor the attributes stay empty.
        if (cursor != Velotact::NO_INDEX)
            attributes = QString(int(cursor), QChar(0x2800)) + QChar(0x28C0);
        host->setText(uint(index + 1), text, attributes, 0, cursor, true);
    }

    // The cells the host's table gives a text, padded to the line.
    QByteArray cellsOf(const QString &text, int length)
    {
        QByteArray cells;
        for (const QChar c : text) {
            // A character may yield any number of cells; they are appended in text order.
            for (const uchar cell : host->brailleFromUnicode(c))
                cells.append(char(cell));
        }
        // Truncation is on, so the result is exactly length bytes: short text is padded with zero
        // cells, long text is cut.
        return cells.leftJustified(length, '\0', true);
    }

    // Built before the constructor body, which connects to its signals; destroyed with the Host.
    std::unique_ptr<Velotact::Velotact> host{new Velotact::Velotact};
    // Set by the characteristics signal and polled by start().
    bool identified = false;
    // Index into Lines of the line last shown.
    int line = 0;
    // Tests clear this before acting, so notifications from startup and from showing the first
    // line don't match.
    QList<Notification> notifications;
};

// Returns true only if the window is exposed, active and holds keyboard focus, which the injected
// key events in keyboardReachesTheHost rely on.
bool showAndFocus(QWidget *window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window, 5000))
        return false;
    window->activateWindow();
    // Without a window manager activation may not take: set the X focus ourselves.
    if (!QTest::qWaitForWindowActive(window, 2000)) {
        // The native window id is given the X input focus, then activation gets a longer wait.
        giveInputFocus(window->winId());
        if (!QTest::qWaitForWindowActive(window, 5000))
            return false;
    }
    window->setFocus();
    return window->hasFocus();
}

// The device with its window, served on a pseudo-terminal, and a host on it.
struct Bench
{
    // Everything is built even when the pty fails to open; start() then reports false. The window
    // is made after the pty attaches the device, and the host gets the pty's slave path.
    explicit Bench(int lineLength = 40)
    {
        VirtualDeviceIdentity identity;
        identity.lineLength = lineLength;
        device.setIdentity(identity);
        pty.attach(&device);
        opened = pty.open();
        window.reset(new VirtualDeviceWindow(&device));
        host.reset(new Host(pty.slavePath()));
    }

    // Short-circuits so the host is never started on a pty that did not open.
    bool start() { return opened && host->start(); }

    // The window shown with the focus, the host started and one of its lines on the device.
    bool startShowing(int line, uint cursor = Velotact::NO_INDEX)
    {
        // The window is shown and focused before the host starts.
        if (!showAndFocus(window.get()) || !start())
            return false;
        host->show(line, cursor);
        // Done once the view has any raised cells, i.e. a line has reached the window; callers
        // check the exact cells.
        return QTest::qWaitFor([this] { return !window->lineView()->raisedCells().isEmpty(); }, Timeout);
    }

    // Declared before window and host, and members are destroyed in reverse order, so the host and
    // the window go before the transport and the device.
    VirtualDevice device;
    PtyTransport pty;
    // Result of pty.open() in the constructor.
    bool opened = false;
    std::unique_ptr<VirtualDeviceWindow> window;
    std::unique_ptr<Host> host;
};

bool isDark(const QImage &image, const QPoint &place)
{
    // A pixel counts as dark below gray level 100 of 255; dot centres are probed with this.
    return qGray(image.pixel(place)) < 100;
}

QString program()
{
    // The device program is expected next to the test executable.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velotact-virtualdevice");
}

} // namespace

// The display slots build a fresh Bench for each row; replay shares one recorded session across
// its rows.
class tst_VirtualDeviceWindow : public QObject
{
    Q_OBJECT
public:
    explicit tst_VirtualDeviceWindow(bool withDisplay)
        : m_withDisplay(withDisplay)
    {
    }

private slots:
    void initTestCase();

    void chords_data();
    void chords();
    void keysOfEachFamilyAreKeysOfItsMap_data();
    void keysOfEachFamilyAreKeysOfItsMap();
    void readingARecording_data();
    void readingARecording();

    void hostLineIsDrawn_data();
    void hostLineIsDrawn();
    void mouseReachesTheHost_data();
    void mouseReachesTheHost();
    void keyboardReachesTheHost_data();
    void keyboardReachesTheHost();

    void replay_data();
    void replay();

private:
    bool needDisplay();
    QString recordSession();

    // Whether main found an X server; REQUIRE_DISPLAY reads it.
    bool m_withDisplay;
    // Holds the recording and its edited copy for the test's lifetime.
    QTemporaryDir m_dir;
    // Path of the session once recorded; empty until recordSession succeeds.
    QString m_recording;
};

void tst_VirtualDeviceWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    PtyTransport probe;
    // A skip in initTestCase skips every slot, the pure logic ones included.
    if (!probe.open())
        QSKIP(qPrintable(QStringLiteral("no pseudo-terminal: %1").arg(probe.errorString())));
}

// Under CI a missing display is a failure, elsewhere a reason to skip.
#define REQUIRE_DISPLAY()                                                                          \
    do {                                                                                           \
        if (!m_withDisplay) {                                                                      \
            if (qgetenv("CI") == "true")                                                           \
                QFAIL("No X server is reachable under CI");                                        \
            QSKIP("No X server is reachable (DISPLAY unset or refused): run through ./run test");  \
        }                                                                                          \
    } while (false)

void tst_VirtualDeviceWindow::chords_data()
{
    // Events are a '+' press or a '-' release followed by a key name; sent lists the chords
    // released, dot n being bit n-1 (f 1, d 2, s 3, j 4, k 5, l 6, a 7, ; 8).
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<int>>("sent");

    const QList<int> none;
    QTest::newRow("dots 1-2 together") << QStringList{"+f", "+d", "-d", "-f"} << QList<int>{0x03};
    // A chord is everything pressed while any key stayed down: f, d, then j after f is up gives
    // dots 1, 2 and 4, 0x01|0x02|0x08 = 0x0B.
    QTest::newRow("rolled: keys overlap") << QStringList{"+f", "+d", "-f", "+j", "-d", "-j"} << QList<int>{0x0B};
    QTest::newRow("two chords in a row") << QStringList{"+f", "-f", "+k", "-k"} << QList<int>{0x01, 0x10};
    QTest::newRow("all eight dots") << QStringList{"+f", "+d", "+s", "+j", "+k", "+l", "+a", "+;",
                                                   "-f", "-d", "-s", "-j", "-k", "-l", "-a", "-;"}
                                    << QList<int>{0xFF};
    QTest::newRow("space alone") << QStringList{"+space", "-space"} << QList<int>{0x200};
    QTest::newRow("space with dot 1") << QStringList{"+space", "+f", "-space", "-f"} << QList<int>{0x201};
    QTest::newRow("backspace") << QStringList{"+backspace", "-backspace"} << QList<int>{0x100};
    // g is not an entry key, so only f's 0x01 is sent.
    QTest::newRow("a key outside the entry changes nothing") << QStringList{"+f", "+g", "-g", "-f"} << QList<int>{0x01};
    QTest::newRow("release of a key never pressed") << QStringList{"-f"} << none;
}

void tst_VirtualDeviceWindow::chords()
{
    QFETCH(QStringList, events);
    QFETCH(QList<int>, sent);
    const QHash<QString, int> keys = {
        {"f", Qt::Key_F}, {"d", Qt::Key_D}, {"s", Qt::Key_S}, {"j", Qt::Key_J}, {"k", Qt::Key_K},
        {"l", Qt::Key_L}, {"a", Qt::Key_A}, {";", Qt::Key_Semicolon}, {"g", Qt::Key_G},
        {"space", Qt::Key_Space}, {"backspace", Qt::Key_Backspace},
    };
    VirtualDeviceKeys::ChordBuilder builder;
    QList<int> chords;
    for (const QString &event : events) {
        // An unknown name maps to 0 through QHash::value.
        const int key = keys.value(event.mid(1));
        if (event.startsWith('+')) {
            builder.press(key);
        } else if (const quint16 chord = builder.release(key)) {
            chords << chord;
        }
    }
    QCOMPARE(chords, sent);
    // Nothing may still be held after the last event, even after a stray release.
    QVERIFY(!builder.isHolding());
}

// Each button must send a raw value the driver knows for the family, and the
// pan keys must be the ones the host pans with.
void tst_VirtualDeviceWindow::keysOfEachFamilyAreKeysOfItsMap_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<CommandKeyMap>("map");
    // Models go through familyOfModel; 14 and 17 are checked against the same map.
    QTest::newRow("first generation of the model 14 family") << 14 << BrailleDriver::tivraCommandKeyMap();
    QTest::newRow("its second generation") << 17 << BrailleDriver::tivraCommandKeyMap();
    QTest::newRow("model 2, eight keys and arrows") << 2 << BrailleDriver::quentaCommandKeyMap();
    QTest::newRow("model 8, switches") << 8 << BrailleDriver::defaultCommandKeyMap();
    QTest::newRow("model 100") << 100 << BrailleDriver::defaultCommandKeyMap();
}

void tst_VirtualDeviceWindow::keysOfEachFamilyAreKeysOfItsMap()
{
    QFETCH(int, model);
    QFETCH(CommandKeyMap, map);
    const VirtualDeviceKeys::Family family = VirtualDeviceKeys::familyOfModel(model);
    int functionKeys = 0;
    // Function-group keys are only counted; each other key's raw value must be a key of the
    // family's map.
    for (const VirtualDeviceKeys::Key &key : VirtualDeviceKeys::keysOf(family)) {
        if (key.group == VirtualDeviceKeys::Group::Function) {
            ++functionKeys;
            continue;
        }
        QVERIFY2(map.contains(int(key.value)),
                 qPrintable(QStringLiteral("%1 sends 0x%2, which the driver ignores").arg(key.toolTip).arg(key.value, 0, 16)));
    }
    // A family without function keys fails.
    QVERIFY(functionKeys > 0);
    // Pan left must resolve to VBD_KEY_1 and pan right to VBD_KEY_8 through the same map.
    QCOMPARE(map.value(int(VirtualDeviceKeys::panLeftValue(family))), int(BrailleDriver::VBD_KEY_1));
    QCOMPARE(map.value(int(VirtualDeviceKeys::panRightValue(family))), int(BrailleDriver::VBD_KEY_8));
}

void tst_VirtualDeviceWindow::readingARecording_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // empty: it reads

    const QByteArray header = R"({"format":"velotact-virtualdevice session","version":1,"link":"usb","model":14,"length":40})" "\n";
    QTest::newRow("frame and key")
        << header + R"({"at_ms":10,"frame":{"type":"B","subtype":"C","marked":true,"sequence":4,"payload":"0100"}})" "\n"
                    R"({"at_ms":20,"key":{"kind":"routing","payload":"0105"}})" "\n"
        << QString();
    // Errors are matched by prefix: "not JSON" only pins the line number.
    QTest::newRow("nothing") << QByteArray() << QStringLiteral("empty: no header line");
    QTest::newRow("another file") << QByteArray("{\"format\":\"something\"}\n") << QStringLiteral("line 1: not a session");
    QTest::newRow("later version") << QByteArray(R"({"format":"velotact-virtualdevice session","version":2})")
                                   << QStringLiteral("line 1: version 2");
    // Payloads are hexadecimal byte pairs: "0100" reads as bytes 0x01 0x00, while "0g" is refused.
    QTest::newRow("payload not hexadecimal")
        << header + R"({"at_ms":10,"frame":{"type":"B","subtype":"C","payload":"0g"}})" << QStringLiteral("line 2: a frame's payload");
    QTest::newRow("unknown key")
        << header + "\n" R"({"at_ms":10,"key":{"kind":"pedal","payload":"01"}})" << QStringLiteral("line 3: key kind \"pedal\"");
    QTest::newRow("no time") << header + R"({"key":{"kind":"function","payload":"01"}})" << QStringLiteral("line 2: no time");
    QTest::newRow("not JSON") << header + "B/C 0100" << QStringLiteral("line 2:");
}

void tst_VirtualDeviceWindow::readingARecording()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    SessionRecord record;
    QString why;
    const bool read = SessionRecord::parse(text, &record, &why);
    if (!error.isEmpty()) {
        QVERIFY(!read);
        QVERIFY2(why.startsWith(error), qPrintable(why));
        return;
    }
    QVERIFY2(read, qPrintable(why));
    // The header's "link":"usb" sets header.usb, and "length":40 sets lineLength.
    QVERIFY(record.header.usb);
    QCOMPARE(record.header.lineLength, 40);
    QCOMPARE(record.events.size(), 2);
    const SessionEvent frame = record.events.at(0);
    QCOMPARE(frame.kind, SessionEvent::Kind::Frame);
    QCOMPARE(frame.atMs, qint64(10));
    QCOMPARE(frame.frame.type, quint8('B'));
    QVERIFY(frame.frame.marked);
    QCOMPARE(frame.frame.sequence, 4);
    QCOMPARE(frame.frame.payload, QByteArray("\x01\x00", 2));
    const SessionEvent key = record.events.at(1);
    QCOMPARE(key.kind, SessionEvent::Kind::Key);
    // A routing key reads back as kind 'I' with payload bytes 0x01 0x05.
    QCOMPARE(key.key, 'I');
    // The expected written line lists its keys alphabetically, unlike the input line, so the
    // comparison pins the written form.
    QCOMPARE(key.keyPayload, QByteArray("\x01\x05", 2));
    // What is written reads back the same.
    QCOMPARE(SessionRecord::eventLine(frame), QByteArray(R"({"at_ms":10,"frame":{"marked":true,"payload":"0100","sequence":4,"subtype":"C","type":"B"}})" "\n"));
}

void tst_VirtualDeviceWindow::hostLineIsDrawn_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("cursor"); // -1: none

    QTest::newRow("letters and a comma, 40 cells") << 40 << 0 << -1;
    QTest::newRow("cursor blinking in cell 8") << 40 << 0 << 7;
    QTest::newRow("20 cells, cursor on the last letter") << 20 << 2 << 4;
}

void tst_VirtualDeviceWindow::hostLineIsDrawn()
{
    REQUIRE_DISPLAY();
    QFETCH(int, length);
    QFETCH(int, line);
    QFETCH(int, cursor);
    Bench bench(length);
    // -1 becomes NO_INDEX, so the host sends no attributes.
    QVERIFY(bench.startShowing(line, cursor < 0 ? Velotact::NO_INDEX : uint(cursor)));

    // Expected cells come from the host's own translation table, padded to the device's length.
    const QByteArray raised = bench.host->cellsOf(Lines.at(line), length);
    QByteArray blinking(length, '\0');
    if (cursor >= 0)
        blinking[cursor] = char(0xC0);
    BrailleLineView *view = bench.window->lineView();
    QTRY_COMPARE_WITH_TIMEOUT(view->raisedCells(), raised, Timeout);
    QCOMPARE(view->blinkingCells(), blinking);
    // The view has one cell per cell of the identity's line length.
    QCOMPARE(view->cellCount(), length);

    // Raised dots are drawn dark at their centre, lowered ones (rings) are not.
    auto checkPicture = [&](bool blinkOn) {
        const QImage picture = view->grab().toImage();
        QCOMPARE(view->isBlinkPhaseOn(), blinkOn);
        // Probes the first two cells and either the cursor cell or, without a cursor, the last
        // cell.
        for (const int cell : {0, 1, cursor >= 0 ? cursor : length - 1}) {
            // In the on phase a cell shows its raised dots plus its blinking ones, in the off
            // phase only the raised: the cursor cell of "third" shows d's dots plus 0xC0 when on.
            const quint8 shown = quint8(raised.at(cell)) | (blinkOn ? quint8(blinking.at(cell)) : 0);
            for (int dot = 1; dot <= 8; ++dot) {
                // Dot n is bit n-1 of the cell byte.
                const bool up = shown & (1 << (dot - 1));
                QVERIFY2(isDark(picture, view->dotCentre(cell, dot)) == up,
                         qPrintable(QStringLiteral("cell %1 dot %2 should be %3").arg(cell + 1).arg(dot).arg(up ? "raised" : "lowered")));
            }
        }
    };
    // Nothing blinks without a cursor, so the view must report the on phase and one picture is
    // enough.
    if (cursor < 0) {
        QVERIFY(view->isBlinkPhaseOn());
        checkPicture(true);
        return;
    }
    // Each picture is taken only after its phase is seen, on then off.
    QTRY_VERIFY_WITH_TIMEOUT(view->isBlinkPhaseOn(), Timeout);
    checkPicture(true);
    QTRY_VERIFY_WITH_TIMEOUT(!view->isBlinkPhaseOn(), Timeout);
    checkPicture(false);
}

void tst_VirtualDeviceWindow::mouseReachesTheHost_data()
{
    QTest::addColumn<QString>("target"); // a routing key's cell from 0, or a button's name
    QTest::addColumn<Notification>("expected");

    // Routing values arrive 0-based: the index of the clicked cell is the notified value.
    QTest::newRow("routing key 1") << "0" << Notification(NOTIFY_ROUTING_ROW_1, 0);
    QTest::newRow("routing key 17") << "16" << Notification(NOTIFY_ROUTING_ROW_1, 16);
    QTest::newRow("routing key 20, over the last letter") << "19" << Notification(NOTIFY_ROUTING_ROW_1, 19);
    QTest::newRow("pan right past the end") << "panRight" << Notification(NOTIFY_HOST_FUNCTION, HOST_NEXT_LINE);
    QTest::newRow("pan left at the start") << "panLeft" << Notification(NOTIFY_HOST_FUNCTION, HOST_PREVIOUS_LINE);
    QTest::newRow("function key 2") << "function2" << Notification(NOTIFY_FUNCTION_KEY, 2);
    // A non-numeric target names a window button; this one is notified as a command carrying
    // VBD_THUMB_1.
    QTest::newRow("thumb key 1, a command the host does not act on") << "command10000" << Notification(NOTIFY_COMMAND, BrailleDriver::VBD_THUMB_1);
}

void tst_VirtualDeviceWindow::mouseReachesTheHost()
{
    REQUIRE_DISPLAY();
    QFETCH(QString, target);
    QFETCH(Notification, expected);
    Bench bench(40);
    QVERIFY(bench.startShowing(0));
    BrailleLineView *view = bench.window->lineView();

    bool isCell = false;
    // A target that parses as an integer is a routing cell; anything else is a button name, which
    // must exist.
    const int cell = target.toInt(&isCell);
    QPoint place;
    if (isCell) {
        // Centres are mapped to global screen coordinates for fakeClick.
        place = view->mapToGlobal(view->routingKeyRect(cell).center());
    } else {
        QAbstractButton *button = bench.window->button(target);
        QVERIFY2(button, qPrintable(target));
        place = button->mapToGlobal(button->rect().center());
    }
    // Cleared after startup, so notifications from showing the first line don't count.
    bench.host->notifications.clear();
    QVERIFY(fakeClick(place.x(), place.y()));
    // contains rather than equality: other notifications may arrive around the expected one.
    QTRY_VERIFY_WITH_TIMEOUT(bench.host->notifications.contains(expected), Timeout);
}

void tst_VirtualDeviceWindow::keyboardReachesTheHost_data()
{
    QTest::addColumn<QStringList>("keys"); // pressed in order, released in reverse
    QTest::addColumn<Notification>("expected");

    QTest::newRow("f d k: dots 1-2-5") << QStringList{"f", "d", "k"} << Notification(NOTIFY_BRAILLE_KEYS, 0x13);
    QTest::newRow("s j l: dots 3-4-6") << QStringList{"s", "j", "l"} << Notification(NOTIFY_BRAILLE_KEYS, 0x2C);
    // Keys are named as fakeKey takes them, e.g. "semicolon", "Right", "Left".
    QTest::newRow("a ;: dots 7-8") << QStringList{"a", "semicolon"} << Notification(NOTIFY_BRAILLE_KEYS, 0xC0);
    QTest::newRow("space") << QStringList{"space"} << Notification(NOTIFY_BRAILLE_KEYS, 0x200);
    QTest::newRow("right arrow pans right") << QStringList{"Right"} << Notification(NOTIFY_HOST_FUNCTION, HOST_NEXT_LINE);
    QTest::newRow("left arrow pans left") << QStringList{"Left"} << Notification(NOTIFY_HOST_FUNCTION, HOST_PREVIOUS_LINE);
}

void tst_VirtualDeviceWindow::keyboardReachesTheHost()
{
    REQUIRE_DISPLAY();
    QFETCH(QStringList, keys);
    QFETCH(Notification, expected);
    Bench bench(40);
    QVERIFY(bench.startShowing(0));
    QVERIFY(bench.window->hasFocus());

    QList<QByteArray> chords;
    // Collects the device's 'B' keys, the kind braille chords go out as here.
    connect(&bench.device, &VirtualDevice::keySent, &bench.device, [&chords](char kind, const QByteArray &payload) {
        if (kind == 'B')
            chords << payload;
    });
    bench.host->notifications.clear();
    for (const QString &key : keys)
        QVERIFY(fakeKey(qPrintable(key), true));
    // Nothing leaves before the last key is up.
    QTest::qWait(200);
    // 200 ms after the presses, with every key still down, no 'B' key may have been sent: a chord
    // leaves only on the final release.
    QVERIFY(chords.isEmpty());
    for (auto key = keys.crbegin(); key != keys.crend(); ++key)
        QVERIFY(fakeKey(qPrintable(*key), false));
    QTRY_VERIFY_WITH_TIMEOUT(bench.host->notifications.contains(expected), Timeout);
    // Exactly one 'B' key for a chord row, none for the arrow rows, whose notifications are host
    // functions.
    QCOMPARE(chords.size(), expected.first == NOTIFY_BRAILLE_KEYS ? 1 : 0);
}

// The program records a session: the host shows its first line; a pan past
// its end brings the second; a routing key puts the cursor in cell 5; a
// function key. The keys are typed on the program's standard input.
QString tst_VirtualDeviceWindow::recordSession()
{
    // Recorded once and reused by later rows. Any failure returns an empty string and leaves
    // m_recording empty, so the next call tries again.
    if (!m_recording.isEmpty())
        return m_recording;
    const QString path = m_dir.filePath(QStringLiteral("session.jsonl"));
    QProcess device;
    // Started with a 40-cell line and recording to path; the program's first standard output line
    // is the port a host must open.
    device.start(program(), {QStringLiteral("--length"), QStringLiteral("40"), QStringLiteral("--record"), path});
    if (!device.waitForStarted(Timeout) || !QTest::qWaitFor([&] { return device.canReadLine(); }, Timeout))
        return QString();
    Host host(QString::fromLocal8Bit(device.readLine()).trimmed());
    if (!host.start())
        return QString();
    host.show(0, Velotact::NO_INDEX);
    auto notified = [&host](const Notification &notification) {
        return QTest::qWaitFor([&] { return host.notifications.contains(notification); }, Timeout);
    };
    // Each key waits for the line its predecessor brought, as a reader's eyes
    // would: a line that follows another at once may replace it on the link.
    QByteArray log;
    auto displayed = [&](int count) {
        // readAllStandardError drains what it returns, so log keeps it all; displayed(n) waits
        // until at least n "host B/C" entries have appeared.
        return QTest::qWaitFor([&] { return (log += device.readAllStandardError()).count("host B/C") >= count; }, Timeout);
    };
    if (!displayed(1))
        return QString();
    // These two command lines must bring the host's next-line notification, then the second line
    // must appear before the routing key.
    device.write("command 80\ncommand 0\n");
    if (!notified(Notification(NOTIFY_HOST_FUNCTION, HOST_NEXT_LINE)) || !displayed(2))
        return QString();
    // "route 1 5" names row 1 and cell 5 counted from 1; the host receives routing value 4.
    device.write("route 1 5\n");
    if (!notified(Notification(NOTIFY_ROUTING_ROW_1, 4)) || !displayed(3))
        return QString();
    device.write("function 3\n");
    if (!notified(Notification(NOTIFY_FUNCTION_KEY, 3)))
        return QString();
    // Whatever the host still sends belongs to the session too.
    QTest::qWait(500);
    // quit must end the program with exit code 0, otherwise the recording is not used.
    device.write("quit\n");
    if (!device.waitForFinished(Timeout) || device.exitCode() != 0)
        return QString();
    m_recording = path;
    return path;
}

void tst_VirtualDeviceWindow::replay_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("report");

    // report must appear in the program's error output; %1 becomes the 1-based number of the
    // edited frame.
    QTest::newRow("as recorded") << QString() << 0 << QStringLiteral("as recorded");
    // Each edit expects exit code 1.
    QTest::newRow("one cell of the second line changed") << QStringLiteral("change") << 1 << QStringLiteral("replay: frame %1 differs");
    QTest::newRow("the last frame left out") << QStringLiteral("cut") << 1 << QStringLiteral("replay: frame %1 is not in the recording");
}

// Played back by the program itself against a new host.
void tst_VirtualDeviceWindow::replay()
{
    QFETCH(QString, edit);
    QFETCH(int, exitCode);
    QFETCH(QString, report);
    const QString recorded = recordSession();
    QVERIFY(!recorded.isEmpty());

    QFile file(recorded);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Empty lines, such as the one after the final newline, are dropped before parsing and
    // editing.
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    lines.removeAll(QByteArray());
    SessionRecord record;
    QString why;
    QVERIFY2(SessionRecord::parse(lines.join('\n'), &record, &why), qPrintable(why));
    // Every line but the header is one event, so lines[i + 1] holds events[i].
    QVERIFY(record.events.size() + 1 == lines.size());

    // frame counts frame events only, from 1, the numbering the reports are expected to use.
    int frame = 0;
    int editedFrame = 0;
    int editedLine = -1;
    int displays = 0;
    for (int i = 0; i < record.events.size(); ++i) {
        const SessionEvent &event = record.events.at(i);
        if (event.kind != SessionEvent::Kind::Frame)
            continue;
        ++frame;
        // change picks the second B/C frame; cut ends on the last frame, since every frame
        // overwrites its choice. editedLine is one past the event index because of the header.
        if (event.frame.type == 'B' && event.frame.subtype == 'C' && ++displays == 2 && edit == QLatin1String("change"))
            editedLine = i + 1, editedFrame = frame;
        if (edit == QLatin1String("cut"))
            editedLine = i + 1, editedFrame = frame;
    }
    // The three lines shown while recording must give at least three displays; the file is printed
    // otherwise.
    QVERIFY2(displays >= 3, lines.join('\n').constData());
    if (edit == QLatin1String("change")) {
        SessionEvent changed = record.events.at(editedLine - 1);
        // XOR with 0x08 flips one bit of the payload's third byte, so the frame no longer matches
        // the one the host sends.
        changed.frame.payload[2] = char(changed.frame.payload.at(2) ^ 0x08);
        // trimmed drops the newline eventLine ends with, because the lines are joined with '\n'
        // again.
        lines[editedLine] = SessionRecord::eventLine(changed).trimmed();
    } else if (edit == QLatin1String("cut")) {
        lines.removeAt(editedLine);
    }
    const QString replayed = m_dir.filePath(QStringLiteral("replayed.jsonl"));
    QFile out(replayed);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(lines.join('\n') + '\n');
    out.close();

    QProcess device;
    // Replay mode also prints its port first; the program then exits by itself, with a code and
    // report that depend on the frames the host sends.
    device.start(program(), {QStringLiteral("--replay"), replayed});
    QVERIFY(device.waitForStarted(Timeout));
    QTRY_VERIFY_WITH_TIMEOUT(device.canReadLine(), Timeout);
    const QString port = QString::fromLocal8Bit(device.readLine()).trimmed();
    Host host(port);
    QVERIFY(host.start());
    // The new host shows the same first line as during recording, so an unedited replay matches.
    host.show(0, Velotact::NO_INDEX);
    // Replay runs to its end on its own, so this wait is longer than Timeout.
    QTRY_COMPARE_WITH_TIMEOUT(device.state(), QProcess::NotRunning, 60000);
    const QString errors = QString::fromLocal8Bit(device.readAllStandardError());
    QCOMPARE(device.exitStatus(), QProcess::NormalExit);
    QVERIFY2(device.exitCode() == exitCode, qPrintable(errors));
    // Only the edited rows' reports carry %1.
    if (report.contains(QLatin1String("%1")))
        report = report.arg(editedFrame);
    QVERIFY2(errors.contains(report), qPrintable(errors));
}

int main(int argc, char **argv)
{
    // The window needs the real X server when there is one: clicks and keys go there.
    const bool withDisplay = isXServerReachable();
    // Set before QApplication is built, which chooses the platform: xcb when a server is
    // reachable, so injected clicks and keys reach the window, offscreen otherwise.
    qputenv("QT_QPA_PLATFORM", withDisplay ? "xcb" : "offscreen");
    QApplication app(argc, argv);
    tst_VirtualDeviceWindow test(withDisplay);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_virtualdevicewindow.moc"
