// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/sessionrecord.h"
#include "tools/virtualdevice/virtualdevice.h"
#include "tools/virtualdevice/wire.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtSerialPort/QSerialPort>
#include <QtTest/QtTest>

#include <climits>
#include <unistd.h>

using VirtualDeviceWire::HostFrame;
using DeviceAction = std::function<void(VirtualDevice &)>;
// Registered so that test data columns can hold std::function actions that QFETCH can read back.
Q_DECLARE_METATYPE(DeviceAction)
// Acts on the link path of a test of --link.
using PathAction = std::function<void(const QString &)>;
Q_DECLARE_METATYPE(PathAction)

namespace {

// Each int is truncated to a char, so values such as 0xFF or 0xE8 can be written directly.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

// Everything the device sent, in order, as one stream.
class DeviceOutput
{
public:
    // Every bytesToHost emission is kept both as its own chunk, for counting pieces, and appended
    // to the running stream.
    explicit DeviceOutput(VirtualDevice *device)
    {
        QObject::connect(device, &VirtualDevice::bytesToHost, [this](const QByteArray &b) {
            chunks.append(b);
            all += b;
        });
    }
    QList<QByteArray> chunks;
    QByteArray all;
};

QByteArray frame(char type, char subtype, const QByteArray &payload = QByteArray())
{
    // Builds a device frame from character letters, passing them on as bytes.
    return VirtualDeviceWire::deviceFrame(quint8(type), quint8(subtype), payload);
}

// Where a symbolic link points, as written in it; empty when path is no link.
QString linkTarget(const QString &path)
{
    // readlink writes no terminating null, so only n bytes are used. A negative n (not a link, or
    // an error) and a zero n both give an empty string.
    char target[PATH_MAX];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // In this void helper, a failing QVERIFY or QCOMPARE records the failure and returns, but the
    // caller keeps running.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// Every entry of a folder, dangling links included: "name -> target" for a
// link, "name: content" for a file.
QStringList folderEntries(const QString &path)
{
    QStringList entries;
    const QDir dir(path);
    // System is what makes QDir list dangling symbolic links; Hidden shows dot-files, and
    // NoDotAndDotDot leaves out . and ..
    const auto filters = QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
    for (const QString &name : dir.entryList(filters, QDir::Name)) {
        const QString target = linkTarget(dir.filePath(name));
        // Links are checked first, so a link is reported by its target and never opened as a file.
        if (!target.isEmpty()) {
            entries << name + QStringLiteral(" -> ") + target;
            continue;
        }
        QFile file(dir.filePath(name));
        // A file that cannot be opened is shown as "?".
        entries << name + QStringLiteral(": ")
                       + QString::fromLatin1(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
    }
    return entries;
}

const QByteArray SessionHeaderLine = R"({"format":"velotact-virtualdevice session","version":1,"link":"serial","model":14,"length":40})" "\n";

} // namespace

class tst_VirtualDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<QSerialPort::SerialPortError>(); }
    void readerCutsHostFrames_data();
    void readerCutsHostFrames();
    void readerSurvivesEverySplit();
    void deviceFrameLayout();

    void identificationAnswers_data();
    void identificationAnswers();
    void acknowledgements();
    void silentDeviceLogsButAnswersNothing();
    void recordsHostState();
    void specificProtocolAndKeyForms_data();
    void specificProtocolAndKeyForms();
    void deviceMessages_data();
    void deviceMessages();
    void opticalValuesAnswerRequests();
    void rawBytesInPiecesKeepOrder();

    void recordChecksum_data();
    void recordChecksum();
    void firmwareTransfer_data();
    void firmwareTransfer();

    void ptyCarriesBytesBothWays();
    void ptyDropsBytesWithoutHost();
    void hangUpFailsTheHostPort();
    void programPrintsPathAndAnswers();
    void programLinkPath_data();
    void programLinkPath();
    void replayTimes_data();
    void replayTimes();
};

