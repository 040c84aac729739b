// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/hidinout.h"

#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <cerrno>

#include <atomic>
#include <cstring>

using namespace BrailleDriver;

// Registered as a meta type so that QTest data columns and QFETCH can carry a list of interfaces
// by value.
Q_DECLARE_METATYPE(QVector<BrailleDriver::HidInterfaceInfo>)

namespace {

// What the fake platform answers, and what it saw. Shared by the back end
// and the channels it hands out, which may outlive the back end.
struct Script
{
    // Guards every list below. The fake channels may run on other threads, so each access goes
    // through this lock.
    QMutex lock;
    // Answered as it stands by FakeBackend::interfaces(); each test sets it before calling
    // findDevice.
    QVector<HidInterfaceInfo> interfaces;
    // Paths whose open for writing fails with EACCES. A path can fail one direction and succeed
    // the other.
    QStringList failingWriteOpens;
    QStringList failingReadOpens;
    // Each open attempt is recorded, failed or not, as the path plus ":w" or ":r". Tests compare
    // the whole sequence to check search order.
    QStringList opens;
    // Consumed from the front, one entry per read() call. Each entry is the status to return and
    // the bytes to hand back with it.
    QList<QPair<HidChannel::ReadStatus, QByteArray>> reads; // empty: pending
    // Consumed from the front, one entry per write(). Once empty, every write answers WriteDone.
    QList<HidChannel::WriteStatus> writeResults;            // empty: done
    // Every report passed to write(), including those whose scripted result is a failure.
    QList<QByteArray> written;
    // Raised by each FakeChannel constructor and lowered by its destructor. Tests read it to prove
    // channels were released. It is atomic because tests read it without taking the lock.
    std::atomic<int> liveChannels{0};
    // When set, every write announces itself on writeEntered and then waits
    // for writeGate.
    bool gateWrites = false;
    // Released once per gated write as it begins, so a test can wait until a write is known to be
    // in progress.
    QSemaphore writeEntered;
    // Each gated write takes one permit from here before recording its report. The write blocks
    // until the test releases permits.
    QSemaphore writeGate;
};

// A channel whose reads and writes are answered from the shared Script. It holds a shared_ptr to
// the Script so that it stays valid even when it outlives the backend.
class FakeChannel : public HidChannel
{
public:
    explicit FakeChannel(std::shared_ptr<Script> script) : m_script(std::move(script))
    {
        ++m_script->liveChannels;
    }
    // Lowering the count here is what lets tests see that HIDInOut actually destroyed a channel,
    // not just forgot it.
    ~FakeChannel() override { --m_script->liveChannels; }

    // With nothing scripted it answers ReadPending with a count of 0, just as a platform does when
    // no report has arrived.
    ReadStatus read(quint8 *buffer, int capacity, int *count) override
    {
        QMutexLocker locker(&m_script->lock);
        *count = 0;
        if (m_script->reads.isEmpty())
            return ReadPending;
        const auto next = m_script->reads.takeFirst();
        // Tests must script reads no larger than the buffer HIDInOut passes; copying a longer
        // entry would run past it.
        Q_ASSERT(next.second.size() <= capacity);
        std::memcpy(buffer, next.second.constData(), size_t(next.second.size()));
        *count = next.second.size();
        return next.first;
    }

    // The report is stored exactly as given, report ID byte included.
    WriteStatus write(const quint8 *report, int length) override
    {
        // The gate is waited on before the lock is taken. A blocked write therefore does not stop
        // another thread (one calling close(), say) from touching the Script.
        if (m_script->gateWrites) {
            m_script->writeEntered.release();
            m_script->writeGate.acquire();
        }
        QMutexLocker locker(&m_script->lock);
        m_script->written.append(QByteArray(reinterpret_cast<const char *>(report), length));
        // The report is recorded even when the scripted answer is a failure, so tests can count
        // attempts.
        return m_script->writeResults.isEmpty() ? WriteDone : m_script->writeResults.takeFirst();
    }

private:
    std::shared_ptr<Script> m_script;
};

// A platform back end driven entirely by Script. Tests reach the same Script through m_script to
// set answers and inspect what happened.
class FakeBackend : public HidBackend
{
public:
    // Created with the backend. Every channel it opens shares this Script.
    std::shared_ptr<Script> script = std::make_shared<Script>();

    QVector<HidInterfaceInfo> interfaces() override
    {
        QMutexLocker locker(&script->lock);
        return script->interfaces;
    }

