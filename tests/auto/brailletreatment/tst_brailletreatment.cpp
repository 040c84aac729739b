// SPDX-License-Identifier: LGPL-2.1-or-later
#include "enginefixture.h"

#include "GenericDriver/link/lowleveldriver.h"

#include <QtCore/QLocale>
#include <QtTest/QtTest>

#include <atomic>
#include <cstdlib>

using namespace BrailleDriver;

// The last blocks given back to the heap, so that a test can tell that a
// message nobody takes is released. AddressSanitizer brings its own operator
// delete and its own leak check; there the test is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define RELEASES_CHECKED_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature instead of __SANITIZE_ADDRESS__, so both
// checks lead to the same switch, and with either one the global operator delete below is not
// replaced.
#define RELEASES_CHECKED_BY_SANITIZER 1
#endif
#endif

#ifndef RELEASES_CHECKED_BY_SANITIZER
namespace {
// The ring keeps only the 16 most recent releases, so a pointer has to be looked up soon after its
// delete; messagesWithoutALinkAreReleased clears the log, makes one message and checks it at once.
constexpr int ReleaseLogSize = 16;
// Every slot is atomic because the replaced operator delete serves every thread of the process,
// the USB thread and Qt's own included, not just the test thread.
std::atomic<void *> releaseLog[ReleaseLogSize];
// Grows with every logged release; the slot is the count modulo 16, so the 17th release (count 16)
// overwrites slot 0. Because 2^32 is a multiple of 16, wrapping the unsigned count does not break
// the order of slots.
std::atomic<unsigned> releaseCount { 0 };

// Deleting a null pointer is legal and common; logging it would push real addresses out of the 16
// slots for nothing.
void logRelease(void *pointer)
{
    if (pointer)
        releaseLog[releaseCount++ % ReleaseLogSize] = pointer;
}

// Without this, an address freed earlier whose block the allocator hands out again for the new
// message would already be in the log, and wasReleased would report a release that never happened.
void clearReleaseLog()
{
    for (std::atomic<void *> &entry : releaseLog)
        entry = nullptr;
    // Back to zero so the next release lands in slot 0.
    releaseCount = 0;
}

// Compares addresses only, across all 16 slots. True means some delete of that address happened
// since the last clear; false means none did, or 16 newer releases pushed it out.
bool wasReleased(const void *pointer)
{
    for (const std::atomic<void *> &entry : releaseLog) {
        if (entry.load() == pointer)
            return true;
    }
    return false;
}
} // namespace

// Replacing the global form routes every delete in the program, Qt's included, through the log.
// Handing the block to std::free assumes the matching operator new got it from malloc.
void operator delete(void *pointer) noexcept
{
    // Logged before the free, while the block still belongs to the object being deleted.
    logRelease(pointer);
    std::free(pointer);
}

// Compilers may call the sized form when the object's size is known; without this replacement
// those deletes would skip the log.
void operator delete(void *pointer, std::size_t) noexcept
{
    logRelease(pointer);
    std::free(pointer);
}
#endif

// Stands in for the driver facade: the engine connects to these by name.
class FakeFacade : public QObject
{
    Q_OBJECT
public:
    // Filled only when the engine's notification reaches this slot; connectsToItsOwnerByName
    // expects exactly one entry with type 1, value 5 and id 12.
    QList<Notification> notifications;
    // Counts calls of the slot below; the test expects 0 because the engine never raises this
    // itself.
    int keyboardParameterCalls = 0;

public slots:
    void onNotificationOccured(quint32 type, quint64 value, quint32 id)
    {
        notifications.append({ type, value, id });
    }
    // The arguments are ignored; only the number of calls matters.
    void onKeyboardParametersChanged(bool, bool) { ++keyboardParameterCalls; }

signals:
    // Watched through facadeLocal; after a latch toggle it must carry "Shift..." as its first
    // argument.
    void localMessageUpdated(const QString &msg, const QByteArray &dotsRaised, const QByteArray &dotsBlinked);
};

// Qt Test runs the private slots in declaration order; each slot ending in _data supplies the rows
// of the slot with the same name without that suffix.
class tst_BrailleTreatment : public QObject
{
    Q_OBJECT
private slots:
    void connectsToItsOwnerByName();
    void identificationAfterConnection();
    void noIdentificationWhenTheLinkDrops();
    void disconnectionClearsTheRecord();
    void newPortForgetsTheOldDevice();
    void completenessOrder();
    void acknowledgedFramingFollowsTheVersion_data();
    void acknowledgedFramingFollowsTheVersion();
    void incompleteAnswersReleaseNothing();
    void identificationPayloadSizes();
    void maxFrameLength();
    void specificProtocol();
    void specificProtocolRefused_data();
    void specificProtocolRefused();
    void selectPortRefusesOtherKinds();
    void initializeReportsAClearedRecord();
    void focusMessages();
    void messagesWithoutALinkAreReleased_data();
    void messagesWithoutALinkAreReleased();
    void keyNotifications_data();
    void keyNotifications();
    void wrappedKeys_data();
    void wrappedKeys();
    void keyboardUsbHidState();
    void battery_data();
    void battery();
    void dateAndTime_data();
    void dateAndTime();
    void opticalValues();
    void linkTestEcho();
    void displayText();
    void sendInputCarriesTheWholePointer();
    void displayPayload();
    void displayHalvesWhileLengthsDisagree_data();
    void displayHalvesWhileLengthsDisagree();
    void displayNotSentWhileDisconnected();
    void displayMarkedWithSpecificProtocol();
    void quentaAuxiliaryMessage();
    void localMessageBlocksRefreshesUntilItEnds();
    void localMessagesReplaceEachOther();
    void keyEndsLocalMessage();
    void nullMessageIgnored();
};

namespace {

// Port kind USB without a running link: the USB thread is stopped again at
// once, and its state reports can no longer reach the engine.
void makeUsbKind(EngineFixture &f)
{
    // An empty list: no USB ids to match.
    QList<UsbIdSegment> none;
    // The USB kind is what setSpecificProtocol requires; the "serial link" row of
    // specificProtocolRefused shows the request refused without it.
    f.engine->selectPort(COM_USB, 0, &none);
    // After this the tests call connectLink(0) to report the link as opened by hand.
    f.engine->quit();
}

// Little-endian, lowest byte first: le32(2024), 2024 being 0x07E8, gives E8 07 00 00.
QByteArray le32(quint32 v)
{
    QByteArray bytes;
    // char() keeps the low eight bits of each shift, so byte i is bits 8i to 8i+7.
    for (int i = 0; i < 4; ++i)
        bytes.append(char(v >> (8 * i)));
    return bytes;
}

} // namespace