void tst_VirtualDevice::readerCutsHostFrames_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("types");    // type, subtype per frame
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<QList<int>>("sequences");
    QTest::addColumn<QList<bool>>("marks");
    QTest::addColumn<int>("discarded");

    // A host frame is STX 2, a two-byte big-endian length, type and subtype, payload, an optional
    // sequence byte, then ETX 3. The length counts letters and payload plus 2, so 'S','I' alone
    // gives 4, and a sequence byte lies outside it.
    QTest::newRow("identification") << bytes({2, 0, 4, 'S', 'I', 3}) << QByteArray("SI")
                                    << QList<QByteArray>{QByteArray()} << QList<int>{-1} << QList<bool>{false} << 0;
    QTest::newRow("with sequence") << bytes({2, 0, 4, 'S', 'I', 0x20, 3}) << QByteArray("SI")
                                   << QList<QByteArray>{QByteArray()} << QList<int>{0x20} << QList<bool>{false} << 0;
    // A leading 0x31 marks the frame and counts in the length: 0x31, B, C, 1, 2 are five bytes,
    // plus 2 gives 7.
    QTest::newRow("marked") << bytes({2, 0, 7, 0x31, 'B', 'C', 1, 2, 3}) << QByteArray("BC")
                            << QList<QByteArray>{bytes({1, 2})} << QList<int>{-1} << QList<bool>{true} << 0;
    QTest::newRow("marked with sequence") << bytes({2, 0, 7, 0x31, 'B', 'C', 1, 2, 0x30, 3}) << QByteArray("BC")
                                          << QList<QByteArray>{bytes({1, 2})} << QList<int>{0x30} << QList<bool>{true} << 0;
    // The reader cuts by length, so 3, 2 and 6 inside the payload are taken as data, not
    // delimiters.
    QTest::newRow("control bytes in payload") << bytes({2, 0, 7, 'B', 'C', 3, 2, 6, 3}) << QByteArray("BC")
                                              << QList<QByteArray>{bytes({3, 2, 6})} << QList<int>{-1} << QList<bool>{false} << 0;
    // Bytes before an STX are skipped and counted: 0, 0xFF and 'A' make 3.
    QTest::newRow("garbage before") << bytes({0, 0xFF, 'A', 2, 0, 4, 'R', 'B', 3}) << QByteArray("RB")
                                    << QList<QByteArray>{QByteArray()} << QList<int>{-1} << QList<bool>{false} << 3;
    // A length of 3 cannot hold the two letters, so the STX and both length bytes are dropped and
    // reading resumes at the next 2.
    QTest::newRow("length below 4 dropped") << bytes({2, 0, 3, 2, 0, 4, 'R', 'U', 3}) << QByteArray("RU")
                                            << QList<QByteArray>{QByteArray()} << QList<int>{-1} << QList<bool>{false} << 3;
    // An 0x41 where ETX belongs drops all seven bytes of the first frame; the frame after it is
    // still read.
    QTest::newRow("wrong end byte dropped") << bytes({2, 0, 4, 'S', 'I', 0x20, 0x41, 2, 0, 5, 'K', 'U', '1', 3})
                                            << QByteArray("KU") << QList<QByteArray>{QByteArray("1")}
                                            << QList<int>{-1} << QList<bool>{false} << 7;
    QTest::newRow("two frames") << bytes({2, 0, 4, 'S', 'I', 3, 2, 0, 5, 'V', 'D', '1', 3}) << QByteArray("SIVD")
                                << QList<QByteArray>{QByteArray(), QByteArray("1")} << QList<int>{-1, -1}
                                << QList<bool>{false, false} << 0;
}

void tst_VirtualDevice::readerCutsHostFrames()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, types);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(QList<int>, sequences);
    QFETCH(QList<bool>, marks);
    QFETCH(int, discarded);

    VirtualDeviceWire::HostFrameReader reader;
    const QList<HostFrame> frames = reader.feed(stream);
    QCOMPARE(frames.size(), payloads.size());
    for (int i = 0; i < frames.size(); ++i) {
        QCOMPARE(char(frames[i].type), types.at(2 * i));
        QCOMPARE(char(frames[i].subtype), types.at(2 * i + 1));
        QCOMPARE(frames[i].payload, payloads[i]);
        QCOMPARE(frames[i].sequence, sequences[i]);
        QCOMPARE(frames[i].marked, marks[i]);
    }
    // discardedBytes adds up every byte skipped while resynchronising, across the whole feed.
    QCOMPARE(reader.discardedBytes(), quint64(discarded));
}

void tst_VirtualDevice::readerSurvivesEverySplit()
{
    // The payload {1, 3} holds an ETX value before the sequence 0x21 and the real ETX, so a cut at
    // the first 3 would end the frame too early.
    const QByteArray stream = bytes({2, 0, 7, 0x31, 'B', 'C', 1, 3, 0x21, 3, 2, 0, 4, 'S', 'I', 3});
    // Every cut from 1 to size - 1 is tried, so the reader must keep a partial frame between feed
    // calls.
    for (int cut = 1; cut < stream.size(); ++cut) {
        VirtualDeviceWire::HostFrameReader reader;
        QList<HostFrame> frames = reader.feed(stream.left(cut));
        frames += reader.feed(stream.mid(cut));
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames[0].payload, bytes({1, 3}));
        QCOMPARE(frames[0].sequence, 0x21);
        QCOMPARE(frames[1].subtype, quint8('I'));
        // raw holds the frame's exact bytes from STX to ETX.
        QCOMPARE(frames[1].raw, bytes({2, 0, 4, 'S', 'I', 3}));
    }
}

void tst_VirtualDevice::deviceFrameLayout()
{
    QCOMPARE(frame('S', 'P'), bytes({2, 0, 4, 'S', 'P', 3}));
    QCOMPARE(frame('S', 'G', bytes({40})), bytes({2, 0, 5, 'S', 'G', 40, 3}));
    // 300 payload bytes plus the two letters plus 2 give a length of 304 = 0x0130, written high
    // byte first. The frame is 1 + 2 + 302 + 1 = 306 bytes.
    const QByteArray big = VirtualDeviceWire::deviceFrame('V', 'T', QByteArray(300, 'x'));
    QCOMPARE(big.left(3), bytes({2, 0x01, 0x30}));
    QCOMPARE(big.size(), 306);
    // An acknowledgement is 6 followed by the sequence byte it answers.
    QCOMPARE(VirtualDeviceWire::acknowledgement(0x2A), bytes({6, 0x2A}));
}

