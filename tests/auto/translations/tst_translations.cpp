// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/tables/brailletable.h"
#include "Velotact/velotact.h"
#include "platform/recordingkeyboardinjector.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QXmlStreamReader>
#include <QtTest/QtTest>

#include <memory>

using BrailleDriver::KeyboardInjector;
using BrailleDriver::RecordingKeyboardInjector;

namespace {

// Milliseconds allowed to each QTRY wait on the device or the host.
constexpr int Timeout = 15000;
// Cells per device line: the limit each French text must fit, the virtual device's line length,
// and the width the expected display line is padded to.
constexpr int LineLength = 40;
// Braille keys of the French command table's Shift (dot 7 and key A).
constexpr quint16 ShiftChord = 0x0240;

// One message element of a Linguist .ts file; finished is false when its translation element
// carries any type attribute, such as type="unfinished".
struct Message
{
    QString context;
    QString source;
    QString translation;
    bool finished = false;
};

// Streams the XML: each name element sets the context copied into later messages, a message start
// element resets the entry, and its end element appends it. A file that cannot be opened yields an
// empty list, and a parse error ends the loop with the messages read so far.
QList<Message> readTranslations(const QString &path)
{
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        // Checked before the start-element filter below, which would otherwise skip end elements.
        if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            messages << message;
            continue;
        }
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            message = Message();
            message.context = context;
        } else if (xml.name() == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute is read first, because readElementText moves the reader past the
            // element.
            message.finished = xml.attributes().value(QLatin1String("type")).isEmpty();
            message.translation = xml.readElementText();
        }
    }
    return messages;
}

// Returns one byte per cell, so size() is the number of cells the text takes; the source indices
// are filled in but not used.
QByteArray frenchCells(const QString &text)
{
    // The engine's own table, which turns local messages into cells.
    BrailleDriver::BrailleTable table(nullptr, QString());
    QVarLengthArray<int, 256> sourceIndex;
    const QVarLengthArray<uchar, 256> cells = table.cellsForText(text, sourceIndex, false);
    return QByteArray(reinterpret_cast<const char *>(cells.constData()), cells.size());
}

} // namespace

class tst_Translations : public QObject
{
    Q_OBJECT
private slots:
    void frenchTextsFitTheLine_data();
    void frenchTextsFitTheLine();
    void localMessageInFrench();
};

void tst_Translations::frenchTextsFitTheLine_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<bool>("finished");
    // VELOTACT_TEST_SOURCE_DIR must name the source tree; if it does not, or the file is missing,
    // the list is empty and the QVERIFY2 below fails with the path.
    const QString ts = qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR")
            + QLatin1String("/translations/GenericDriver_fr.ts");
    const QList<Message> messages = readTranslations(ts);
    QVERIFY2(!messages.isEmpty(), qPrintable(ts));
    for (const Message &m : messages)
        QTest::newRow(qPrintable(m.source)) << m.context << m.source << m.translation << m.finished;
}

// Every message the driver shows on the device has a French text that fits
// the line, and the compiled file the driver loads gives that text.
void tst_Translations::frenchTextsFitTheLine()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, translation);
    QFETCH(bool, finished);
    // An unfinished or empty translation fails before its length is checked.
    QVERIFY(finished);
    QVERIFY(!translation.isEmpty());
    const QByteArray cells = frenchCells(translation);
    QVERIFY2(cells.size() <= LineLength, qPrintable(QStringLiteral("%1 cells").arg(cells.size())));

    QTranslator compiled;
    // The compiled file is loaded from the working directory and must give the same text as the
    // .ts file, with context and source passed as UTF-8.
    QVERIFY(compiled.load(QStringLiteral("GenericDriver_fr"), QDir::currentPath()));
    QCOMPARE(compiled.translate(context.toUtf8().constData(), source.toUtf8().constData()), translation);
}

// With a French system locale the driver installs its French file, and the
// device shows its own messages in French.
void tst_Translations::localMessageInFrench()
{
    if (QLocale::system().language() != QLocale::French)
        QSKIP("run with a French locale (LC_ALL=fr_FR.UTF-8), as ctest does");
    const auto injector = std::make_shared<RecordingKeyboardInjector>();
    KeyboardInjector::install(injector);
    VirtualDevice device;
    VirtualDeviceIdentity identity;
    identity.lineLength = LineLength;
    device.setIdentity(identity);
    PtyTransport transport;
    transport.attach(&device);
    if (!transport.open())
        QSKIP(qPrintable(QStringLiteral("no pseudo-terminal: %1").arg(transport.errorString())));
    // The host's serial port list becomes the pseudo-terminal alone, which is why port 1 is
    // selected below.
    qputenv("VELOTACT_SERIAL_PORTS", transport.slavePath().toLocal8Bit());

    auto host = std::make_unique<Velotact::Velotact>();
    bool identified = false;
    QObject::connect(host.get(), &Velotact::Velotact::brailleDeviceCharacteristicsChanged, host.get(),
                     [&](BrailleDriver::BrailleDevice *record) {
        identified = record->deviceType() != BrailleDriver::DEVICE_UNKNOWN;
    });
    host->loadTranslator(QLocale::system());
    host->initialize();
    QVERIFY(host->selectPort(Velotact::CONNEXION_SERIAL, 1));
    QTRY_VERIFY_WITH_TIMEOUT(identified, Timeout);
    // Keys are sent only once the device's keyboard mode reads "0".
    host->takeFocus(false);
    QTRY_COMPARE_WITH_TIMEOUT(device.keyboardMode(), QByteArray("0"), Timeout);

    // The message stays five seconds: keep every line the device shows.
    QList<QByteArray> shown;
    // Connected only after the waits above, so only lines shown in answer to the chord are
    // collected.
    QObject::connect(&device, &VirtualDevice::displayChanged, &device,
                     [&](const QByteArray &raised) { shown << raised; });
    device.sendBrailleKeys(ShiftChord);
    // The French text's cells, padded with zero cells to the full 40-cell line the device reports.
    const QByteArray expected = frenchCells(QStringLiteral("Maj...")).leftJustified(LineLength, '\0');
    QTRY_VERIFY_WITH_TIMEOUT(shown.contains(expected), Timeout);

    // The host is shut down and destroyed before the injector is removed.
    host->quit();
    host.reset();
    KeyboardInjector::install(nullptr);
}

QTEST_MAIN(tst_Translations)
#include "tst_translations.moc"
