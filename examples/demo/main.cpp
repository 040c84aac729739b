// A terminal host program: it drives one braille device through the exported
// host object only, the way a screen reader does. By default the device is
// the built-in virtual device on a pseudo-terminal, which then plays a short
// key session; with --usb the same device is a USB HID device, and with
// --serial a real device on a serial port takes its place.

#include "Velotact/velotact.h"
#include "tools/virtualdevice/hidtransport.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>

#include <functional>
#include <memory>

namespace {

// Sentinel for "no cursor". showLine builds no attribute string for it, and m_cursor starts with
// it.
constexpr uint NoCursor = Velotact::NO_INDEX;
// Bound for each key step and for noticing the cable pull; IdentificationTimeout below is longer
// and covers both the first identification and the one after the cable comes back.
constexpr int StepTimeout = 10000;
constexpr int IdentificationTimeout = 20000;

// Raw command keys of the virtual device's family (key 8, key 1, thumb key 2).
constexpr quint32 KeyPanRight = 0x80;
// The two word-wrap masks below add thumb key 2 (0x20000) to key 8 (0x80) or key 1 (0x01).
constexpr quint32 KeyPanLeft = 0x01;
constexpr quint32 KeysWordWrapOn = 0x20080;
constexpr quint32 KeysWordWrapOff = 0x20001;

// The stream and the flag are function-local statics, so the lambda that sets the UTF-8 codec runs
// only on the first call; the codec is needed because braille() yields characters outside ASCII.
QTextStream &out()
{
    static QTextStream stream(stdout);
    static const bool utf8 = [] { stream.setCodec("UTF-8"); return true; }();
    Q_UNUSED(utf8);
    return stream;
}

// Each byte becomes the character U+2800 plus that byte, and the byte's bits pick the raised dots.
// The uchar cast keeps bytes of 0x80 and up from going negative: byte 0xC0 gives U+28C0, dots 7
// and 8.
QString braille(const QByteArray &cells)
{
    QString text;
    for (char cell : cells)
        text += QChar(0x2800 + uchar(cell));
    return text;
}

// Turns a host-object notification into a line of text. Types 3 to 6 are routing rows numbered
// from type minus 2, so type 3 is row 1. Unknown types print their raw numbers.
QString describeNotification(quint32 type, quint64 value)
{
    switch (type) {
    case 1:
        return QStringLiteral("function key %1").arg(value);
    case 2:
        return QStringLiteral("command keys 0x%1").arg(value, 0, 16);
    case 3:
    case 4:
    case 5:
    case 6:
        return QStringLiteral("routing key, row %1, cell %2 of the text").arg(type - 2).arg(value);
    case 7:
        return QStringLiteral("braille keys 0x%1").arg(value, 0, 16);
    case 8: {
        static const QMap<quint64, QString> names = {
            {0, QStringLiteral("word wrap already so")},
            {3, QStringLiteral("end of the line")},
            {4, QStringLiteral("start of the line")},
            {5, QStringLiteral("end of the line, word wrap")},
            {6, QStringLiteral("start of the line, word wrap")},
        };
        // Known values get their name in parentheses, e.g. value 3 gives "host function 3 (end of
        // the line)"; other values get no suffix.
        return QStringLiteral("host function %1%2").arg(value).arg(
                names.contains(value) ? QStringLiteral(" (") + names.value(value) + QLatin1Char(')') : QString());
    }
    case 9:
        return QStringLiteral("window at cell %1").arg(value);
    case 10:
        return QStringLiteral("window moved by the user to cell %1").arg(value);
    case 14:
        // Any nonzero value counts as on.
        return value ? QStringLiteral("word wrap on") : QStringLiteral("word wrap off");
    default:
        return QStringLiteral("type %1, value %2").arg(type).arg(value);
    }
}

// The text the demo shows, one entry per line. m_line indexes it, and setText receives the index
// plus 1.
const QStringList Document = {
    QStringLiteral("Braille displays show one line of text at a time, forty cells here."),
    QStringLiteral("Pan right and left to read the rest of a line."),
    QStringLiteral("Routing keys move the cursor."),
};

} // namespace