void tst_VirtualDevice::identificationAnswers_data()
{
    QTest::addColumn<QByteArray>("order");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("expected");

    VirtualDeviceIdentity id;
    id.protocolVersion = "3.10a";
    id.name = "Name";
    id.shortName = "N";
    id.serialNumber = "123";
    id.softwareVersion = "2.0";
    id.lineLength = 40;
    id.model = 8;
    id.options = bytes({0x01, 0xAB});
    id.language = "UK";
    id.languageOptions = bytes({0, 0, 0, 1});
    id.maxFrameLength = 0x0100;

    const QByteArray all = frame('S', 'P', "3.10a") + frame('S', 'N', "Name") + frame('S', 'H', "N")
                           + frame('S', 'S', "123") + frame('S', 'W', "2.0") + frame('S', 'G', bytes({40}))
                           + frame('S', 'T', bytes({8})) + frame('S', 'O', bytes({0x01, 0xAB}));
    // order has one letter per answer frame, sent in that order: P version, N name, H short name,
    // S serial number, W software version, G length, T model, O options.
    QTest::newRow("default order") << QByteArray("PNHSWGTO") << -1 << all;
    // M sends the maximum frame length 0x0100 as 1, 0, high byte first; l sends the language
    // options and L the language.
    QTest::newRow("reversed with optional answers")
        << QByteArray("MlLGT") << -1
        << frame('S', 'M', bytes({1, 0})) + frame('S', 'l', bytes({0, 0, 0, 1})) + frame('S', 'L', "UK")
               + frame('S', 'G', bytes({40})) + frame('S', 'T', bytes({8}));
    // A limit of 4 stops after the first four frames of the order.
    QTest::newRow("too few frames") << QByteArray("PNHSWGTO") << 4
                                    << frame('S', 'P', "3.10a") + frame('S', 'N', "Name") + frame('S', 'H', "N")
                                           + frame('S', 'S', "123");
    // Letters with no meaning produce nothing and do not stop the letters after them.
    QTest::newRow("unknown letters skipped") << QByteArray("xPz") << -1 << frame('S', 'P', "3.10a");
}

void tst_VirtualDevice::identificationAnswers()
{
    QFETCH(QByteArray, order);
    QFETCH(int, limit);
    QFETCH(QByteArray, expected);

    VirtualDeviceIdentity id;
    id.protocolVersion = "3.10a";
    id.name = "Name";
    id.shortName = "N";
    id.serialNumber = "123";
    id.softwareVersion = "2.0";
    id.lineLength = 40;
    id.model = 8;
    id.options = bytes({0x01, 0xAB});
    id.language = "UK";
    id.languageOptions = bytes({0, 0, 0, 1});
    id.maxFrameLength = 0x0100;
    id.order = order;

    VirtualDevice device;
    device.setIdentity(id);
    device.setIdentificationFrameLimit(limit);
    DeviceOutput out(&device);
    // A single S/I request; countOf also checks that the request itself was logged exactly once.
    device.receiveFromHost(bytes({2, 0, 4, 'S', 'I', 3}));
    QCOMPARE(out.all, expected);
    QCOMPARE(device.countOf('S', 'I'), 1);
}

void tst_VirtualDevice::acknowledgements()
{
    VirtualDevice device;
    DeviceOutput out(&device);

    // The acknowledgement comes before the answer.
    device.receiveFromHost(bytes({2, 0, 5, 'R', 'S', '1', 0x20, 3}));
    // The sequence 0x20 after the payload is echoed as 6, 0x20 ahead of the R/S answer frame.
    QCOMPARE(out.all, bytes({6, 0x20}) + frame('R', 'S', "1"));

    out.all.clear();
    // A count of 1 drops only the next acknowledgement: the first 0x21 frame gets none and the
    // repeat gets one.
    device.dropAcknowledgements(1);
    device.receiveFromHost(bytes({2, 0, 4, 'R', 'B', 0x21, 3}));
    QCOMPARE(out.all, QByteArray());
    device.receiveFromHost(bytes({2, 0, 4, 'R', 'B', 0x21, 3}));
    QCOMPARE(out.all, bytes({6, 0x21}));

    out.all.clear();
    // With no count, the acknowledgements of both following frames are dropped.
    device.dropAcknowledgements();
    device.receiveFromHost(bytes({2, 0, 4, 'R', 'U', 0x22, 3, 2, 0, 4, 'R', 'B', 0x23, 3}));
    QCOMPARE(out.all, QByteArray());

    // Frames without a sequence byte are never acknowledged.
    device.dropAcknowledgements(0);
    device.receiveFromHost(bytes({2, 0, 4, 'R', 'U', 3}));
    QCOMPARE(out.all, QByteArray());
}

