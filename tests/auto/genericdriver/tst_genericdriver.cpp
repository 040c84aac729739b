// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/genericdriver.h"
#include "GenericDriver/protocol/brailletreatment.h"
#include "platform/recordingkeyboardinjector.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cstring>
#include <optional>

using namespace BrailleDriver;

namespace {

// Counts the language changes that installing or removing a translator
// announces to the application.
class LanguageChangeCounter : public QObject
{
public:
    // Filters application events from construction on; Qt removes the filter when the counter is
    // destroyed.
    LanguageChangeCounter() { QCoreApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange)
            ++count;
        // Returning false lets the event continue to its receiver, so the counter only watches.
        return false;
    }
    int count = 0;
};

// Each byte shifts the hash four bits left and adds itself; when the top four bits fill, they are
// XORed into bits 4 to 7 and cleared. For "A" (0x41) no top bits are set, so the result is 65. A
// result of 0 becomes 1.
uint elfHash(const QByteArray &text)
{
    uint h = 0;
    for (uchar c : text) {
        h = (h << 4) + c;
        const uint g = h & 0xF0000000;
        if (g)
            h ^= g >> 24;
        h &= ~g;
    }
    return h ? h : 1;
}

// A compiled translation file holding one message.
QByteArray compiledTranslation(const QByteArray &context, const QByteArray &source, const QString &translation)
{
    // Appends v as four bytes, most significant first.
    const auto be32 = [](QByteArray &out, quint32 v) {
        out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    };
    QByteArray message;
    message.append(char(3));
    // The length in bytes of UTF-16 text: "Braillefunktion ein" has 19 characters, so 38.
    be32(message, quint32(translation.size() * 2));
    for (QChar c : translation)
        message.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    message.append(char(6));
    // Source and context are written as raw bytes, with their lengths counted in bytes.
    be32(message, quint32(source.size()));
    message.append(source);
    message.append(char(7));
    be32(message, quint32(context.size()));
    message.append(context);
    message.append(char(1));

    static const uchar magic[16] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                    0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
    QByteArray file(reinterpret_cast<const char *>(magic), sizeof magic);
    file.append(char(0x42));
    be32(file, 8);
    // The header carries the hash of the source text only, not of the context.
    be32(file, elfHash(source));
    be32(file, 0);
    file.append(char(0x69));
    be32(file, quint32(message.size()));
    file.append(message);
    return file;
}

// Environment variables set for the life of the object.
class Environment
{
public:
    // Puts back each variable as it was before the first set(): its old value, or unset when it
    // had none.
    ~Environment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it->has_value())
                qputenv(it.key().constData(), **it);
            else
                qunsetenv(it.key().constData());
        }
    }
    void set(const char *name, const QString &value)
    {
        // Only the first set() of a name saves the original; a later one would otherwise save the
        // test's own value and leave it behind.
        if (!m_saved.contains(name)) {
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                                 : std::nullopt);
        }
        qputenv(name, value.toLocal8Bit());
    }

private:
    // Keyed by variable name; nullopt marks a variable that was unset.
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace

class tst_GenericDriver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void characteristicsFilter_data();
    void characteristicsFilter();
    void initializeReportsAClearedRecord();
    void engineSignalsPassedOn();
    void quitTwice();
    void quitFromAnEngineSignal();
    void selectPortRefusesOtherKinds();
    void opticalBarSettings_data();
    void opticalBarSettings();
    void translations();
    void translationSearch_data();
    void translationSearch();

private:
    // Installed for the whole test case in initTestCase() and removed in cleanupTestCase(), so
    // every driver here shares this recorder.
    const std::shared_ptr<RecordingKeyboardInjector> m_injector = std::make_shared<RecordingKeyboardInjector>();
};

void tst_GenericDriver::initTestCase()
{
    KeyboardInjector::install(m_injector);
    // An empty port list, so no serial port of the machine takes part.
    qputenv("VELOTACT_SERIAL_PORTS", "");
}

void tst_GenericDriver::cleanupTestCase()
{
    KeyboardInjector::install(nullptr);
}

void tst_GenericDriver::characteristicsFilter_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("passedOn");
    QTest::addColumn<int>("stored");

    // Lengths of 0 or less are not passed on, and the earlier 24 stays stored; any positive
    // length, even one cell, replaces it.
    QTest::newRow("40 cells") << 40 << true << 40;
    QTest::newRow("one cell") << 1 << true << 1;
    QTest::newRow("no cell") << 0 << false << 24;
    QTest::newRow("negative") << -12 << false << 24;
}