void tst_BrailleTreatment::connectsToItsOwnerByName()
{
    // Declared outside the inner block so that the fixture, and with it the engine, is destroyed
    // while the facade still exists.
    FakeFacade facade;
    QSignalSpy facadeLocal(&facade, &FakeFacade::localMessageUpdated);
    {
        EngineFixture f(&facade);
        f.connectLink();
        f.identify(NORVO_40);
        // The display id 12 comes back as the id of the key notification below.
        f.engine->refreshBrailleDisplay(12, QString(), QString(), QByteArray());
        // Function key 5 becomes notification type 1, value 5.
        f.feed('K', 'F', QByteArray("\x05", 1));
        QCOMPARE(facade.notifications.size(), 1);
        QCOMPARE(facade.notifications.at(0).type, 1u);
        QCOMPARE(facade.notifications.at(0).value, quint64(5));
        QCOMPARE(facade.notifications.at(0).id, 12u);

        // A latch toggle shows a local message, which the facade re-raises.
        f.engine->setBrailleKeyboardMode(KEYBOARD_TYPED_CHARACTERS);
        // In typed-characters mode this command key (0x08 in keyNotifications) toggles a latch
        // instead of only being reported.
        f.feed('K', 'C', QByteArray("\x00\x30", 2));
        QCOMPARE(facadeLocal.size(), 1);
        QCOMPARE(facadeLocal.at(0).at(0).toString(), QStringLiteral("Shift..."));

        // Declared for the facade, never raised by the engine.
        f.engine->onKeyboardParametersChanged(true, false);
        QCOMPARE(facade.keyboardParameterCalls, 0);
    }

    // A plain owner has none of them; the engine works all the same.
    EngineFixture plain;
    plain.connectLink();
    plain.feed('K', 'F', QByteArray("\x05", 1));
    QCOMPARE(plain.notifications.size(), 1);
}

void tst_BrailleTreatment::identificationAfterConnection()
{
    EngineFixture f;
    // Records the port number the connection signal carries.
    QSignalSpy connected(f.engine.get(), &BrailleTreatment::deviceConnected);
    // A host may show its content as soon as it hears of the connection.
    QObject::connect(f.engine.get(), &BrailleTreatment::deviceConnected, f.engine.get(), [&] {
        f.engine->refreshBrailleDisplay(1, brailleText({ 0x01 }), QString(), QByteArray());
    });
    // Called directly instead of through connectLink, so the delayed identification is neither
    // sent early nor dropped.
    f.engine->onStateChanged(ManagerTreatment::LINK_OPENED, 4);
    QCOMPARE(connected.size(), 1);
    QCOMPARE(connected.at(0).at(0).toInt(), 4);
    // Only the lambda's display message goes out at once: the identification request is not sent
    // synchronously with the connection.
    QCOMPARE(f.sent.size(), 1);
    QCOMPARE(f.sent.at(0).kind(), QByteArray("B/C"));
    f.sent.clear();

    // Runs the event loop for up to 10 s until the delayed identification has sent its two
    // messages: S/I with no payload, then V/D carrying "1".
    QTRY_COMPARE_WITH_TIMEOUT(f.sent.size(), 2, 10000);
    QCOMPARE(f.sent.at(0).kind(), QByteArray("S/I"));
    QVERIFY(f.sent.at(0).payload.isEmpty());
    QCOMPARE(f.sent.at(0).marker, quint8(0));
    QCOMPARE(f.sent.at(1).kind(), QByteArray("V/D"));
    QCOMPARE(f.sent.at(1).payload, QByteArray("1"));
    QCOMPARE(f.sent.at(1).marker, quint8(0));
    // Sending the identification leaves the link state at LINK_OPENED.
    QCOMPARE(f.engine->linkState(), int(ManagerTreatment::LINK_OPENED));
}

void tst_BrailleTreatment::noIdentificationWhenTheLinkDrops()
{
    EngineFixture f;
    f.engine->onStateChanged(ManagerTreatment::LINK_OPENED, 4);
    // The loss comes before the identification delay has run.
    f.engine->onStateChanged(ManagerTreatment::LINK_LOST, -1);
    // Events run for 600 ms; anything the delay sends in that time lands in f.sent, which must
    // stay empty.
    QTest::qWait(600);
    QVERIFY(f.sent.isEmpty());
}

// The old link's loss is never heard (its LINK_LOST stops with it), so the
// selection itself must forget the device: B's first answer must not be
// mixed with A's record, nor A's protocol decide B's framing.
void tst_BrailleTreatment::newPortForgetsTheOldDevice()
{
    EngineFixture f;
    f.connectLink();
    // Device A: type 16, 80 cells, protocol 3.10x.
    f.identify(16, 80, "3.10x");
    // Two bytes, high byte first: 0x02, 0x00 gives 2 x 256 + 0 = 512.
    f.feed('S', 'M', QByteArray("\x02\x00", 2));
    QCOMPARE(f.engine->maxFrameLength(), 512);
    QCOMPARE(f.engine->brailleDevice()->deviceLength(), 80);

    QSignalSpy characteristics(f.engine.get(), &BrailleTreatment::characteristicsChanged);
    QSignalSpy ack(f.engine.get(), &BrailleTreatment::protocolWithAck);
    QList<UsbIdSegment> none;
    // Succeeds for the USB kind even though no link is running yet.
    QVERIFY(f.engine->selectPort(COM_USB, 0, &none));
    QCOMPARE(f.engine->linkState(), int(ManagerTreatment::LINK_SEARCHING));
    // Back to the defaults of a fresh engine: frame length 128, unknown type, 32 cells, no
    // protocol version.
    QCOMPARE(f.engine->maxFrameLength(), 128);
    QCOMPARE(f.engine->brailleDevice()->deviceType(), DEVICE_UNKNOWN);
    QCOMPARE(f.engine->brailleDevice()->deviceLength(), 32);
    QVERIFY(f.engine->brailleDevice()->deviceProtocolVersion().isEmpty());

    // Nothing goes out before the new link says it is open.
    f.sent.clear();
    // The new link is still LINK_SEARCHING, so no display message may leave.
    f.engine->refreshBrailleDisplay(1, QString(QChar(0x2801)), QString(), QByteArray());
    QVERIFY(f.sentOfKind("B/C").isEmpty());

    f.connectLink();
    f.feed('S', 'N', "Device B");
    // Had A's serial number, options and the rest survived, this single name answer would already
    // complete the record.
    QCOMPARE(characteristics.size(), 0);
    QCOMPARE(ack.size(), 0);

    f.identify(NORVO_40, 40, "2.10x");
    QVERIFY(characteristics.size() > 0);
    QCOMPARE(f.engine->brailleDevice()->deviceType(), NORVO_40);
    QCOMPARE(f.engine->brailleDevice()->deviceLength(), 40);
    // Device B reports 2.10x, so every ack signal is false; A's 3.10x must not carry over.
    QVERIFY(!ack.isEmpty());
    for (const QList<QVariant> &arguments : qAsConst(ack))
        QCOMPARE(arguments.at(0).toBool(), false);
    // Stops the USB thread that selectPort started.
    f.engine->quit();
}