    // Records the attempt before checking for failure, so refused opens still appear in
    // Script::opens.
    std::unique_ptr<HidChannel> open(const QString &path, OpenMode mode, int *error) override
    {
        QMutexLocker locker(&script->lock);
        const bool forWriting = mode == OpenForWriting;
        script->opens.append(path + (forWriting ? QStringLiteral(":w") : QStringLiteral(":r")));
        if ((forWriting ? script->failingWriteOpens : script->failingReadOpens).contains(path)) {
            // As for a user without the right to the node.
            if (error)
                *error = EACCES;
            // The error code is written only when the caller passed a place for it.
            return nullptr;
        }
        return std::unique_ptr<HidChannel>(new FakeChannel(script));
    }
};

// Defaults describe the interface findDevice accepts: usage page 0 and 33-byte reports each way,
// that is one ID byte plus 32 payload bytes.
HidInterfaceInfo hid(const QString &path, quint16 vendor, quint16 product, quint16 usagePage = 0,
                     int inputLength = 33, int outputLength = 33)
{
    HidInterfaceInfo info;
    info.path = path;
    info.vendorId = vendor;
    info.productId = product;
    info.usagePage = usagePage;
    info.inputReportLength = inputLength;
    info.outputReportLength = outputLength;
    return info;
}

// Calls ReadInputReport once and copies whatever it points to. ok receives its return value.
QByteArray readAll(HIDInOut &device, bool *ok)
{
    const quint8 *bytes = nullptr;
    // Starts at -1 so a test can tell whether ReadInputReport set the count.
    int count = -1;
    *ok = device.ReadInputReport(&bytes, &count);
    return QByteArray(reinterpret_cast<const char *>(bytes), count);
}

} // namespace

// Tests HIDInOut against FakeBackend: interface matching, turning reports into a byte stream and
// back, and how it behaves when opens, reads or writes fail, including a close that races a write.
class tst_HIDInOut : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void findDevice_data();
    void findDevice();
    void logsEveryInterfaceSeen();
    void openFailures();

    void readCompaction_data();
    void readCompaction();
    void pendingReadAnswersTrueWithoutBytes();

    void writeSplitting_data();
    void writeSplitting();
    void refusedWrites();
    void failedReportIsLoggedAndWritingGoesOn();

    void deviceGoneOnRead();
    void deviceGoneOnWrite();
    void closeDoesNotWaitForAWriteInProgress();

private:
    // Shared with each HIDInOut under test; the same object is also reached through m_script.
    std::shared_ptr<FakeBackend> m_backend;
    std::shared_ptr<Script> m_script;
    // Opens the single interface the tests below need.
    bool openOne(HIDInOut &device, int inputLength, int outputLength);
};

void tst_HIDInOut::init()
{
    // A fresh backend for every test function and data row, so no scripted answer or recorded open
    // carries over.
    m_backend = std::make_shared<FakeBackend>();
    m_script = m_backend->script;
    // The search lines are checked once; elsewhere they are noise.
    QLoggingCategory::setFilterRules(QStringLiteral("velotact.*.debug=false"));
}

void tst_HIDInOut::cleanup()
{
    // Restores default logging, since some tests switch debug output back on.
    QLoggingCategory::setFilterRules(QString());
    m_backend.reset();
    m_script.reset();
}

// Scripts one matching interface with the given report lengths and opens it. Vendor 0x1234, first
// product 0x0010 and count 1 match exactly that one entry.
bool tst_HIDInOut::openOne(HIDInOut &device, int inputLength, int outputLength)
{
    // Replaces the whole interface list, so entries left by an earlier call do not remain.
    m_script->interfaces = {hid("/dev/one", 0x1234, 0x0010, 0, inputLength, outputLength)};
    return device.findDevice(0x1234, 0x0010, 1);
}