void tst_GenericDriver::characteristicsFilter()
{
    QFETCH(int, length);
    QFETCH(bool, passedOn);
    QFETCH(int, stored);

    GenericDriver driver;
    BrailleDevice earlier;
    earlier.setDeviceLength(24);
    // Stores 24 first, so a refused length shows by leaving that value in place.
    driver.onCharacteristicsChanged(&earlier);
    QCOMPARE(driver.lineLength(), 24);

    QSignalSpy spy(&driver, &GenericDriver::characteristicsChanged);
    BrailleDevice record;
    record.setDeviceLength(length);
    // Emitted on the engine directly, so the facade's own filter decides what goes further.
    emit driver.engine()->characteristicsChanged(&record);
    QCOMPARE(spy.count(), passedOn ? 1 : 0);
    if (passedOn)
        QCOMPARE(spy.at(0).at(0).value<BrailleDevice *>(), &record);
    QCOMPARE(driver.lineLength(), stored);

    // A null record is never passed on, so the spy count does not change.
    driver.onCharacteristicsChanged(nullptr);
    QCOMPARE(spy.count(), passedOn ? 1 : 0);
}

void tst_GenericDriver::initializeReportsAClearedRecord()
{
    GenericDriver driver;
    BrailleDevice *record = driver.engine()->brailleDevice();
    record->setDeviceType(NORVO_40);
    record->setDeviceLength(40);

    QStringList events;
    connect(&driver, &GenericDriver::deviceDisconnected, this, [&] { events << "disconnected"; });
    connect(&driver, &GenericDriver::characteristicsChanged, this, [&](BrailleDevice *device) {
        events << QStringLiteral("characteristics %1 %2").arg(device->deviceType()).arg(device->deviceLength());
    });
    driver.initialize();
    // initialize() first reports the disconnection, then a record reset to type 0 and 32 cells,
    // although the engine's record held NORVO_40 and 40 before.
    QCOMPARE(events, QStringList({"disconnected", "characteristics 0 32"}));
}

void tst_GenericDriver::engineSignalsPassedOn()
{
    GenericDriver driver;
    BrailleTreatment *engine = driver.engine();
    QStringList seen;
    connect(&driver, &GenericDriver::openPortFailed, this, [&](int port) { seen << QStringLiteral("openPortFailed %1").arg(port); });
    connect(&driver, &GenericDriver::notificationOccured, this, [&](quint32 type, quint64 value, quint32 id) {
        seen << QStringLiteral("notification %1 %2 %3").arg(type).arg(value).arg(id);
    });
    connect(&driver, &GenericDriver::deviceConnected, this, [&](int port) { seen << QStringLiteral("connected %1").arg(port); });
    connect(&driver, &GenericDriver::deviceDisconnected, this, [&] { seen << "disconnected"; });
    connect(&driver, &GenericDriver::deviceSpecificProtocolStateChanged, this, [&](bool on) {
        seen << QStringLiteral("specific %1").arg(on);
    });
    connect(&driver, &GenericDriver::deviceKeyboardUsbHidStateChanged, this, [&](bool on) {
        seen << QStringLiteral("usb keyboard %1").arg(on);
    });
    connect(&driver, &GenericDriver::deviceDateAndTimeChanged, this, [&](const QString &text) { seen << "date " + text; });
    connect(&driver, &GenericDriver::deviceBatteryUpdated, this, [&](quint8 state, const QString &text) {
        seen << QStringLiteral("battery %1 %2").arg(state).arg(text);
    });
    connect(&driver, &GenericDriver::brailleDisplayChanged, this, [&](const QString &text) { seen << "display " + text; });
    connect(&driver, &GenericDriver::localMessageUpdated, this,
            [&](const QString &text, const QByteArray &raised, const QByteArray &blinked) {
        seen << QStringLiteral("local %1 %2 %3").arg(text, QString(raised.toHex()), QString(blinked.toHex()));
    });
    connect(&driver, &GenericDriver::deviceOpticalValueReceived, this, [&](const QString &text) { seen << "optical " + text; });
    connect(&driver, &GenericDriver::transfertErrorOccured, this, [&](int error) { seen << QStringLiteral("error %1").arg(error); });
    connect(&driver, &GenericDriver::transfertProgressBarChanged, this, [&](int percent, int mode) {
        seen << QStringLiteral("progress %1 %2").arg(percent).arg(mode);
    });

    emit engine->openPortFailed(1);
    // 0x1FFFFFFFF is 8589934591, above 32 bits, so the comparison shows the value is passed on as
    // 64 bits.
    emit engine->notificationOccured(3, 0x1FFFFFFFFull, 9);
    emit engine->deviceConnected(4);
    emit engine->deviceDisconnected();
    emit engine->deviceSpecificProtocolStateChanged(true);
    emit engine->deviceKeyboardUsbHidStateChanged(false);
    emit engine->deviceDateAndTimeChanged(QStringLiteral("5 Mar 2024 09:07:02"));
    emit engine->deviceBatteryUpdated(2, QStringLiteral("85%"));
    emit engine->brailleDisplayChanged(QStringLiteral("hello"));
    // The second array is built with an explicit length of 2 because it starts with a zero byte,
    // where a C-string constructor would stop.
    emit engine->localMessageUpdated(QStringLiteral("Shift..."), QByteArray("\x01\x02"), QByteArray("\x00\x40", 2));
    emit engine->deviceOpticalValueReceived(QStringLiteral("0a-ff"));
    emit engine->transfertErrorOccured(0);
    emit engine->transfertProgressBarChanged(25, 1);

    // Each engine signal must come out as one driver signal at once, in emission order and with
    // the same arguments.
    QCOMPARE(seen, QStringList({"openPortFailed 1", "notification 3 8589934591 9", "connected 4",
                                "disconnected", "specific 1", "usb keyboard 0",
                                "date 5 Mar 2024 09:07:02", "battery 2 85%", "display hello",
                                "local Shift... 0102 0040", "optical 0a-ff", "error 0",
                                "progress 25 1"}));
}