void tst_VirtualDevice::silentDeviceLogsButAnswersNothing()
{
    VirtualDevice device;
    // A silent device still logs and signals each frame, but sends nothing back, not even an
    // acknowledgement for a sequenced frame.
    device.setSilent(true);
    DeviceOutput out(&device);
    QSignalSpy received(&device, &VirtualDevice::frameReceived);
    device.receiveFromHost(bytes({2, 0, 4, 'S', 'I', 0x20, 3}));
    QCOMPARE(out.all, QByteArray());
    QCOMPARE(received.count(), 1);
    // The signal carries the parsed HostFrame, sequence byte included.
    QCOMPARE(received.at(0).at(0).value<HostFrame>().sequence, 0x20);
    QCOMPARE(device.receivedFrames().size(), 1);
    // takeReceivedFrames hands back the log and empties it, while receivedFrames only reads it.
    QCOMPARE(device.takeReceivedFrames().size(), 1);
    QVERIFY(device.receivedFrames().isEmpty());
}

void tst_VirtualDevice::recordsHostState()
{
    VirtualDevice device;
    QSignalSpy display(&device, &VirtualDevice::displayChanged);
    DeviceOutput out(&device);

    // R/B gives the device focus here, and the R/U further down takes it away.
    device.receiveFromHost(bytes({2, 0, 4, 'R', 'B', 3}));
    QVERIFY(device.hasFocus());
    device.receiveFromHost(bytes({2, 0, 5, 'K', 'U', '0', 3}));
    QCOMPARE(device.keyboardMode(), QByteArray("0"));
    // A marked B/C payload is split in half: the first two bytes become the raised cells and the
    // last two the blinking cells.
    device.receiveFromHost(bytes({2, 0, 9, 0x31, 'B', 'C', 1, 3, 0, 8, 3}));
    QCOMPARE(device.raisedCells(), bytes({1, 3}));
    QCOMPARE(device.blinkingCells(), bytes({0, 8}));
    // displayChanged fires once per B/C frame; none of the other frames here fire it.
    QCOMPARE(display.count(), 1);
    device.receiveFromHost(bytes({2, 0, 6, 'L', 'T', 7, 9, 3}));
    QCOMPARE(device.auxiliaryBytes(), bytes({7, 9}));
    // A host T/L is recorded as an echo payload and is not answered.
    device.receiveFromHost(bytes({2, 0, 7, 'T', 'L', 1, 2, 3, 3}));
    QCOMPARE(device.linkTestEchoes(), QList<QByteArray>{bytes({1, 2, 3})});
    device.receiveFromHost(bytes({2, 0, 4, 'R', 'U', 3}));
    QVERIFY(!device.hasFocus());

    // None of these frames carries a sequence byte, and none draws any answer.
    QCOMPARE(out.all, QByteArray());
    // All six host frames are logged, whatever their kind.
    QCOMPARE(device.receivedFrames().size(), 6);
    QCOMPARE(device.countOf('B', 'C'), 1);
    QVERIFY(device.framesOf('B', 'C').first().marked);
}

void tst_VirtualDevice::specificProtocolAndKeyForms_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("automaticKey");

    // When accepted, R/S "1" is answered "1", and automatic keys come inside a '1','K' frame whose
    // payload starts with the key letter. When refused, the answer is "0" and keys stay plain K/F.
    QTest::newRow("accepted: keys wrapped") << false << frame('R', 'S', "1") << frame('1', 'K', bytes({'F', 5}));
    QTest::newRow("refused: keys plain") << true << frame('R', 'S', "0") << frame('K', 'F', bytes({5}));
}

void tst_VirtualDevice::specificProtocolAndKeyForms()
{
    QFETCH(bool, refused);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, automaticKey);

    VirtualDevice device;
    device.setSpecificProtocolRefused(refused);
    DeviceOutput out(&device);
    device.receiveFromHost(bytes({2, 0, 5, 'R', 'S', '1', 3}));
    QCOMPARE(out.all, answer);
    QCOMPARE(device.isSpecificProtocolOn(), !refused);

    out.all.clear();
    // With no form given, the key follows the protocol state set just above.
    device.sendFunctionKey(5);
    QCOMPARE(out.all, automaticKey);

    out.all.clear();
    // An explicit form overrides that state in either row.
    device.sendFunctionKey(5, VirtualDevice::KeyForm::Plain);
    device.sendFunctionKey(5, VirtualDevice::KeyForm::Wrapped);
    QCOMPARE(out.all, frame('K', 'F', bytes({5})) + frame('1', 'K', bytes({'F', 5})));

    out.all.clear();
    // R/S "0" is echoed and turns the specific protocol off.
    device.receiveFromHost(bytes({2, 0, 5, 'R', 'S', '0', 3}));
    QCOMPARE(out.all, frame('R', 'S', "0"));
    QVERIFY(!device.isSpecificProtocolOn());
}