void tst_HIDInOut::findDevice_data()
{
    QTest::addColumn<QVector<HidInterfaceInfo>>("present");
    QTest::addColumn<uint>("vendor");
    QTest::addColumn<uint>("firstProduct");
    QTest::addColumn<uint>("productCount");
    QTest::addColumn<QString>("opened");

    // Products 0x0100 and 0x0103 lie at both ends of a range that starts at 0x0100 with count 4,
    // which covers 0x0100 to 0x0103.
    const QVector<HidInterfaceInfo> range = {hid("/dev/a", 0x1234, 0x0100), hid("/dev/b", 0x1234, 0x0103)};
    QTest::newRow("first product of a range") << range << 0x1234u << 0x0100u << 4u << "/dev/a";
    QTest::newRow("last product of a range")
        << QVector<HidInterfaceInfo>{hid("/dev/b", 0x1234, 0x0103)} << 0x1234u << 0x0100u << 4u << "/dev/b";
    QTest::newRow("product just past the range")
        << QVector<HidInterfaceInfo>{hid("/dev/b", 0x1234, 0x0104)} << 0x1234u << 0x0100u << 4u << "";
    // A count of 0 is an empty range, so even the product equal to firstProduct is not accepted.
    QTest::newRow("count 0 never matches") << range << 0x1234u << 0x0100u << 0u << "";
    QTest::newRow("other vendor") << range << 0x1235u << 0x0100u << 4u << "";
    // Starting at 0 with count 0x10000, the last product covered is 0xFFFF, so the top product
    // must still be reached.
    QTest::newRow("whole vendor range reaches 0xFFFF")
        << QVector<HidInterfaceInfo>{hid("/dev/x", 0x4321, 0xFFFF)} << 0x4321u << 0x0000u << 0x10000u << "/dev/x";
    // 0xFFF0 + 0xFFFFFFFF does not fit in 32 bits. The row expects the range to still reach 0xFFFF
    // instead of wrapping around below it.
    QTest::newRow("range ending past 16 bits")
        << QVector<HidInterfaceInfo>{hid("/dev/x", 0x4321, 0xFFFF)} << 0x4321u << 0xFFF0u << 0xFFFFFFFFu << "/dev/x";
    // A first interface on usage page 1 with the right ids has to be passed over, and the one on
    // page 0 taken.
    QTest::newRow("usage page not 0 is skipped")
        << QVector<HidInterfaceInfo>{hid("/dev/keys", 0x1234, 0x0100, 0x0001), hid("/dev/braille", 0x1234, 0x0100, 0)}
        << 0x1234u << 0x0100u << 1u << "/dev/braille";
    // An input length of 1 leaves no room after the ID byte, and an output length of 0 leaves no
    // room at all, so neither interface can carry the stream.
    QTest::newRow("reports too short to carry a byte")
        << QVector<HidInterfaceInfo>{hid("/dev/a", 0x1234, 0x0100, 0, 1, 33), hid("/dev/b", 0x1234, 0x0100, 0, 33, 0)}
        << 0x1234u << 0x0100u << 1u << "";
    QTest::newRow("nothing present") << QVector<HidInterfaceInfo>() << 0x1234u << 0x0100u << 1u << "";
}

void tst_HIDInOut::findDevice()
{
    QFETCH(QVector<HidInterfaceInfo>, present);
    QFETCH(uint, vendor);
    QFETCH(uint, firstProduct);
    QFETCH(uint, productCount);
    QFETCH(QString, opened);

    // Set before the device exists; findDevice asks the backend afresh each time.
    m_script->interfaces = present;
    HIDInOut device(m_backend);
    // An empty expected path means no interface should be opened.
    QCOMPARE(device.findDevice(vendor, firstProduct, productCount), !opened.isEmpty());
    QCOMPARE(device.isOpen(), !opened.isEmpty());
    // Only the chosen interface is ever opened, for writing then for reading.
    const QStringList expected = opened.isEmpty() ? QStringList()
                                                  : QStringList{opened + ":w", opened + ":r"};
    // The write channel is opened before the read channel. Interfaces that were not chosen must
    // not appear at all.
    QCOMPARE(m_script->opens, expected);
    if (!opened.isEmpty())
        QCOMPARE(device.capabilities().path, opened);
}

void tst_HIDInOut::logsEveryInterfaceSeen()
{
    QLoggingCategory::setFilterRules(QString());
    // Lengths default to 33, so only the ids and page differ. Neither entry matches vendor 0x1.
    m_script->interfaces = {hid("/dev/a", 0xf1d0, 0xb100, 0x0001), hid("/dev/b", 0x0a0b, 0x00c)};
    HIDInOut device(m_backend);
    // The exact text shows the format: hexadecimal in lower case with no zero padding, so 0x0a0b
    // is printed as "a0b" and 0x00c as "c".
    QTest::ignoreMessage(QtDebugMsg, "HID device Vendor:f1d0 Product:b100");
    QTest::ignoreMessage(QtDebugMsg, "HID device Vendor:a0b Product:c");
    QVERIFY(!device.findDevice(0x1, 0x1, 1));
}