// Runs a host session against one device. The signal handlers only update counters and flags
// (m_refreshes, m_notifications, m_identified, m_identifications). The waits in run,
// playKeySession and pullTheCable poll those until they reach the expected values.
class Demo : public QObject
{
public:
    // All connections are made here, before run() starts the device, so no early signal goes
    // unhandled.
    Demo(const QString &serialPort, bool usb, int listenSeconds, int pace, bool showSimulator)
        : m_serialPort(serialPort)
        , m_usb(usb)
        , m_listenSeconds(listenSeconds)
        , m_pace(pace)
        , m_showSimulator(showSimulator)
    {
        connect(&m_host, &Velotact::Velotact::brailleDeviceConnected, this, [this](int port) {
            out() << "connected on " << (m_usb ? QStringLiteral("USB") : QStringLiteral("COM%1").arg(port))
                  << Qt::endl;
        });
        // "disconnected" is printed only for an identified device. Clearing the flag is what
        // pullTheCable waits for, and it lets onCharacteristics count the next identification.
        connect(&m_host, &Velotact::Velotact::brailleDeviceDisconnected, this, [this] {
            if (m_identified)
                out() << "disconnected" << Qt::endl;
            m_identified = false;
        });
        connect(&m_host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged,
                this, &Demo::onCharacteristics);
        connect(&m_host, &Velotact::Velotact::brailleDeviceNotificationOccured, this, &Demo::onNotification);
        connect(&m_host, &Velotact::Velotact::portProblem, this,
                [this](int port, const QString &path, const QString &reason) {
            const QString name = m_usb ? QStringLiteral("USB") : QStringLiteral("COM%1").arg(port);
            // An empty reason reports that the port opens again rather than a problem.
            if (reason.isEmpty())
                out() << name << ' ' << path << " opens again" << Qt::endl;
            else
                out() << name << ' ' << path << ": " << reason << Qt::endl;
        });
        connect(&m_host, &Velotact::Velotact::simulatorAdded, this, [this](void *dialog) {
            // The dialog arrives as void*; keeping it in a QPointer makes m_simulator null if the
            // dialog is destroyed.
            m_simulator = static_cast<QDialog *>(dialog);
            if (m_showSimulator)
                m_simulator->show();
        });
    }

    // Returns the process exit code: 0 only if identification, the key session or listening, and
    // with --usb the cable pull all succeed.
    int run()
    {
        m_clock.start();
        // With --serial no virtual device is made and m_device stays null; that null later selects
        // listen() and printHostLine().
        if (m_serialPort.isEmpty() && !startVirtualDevice())
            return 1;
        if (!m_serialPort.isEmpty()) {
            // The path goes into the environment before initialize() and selectPort() run; it is
            // announced as COM1 because port 1 is selected below for serial and USB alike.
            qputenv("VELOTACT_SERIAL_PORTS", QFile::encodeName(m_serialPort));
            out() << "serial port " << m_serialPort << " (COM1)" << Qt::endl;
        }

        // The calling order of a host: tables of the user's language, reset,
        // port, then wait for an identified device before taking the line.
        m_host.loadTranslator(QLocale::system());
        m_host.initialize();
        if (!m_host.selectPort(m_usb ? Velotact::CONNEXION_USB : Velotact::CONNEXION_SERIAL, 1)) {
            out() << "velotact-demo: the port could not be selected" << Qt::endl;
            return 1;
        }
        if (!waitFor([this] { return m_identified; }, IdentificationTimeout)) {
            out() << "velotact-demo: FAILED, no device identified within "
                  << IdentificationTimeout / 1000 << " s" << Qt::endl;
            return 1;
        }
        // m_sessionStarted is set only after focus is taken, so a later re-identification in
        // onCharacteristics takes focus and redraws the current line.
        m_host.takeFocus(false);
        m_sessionStarted = true;
        showLine(0, NoCursor);

        // The scripted keys need the virtual device; the cable pull runs only when a HID transport
        // exists, i.e. with --usb.
        bool ok = m_device ? playKeySession() : listen();
        if (ok && m_hid)
            ok = pullTheCable();

        m_host.lostFocus(false);
        m_host.quit();
        out() << "velotact-demo: " << (ok ? "OK" : "FAILED") << ", " << m_deviceName
              << (m_usb ? " on USB, " : " on COM1, ")
              << m_refreshes << " refreshes, " << m_notificationCount << " notifications, "
              << m_keys << " device keys, " << QString::number(m_clock.elapsed() / 1000.0, 'f', 1) << " s"
              << Qt::endl;
        return ok ? 0 : 1;
    }

private:
    // Builds a 40-cell virtual device, forty cells like the Document text. With --usb it serves
    // the device as a HID device; otherwise it opens a pseudo-terminal and points the serial port
    // list at its slave path. Returns false when the transport cannot start.
    bool startVirtualDevice()
    {
        m_device = std::make_unique<VirtualDevice>();
        VirtualDeviceIdentity identity;
        identity.lineLength = 40;
        identity.name = "Virtual braille 40";
        identity.shortName = "VB40";
        if (m_usb) {
            // Recent enough for acknowledged framing, which only USB links use.
            identity.protocolVersion = "3.10a";
        }
        m_device->setIdentity(identity);
        // displayChanged drives m_refreshes, which each key step waits on.
        connect(m_device.get(), &VirtualDevice::displayChanged, this, &Demo::onDeviceDisplay);
        if (m_usb) {
            m_hid = std::make_unique<HidTransport>();
            m_hid->attach(m_device.get());
            if (!m_hid->plug()) {
                out() << "velotact-demo: the virtual HID device cannot be served: " << m_hid->errorString()
                      << Qt::endl;
                return false;
            }
            m_hid->publish();
            const BrailleDriver::HidInterfaceInfo info = m_hid->description();
            out() << "virtual USB HID device " << QString::number(info.vendorId, 16) << ':'
                  << QString::number(info.productId, 16) << ", " << info.inputReportLength
                  << "-byte input and " << info.outputReportLength << "-byte output reports" << Qt::endl;
            return true;
        }
        m_pty = std::make_unique<PtyTransport>();
        m_pty->attach(m_device.get());
        if (!m_pty->open()) {
            out() << "velotact-demo: no pseudo-terminal: " << m_pty->errorString() << Qt::endl;
            return false;
        }
        qputenv("VELOTACT_SERIAL_PORTS", QFile::encodeName(m_pty->slavePath()));
        out() << "virtual device on " << m_pty->slavePath() << " (COM1)" << Qt::endl;
        return true;
    }