void tst_VirtualDevice::deviceMessages_data()
{
    QTest::addColumn<DeviceAction>("send");
    QTest::addColumn<QByteArray>("expected");

    using F = DeviceAction;
    QTest::newRow("braille keys") << F([](VirtualDevice &d) { d.sendBrailleKeys(0x0113); })
                                  << frame('K', 'B', bytes({0x01, 0x13}));
    // Command keys that fit in 16 bits go as two bytes, high first; 0x4020000 needs four: 04 02 00
    // 00.
    QTest::newRow("command keys, 2 bytes") << F([](VirtualDevice &d) { d.sendCommandKeys(0x0A00); })
                                           << frame('K', 'C', bytes({0x0A, 0x00}));
    QTest::newRow("command keys, 4 bytes") << F([](VirtualDevice &d) { d.sendCommandKeys(0x4020000); })
                                           << frame('K', 'C', bytes({0x04, 0x02, 0x00, 0x00}));
    // The true argument asks for four bytes even when the value is 0.
    QTest::newRow("command keys, 4 bytes asked") << F([](VirtualDevice &d) { d.sendCommandKeys(0, true); })
                                                 << frame('K', 'C', bytes({0, 0, 0, 0}));
    QTest::newRow("routing key") << F([](VirtualDevice &d) { d.sendRoutingKey(1, 10); })
                                 << frame('K', 'I', bytes({1, 10}));
    // The optical value goes as four bytes, high byte first.
    QTest::newRow("optical event") << F([](VirtualDevice &d) { d.sendOpticalEvent(4); })
                                   << frame('K', 'O', bytes({0, 0, 0, 4}));
    QTest::newRow("wrapped braille keys")
        << F([](VirtualDevice &d) { d.sendBrailleKeys(0x0013, VirtualDevice::KeyForm::Wrapped); })
        << frame('1', 'K', bytes({'B', 0x00, 0x13}));
    QTest::newRow("wrapped routing key")
        << F([](VirtualDevice &d) { d.sendRoutingKey(1, 10, VirtualDevice::KeyForm::Wrapped); })
        << frame('1', 'K', bytes({'I', 1, 10}));
    QTest::newRow("keyboard usb hid") << F([](VirtualDevice &d) { d.sendKeyboardUsbHidState(true); })
                                      << frame('K', 'U', "1");
    // Year, month, day, hour, minute and second take four bytes each, low byte first: 2024 is
    // 0x07E8, so E8 07 00 00.
    QTest::newRow("date and time") << F([](VirtualDevice &d) { d.sendDateTime(2024, 3, 5, 9, 7, 2); })
                                   << frame('S', 'D', bytes({0xE8, 0x07, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0,
                                                             9, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0}));
    // A level byte comes first, then the text as written.
    QTest::newRow("battery") << F([](VirtualDevice &d) { d.sendBattery(2, "85%"); })
                             << frame('S', 'B', bytes({2, '8', '5', '%'}));
    // The text goes out byte for byte, 0xE9 included.
    QTest::newRow("display text") << F([](VirtualDevice &d) { d.sendDisplayText("\xE9t\xE9"); })
                                  << frame('V', 'T', "\xE9t\xE9");
    QTest::newRow("link test") << F([](VirtualDevice &d) { d.sendLinkTest(bytes({1, 2, 3})); })
                               << frame('T', 'L', bytes({1, 2, 3}));
    QTest::newRow("firmware request") << F([](VirtualDevice &d) { d.sendFirmwareRequest('c'); })
                                      << frame('t', 'c');
    QTest::newRow("any message") << F([](VirtualDevice &d) { d.sendMessage('Z', 'z', "ab"); })
                                 << frame('Z', 'z', "ab");
    // sendIdentification sends the frames of the identity's order without any S/I request.
    QTest::newRow("unsolicited identification")
        << F([](VirtualDevice &d) {
               VirtualDeviceIdentity id;
               id.order = "GT";
               id.lineLength = 12;
               id.model = 7;
               d.setIdentity(id);
               d.sendIdentification();
           })
        << frame('S', 'G', bytes({12})) + frame('S', 'T', bytes({7}));
}

void tst_VirtualDevice::deviceMessages()
{
    QFETCH(DeviceAction, send);
    QFETCH(QByteArray, expected);
    VirtualDevice device;
    DeviceOutput out(&device);
    send(device);
    QCOMPARE(out.all, expected);
}

void tst_VirtualDevice::opticalValuesAnswerRequests()
{
    VirtualDevice device;
    // Each S/o request takes the next value: the first is answered 0A FF, the empty one gets an
    // empty S/o frame, and a third, with the list used up, gets nothing.
    device.setOpticalValues({bytes({0x0A, 0xFF}), QByteArray()});
    DeviceOutput out(&device);
    const QByteArray request = bytes({2, 0, 4, 'S', 'o', 3});
    device.receiveFromHost(request);
    QCOMPARE(out.all, frame('S', 'o', bytes({0x0A, 0xFF})));
    device.receiveFromHost(request);
    QCOMPARE(out.all, frame('S', 'o', bytes({0x0A, 0xFF})) + frame('S', 'o'));
    device.receiveFromHost(request);
    // Still two chunks, which shows that the third request drew no frame.
    QCOMPARE(out.chunks.size(), 2);
}