void tst_BrailleTreatment::disconnectionClearsTheRecord()
{
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, 40);
    QCOMPARE(f.engine->brailleDevice()->deviceType(), NORVO_40);

    QSignalSpy disconnected(f.engine.get(), &BrailleTreatment::deviceDisconnected);
    // LINK_LOST raises deviceDisconnected once and resets the record: unknown type, 32 cells,
    // empty name.
    f.engine->onStateChanged(ManagerTreatment::LINK_LOST, -1);
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(f.engine->brailleDevice()->deviceType(), DEVICE_UNKNOWN);
    QCOMPARE(f.engine->brailleDevice()->deviceLength(), 32);
    QVERIFY(f.engine->brailleDevice()->deviceName().isEmpty());
    QCOMPARE(f.engine->linkState(), int(ManagerTreatment::LINK_LOST));

    // A search after the loss changes the state but does not announce a second disconnection.
    f.engine->onStateChanged(ManagerTreatment::LINK_SEARCHING, 0);
    QCOMPARE(f.engine->linkState(), int(ManagerTreatment::LINK_SEARCHING));
    QCOMPARE(disconnected.size(), 1);
}

void tst_BrailleTreatment::completenessOrder()
{
    EngineFixture f;
    f.connectLink();
    QStringList events;
    QObject::connect(f.engine.get(), &BrailleTreatment::characteristicsChanged, f.engine.get(),
                     [&](BrailleDevice *device) {
        // The signal hands over the engine's own record, not a copy.
        QCOMPARE(device, f.engine->brailleDevice());
        events << QStringLiteral("characteristics %1").arg(device->deviceLength());
    });
    QObject::connect(f.engine.get(), &BrailleTreatment::protocolWithAck, f.engine.get(),
                     [&](bool on) { events << QStringLiteral("ack %1").arg(on); });

    f.feed('S', 'N', "Line");
    f.feed('S', 'H', "L");
    f.feed('S', 'S', "123");
    f.feed('S', 'W', "1.0");
    f.feed('S', 'P', "2.00x");
    f.feed('S', 'T', "\x08");
    // Six answers are not enough; nothing is announced before the options arrive.
    QVERIFY(events.isEmpty());
    f.feed('S', 'O', "\x01");
    // The initial length 32 already counts.
    QCOMPARE(events, QStringList({ "ack 0", "characteristics 32" }));
    // 0x28 is 40: the length answer reruns the step and announces the new length.
    f.feed('S', 'G', "\x28");
    QCOMPARE(events.mid(2), QStringList({ "ack 0", "characteristics 40" }));
    // Any further identification answer reruns the step too, adding two more events (6 in all).
    f.feed('S', 'N', "Line again");
    QCOMPARE(events.size(), 6);
    // Language answers never run the step.
    f.feed('S', 'L', "FR");
    f.feed('S', 'l', QByteArray("\x00\x00\x00\x00", 4));
    QCOMPARE(events.size(), 6);
    // The language answers are still stored, only without announcing anything.
    QCOMPARE(f.engine->brailleDevice()->deviceLanguage(), QStringLiteral("FR"));
    QCOMPARE(f.engine->brailleDevice()->deviceLanguageOptions(), QByteArray(4, '\0'));

    // Both lines took the reported length: a refresh fills exactly 2 x 40 bytes.
    f.engine->refreshBrailleDisplay(1, QString(50, QChar(0x2800 + 0xFF)), QString(), QByteArray());
    const QList<SentMessage> display = f.sentOfKind("B/C");
    QCOMPARE(display.size(), 1);
    QCOMPARE(display.at(0).payload, QByteArray(40, '\xFF') + QByteArray(40, '\0'));
}

void tst_BrailleTreatment::acknowledgedFramingFollowsTheVersion_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("ack");
    // Among these rows only the five-character 3.10a turns acknowledged framing on; "3.10" with
    // four characters does not.
    QTest::newRow("3.10 with a fifth character") << QByteArray("3.10a") << true;
    QTest::newRow("3.10 alone") << QByteArray("3.10") << false;
    QTest::newRow("2.99x") << QByteArray("2.99x") << false;
}

void tst_BrailleTreatment::acknowledgedFramingFollowsTheVersion()
{
    QFETCH(QByteArray, version);
    QFETCH(bool, ack);
    EngineFixture f;
    f.connectLink();
    QStringList events;
    QObject::connect(f.engine.get(), &BrailleTreatment::characteristicsChanged, f.engine.get(),
                     [&] { events << "characteristics"; });
    QObject::connect(f.engine.get(), &BrailleTreatment::protocolWithAck, f.engine.get(),
                     [&](bool on) { events << (on ? "ack on" : "ack off"); });
    // ignoreMessage makes the debug line required: the test fails if it is not printed when ack is
    // expected, or printed when it is not.
    if (ack)
        QTest::ignoreMessage(QtDebugMsg, "Protocol > 3.00");
    // NORVO_80 with 80 cells and the row's version string.
    f.identify(NORVO_80, 80, version);
    // Complete at the options answer, then again at the length answer.
    QCOMPARE(events.size(), 4);
    // Each completion raises the ack signal first, then characteristicsChanged.
    QCOMPARE(events.at(0), QString(ack ? "ack on" : "ack off"));
    QCOMPARE(events.at(1), QStringLiteral("characteristics"));
}

void tst_BrailleTreatment::incompleteAnswersReleaseNothing()
{
    EngineFixture f;
    f.connectLink();
    QSignalSpy characteristics(f.engine.get(), &BrailleTreatment::characteristicsChanged);
    QSignalSpy ack(f.engine.get(), &BrailleTreatment::protocolWithAck);
    f.feed('S', 'N', "Line");
    f.feed('S', 'H', "L");
    // Type 0x08 and length 0x28 (40) arrive, yet the record stays incomplete.
    f.feed('S', 'T', "\x08");
    f.feed('S', 'G', "\x28");
    f.feed('S', 'P', "3.50x");
    f.feed('S', 'W', "1.0");
    // No serial number, no options.
    QCOMPARE(characteristics.size(), 0);
    QCOMPARE(ack.size(), 0);
}

void tst_BrailleTreatment::identificationPayloadSizes()
{
    EngineFixture f;
    f.connectLink();
    BrailleDevice *device = f.engine->brailleDevice();
    // 33 bytes of options are refused outright, nothing stored; 32 is the largest size accepted
    // here.
    f.feed('S', 'O', QByteArray(33, '\x01'));
    QVERIFY(device->deviceOptions().isEmpty());
    f.feed('S', 'O', QByteArray(32, '\x01'));
    QCOMPARE(device->deviceOptions().size(), 32);
    // Language options take four bytes (completenessOrder); five are refused.
    f.feed('S', 'l', QByteArray(5, '\x01'));
    QVERIFY(device->deviceLanguageOptions().isEmpty());
    // An empty length answer leaves the 32 of the fresh record.
    f.feed('S', 'G', QByteArray());
    QCOMPARE(device->deviceLength(), 32);
    // A type answer must be exactly one byte; two are refused.
    f.feed('S', 'T', QByteArray("\x08\x09", 2));
    QCOMPARE(device->deviceType(), DEVICE_UNKNOWN);
    // Signed bytes, as the device means them.
    f.feed('S', 'T', QByteArray("\xff", 1));
    QCOMPARE(int(device->deviceType()), -1);
    // Texts stop at the first zero byte and are Latin-1.
    f.feed('S', 'N', QByteArray("Lign\xe9\0junk", 10));
    QCOMPARE(device->deviceName(), QString::fromUtf8("Ligné"));
}