void tst_GenericDriver::quitTwice()
{
    GenericDriver driver;
    QPointer<BrailleTreatment> engine = driver.engine();
    QSignalSpy disconnected(&driver, &GenericDriver::deviceDisconnected);

    // quit() emits deviceDisconnected and lets go of the engine, so engine() turns null.
    driver.quit();
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!driver.engine());
    // The engine no longer speaks for the facade, and goes at the next turn.
    emit engine->deviceConnected(2);
    QSignalSpy connected(&driver, &GenericDriver::deviceConnected);
    emit engine->deviceConnected(2);
    QCOMPARE(connected.count(), 0);
    // The engine waits for deferred deletion; delivering those events destroys it and nulls the
    // QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(engine.isNull());

    // A second quit() reports the disconnection again.
    driver.quit();
    QCOMPARE(disconnected.count(), 2);

    QChar character;
    // Without an engine, each call fails or does nothing: -1, false, false, and no further
    // deviceDisconnected from initialize() or refreshBrailleDisplay().
    QCOMPARE(driver.unicodeFromBraille({0x01}, character), -1);
    QVERIFY(!driver.selectPort(COM_SERIAL, 1));
    QVERIFY(!driver.sendFirmware({":00000001FF"}));
    driver.initialize();
    driver.refreshBrailleDisplay(1, QStringLiteral("\u2801"), QString());
    QCOMPARE(disconnected.count(), 2);
}

void tst_GenericDriver::quitFromAnEngineSignal()
{
    // A host may stop everything in answer to a key; the engine is still
    // inside its message handler at that moment.
    GenericDriver driver;
    QPointer<BrailleTreatment> engine = driver.engine();
    QSignalSpy notifications(&driver, &GenericDriver::notificationOccured);
    // quit() now runs inside the notification emission, while the engine is still handling the
    // message below.
    connect(&driver, &GenericDriver::notificationOccured, &driver, &GenericDriver::quit);
    // This message yields one notification whose second argument, the value, is 5.
    engine->receiveMessage(new Message('K', 'F', 0, QByteArray("\x05", 1)));
    QCOMPARE(notifications.count(), 1);
    QCOMPARE(notifications.at(0).at(1).toULongLong(), 5ull);
    QVERIFY(!driver.engine());
    // The engine survives its own handler because it is only deleted later; delivering deferred
    // deletions then destroys it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(engine.isNull());
}

void tst_GenericDriver::selectPortRefusesOtherKinds()
{
    GenericDriver driver;
    QSignalSpy failed(&driver, &GenericDriver::openPortFailed);
    // Port kinds 2 and -1 are refused outright: selectPort returns false without emitting
    // openPortFailed.
    QVERIFY(!driver.selectPort(COM_PORT(2), 1));
    QVERIFY(!driver.selectPort(COM_PORT(-1), 1));
    QCOMPARE(failed.count(), 0);
}

void tst_GenericDriver::opticalBarSettings_data()
{
    QTest::addColumn<int>("settings");
    QTest::addColumn<QList<bool>>("flags");

    // Bit n of settings sets flag n, for the low five bits only. 0x05 is 00101, so flags 0 and 2
    // are set. 0xFA ends in 11010, so flags 1, 3 and 4 are set. 0x20 has only bit 5, so all five
    // flags are false.
    QTest::newRow("0x1F") << 0x1F << QList<bool>{true, true, true, true, true};
    QTest::newRow("0x20") << 0x20 << QList<bool>{false, false, false, false, false};
    QTest::newRow("0x05") << 0x05 << QList<bool>{true, false, true, false, false};
    QTest::newRow("0xFA") << 0xFA << QList<bool>{false, true, false, true, true};
}