void tst_VirtualDevice::rawBytesInPiecesKeepOrder()
{
    VirtualDevice device;
    DeviceOutput out(&device);
    const QByteArray split = frame('K', 'F', bytes({5}));
    // The 7-byte frame goes out in pieces of 2 with a delay argument of 30: 2, 2, 2 and 1 bytes.
    // Only the first piece leaves at once.
    device.sendRaw(split, 2, 30);
    // Sent while the pieces wait: it must not overtake them.
    device.sendFunctionKey(6);
    QCOMPARE(out.chunks.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(out.all, split + frame('K', 'F', bytes({6})), 5000);
    // Four pieces plus the later K/F frame make five chunks.
    QCOMPARE(out.chunks.size(), 5);
    QCOMPARE(out.chunks.first(), split.left(2));
}

void tst_VirtualDevice::recordChecksum_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("checksum");
    QTest::addColumn<int>("recordType");

    // Lines follow the Intel HEX layout: colon, byte count, address, record type, data, checksum.
    // The line's last byte is returned unchecked, which is why 0x1F comes back as given.
    QTest::newRow("data") << QByteArray(":0300300002337A1E") << 0x1E << 0;
    QTest::newRow("data, wrong checksum still counted") << QByteArray(":0300300002337A1F") << 0x1F << 0;
    QTest::newRow("extended address") << QByteArray(":020000040800F2") << 0xF2 << 4;
    // End-of-file (type 1) and start-address (type 5) lines report their type but return 0.
    QTest::newRow("end of file") << QByteArray(":00000001FF") << 0 << 1;
    QTest::newRow("start address") << QByteArray(":04000005000000CD2A") << 0 << 5;
    // A trailing CR LF is ignored.
    QTest::newRow("line end tolerated") << QByteArray(":020000040800F2\r\n") << 0xF2 << 4;
    QTest::newRow("no colon") << QByteArray("020000040800F2") << 0 << -1;
    // A byte count of 03 over only two data bytes is refused.
    QTest::newRow("count disagrees") << QByteArray(":030000040800F2") << 0 << -1;
    QTest::newRow("not hex") << QByteArray(":02000004080GF2") << 0 << -1;
    QTest::newRow("odd length") << QByteArray(":02000004080F2") << 0 << -1;
    QTest::newRow("empty") << QByteArray() << 0 << -1;
}

void tst_VirtualDevice::recordChecksum()
{
    QFETCH(QByteArray, line);
    QFETCH(int, checksum);
    QFETCH(int, recordType);
    // Starts at -2 so that a call which never writes the type is caught; every malformed line must
    // write -1.
    int type = -2;
    QCOMPARE(int(virtualDeviceRecordChecksum(line, &type)), checksum);
    QCOMPARE(type, recordType);
}

void tst_VirtualDevice::firmwareTransfer_data()
{
    QTest::addColumn<quint32>("hostTotal");
    QTest::addColumn<int>("giveUpAfter");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("finalState");

    // Checksum bytes 0xF2 + 0x1E + 0x20 = 0x130.
    const QByteArray asksForLines = frame('t', 'n') + frame('t', 'n') + frame('t', 'n');
    // The host's 'e' total must equal the device's 0x130 to end in t/e and Accepted; 0x131 gives
    // t/o and Rejected.
    QTest::newRow("total agrees") << quint32(0x130) << -1 << asksForLines + frame('t', 'c') + frame('t', 'e')
                                  << int(VirtualDevice::FirmwareState::Accepted);
    QTest::newRow("total differs") << quint32(0x131) << -1 << asksForLines + frame('t', 'c') + frame('t', 'o')
                                   << int(VirtualDevice::FirmwareState::Rejected);
    // With giveUpAfter 2, the device answers the first line, ends with t/o after the second, and
    // sends nothing for the rest.
    QTest::newRow("device gives up") << quint32(0) << 2 << frame('t', 'n') + frame('t', 'o')
                                     << int(VirtualDevice::FirmwareState::EndedByDevice);
}

void tst_VirtualDevice::firmwareTransfer()
{
    QFETCH(quint32, hostTotal);
    QFETCH(int, giveUpAfter);
    QFETCH(QByteArray, expected);
    QFETCH(int, finalState);

    VirtualDevice device;
    device.setFirmwareGiveUpAfter(giveUpAfter);
    DeviceOutput out(&device);
    // Host frames are built by hand: length = payload + 4 (two letters plus 2), high byte first.
    auto hostFrame = [](char subtype, const QByteArray &payload) {
        const int length = payload.size() + 4;
        return bytes({2, length >> 8, length & 0xFF, 't', subtype}) + payload + bytes({3});
    };
    const QList<QByteArray> lines = {":020000040800F2", ":0300300002337A1E", ":0300330002337A20", ":00000001FF"};
    // 'f' carries the first line and opens a transfer; each further line goes as 'r'.
    device.receiveFromHost(hostFrame('f', lines[0]));
    for (int i = 1; i < lines.size(); ++i)
        device.receiveFromHost(hostFrame('r', lines[i]));
    QByteArray total;
    for (int i = 0; i < 4; ++i)
        total.append(char((hostTotal >> (8 * i)) & 0xFF));
    device.receiveFromHost(hostFrame('e', total));

    QCOMPARE(out.all, expected);
    QCOMPARE(int(device.firmwareState()), finalState);
    if (giveUpAfter < 0) {
        // Lines and total are checked only when the device did not give up part way.
        QCOMPARE(device.firmwareLines(), lines);
        QCOMPARE(device.firmwareChecksumTotal(), quint32(0x130));
    }

    // A new first line starts over.
    device.receiveFromHost(hostFrame('f', lines[1]));
    // Only the new line remains, and the total restarts at its checksum 0x1E.
    QCOMPARE(device.firmwareLines(), QList<QByteArray>{lines[1]});
    QCOMPARE(device.firmwareChecksumTotal(), quint32(0x1E));
    QCOMPARE(device.firmwareState(), VirtualDevice::FirmwareState::Receiving);
    // An empty 'o' from the host ends the transfer as EndedByHost.
    device.receiveFromHost(hostFrame('o', QByteArray()));
    QCOMPARE(device.firmwareState(), VirtualDevice::FirmwareState::EndedByHost);
}