void tst_BrailleTreatment::maxFrameLength()
{
    EngineFixture f;
    QSignalSpy spy(f.engine.get(), &BrailleTreatment::maxFrameLengthChanged);
    // 128 is the value before any answer.
    QCOMPARE(f.engine->maxFrameLength(), 128);
    f.feed('S', 'M', QByteArray("\x01", 1));
    // One- and three-byte answers are ignored without a signal; only two bytes count.
    f.feed('S', 'M', QByteArray("\x01\x00\x00", 3));
    QCOMPARE(spy.size(), 0);
    // 0x01, 0x00 gives 1 x 256 + 0 = 256.
    f.feed('S', 'M', QByteArray("\x01\x00", 2));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 256);
    QCOMPARE(f.engine->maxFrameLength(), 256);
}

void tst_BrailleTreatment::specificProtocol()
{
    EngineFixture f;
    // The specific protocol needs a USB-kind engine.
    makeUsbKind(f);
    f.connectLink(0);
    f.identify(TIVRA_32);
    BrailleDevice *device = f.engine->brailleDevice();
    QSignalSpy state(f.engine.get(), &BrailleTreatment::deviceSpecificProtocolStateChanged);

    f.engine->setSpecificProtocol(true);
    // Asking twice sends one request: the second call finds nothing to change.
    f.engine->setSpecificProtocol(true);
    QCOMPARE(f.sentOfKind("R/S").size(), 1);
    QCOMPARE(f.sentOfKind("R/S").at(0).payload, QByteArray("1"));
    QCOMPARE(f.sentOfKind("R/S").at(0).marker, quint8(0));
    QVERIFY(device->deviceIsSpecificProtocol());
    // Asked for but not yet confirmed by the device.
    QVERIFY(!device->deviceIsSpecificProtocolAck());

    // An empty answer neither confirms nor raises the state signal.
    f.feed('R', 'S', QByteArray());
    QCOMPARE(state.size(), 0);
    f.feed('R', 'S', "1");
    QVERIFY(device->deviceIsSpecificProtocolAck());
    QCOMPARE(state.size(), 1);
    QCOMPARE(state.at(0).at(0).toBool(), true);

    // Turning it off sends "0" and drops the confirmation at once, before the device answers.
    f.engine->setSpecificProtocol(false);
    QCOMPARE(f.sentOfKind("R/S").size(), 2);
    QCOMPARE(f.sentOfKind("R/S").at(1).payload, QByteArray("0"));
    QVERIFY(!device->deviceIsSpecificProtocolAck());
    // The device's "0" raises the state signal with false.
    f.feed('R', 'S', "0");
    QCOMPARE(state.at(1).at(0).toBool(), false);
}

void tst_BrailleTreatment::specificProtocolRefused_data()
{
    QTest::addColumn<bool>("usb");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("type");
    // One row for each condition that must refuse the request: serial kind, a Quenta model, a
    // NORVO, no open link.
    QTest::newRow("serial link") << false << true << int(TIVRA_32);
    QTest::newRow("family without it") << true << true << int(QUENTA_40);
    QTest::newRow("old norvo") << true << true << int(NORVO_40);
    QTest::newRow("not connected") << true << false << int(TIVRA_32);
}

void tst_BrailleTreatment::specificProtocolRefused()
{
    QFETCH(bool, usb);
    QFETCH(bool, connected);
    QFETCH(int, type);
    EngineFixture f;
    if (usb)
        makeUsbKind(f);
    else
        QVERIFY(!f.engine->selectPort(COM_SERIAL, 987654, nullptr));
    if (connected)
        f.connectLink();
    // Identified as the row's type with protocol 1.50x, even when no link was reported open.
    f.identify(type, 40, "1.50x");
    // Anything sent while identifying is dropped, so only a specific-protocol request could
    // appear.
    f.sent.clear();
    f.engine->setSpecificProtocol(true);
    QVERIFY(f.sent.isEmpty());
    // A refused request does not set the flag either.
    QVERIFY(!f.engine->brailleDevice()->deviceIsSpecificProtocol());
}

void tst_BrailleTreatment::selectPortRefusesOtherKinds()
{
    EngineFixture f;
    makeUsbKind(f);
    // A port kind other than USB or serial is refused, and the engine keeps its USB kind.
    QVERIFY(!f.engine->selectPort(COM_PORT(2), 1, nullptr));
    // Still a USB engine: the specific protocol can be asked for.
    f.connectLink(0);
    f.identify(TIVRA_EVO);
    f.engine->setSpecificProtocol(true);
    QCOMPARE(f.sentOfKind("R/S").size(), 1);
}

void tst_BrailleTreatment::initializeReportsAClearedRecord()
{
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, 40);
    QStringList events;
    QObject::connect(f.engine.get(), &BrailleTreatment::deviceDisconnected, f.engine.get(),
                     [&] { events << "disconnected"; });
    QObject::connect(f.engine.get(), &BrailleTreatment::characteristicsChanged, f.engine.get(),
                     [&](BrailleDevice *device) {
        events << QStringLiteral("characteristics %1 %2").arg(device->deviceType()).arg(device->deviceLength());
    });
    // initialize announces the disconnection first, then the cleared record: type 0, 32 cells.
    f.engine->initialize();
    QCOMPARE(events, QStringList({ "disconnected", "characteristics 0 32" }));
}

void tst_BrailleTreatment::focusMessages()
{
    EngineFixture f;
    // Whatever the link state.
    f.engine->takeFocus();
    f.engine->releaseFocus();
    QCOMPARE(f.sent.size(), 2);
    // Taking focus sends R/B, releasing it sends R/U, both with no payload.
    QCOMPARE(f.sent.at(0).kind(), QByteArray("R/B"));
    QCOMPARE(f.sent.at(1).kind(), QByteArray("R/U"));
    QVERIFY(f.sent.at(0).payload.isEmpty());
    QVERIFY(f.sent.at(1).payload.isEmpty());
}

void tst_BrailleTreatment::messagesWithoutALinkAreReleased_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("no port selected yet") << "none";
    QTest::newRow("port absent") << "absent";
    QTest::newRow("after quit") << "quit";
}