void tst_GenericDriver::opticalBarSettings()
{
    QFETCH(int, settings);
    QFETCH(QList<bool>, flags);

    GenericDriver driver;
    // Start from the opposite of the expected flags so every one must change.
    for (int flag = 0; flag < flags.size(); ++flag)
        driver.engine()->setOpticalBarOption(flag, !flags.at(flag));
    driver.setOpticalBarSettings(uchar(settings));
    for (int flag = 0; flag < flags.size(); ++flag)
        QCOMPARE(driver.engine()->opticalBarOption(flag), flags.at(flag));
}

void tst_GenericDriver::translations()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Environment environment;
    // Translations are looked for in the translations folder under VELOTACT_DATA_DIR.
    environment.set("VELOTACT_DATA_DIR", dir.path());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("translations")));

    LanguageChangeCounter changes;
    {
        GenericDriver driver;
        // Creating the driver installs no translator, so there is no language change yet.
        QCOMPARE(changes.count, 0);

        QFile file(dir.filePath(QStringLiteral("translations/GenericDriver_de_DE.qm")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The context is this test class's name, which tr() below uses to find the message.
        file.write(compiledTranslation("tst_GenericDriver", "Braille function on",
                                       QStringLiteral("Braillefunktion ein")));
        file.close();

        driver.loadTranslator(QLocale(QStringLiteral("de_DE")));
        // Loading the German file announces exactly one language change.
        QCOMPARE(changes.count, 1);
        QCOMPARE(tr("Braille function on"), QStringLiteral("Braillefunktion ein"));

        // No file for Italian: the German translation stays in force.
        driver.loadTranslator(QLocale(QStringLiteral("it_IT")));
        QCOMPARE(changes.count, 1);
        QCOMPARE(tr("Braille function on"), QStringLiteral("Braillefunktion ein"));
    }
    // The facade takes its translation with it.
    QCOMPARE(tr("Braille function on"), QStringLiteral("Braille function on"));
}

void tst_GenericDriver::translationSearch_data()
{
    // Where GenericDriver_de_DE.qm is, under a scratch folder that is also
    // the working directory: VELOTACT_DATA_DIR and XDG_DATA_DIRS name folders
    // in it, relative or absolute.
    QTest::addColumn<QString>("dataDir");
    QTest::addColumn<QString>("dataDirs");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("loaded");

    // Only absolute folders are searched. The first two rows load. A file in the working
    // directory, under a relative VELOTACT_DATA_DIR or under a relative XDG_DATA_DIRS entry is
    // ignored, although each of these resolves against the working directory to where the file
    // lies.
    QTest::newRow("VELOTACT_DATA_DIR") << "WORK/data" << "WORK/system" << "data/translations" << true;
    QTest::newRow("XDG data folder") << "WORK/data" << "WORK/system" << "system/velotact/translations" << true;
    QTest::newRow("working directory") << "WORK/data" << "WORK/system" << "." << false;
    QTest::newRow("relative VELOTACT_DATA_DIR") << "data" << "WORK/system" << "data/translations" << false;
    QTest::newRow("relative XDG_DATA_DIRS entry") << "WORK/data" << "system:WORK/other"
                                                  << "system/velotact/translations" << false;
}

void tst_GenericDriver::translationSearch()
{
    QFETCH(QString, dataDir);
    QFETCH(QString, dataDirs);
    QFETCH(QString, file);
    QFETCH(bool, loaded);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    // Restores the working directory however the test leaves, since a failed check returns early.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    Environment environment;
    // replace() changes the fetched copy in place and returns it, so WORK becomes the scratch
    // folder's absolute path.
    environment.set("VELOTACT_DATA_DIR", dataDir.replace(QLatin1String("WORK"), work.path()));
    environment.set("XDG_DATA_DIRS", dataDirs.replace(QLatin1String("WORK"), work.path()));
    // A folder that is never created, so the user's own data folder adds no translation.
    environment.set("XDG_DATA_HOME", work.filePath(QStringLiteral("home")));

    // file is a folder relative to the scratch folder, and the translation goes inside it.
    QVERIFY(QDir(work.path()).mkpath(file));
    QFile qm(work.filePath(file + QLatin1String("/GenericDriver_de_DE.qm")));
    QVERIFY(qm.open(QIODevice::WriteOnly));
    qm.write(compiledTranslation("tst_GenericDriver", "Upper case locked...",
                                 QStringLiteral("Feststelltaste...")));
    qm.close();

    GenericDriver driver;
    driver.loadTranslator(QLocale(QStringLiteral("de_DE")));
    QCOMPARE(tr("Upper case locked..."),
             loaded ? QStringLiteral("Feststelltaste...") : QStringLiteral("Upper case locked..."));
}

QTEST_GUILESS_MAIN(tst_GenericDriver)
#include "tst_genericdriver.moc"