void tst_VirtualDevice::ptyCarriesBytesBothWays()
{
    VirtualDevice device;
    PtyTransport pty;
    pty.attach(&device);
    // Watches the host attaching and leaving the terminal's slave side.
    QSignalSpy host(&pty, &PtyTransport::hostConnectedChanged);
    QVERIFY2(pty.open(), qPrintable(pty.errorString()));
    QVERIFY(QFile::exists(pty.slavePath()));
    // No host has opened the slave side yet.
    QVERIFY(!pty.isHostConnected());

    QSerialPort port(pty.slavePath());
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write(bytes({2, 0, 4, 'S', 'I', 3}));
    // The host is counted as connected once bytes arrive from it.
    QTRY_COMPARE_WITH_TIMEOUT(device.countOf('S', 'I'), 1, 5000);
    QVERIFY(pty.isHostConnected());

    QByteArray answer;
    const QByteArray expected = device.identificationFrames().join();
    // Reads accumulate, because the answer may arrive over several readAll calls.
    QTRY_VERIFY_WITH_TIMEOUT((answer += port.readAll()) == expected, 5000);

    port.close();
    QTRY_VERIFY_WITH_TIMEOUT(!pty.isHostConnected(), 5000);
    // One change for connecting and one for closing.
    QCOMPARE(host.count(), 2);

    // A second host gets the same path.
    QVERIFY(port.open(QIODevice::ReadWrite));
    // Focus on the device is what proves that the reopened port reaches it.
    port.write(bytes({2, 0, 4, 'R', 'B', 3}));
    QTRY_VERIFY_WITH_TIMEOUT(device.hasFocus(), 5000);
}

void tst_VirtualDevice::ptyDropsBytesWithoutHost()
{
    VirtualDevice device;
    PtyTransport pty;
    pty.attach(&device);
    QVERIFY2(pty.open(), qPrintable(pty.errorString()));

    device.sendFunctionKey(1);
    // With no host on the slave side, the whole 7-byte frame is counted as dropped.
    QCOMPARE(pty.droppedBytes(), quint64(frame('K', 'F', bytes({1})).size()));

    QSerialPort port(pty.slavePath());
    QVERIFY(port.open(QIODevice::ReadWrite));
    // Sent right after the host opened: it must arrive, not be dropped.
    device.sendFunctionKey(2);
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += port.readAll()) == frame('K', 'F', bytes({2})), 5000);
}

void tst_VirtualDevice::hangUpFailsTheHostPort()
{
    VirtualDevice device;
    PtyTransport pty;
    pty.attach(&device);
    QVERIFY2(pty.open(), qPrintable(pty.errorString()));
    const QString path = pty.slavePath();

    QSerialPort port(path);
    QVERIFY(port.open(QIODevice::ReadWrite));
    QSignalSpy errors(&port, &QSerialPort::errorOccurred);
    // hangUp closes the terminal: the open host port reports an error, and once the port is closed
    // the slave path no longer exists.
    device.hangUp();
    QVERIFY(!pty.isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
    port.close();
    QVERIFY(!QFile::exists(path));

    // Plugged in again: a new terminal.
    QVERIFY(pty.open());
    QVERIFY(QFile::exists(pty.slavePath()));
}

void tst_VirtualDevice::programPrintsPathAndAnswers()
{
    QProcess program;
    // --order GT limits the answer to length and model; the program answers model 14 without being
    // given one.
    program.start(QStringLiteral("./velotact-virtualdevice"), {QStringLiteral("--length"), QStringLiteral("40"),
                                                             QStringLiteral("--order"), QStringLiteral("GT")});
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 10000);
    // The first line on standard output is the slave path.
    const QString path = QString::fromLocal8Bit(program.readLine()).trimmed();
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));

    QSerialPort port(path);
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write(bytes({2, 0, 4, 'S', 'I', 3}));
    QByteArray answer;
    const QByteArray expected = frame('S', 'G', bytes({40})) + frame('S', 'T', bytes({14}));
    QTRY_VERIFY_WITH_TIMEOUT((answer += port.readAll()) == expected, 10000);

    // Commands go to standard input, one per line.
    program.write("function 5\n");
    answer.clear();
    QTRY_VERIFY_WITH_TIMEOUT((answer += port.readAll()) == frame('K', 'F', bytes({5})), 10000);

    program.write("quit\n");
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    // The program logs each host frame on standard error by its type and subtype letters.
    QVERIFY(program.readAllStandardError().contains("host S/I"));
}