void tst_BrailleTreatment::messagesWithoutALinkAreReleased()
{
#ifdef RELEASES_CHECKED_BY_SANITIZER
    QSKIP("the sanitizer's own leak check covers this");
#else
    QFETCH(QString, link);
    // A bare engine, not the fixture: the fixture would disconnect the engine's own handling of
    // messageToSend and delete messages itself.
    QObject owner;
    BrailleTreatment engine(&owner);
    if (link == QLatin1String("absent")) {
        // A missing serial port: selectPort fails and no link exists.
        QVERIFY(!engine.selectPort(COM_SERIAL, 987654, nullptr));
    } else if (link == QLatin1String("quit")) {
        QList<UsbIdSegment> none;
        // USB is selected and then quit, so the link is gone again.
        QVERIFY(engine.selectPort(COM_USB, 0, &none));
        engine.quit();
    }
    // Looked at after every other receiver, never touched.
    QList<const void *> seen;
    // Qt calls directly connected slots in connection order, so this one sees the pointer after
    // the engine's own handling has had its chance to delete it.
    QObject::connect(&engine, &BrailleTreatment::messageToSend, &engine,
                     [&](Message *message) { seen << message; });
    // Cleared right before the message exists, so only releases from now on count.
    clearReleaseLog();
    engine.takeFocus();
    QCOMPARE(seen.size(), 1);
    // The message's address among the recent releases means it was deleted even though no link
    // took it.
    QVERIFY(wasReleased(seen.at(0)));
#endif
}

void tst_BrailleTreatment::keyNotifications_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("count");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<quint64>("value");

    QTest::newRow("function key 5") << QByteArray("K/F") << QByteArray("\x05", 1) << 1 << 1u << quint64(5);
    // 0x85 is read as a signed byte and widened to 32 bits: 0xFFFFFF85, not 0x85 and not a 64-bit
    // negative.
    QTest::newRow("function key 0x85 is signed")
            << QByteArray("K/F") << QByteArray("\x85", 1) << 1 << 1u << quint64(0xFFFFFF85u);
    // A function key payload must be exactly one byte.
    QTest::newRow("function key, 2 bytes") << QByteArray("K/F") << QByteArray("\x05\x01", 2) << 0 << 0u << quint64(0);
    // Row 1 maps to type 3 and key numbers start at 1: key 10 becomes value 9. Rows 2, 3 and 4 map
    // to types 4, 5 and 6.
    QTest::newRow("routing row 1, key 10") << QByteArray("K/I") << QByteArray("\x01\x0A", 2) << 1 << 3u << quint64(9);
    QTest::newRow("routing row 2, key 1") << QByteArray("K/I") << QByteArray("\x02\x01", 2) << 1 << 4u << quint64(0);
    QTest::newRow("routing row 3") << QByteArray("K/I") << QByteArray("\x03\x28", 2) << 1 << 5u << quint64(39);
    QTest::newRow("routing row 4") << QByteArray("K/I") << QByteArray("\x04\x02", 2) << 1 << 6u << quint64(1);
    // An unknown row 7 still notifies, with type 0 and the same key conversion.
    QTest::newRow("routing other kind") << QByteArray("K/I") << QByteArray("\x07\x0A", 2) << 1 << 0u << quint64(9);
    // Key 0 minus one wraps in 32 bits to 0xFFFFFFFF.
    QTest::newRow("routing key 0") << QByteArray("K/I") << QByteArray("\x02\x00", 2) << 1 << 4u << quint64(0xFFFFFFFFu);
    QTest::newRow("routing, 3 bytes") << QByteArray("K/I") << QByteArray("\x01\x0A\x00", 3) << 0 << 0u << quint64(0);
    // In mode 0 both chord bytes form the value: 0x01, 0x13 gives 0x0113.
    QTest::newRow("braille chord in mode 0") << QByteArray("K/B") << QByteArray("\x01\x13", 2) << 1 << 7u << quint64(0x0113);
    QTest::newRow("braille chord, 1 byte") << QByteArray("K/B") << QByteArray("\x13", 1) << 0 << 0u << quint64(0);
    // In mode 0 the two command bytes 0x00, 0x30 map to value 0x08, notification type 2.
    QTest::newRow("command keys in mode 0") << QByteArray("K/C") << QByteArray("\x00\x30", 2) << 1 << 2u << quint64(0x08);
    QTest::newRow("command keys, 3 bytes") << QByteArray("K/C") << QByteArray("\x00\x00\x30", 3) << 0 << 0u << quint64(0);
    QTest::newRow("unknown message") << QByteArray("K/Z") << QByteArray("\x01", 1) << 0 << 0u << quint64(0);
}

void tst_BrailleTreatment::keyNotifications()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, payload);
    QFETCH(int, count);
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40);
    // The id 77 must come back on the key notification.
    f.engine->refreshBrailleDisplay(77, QString(), QString(), QByteArray());
    // kind is "X/Y": characters 0 and 2 skip the slash.
    f.feed(kind.at(0), kind.at(2), payload);
    QCOMPARE(f.notifications.size(), count);
    if (count) {
        // QTEST compares with the current row's column of that name.
        QTEST(f.notifications.at(0).type, "type");
        QTEST(f.notifications.at(0).value, "value");
        QCOMPARE(f.notifications.at(0).id, 77u);
    }
}

void tst_BrailleTreatment::wrappedKeys_data()
{
    QTest::addColumn<bool>("acknowledged");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("type");
    QTest::addColumn<quint64>("value");

    // -1 in the type column means no notification is expected.
    const int none = -1;
    // Once the device has confirmed the specific protocol, plain key messages are ignored.
    QTest::newRow("plain function key, protocol on") << true << true << QByteArray("K/F") << QByteArray("\x05", 1) << none << quint64(0);
    QTest::newRow("plain routing key, protocol on") << true << true << QByteArray("K/I") << QByteArray("\x01\x0A", 2) << none << quint64(0);
    // A wrapped message starts with the key kind letter; a wrapped function key comes through even
    // while keys are refused.
    QTest::newRow("wrapped function key") << true << false << QByteArray("1/K") << QByteArray("F\x05", 2) << 1 << quint64(5);
    QTest::newRow("wrapped routing, keys refused") << true << false << QByteArray("1/K") << QByteArray("I\x01\x0A", 3) << none << quint64(0);
    // Wrapped routing, chord and command keys come through only when keys are accepted.
    QTest::newRow("wrapped routing, keys accepted") << true << true << QByteArray("1/K") << QByteArray("I\x01\x0A", 3) << 3 << quint64(9);
    QTest::newRow("wrapped chord, keys refused") << true << false << QByteArray("1/K") << QByteArray("B\x00\x13", 3) << none << quint64(0);
    // The wrapped chord gives 0x13 from bytes 0x00, 0x13.
    QTest::newRow("wrapped chord, keys accepted") << true << true << QByteArray("1/K") << QByteArray("B\x00\x13", 3) << 7 << quint64(0x13);
    QTest::newRow("wrapped command, keys accepted") << true << true << QByteArray("1/K") << QByteArray("C\x00\x30", 3) << 2 << quint64(8);
    QTest::newRow("wrapped command, keys refused") << true << false << QByteArray("1/K") << QByteArray("C\x00\x30", 3) << none << quint64(0);
    QTest::newRow("wrapped, unknown kind") << true << true << QByteArray("1/K") << QByteArray("Z\x05", 2) << none << quint64(0);
    QTest::newRow("wrapped, empty") << true << true << QByteArray("1/K") << QByteArray() << none << quint64(0);
    // Without the confirmation, wrapped keys are ignored and plain keys are reported whatever the
    // accepted setting.
    QTest::newRow("wrapped while protocol off") << false << true << QByteArray("1/K") << QByteArray("F\x05", 2) << none << quint64(0);
    QTest::newRow("plain function key, protocol off") << false << false << QByteArray("K/F") << QByteArray("\x05", 1) << 1 << quint64(5);
}

