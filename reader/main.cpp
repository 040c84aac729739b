// velotact-reader: a braille reader for the Linux desktop. It follows the
// focus, the caret and the text over the accessibility bus and shows them on
// a braille device through the exported host object only.

#include "reader/desktopreader.h"

#include "Velotact/velotact.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTextStream>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ExitNoBus = 2;
constexpr int ExitUsage = 2;
// Raw command keys of the virtual device's family.
constexpr quint32 KeyPanRight = 0x80;
constexpr quint32 KeyPanLeft = 0x01;

QTextStream &out()
{
    static QTextStream stream(stdout);
    static const bool utf8 = [] { stream.setCodec("UTF-8"); return true; }();
    Q_UNUSED(utf8);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

QString braille(const QByteArray &cells)
{
    QString text;
    for (char cell : cells)
        text += QChar(0x2800 + uchar(cell));
    return text;
}

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    // The reader needs no window of its own; off screen it also stays out of
    // the accessibility tree it reads. Keystrokes from the device still go to
    // the X display named by DISPLAY.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "velotact.*.debug=false");

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velotact-reader"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELOTACT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Shows the focused text of the desktop on a braille device. Without a port option the USB "
            "link and the serial ports are tried in turn."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serialOption(QStringLiteral("serial"),
            QStringLiteral("Drive the device on this serial port."), QStringLiteral("path"));
    const QCommandLineOption usbOption(QStringLiteral("usb"), QStringLiteral("Drive a USB device."));
    const QCommandLineOption virtualOption(QStringLiteral("virtual"),
            QStringLiteral("Drive the built-in virtual device and print every line it receives."));
    const QCommandLineOption localeOption(QStringLiteral("locale"),
            QStringLiteral("Braille and key tables of this locale (default: the system's)."), QStringLiteral("name"));
    parser.addOptions({serialOption, usbOption, virtualOption, localeOption});
    parser.process(app);

    const int portOptions = int(parser.isSet(serialOption)) + int(parser.isSet(usbOption))
            + int(parser.isSet(virtualOption));
    if (portOptions > 1) {
        err() << "velotact-reader: --serial, --usb and --virtual exclude each other" << Qt::endl;
        return ExitUsage;
    }
    const QLocale locale = parser.isSet(localeOption) ? QLocale(parser.value(localeOption)) : QLocale::system();

    Velotact::Velotact host;
    DesktopReader reader(&host);
    if (!reader.start()) {
        err() << "velotact-reader: " << reader.errorString() << Qt::endl;
        return ExitNoBus;
    }

    std::unique_ptr<VirtualDevice> device;
    std::unique_ptr<PtyTransport> pty;
    QPointer<QDialog> simulator;
    Velotact::CONNEXION_PORT port = Velotact::CONNEXION_AUTO;
    if (parser.isSet(virtualOption)) {
        device = std::make_unique<VirtualDevice>();
        VirtualDeviceIdentity identity;
        identity.lineLength = 40;
        identity.name = "Virtual braille 40";
        identity.shortName = "VB40";
        device->setIdentity(identity);
        pty = std::make_unique<PtyTransport>();
        pty->attach(device.get());
        if (!pty->open()) {
            err() << "velotact-reader: no pseudo-terminal: " << pty->errorString() << Qt::endl;
            return 1;
        }
        qputenv("VELOTACT_SERIAL_PORTS", QFile::encodeName(pty->slavePath()));
        port = Velotact::CONNEXION_SERIAL;
        // What the device received, with the text the host object put under it.
        QObject::connect(&host, &Velotact::Velotact::simulatorAdded, &app,
                         [&simulator](void *dialog) { simulator = static_cast<QDialog *>(dialog); });
        QObject::connect(device.get(), &VirtualDevice::displayChanged, &app,
                         [&simulator](const QByteArray &raised, const QByteArray &blinking) {
                             out() << braille(raised) << Qt::endl;
                             if (blinking.count('\0') != blinking.size())
                                 out() << braille(blinking) << Qt::endl;
                             if (simulator) {
                                 if (auto *text = simulator->findChild<QLineEdit *>(QStringLiteral("lineEditText")))
                                     out() << text->text() << Qt::endl;
                             }
                         });
        out() << "virtual device on " << pty->slavePath() << Qt::endl;
        out() << "its keys, typed here: right, left, route N, type TEXT" << Qt::endl;
        auto *keys = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(keys, &QSocketNotifier::activated, &app, [&host, &device, keys] {
            static QByteArray pending;
            char buffer[512];
            const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (size <= 0) {
                keys->setEnabled(false);
                return;
            }
            pending.append(buffer, int(size));
            for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QString line = QString::fromLocal8Bit(pending.left(end)).trimmed();
                pending.remove(0, end + 1);
                const QString word = line.section(QLatin1Char(' '), 0, 0);
                const QString rest = line.section(QLatin1Char(' '), 1);
                if (word == QLatin1String("right") || word == QLatin1String("left")) {
                    device->sendCommandKeys(word == QLatin1String("right") ? KeyPanRight : KeyPanLeft);
                    device->sendCommandKeys(0);
                } else if (word == QLatin1String("route") && rest.toInt() > 0) {
                    device->sendRoutingKey(1, quint8(rest.toInt()));
                } else if (word == QLatin1String("type")) {
                    // A chord per character, as the user would press it.
                    for (const QChar c : rest) {
                        const auto cells = host.brailleFromUnicode(c);
                        if (cells.size() == 1)
                            device->sendBrailleKeys(cells.at(0));
                    }
                } else if (!line.isEmpty()) {
                    out() << "keys: right, left, route N (1 is the first cell), type TEXT" << Qt::endl;
                }
            }
        });
    } else if (parser.isSet(serialOption)) {
        qputenv("VELOTACT_SERIAL_PORTS", QFile::encodeName(parser.value(serialOption)));
        port = Velotact::CONNEXION_SERIAL;
    } else if (parser.isSet(usbOption)) {
        port = Velotact::CONNEXION_USB;
    }

    bool identified = false;
    QObject::connect(&host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged, &app,
                     [&](BrailleDriver::BrailleDevice *brailleDevice) {
                         if (brailleDevice->deviceType() == BrailleDriver::DEVICE_UNKNOWN)
                             return;
                         if (!identified) {
                             out() << "reading the desktop on " << brailleDevice->deviceName() << ", "
                                   << brailleDevice->deviceLength() << " cells" << Qt::endl;
                         }
                         identified = true;
                         host.takeFocus(false);
                         reader.refresh();
                     });
    QObject::connect(&host, &Velotact::Velotact::brailleDeviceDisconnected, &app, [&] {
        if (identified)
            out() << "the device is gone; waiting for it" << Qt::endl;
        identified = false;
    });

    // Ends on Ctrl-C or a termination request, giving the line back first.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }

    host.loadTranslator(locale);
    host.initialize();
    if (!host.selectPort(port, port == Velotact::CONNEXION_USB ? 0 : 1)) {
        err() << "velotact-reader: the port could not be selected" << Qt::endl;
        return 1;
    }
    const int status = app.exec();
    identified = false;
    host.lostFocus(false);
    host.quit();
    return status;
}