// Checks that a refused open, in either direction, is logged and signalled with the path and the
// system's reason, and that the search then moves on to the next interface.
void tst_HIDInOut::openFailures()
{
    QLoggingCategory::setFilterRules(QString());
    m_script->interfaces = {hid("/dev/a", 0x1234, 0x0100), hid("/dev/b", 0x1234, 0x0101),
                            hid("/dev/c", 0x1234, 0x0102)};
    // /dev/a fails at once. /dev/b opens for writing but not for reading. /dev/c opens both ways.
    m_script->failingWriteOpens = QStringList{"/dev/a"};
    m_script->failingReadOpens = QStringList{"/dev/b"};
    HIDInOut device(m_backend);
    // Each portProblem emission records its arguments. Index 1 is the path and index 2 is the
    // reason text.
    QSignalSpy problems(&device, &HIDInOut::portProblem);
    // The path, the system's reason, and for a lack of rights what gives them.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(
            "^Fail to open HID write file /dev/a: Permission denied; install the udev rule 70-velotact.rules"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Fail to open HID read file /dev/b: Permission denied; "));
    // A failed open moves the search on to the next interface.
    QVERIFY(device.findDevice(0x1234, 0x0100, 3));
    QCOMPARE(device.capabilities().path, QStringLiteral("/dev/c"));
    // /dev/a gets no read attempt after its write open fails. /dev/b is tried both ways.
    QCOMPARE(m_script->opens, (QStringList{"/dev/a:w", "/dev/b:w", "/dev/b:r", "/dev/c:w", "/dev/c:r"}));
    // The write channel of /dev/b did not stay open behind the failed read open.
    QCOMPARE(m_script->liveChannels.load(), 2);
    // One signal per failed interface. The successful open of /dev/c adds none here.
    QCOMPARE(problems.size(), 2);
    QCOMPARE(problems.at(0).at(1).toString(), QStringLiteral("/dev/a"));
    QVERIFY(problems.at(0).at(2).toString().startsWith("Permission denied; install the udev rule"));
    QCOMPARE(problems.at(1).at(1).toString(), QStringLiteral("/dev/b"));

    // A single interface that cannot be opened: the search fails and the device stays closed.
    m_script->interfaces = {hid("/dev/a", 0x1234, 0x0100)};
    HIDInOut other(m_backend);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Fail to open HID write file /dev/a: "));
    QVERIFY(!other.findDevice(0x1234, 0x0100, 1));
    QVERIFY(!other.isOpen());
    bool ok = true;
    // Reading on a device that never opened must answer false.
    readAll(other, &ok);
    QVERIFY(!ok);
}

void tst_HIDInOut::readCompaction_data()
{
    QTest::addColumn<int>("inputLength");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("stream");

    // Two back-to-back 33-byte reports. Bytes 0 and 33 are report IDs (0xEE) and every other byte
    // holds its own index.
    QByteArray twoReports(66, '\0');
    QByteArray payload;
    // payload collects the non-ID bytes, 1 to 32 and then 34 to 65, which is 64 bytes: what the
    // stream should contain once both ID bytes are removed.
    for (int i = 0; i < 66; ++i) {
        twoReports[i] = char(i % 33 == 0 ? 0xEE : i);
        if (i % 33 != 0)
            payload.append(char(i));
    }
    QTest::newRow("two 33-byte reports") << 33 << twoReports << payload;
    // With 4-byte reports, the 8 bytes read split into two reports. Each loses its leading 00,
    // which leaves the 6 stream bytes.
    QTest::newRow("frame in 4-byte reports")
        << 4 << QByteArray::fromHex("00020004 00534903") << QByteArray::fromHex("020004534903");
    // ID 0x07 is stripped just like 0x00, from both 3-byte reports.
    QTest::newRow("report ID is dropped whatever its value")
        << 3 << QByteArray::fromHex("07 0102 07 0304") << QByteArray::fromHex("01020304");

    // Longer than the usual buffer: still read whole.
    QByteArray big(1500, 'x');
    // Only the first byte is an ID, so 1499 'x' bytes of payload are expected.
    big[0] = '\0';
    QTest::newRow("one report longer than 1024 bytes") << 1500 << big << QByteArray(1499, 'x');
}