void tst_BrailleTreatment::wrappedKeys()
{
    QFETCH(bool, acknowledged);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, payload);
    QFETCH(int, type);
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40);
    if (acknowledged)
        f.feed('R', 'S', "1");
    f.engine->setSpecificProtocolKeysAccepted(accepted);
    f.feed(kind.at(0), kind.at(2), payload);
    // The sentinel row: nothing may be reported.
    if (type < 0) {
        QVERIFY(f.notifications.isEmpty());
        return;
    }
    QCOMPARE(f.notifications.size(), 1);
    QCOMPARE(f.notifications.at(0).type, quint32(type));
    QTEST(f.notifications.at(0).value, "value");
}

void tst_BrailleTreatment::keyboardUsbHidState()
{
    EngineFixture f;
    QSignalSpy spy(f.engine.get(), &BrailleTreatment::deviceKeyboardUsbHidStateChanged);
    f.feed('K', 'U', "0");
    f.feed('K', 'U', "1");
    f.feed('K', 'U', "01");
    // Handled whether the specific protocol is on or not.
    f.feed('R', 'S', "1");
    f.feed('K', 'U', "x");
    // Four payloads, three signals: "0" reads false, "1" true, and the third signal is also true.
    QCOMPARE(spy.size(), 3);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
    QCOMPARE(spy.at(2).at(0).toBool(), true);
}

void tst_BrailleTreatment::battery_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("value");
    // The split literal stops the hex escape: "\x0285" would be read as a single escape, since 8
    // and 5 are hex digits.
    QTest::newRow("85%") << QByteArray("\x02" "85%") << true << 2 << "85%";
    // The first byte is the state; the text ends at the first zero byte.
    QTest::newRow("stops at a zero") << QByteArray("\x01" "40%\0xx", 7) << true << 1 << "40%";
    // c is a hex digit too, hence the split; the text is read as UTF-8.
    QTest::newRow("UTF-8") << QByteArray("\x03" "charg\xc3\xa9") << true << 3 << QString::fromUtf8("chargé");
    QTest::newRow("state only, empty text") << QByteArray("\xff\0", 2) << true << 255 << "";
    // At least two bytes are needed; one byte or none raises nothing.
    QTest::newRow("one byte") << QByteArray("\x02") << false << 0 << "";
    QTest::newRow("empty") << QByteArray() << false << 0 << "";
}

void tst_BrailleTreatment::battery()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, emitted);
    EngineFixture f;
    QSignalSpy spy(f.engine.get(), &BrailleTreatment::deviceBatteryUpdated);
    f.feed('S', 'B', payload);
    QCOMPARE(spy.size(), emitted ? 1 : 0);
    if (emitted) {
        // The state travels as quint8 and is widened to int to match the column.
        QTEST(int(spy.at(0).at(0).value<quint8>()), "state");
        QTEST(spy.at(0).at(1).toString(), "value");
    }
}

void tst_BrailleTreatment::dateAndTime_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("text");
    // Six little-endian 32-bit fields: year, month, day, hour, minute, second, 24 bytes in all.
    QTest::newRow("5 March 2024")
            << le32(2024) + le32(3) + le32(5) + le32(9) + le32(7) + le32(2) << "5 Mar 2024 09:07:02";
    QTest::newRow("31 December, last second")
            << le32(1999) + le32(12) + le32(31) + le32(23) + le32(59) + le32(59) << "31 Dec 1999 23:59:59";
    // 30 February is invalid: only the time part is shown.
    QTest::newRow("invalid date, valid time")
            << le32(2023) + le32(2) + le32(30) + le32(12) + le32(0) + le32(0) << "12:00:00";
    // Hour 25 is invalid: only the date is shown, with its separating space left in.
    QTest::newRow("valid date, invalid time")
            << le32(2023) + le32(2) + le32(28) + le32(25) + le32(0) + le32(0) << "28 Feb 2023 ";
    // One byte short, the signal still comes, with an empty string.
    QTest::newRow("23 bytes") << QByteArray(23, '\0') << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_BrailleTreatment::dateAndTime()
{
    QFETCH(QByteArray, payload);
    EngineFixture f;
    QSignalSpy spy(f.engine.get(), &BrailleTreatment::deviceDateAndTimeChanged);
    f.feed('S', 'D', payload);
    // Exactly one signal for every payload, short and empty ones included.
    QCOMPARE(spy.size(), 1);
    QTEST(spy.at(0).at(0).toString(), "text");
}

void tst_BrailleTreatment::opticalValues()
{
    EngineFixture f;
    QSignalSpy spy(f.engine.get(), &BrailleTreatment::deviceOpticalValueReceived);
    f.feed('S', 'o');
    QCOMPARE(spy.size(), 1);
    // An empty answer gives the numbers 0 to 31, each right-aligned in two places and separated by
    // one space, and sends nothing back.
    QCOMPARE(spy.at(0).at(0).toString(),
             QStringLiteral(" 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31"));
    QVERIFY(f.sent.isEmpty());

    // A non-empty answer prints its bytes as dash-joined lowercase hex.
    QTest::ignoreMessage(QtDebugMsg, "0a-ff");
    f.feed('S', 'o', QByteArray("\x0a\xff", 2));
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("0a-ff"));
    // That answer also sends back an S/o request with no payload.
    QCOMPARE(f.sent.size(), 1);
    QCOMPARE(f.sent.at(0).kind(), QByteArray("S/o"));
    QVERIFY(f.sent.at(0).payload.isEmpty());
}