void tst_VirtualDevice::programLinkPath_data()
{
    QTest::addColumn<PathAction>("before");
    QTest::addColumn<PathAction>("meanwhile"); // while the device runs
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QStringList>("after");    // the folder once the device has ended

    // An empty PathAction does nothing; the test checks it before calling it.
    const PathAction nothing;
    QTest::newRow("nothing there: link made, removed at exit") << nothing << nothing << false << QStringList();
    QTest::newRow("a file there: refused, kept")
        << PathAction([](const QString &link) { writeFile(link, "notes"); }) << nothing << true
        << QStringList{QStringLiteral("port: notes")};
    QTest::newRow("a link to a file there: refused, kept")
        << PathAction([](const QString &link) {
               writeFile(link + QStringLiteral(".txt"), "notes");
               QVERIFY(QFile::link(QStringLiteral("port.txt"), link));
           })
        << nothing << true << QStringList{QStringLiteral("port -> port.txt"), QStringLiteral("port.txt: notes")};
    QTest::newRow("a file beside with .new: kept")
        << PathAction([](const QString &link) { writeFile(link + QStringLiteral(".new"), "draft"); }) << nothing
        << false << QStringList{QStringLiteral("port.new: draft")};
    // A link into /dev/pts counts as the device's own stale link and is replaced; its target does
    // not need to exist.
    QTest::newRow("the device's stale link: replaced, removed at exit")
        << PathAction([](const QString &link) { QVERIFY(QFile::link(QStringLiteral("/dev/pts/987654"), link)); })
        << nothing << false << QStringList();
    // Replaced while the device runs, the link no longer points at the device's terminal, so it is
    // left in place at exit.
    QTest::newRow("link replaced meanwhile: kept")
        << nothing
        << PathAction([](const QString &link) {
               QVERIFY(QFile::remove(link));
               QVERIFY(QFile::link(QStringLiteral("elsewhere"), link));
           })
        << false << QStringList{QStringLiteral("port -> elsewhere")};
}

// The path given to --link may hold someone's file: only the device's own
// links are replaced or removed.
void tst_VirtualDevice::programLinkPath()
{
    QFETCH(PathAction, before);
    QFETCH(PathAction, meanwhile);
    QFETCH(bool, refused);
    QFETCH(QStringList, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("port"));
    if (before)
        before(link);

    QProcess program;
    program.start(QStringLiteral("./velotact-virtualdevice"), {QStringLiteral("--link"), link});
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    // A refusal ends with exit code 2, nothing on standard output, and the path named on standard
    // error.
    if (refused) {
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
        const QByteArray error = program.readAllStandardError();
        QVERIFY2(error.contains(QFile::encodeName(link)), error.constData());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 10000);
        const QString slave = QString::fromLocal8Bit(program.readLine()).trimmed();
        QVERIFY2(slave.startsWith(QLatin1String("/dev/pts/")), qPrintable(slave));
        // The link must point at exactly the slave path that was printed.
        QCOMPARE(linkTarget(link), slave);
        if (meanwhile)
            meanwhile(link);
        program.write("quit\n");
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
    // Entries are sorted by name, so the expected lists follow that order.
    QCOMPARE(folderEntries(dir.path()), after);
}

void tst_VirtualDevice::replayTimes_data()
{
    QTest::addColumn<QByteArray>("at");
    QTest::addColumn<qint64>("accepted"); // the time read; -1: refused

    // Refused: 2^31 and above, 1e300, fractions, negatives, and anything past a day (86400000 ms).
    // A float form with an integral value, such as 3.6e6, is accepted.
    QTest::newRow("2^31 ms") << QByteArray("2147483648") << qint64(-1);
    QTest::newRow("1e300 ms") << QByteArray("1e300") << qint64(-1);
    QTest::newRow("a fraction") << QByteArray("1.5") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-1") << qint64(-1);
    QTest::newRow("a day and 1 ms") << QByteArray("86400001") << qint64(-1);
    QTest::newRow("a day") << QByteArray("86400000") << qint64(86400000);
    QTest::newRow("an hour, as a float") << QByteArray("3.6e6") << qint64(3600000);
}

// A key's time becomes a timer's interval: one it cannot take would leave the
// replay waiting for ever.
void tst_VirtualDevice::replayTimes()
{
    QFETCH(QByteArray, at);
    QFETCH(qint64, accepted);

    // One function-key event whose at_ms text is the value under test.
    const QByteArray text = SessionHeaderLine + R"({"at_ms":)" + at + R"(,"key":{"kind":"function","payload":"01"}})" "\n";
    SessionRecord record;
    QString why;
    const bool read = SessionRecord::parse(text, &record, &why);
    if (accepted < 0) {
        QVERIFY(!read);
        QVERIFY2(why.startsWith(QLatin1String("line 2: ")) && why.contains(QLatin1String("at_ms")), qPrintable(why));
    } else {
        QVERIFY2(read, qPrintable(why));
        QCOMPARE(record.events.size(), 1);
        QCOMPARE(record.events.first().atMs, accepted);
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("session.jsonl"));
    writeFile(path, text);
    QProcess program;
    program.start(QStringLiteral("./velotact-virtualdevice"), {QStringLiteral("--replay"), path});
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    if (accepted < 0) {
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 2);
        const QByteArray error = program.readAllStandardError();
        QVERIFY2(error.contains("line 2: "), error.constData());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 10000);
        program.write("quit\n");
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);
    }
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_VirtualDevice)
#include "tst_virtualdevice.moc"