void tst_HIDInOut::readCompaction()
{
    QFETCH(int, inputLength);
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, stream);

    HIDInOut device(m_backend);
    // The output length of 9 is irrelevant to reading; only inputLength shapes how the bytes are
    // split.
    QVERIFY(openOne(device, inputLength, 9));
    // One platform read returns the whole block. HIDInOut must cut it into inputLength-sized
    // reports by itself.
    m_script->reads = {{HidChannel::ReadBytes, read}};
    bool ok = false;
    QCOMPARE(readAll(device, &ok), stream);
    QVERIFY(ok);
}

void tst_HIDInOut::pendingReadAnswersTrueWithoutBytes()
{
    HIDInOut device(m_backend);
    QVERIFY(openOne(device, 4, 9));
    m_script->reads = {{HidChannel::ReadPending, QByteArray()},
                       {HidChannel::ReadBytes, QByteArray::fromHex("00414243")}};
    bool ok = false;
    // Pending is not an error: true with no bytes, and the device stays usable for the next read.
    QCOMPARE(readAll(device, &ok), QByteArray());
    QVERIFY(ok);
    QCOMPARE(readAll(device, &ok), QByteArray("ABC"));
    QVERIFY(ok);
    // Nothing scripted: the platform says pending again.
    QCOMPARE(readAll(device, &ok), QByteArray());
    QVERIFY(ok);
}

void tst_HIDInOut::writeSplitting_data()
{
    QTest::addColumn<int>("outputLength");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("reports");

    // 9-byte reports carry 8 stream bytes after the ID 00. The 10-byte frame fills one report and
    // leaves 2 bytes for a second report, which is zero-padded to full length.
    QTest::newRow("10-byte frame in 9-byte reports")
        << 9 << QByteArray::fromHex("02000a4142010203 0403")
        << QList<QByteArray>{QByteArray::fromHex("00 02000a4142010203"),
                             QByteArray::fromHex("00 0403 000000000000")};
    // Six bytes fit one 8-byte report with a single zero byte of padding.
    QTest::newRow("identification request in one 8-byte report")
        << 8 << QByteArray::fromHex("020004534903") << QList<QByteArray>{QByteArray::fromHex("00 020004534903 00")};
    // 4-byte reports carry 3 bytes each, so 6 bytes make exactly two reports with no padding.
    QTest::newRow("frame filling reports exactly")
        << 4 << QByteArray::fromHex("020004534903")
        << QList<QByteArray>{QByteArray::fromHex("00020004"), QByteArray::fromHex("00534903")};
    // A 2-byte report is the ID plus one byte, so each stream byte goes alone.
    QTest::newRow("one byte per report")
        << 2 << QByteArray::fromHex("0603") << QList<QByteArray>{QByteArray::fromHex("0006"), QByteArray::fromHex("0003")};
}

void tst_HIDInOut::writeSplitting()
{
    QFETCH(int, outputLength);
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, reports);

    HIDInOut device(m_backend);
    QVERIFY(openOne(device, 9, outputLength));
    // Every report written is output-length bytes long and begins with ID 00.
    QVERIFY(device.WriteOutputReport(&stream));
    QCOMPARE(m_script->written, reports);
}

void tst_HIDInOut::refusedWrites()
{
    HIDInOut device(m_backend);
    QByteArray frame = QByteArray::fromHex("020004534903");
    // Refused before findDevice has opened anything.
    QVERIFY(!device.WriteOutputReport(&frame));

    QVERIFY(openOne(device, 9, 9));
    QByteArray empty;
    // An empty or null frame is refused even on an open device, and nothing reaches the channel.
    QVERIFY(!device.WriteOutputReport(&empty));
    QVERIFY(!device.WriteOutputReport(nullptr));
    QVERIFY(m_script->written.isEmpty());

    // close releases both channels, so afterwards writes are refused and no channel remains alive.
    device.close();
    QVERIFY(!device.WriteOutputReport(&frame));
    QVERIFY(m_script->written.isEmpty());
    QCOMPARE(m_script->liveChannels.load(), 0);
}

void tst_HIDInOut::failedReportIsLoggedAndWritingGoesOn()
{
    HIDInOut device(m_backend);
    QVERIFY(openOne(device, 9, 4));
    QLoggingCategory::setFilterRules(QString());
    // The first report fails outright and the second writes nothing; later reports fall back to
    // WriteDone.
    m_script->writeResults = {HidChannel::WriteFailed, HidChannel::WriteNothing};
    // 12 bytes in 4-byte reports (3 payload bytes each) make four reports.
    QByteArray frame = QByteArray::fromHex("020004534903 020004534903");
    QTest::ignoreMessage(QtDebugMsg, "HIDInOut::WriteOutputReport ERROR !");
    QVERIFY(device.WriteOutputReport(&frame));
    // All four reports were attempted. Neither failure stopped the frame or closed the device, and
    // the call still answers true.
    QCOMPARE(m_script->written.size(), 4);
    QVERIFY(device.isOpen());
}