void tst_BrailleTreatment::linkTestEcho()
{
    EngineFixture f;
    QSignalSpy testLink(f.engine.get(), &BrailleTreatment::testLink);
    QTest::ignoreMessage(QtDebugMsg, "BrailleTreatment::treatTestLink");
    // The zero byte in the middle must not cut the echo short.
    const QByteArray payload("\x01\x02\x03\x00\x02", 5);
    f.feed('T', 'L', payload);
    QCOMPARE(testLink.size(), 1);
    QCOMPARE(testLink.at(0).at(0).toBool(), true);
    QCOMPARE(f.sent.size(), 1);
    QCOMPARE(f.sent.at(0).kind(), QByteArray("T/L"));
    // The echo carries the received payload unchanged.
    QCOMPARE(f.sent.at(0).payload, payload);
}

void tst_BrailleTreatment::displayText()
{
    EngineFixture f;
    QSignalSpy spy(f.engine.get(), &BrailleTreatment::brailleDisplayChanged);
    // Six bytes read as Latin-1: 0xE9 becomes é, 0xA4 becomes ¤.
    f.feed('V', 'T', QByteArray("caf\xe9 \xa4", 6));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString::fromUtf8("café ¤"));
}

void tst_BrailleTreatment::sendInputCarriesTheWholePointer()
{
    EngineFixture f;
    // The display id 9 is not the id the notification carries below.
    f.engine->refreshBrailleDisplay(9, QString(), QString(), QByteArray());
    // Above 4 GiB on purpose: a 32-bit value would lose the high half.
    const quintptr address = sizeof(quintptr) > 4 ? quintptr(Q_UINT64_C(0x00007F12345678A0)) : quintptr(0x876543A0u);
    // Filled by the invoked method's return value.
    UINT answer = 0;
    // Called by name, so the method must be known to the meta-object system with exactly these
    // UINT, LPINPUT and int arguments, or invokeMethod returns false.
    QVERIFY(QMetaObject::invokeMethod(f.engine.get(), "onSendInputToDo", Qt::DirectConnection,
                                      Q_RETURN_ARG(UINT, answer), Q_ARG(UINT, 4u),
                                      Q_ARG(LPINPUT, reinterpret_cast<LPINPUT>(address)), Q_ARG(int, 28)));
    // The first argument, 4, is the answer.
    QCOMPARE(answer, 4u);
    QCOMPARE(f.notifications.size(), 1);
    QCOMPARE(f.notifications.at(0).type, 12u);
    QCOMPARE(f.notifications.at(0).value, quint64(address));
    // The notification's id is 4, the first argument, not the 9 of the last refresh; the address
    // itself only has to come back unchanged as the value.
    QCOMPARE(f.notifications.at(0).id, 4u);
}

void tst_BrailleTreatment::displayPayload()
{
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, 40);
    // Three cells with dots 1, 1-2 and 1-4, as bytes 0x01, 0x03, 0x09.
    f.engine->refreshBrailleDisplay(3, brailleText({ 0x01, 0x03, 0x09 }), QString(), QByteArray());
    QCOMPARE(f.sent.size(), 1);
    QCOMPARE(f.sent.at(0).kind(), QByteArray("B/C"));
    QCOMPARE(f.sent.at(0).marker, quint8(0));
    // 40 cells: the 3 bytes plus 37 zeros fill the raised half, and 40 more zeros are the blinking
    // half, 77 in all.
    QCOMPARE(f.sent.at(0).payload, QByteArray("\x01\x03\x09", 3) + QByteArray(77, '\0'));

    // Blinking half; texts longer than the line are cut.
    f.engine->refreshBrailleDisplay(4, QString(45, QChar(0x2800 + 0x01)), brailleText({ 0x80, 0x40 }), QByteArray());
    // 45 cells cut to 40; the blinking half holds 0x80, 0x40 and then 38 zeros.
    QCOMPARE(f.sent.at(1).payload, QByteArray(40, '\x01') + QByteArray("\x80\x40", 2) + QByteArray(38, '\0'));
}

void tst_BrailleTreatment::displayHalvesWhileLengthsDisagree_data()
{
    QTest::addColumn<bool>("reconnected");
    QTest::addColumn<int>("length");
    // The lines still hold 32 cells, the record already says 40.
    QTest::newRow("length answered before the rest") << false << 40;
    // The lines still hold the old 40 cells, the cleared record says 32.
    QTest::newRow("reconnected, not identified yet") << true << 32;
}

void tst_BrailleTreatment::displayHalvesWhileLengthsDisagree()
{
    QFETCH(bool, reconnected);
    QFETCH(int, length);
    EngineFixture f;
    f.connectLink();
    // Identified at 40 cells, lost (record back to 32), then reconnected without identifying.
    if (reconnected) {
        f.identify(NORVO_40, 40);
        f.engine->onStateChanged(ManagerTreatment::LINK_LOST, -1);
        f.connectLink();
    } else {
        // Only the length answer: the record says 40 while nothing else is known.
        f.feed('S', 'G', QByteArray(1, char(40)));
    }
    // One raised cell 0x01 and one blinking cell 0xC0.
    f.engine->refreshBrailleDisplay(3, brailleText({ 0x01 }), brailleText({ 0xC0 }), QByteArray());
    const QList<SentMessage> display = f.sentOfKind("B/C");
    QCOMPARE(display.size(), 1);
    // Blinking dots stay in the blinking half, whatever the line holds.
    QCOMPARE(display.at(0).payload, QByteArray("\x01", 1) + QByteArray(length - 1, '\0')
             + QByteArray("\xC0", 1) + QByteArray(length - 1, '\0'));
}

void tst_BrailleTreatment::displayNotSentWhileDisconnected()
{
    EngineFixture f;
    // No link state has been reported yet, so this refresh is held back as well.
    f.engine->refreshBrailleDisplay(3, brailleText({ 0x01 }), QString(), QByteArray());
    // After a loss the refresh is still held back.
    f.engine->onStateChanged(ManagerTreatment::LINK_LOST, -1);
    f.engine->refreshBrailleDisplay(3, brailleText({ 0x01 }), QString(), QByteArray());
    QVERIFY(f.sent.isEmpty());
}

void tst_BrailleTreatment::displayMarkedWithSpecificProtocol()
{
    EngineFixture f;
    makeUsbKind(f);
    f.connectLink(0);
    f.identify(TIVRA_32, 32);
    // A USB-kind TIVRA_32 with an open link, so the request is accepted.
    f.engine->setSpecificProtocol(true);
    // Marked as soon as it is asked for, before the device confirms.
    f.engine->refreshBrailleDisplay(3, brailleText({ 0x01 }), QString(), QByteArray());
    const QList<SentMessage> display = f.sentOfKind("B/C");
    QCOMPARE(display.size(), 1);
    // Marker 1 on the display message, with two halves of 32 cells, 64 bytes.
    QCOMPARE(display.at(0).marker, quint8(1));
    QCOMPARE(display.at(0).payload.size(), 64);
}