    // What the device received, cell for cell, and the text the host object
    // put under the cells.
    void onDeviceDisplay(const QByteArray &raised, const QByteArray &blinking)
    {
        // One count per display change; playKeySession and pullTheCable compare against it.
        ++m_refreshes;
        out() << QStringLiteral("  [%1] ").arg(m_refreshes, 2) << braille(raised) << Qt::endl;
        // Blink is printed only when some byte is nonzero; an all-zero or empty array has as many
        // zeros as bytes.
        if (blinking.count('\0') != blinking.size())
            out() << "blink " << braille(blinking) << Qt::endl;
        if (m_simulator) {
            if (auto *text = m_simulator->findChild<QLineEdit *>(QStringLiteral("lineEditText")))
                out() << "       " << text->text() << Qt::endl;
        }
    }

    // A real device cannot tell what it received: show what the host sent.
    void printHostLine()
    {
        // The read is queued to the event loop, so it runs after the handler that called
        // printHostLine returns, not inside it.
        QTimer::singleShot(0, this, [this] {
            if (!m_simulator)
                return;
            auto *cells = m_simulator->findChild<QLineEdit *>(QStringLiteral("lineEditBraille"));
            auto *text = m_simulator->findChild<QLineEdit *>(QStringLiteral("lineEditText"));
            if (!cells || !text)
                return;
            // Several notifications can follow one refresh.
            const QString shown = cells->text() + QLatin1Char('\n') + text->text();
            // Repeated calls with unchanged simulator contents print nothing. With a real device
            // m_refreshes thus counts distinct host lines, not device refreshes.
            if (shown == m_lastShown)
                return;
            m_lastShown = shown;
            ++m_refreshes;
            out() << QStringLiteral("  [%1] ").arg(m_refreshes, 2) << cells->text() << Qt::endl;
            out() << "       " << text->text() << Qt::endl;
        });
    }

    // Ignores characteristics of an unknown device type. The name is updated every time, but only
    // the change from unidentified to identified prints and counts; pullTheCable expects that
    // count to reach 2.
    void onCharacteristics(BrailleDriver::BrailleDevice *device)
    {
        if (device->deviceType() == BrailleDriver::DEVICE_UNKNOWN)
            return;
        m_deviceName = device->deviceName();
        if (m_identified)
            return;
        m_identified = true;
        ++m_identifications;
        out() << "identified: " << device->deviceName() << " (" << device->deviceShortName() << "), model "
              << device->deviceTypeString() << ", serial number " << device->deviceSerialNumber()
              << ", software " << device->deviceSoftwareVersion() << ", protocol "
              << device->deviceProtocolVersion() << ", " << device->deviceLength() << " cells, options "
              << device->deviceOptionsString() << Qt::endl;
        // Back after a disconnection: the line is the host's to fill again.
        if (m_sessionStarted) {
            m_host.takeFocus(false);
            showLine(m_line, m_cursor);
        }
    }