void tst_HIDInOut::deviceGoneOnRead()
{
    HIDInOut device(m_backend);
    QVERIFY(openOne(device, 4, 4));
    // ReadGone means the device has disappeared: the read fails and HIDInOut closes, releasing
    // both channels.
    m_script->reads = {{HidChannel::ReadGone, QByteArray()}};
    bool ok = true;
    readAll(device, &ok);
    QVERIFY(!ok);
    QVERIFY(!device.isOpen());
    QCOMPARE(m_script->liveChannels.load(), 0);

    QByteArray frame = QByteArray::fromHex("020004534903");
    // After the loss the device stays closed, so nothing is written and reads keep failing.
    QVERIFY(!device.WriteOutputReport(&frame));
    QVERIFY(m_script->written.isEmpty());
    readAll(device, &ok);
    QVERIFY(!ok);
}

void tst_HIDInOut::deviceGoneOnWrite()
{
    HIDInOut device(m_backend);
    QVERIFY(openOne(device, 4, 4));
    // The first report goes out and the second answers that the device is gone.
    m_script->writeResults = {HidChannel::WriteDone, HidChannel::WriteGone};
    // 10 bytes in 4-byte reports (3 payload bytes each) make four reports.
    QByteArray frame = QByteArray::fromHex("02000853 49010203 0403");
    // A lost device turns the whole write into false, even though one report did go out.
    QVERIFY(!device.WriteOutputReport(&frame));
    // The third report is not attempted once the device is gone.
    QCOMPARE(m_script->written.size(), 2);
    QVERIFY(!device.isOpen());
    QCOMPARE(m_script->liveChannels.load(), 0);

    m_script->reads = {{HidChannel::ReadBytes, QByteArray::fromHex("00414243")}};
    bool ok = true;
    readAll(device, &ok);
    QVERIFY(!ok);
}

// Runs a write on one thread and blocks it inside its first report. A close on a second thread
// must then return without waiting for the write, and the channel the write is using must outlive
// the close.
void tst_HIDInOut::closeDoesNotWaitForAWriteInProgress()
{
    HIDInOut device(m_backend);
    QVERIFY(openOne(device, 4, 4));
    // Set after openOne, which performs no writes, so only the frame below meets the gate.
    m_script->gateWrites = true;

    std::atomic<int> writeResult{-1};
    QByteArray frame = QByteArray::fromHex("02000853 49010203 0403");
    // writeResult stays -1 until the thread finishes; then it holds 1 or 0 for the call's answer.
    std::unique_ptr<QThread> writer(QThread::create([&] {
        writeResult = device.WriteOutputReport(&frame) ? 1 : 0;
    }));
    writer->start();
    // Wait until the writer is certainly inside its first channel write and blocked on the gate.
    QVERIFY(m_script->writeEntered.tryAcquire(1, 10000));

    // The reader's side: the device vanished while a report is on its way.
    std::atomic<bool> closed{false};
    // Runs close() on its own thread: if close waited for the writer, it would block there, and
    // this test would see closed stay false.
    std::unique_ptr<QThread> reader(QThread::create([&] {
        device.close();
        closed = true;
    }));
    reader->start();
    // Keeps the event loop turning until close returns or 10 s pass. The write is still blocked at
    // this point.
    const bool closedWhileWriting = QTest::qWaitFor([&] { return closed.load(); }, 10000);
    // The write channel stays alive for the write still using it.
    const int liveDuringWrite = m_script->liveChannels.load();
    // Enough permits that no later gated write can block, whatever happens after the close.
    m_script->writeGate.release(10);
    QVERIFY(reader->wait(10000));
    QVERIFY(writer->wait(10000));
    QVERIFY(closedWhileWriting);
    QCOMPARE(liveDuringWrite, 1);

    // The writer notices the close at the next report and stops there.
    QCOMPARE(writeResult.load(), 0);
    // Only the report that was in progress during the close was recorded.
    QCOMPARE(m_script->written.size(), 1);
    // When the writer finishes, the last reference to the write channel goes too.
    QCOMPARE(m_script->liveChannels.load(), 0);
}

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(tst_HIDInOut)
#include "tst_hidinout.moc"