void tst_BrailleTreatment::quentaAuxiliaryMessage()
{
    EngineFixture f;
    f.connectLink();
    f.identify(QUENTA_20, 20);
    f.engine->refreshBrailleDisplay(3, brailleText({ 0x01 }), QString(), QByteArray());
    // A Quenta model also gets an L/T message after B/C.
    QCOMPARE(f.sent.size(), 2);
    QCOMPARE(f.sent.at(0).kind(), QByteArray("B/C"));
    QCOMPARE(f.sent.at(1).kind(), QByteArray("L/T"));
    QCOMPARE(f.sent.at(1).marker, quint8(0));
    // The fourth refresh argument was empty, and so is the L/T payload.
    QVERIFY(f.sent.at(1).payload.isEmpty());

    f.engine->refreshBrailleDisplay(4, brailleText({ 0x01 }), QString(), QByteArray("\x07\x08", 2));
    // The second refresh adds another B/C and an L/T carrying the given bytes.
    QCOMPARE(f.sent.size(), 4);
    QCOMPARE(f.sent.at(3).payload, QByteArray("\x07\x08", 2));
}

void tst_BrailleTreatment::localMessageBlocksRefreshesUntilItEnds()
{
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, 40);
    // The command switch now acts as a latch and shows a message on the line.
    f.engine->setBrailleKeyboardMode(KEYBOARD_TYPED_CHARACTERS);
    QSignalSpy local(f.engine.get(), &BrailleTreatment::localMessageUpdated);
    f.sent.clear();

    // Shift, from the switch that the default map gives 0x08.
    f.feed('K', 'C', QByteArray("\x00\x30", 2));
    QCOMPARE(local.size(), 1);
    QCOMPARE(local.at(0).at(0).toString(), QStringLiteral("Shift..."));
    const QByteArray raised = local.at(0).at(1).toByteArray();
    QCOMPARE(raised.size(), 40);
    // A capital is its letter with dot 7.
    QCOMPARE(quint8(raised.at(0)), quint8(0x4E));
    // The local message does not blink; its blinking half is 40 zeros.
    QCOMPARE(local.at(0).at(2).toByteArray(), QByteArray(40, '\0'));
    QCOMPARE(f.sent.size(), 1);
    // The message goes to the line at once: its 40 raised bytes then 40 zeros.
    QCOMPARE(f.sent.at(0).payload, raised + QByteArray(40, '\0'));

    // While the message is up, a host refresh is held back and sends nothing.
    f.engine->refreshBrailleDisplay(5, brailleText({ 0x3F }), QString(), QByteArray());
    QCOMPARE(f.sent.size(), 1);

    // Runs events for up to 15 s until the message's timer ends it; the end is a signal with empty
    // text and dots.
    QTRY_COMPARE_WITH_TIMEOUT(local.size(), 2, 15000);
    QVERIFY(local.at(1).at(0).toString().isEmpty());
    QVERIFY(local.at(1).at(1).toByteArray().isEmpty());
    QVERIFY(local.at(1).at(2).toByteArray().isEmpty());
    QCOMPARE(f.sent.size(), 2);
    // After the end, the held host line goes out: 0x3F then 79 zeros.
    QCOMPARE(f.sent.at(1).payload, QByteArray("\x3F", 1) + QByteArray(79, '\0'));
}

void tst_BrailleTreatment::localMessagesReplaceEachOther()
{
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, 40);
    f.engine->setBrailleKeyboardMode(KEYBOARD_TYPED_CHARACTERS);
    f.engine->refreshBrailleDisplay(5, brailleText({ 0x07 }), QString(), QByteArray());
    QSignalSpy local(f.engine.get(), &BrailleTreatment::localMessageUpdated);
    f.sent.clear();

    f.feed('K', 'C', QByteArray("\x00\x30", 2)); // Shift
    // The second latch ends the Shift message before showing its own.
    f.feed('K', 'C', QByteArray("\x00\xC0", 2)); // Ctrl
    QCOMPARE(local.size(), 3);
    QCOMPARE(local.at(0).at(0).toString(), QStringLiteral("Shift..."));
    QVERIFY(local.at(1).at(0).toString().isEmpty());
    QCOMPARE(local.at(2).at(0).toString(), QStringLiteral("Ctrl..."));
    // Shift message, the host's line again, then the Ctrl message.
    QCOMPARE(f.sent.size(), 3);
    // Between the two messages the host's line is sent again: 0x07 then 79 zeros.
    QCOMPARE(f.sent.at(1).payload, QByteArray("\x07", 1) + QByteArray(79, '\0'));
    // The third message shows the Ctrl raised dots from its signal.
    QCOMPARE(f.sent.at(2).payload.left(40), local.at(2).at(1).toByteArray());
}

void tst_BrailleTreatment::keyEndsLocalMessage()
{
    EngineFixture f;
    f.connectLink();
    f.identify(NORVO_40, 40);
    f.engine->setBrailleKeyboardMode(KEYBOARD_TYPED_CHARACTERS);
    f.engine->refreshBrailleDisplay(5, brailleText({ 0x07 }), QString(), QByteArray());
    QSignalSpy local(f.engine.get(), &BrailleTreatment::localMessageUpdated);
    f.feed('K', 'C', QByteArray("\x00\xC0", 2)); // Ctrl
    QCOMPARE(local.size(), 1);
    f.sent.clear();
    // Routing key 3 on row 1 ends the local message.
    f.feed('K', 'I', QByteArray("\x01\x03", 2));
    QCOMPARE(local.size(), 2);
    QVERIFY(local.at(1).at(0).toString().isEmpty());
    QCOMPARE(f.sent.size(), 1);
    // Ending the message sends the host's line again, starting with 0x07.
    QCOMPARE(f.sent.at(0).payload.left(1), QByteArray("\x07", 1));
    // The key itself is still reported, as routing row 1, type 3.
    QCOMPARE(f.notifications.last().type, 3u);
    // Ended before the timer: the timer must not end it a second time.
    QTest::qWait(200);
    // Had the message been shown again or still taken as active, this refresh would be held back
    // and only one message would have been sent.
    f.engine->refreshBrailleDisplay(6, brailleText({ 0x08 }), QString(), QByteArray());
    QCOMPARE(f.sent.size(), 2);
}

void tst_BrailleTreatment::nullMessageIgnored()
{
    EngineFixture f;
    // A null message must change nothing: nothing sent, nothing reported.
    f.engine->receiveMessage(nullptr);
    QVERIFY(f.sent.isEmpty());
    QVERIFY(f.notifications.isEmpty());
}

// A hand-written main sets the environment before QCoreApplication is built.
int main(int argc, char *argv[])
{
    // Month names come from the system locale; make it an English one.
    qputenv("LC_ALL", "en_US.UTF-8");
    // LANG is set as well, alongside LC_ALL.
    qputenv("LANG", "en_US.UTF-8");
    // A core application is enough; its event loop runs the timers that QTRY_COMPARE_WITH_TIMEOUT
    // and qWait wait on.
    QCoreApplication app(argc, argv);
    tst_BrailleTreatment test;
    // qExec runs every private slot and takes Qt Test options from the command line.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_brailletreatment.moc"