    void onNotification(quint32 type, quint64 value, quint32 id)
    {
        // m_notifications records types for the current key step; playKeySession clears it before
        // each press.
        ++m_notificationCount;
        m_notifications << type;
        out() << "    notification " << type << ": " << describeNotification(type, value) << " (content "
              << id << ')' << Qt::endl;

        // A screen reader's answers: the next or previous line at the ends,
        // the cursor where a routing key was pressed.
        if (type == 8 && (value == 3 || value == 5) && m_line + 1 < Document.size())
            showLine(m_line + 1, NoCursor);
        else if (type == 8 && (value == 4 || value == 6) && m_line > 0)
            showLine(m_line - 1, NoCursor);
        else if (type >= 3 && type <= 6)
            showLine(m_line, uint(value));
        else if (!m_device && (type == 9 || type == 14))
            printHostLine();
    }

    // Stores line and cursor so a reconnection can redraw them. The attribute string is cursor
    // blank cells followed by U+28C0: for cursor 6 it is six U+2800 and then dots 7 and 8 at index
    // 6.
    void showLine(int line, uint cursor)
    {
        m_line = line;
        m_cursor = cursor;
        const QString text = Document.at(line);
        // Dots 7 and 8 under the cursor.
        QString attributes;
        if (cursor != NoCursor)
            attributes = QString(int(cursor), QChar(0x2800)) + QChar(0x28C0);
        m_host.setText(uint(line + 1), text, attributes, 0, cursor, true);
        if (!m_device)
            printHostLine();
    }

    // Presses each scripted key and waits until the display has refreshed the given number of
    // extra times and a notification of the given type has arrived. Returns false at the first
    // step that gets no answer within StepTimeout.
    bool playKeySession()
    {
        struct Step
        {
            QString what;
            std::function<void()> press;
            int refreshes;
            quint32 notification;
        };
        VirtualDevice *device = m_device.get();
        // Each command key is a press and a release: the mask, then 0.
        const auto command = [this, device](quint32 keys) {
            return [this, device, keys] {
                ++m_keys;
                device->sendCommandKeys(keys);
                device->sendCommandKeys(0);
            };
        };
        // Expected types follow describeNotification: 10 window moved, 8 host function, 3 routing
        // on row 1, 14 word wrap, 1 function key. The function key expects no refresh. The pans at
        // the line ends move to the next or previous Document line through onNotification.
        const QList<Step> steps = {
            {QStringLiteral("pan right"), command(KeyPanRight), 1, 10},
            {QStringLiteral("pan right at the end of the line"), command(KeyPanRight), 1, 8},
            {QStringLiteral("pan left at the start of the line"), command(KeyPanLeft), 1, 8},
            {QStringLiteral("routing key 6 of row 1"), [this, device] { ++m_keys; device->sendRoutingKey(1, 6); }, 1, 3},
            {QStringLiteral("word wrap on"), command(KeysWordWrapOn), 1, 14},
            {QStringLiteral("pan left"), command(KeyPanLeft), 1, 10},
            {QStringLiteral("pan right"), command(KeyPanRight), 1, 10},
            {QStringLiteral("word wrap off"), command(KeysWordWrapOff), 1, 14},
            {QStringLiteral("function key 3"), [this, device] { ++m_keys; device->sendFunctionKey(3); }, 0, 1},
        };

        // The first line must be on the device before the keys start.
        if (!waitFor([this] { return m_refreshes >= 1; }, StepTimeout))
            return false;
        for (const Step &step : steps) {
            pause(m_pace);
            out() << "device key: " << step.what << Qt::endl;
            // The target is taken before the press, so only refreshes caused by this step count.
            const int refreshes = m_refreshes + step.refreshes;
            // Cleared so a notification left from the previous step cannot satisfy this one.
            m_notifications.clear();
            step.press();
            if (!waitFor([&] { return m_refreshes >= refreshes && m_notifications.contains(step.notification); },
                         StepTimeout)) {
                out() << "velotact-demo: no answer to \"" << step.what << '"' << Qt::endl;
                return false;
            }
        }
        pause(m_pace);
        return true;
    }

    // Unplugging must make the host report the disconnection, which clears m_identified. After
    // plugging back it waits for the second identification and one more refresh, the redraw that
    // onCharacteristics makes once the session has started.
    bool pullTheCable()
    {
        pause(m_pace);
        out() << "the USB cable is pulled" << Qt::endl;
        m_hid->unplug();
        if (!waitFor([this] { return !m_identified; }, StepTimeout)) {
            out() << "velotact-demo: the disconnection went unnoticed" << Qt::endl;
            return false;
        }
        pause(m_pace);
        out() << "and plugged back" << Qt::endl;
        const int refreshes = m_refreshes + 1;
        m_hid->plug();
        if (!waitFor([&] { return m_identifications == 2 && m_refreshes >= refreshes; }, IdentificationTimeout)) {
            out() << "velotact-demo: the device did not come back" << Qt::endl;
            return false;
        }
        pause(m_pace);
        return true;
    }

    bool listen()
    {
        out() << "press keys on the device; listening for " << m_listenSeconds << " s" << Qt::endl;
        pause(m_listenSeconds * 1000);
        return true;
    }

    // Returns true as soon as done() holds, false once timeout ms have passed. WaitForMoreEvents
    // blocks until some event arrives, hence the 50 ms timer below.
    static bool waitFor(const std::function<bool()> &done, int timeout)
    {
        QElapsedTimer clock;
        clock.start();
        // Wakes the loop up now and then, so that a time-out is noticed even
        // when nothing happens.
        QTimer tick;
        tick.start(50);
        while (!done()) {
            if (clock.elapsed() > timeout)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // The extra 1000 ms only bounds the wait; the result is not needed, because the condition is
    // the elapsed time itself.
    static void pause(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        waitFor([&] { return clock.elapsed() >= ms; }, ms + 1000);
    }

    QString m_serialPort;
    bool m_usb = false;
    int m_listenSeconds = 20;
    int m_pace = 200;
    bool m_showSimulator = false;

    Velotact::Velotact m_host;
    std::unique_ptr<VirtualDevice> m_device;
    std::unique_ptr<PtyTransport> m_pty;
    std::unique_ptr<HidTransport> m_hid;
    QPointer<QDialog> m_simulator;
    // Last simulator contents printed by printHostLine, used to skip repeats.
    QString m_lastShown;

    QElapsedTimer m_clock;
    bool m_identified = false;
    bool m_sessionStarted = false;
    int m_identifications = 0;
    QString m_deviceName;
    int m_line = 0;
    // Cursor of the line on the device, or NoCursor; redrawn after a reconnection.
    uint m_cursor = NoCursor;
    int m_refreshes = 0;
    int m_notificationCount = 0;
    int m_keys = 0;
    // Notification types seen since the current key step started.
    QList<quint32> m_notifications;
};

int main(int argc, char *argv[])
{
    // The host object is a widget; without a display it still runs off screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Used only when none of the three variables is set, so an explicit platform choice is
        // kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Driver diagnostics stay out of the session unless asked for.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "velotact.*.debug=false");

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velotact-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELOTACT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "A host program for the braille driver. Without options it runs a scripted key session on "
            "the built-in virtual device."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serialOption(QStringLiteral("serial"),
            QStringLiteral("Use the real device on this serial port instead of the virtual device."),
            QStringLiteral("path"));
    const QCommandLineOption usbOption(QStringLiteral("usb"),
            QStringLiteral("Serve the virtual device as a USB HID device and end with the cable pulled "
                           "and plugged back."));
    // toInt() turns a value that is not a number into 0.
    const QCommandLineOption listenOption(QStringLiteral("listen"),
            QStringLiteral("With --serial: how long to show the device's keys (default 20)."),
            QStringLiteral("seconds"), QStringLiteral("20"));
    const QCommandLineOption paceOption(QStringLiteral("pace"),
            QStringLiteral("Pause between the virtual device's keys (default 200)."),
            QStringLiteral("ms"), QStringLiteral("200"));
    const QCommandLineOption simulatorOption(QStringLiteral("show-simulator"),
            QStringLiteral("Show the on-screen braille simulator."));
    parser.addOptions({serialOption, usbOption, listenOption, paceOption, simulatorOption});
    parser.process(app);

    // Exit code 2 keeps usage errors apart from the session's failure code 1.
    if (parser.isSet(serialOption) && parser.isSet(usbOption)) {
        out() << "velotact-demo: --serial and --usb exclude each other" << Qt::endl;
        return 2;
    }
    Demo demo(parser.value(serialOption), parser.isSet(usbOption), parser.value(listenOption).toInt(),
              parser.value(paceOption).toInt(), parser.isSet(simulatorOption));
    return demo.run();
}
