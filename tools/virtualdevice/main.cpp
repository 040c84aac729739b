// Serves the virtual device on a pseudo-terminal. The first line printed is
// the path to give the driver as a serial port (for example through
// VELOTACT_SERIAL_PORTS). Host frames are logged on stderr; lines on stdin
// make the device speak (type "help"). --baud N makes the line as slow as a
// real one of N baud for the host's bytes.
//
// With --link PATH a symbolic link at PATH follows the pseudo-terminal:
// "hangup" removes it (the program then waits), "plug" makes a new terminal,
// prints its path and points the link at it.
//
// With --hid it is a USB HID device instead: the first line printed is the
// socket to give the driver through VELOTACT_VIRTUAL_HID, and "unplug" and
// "plug" on stdin pull and put back the cable.

#include "tools/virtualdevice/hidtransport.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTextStream>

#include <cctype>
#include <cstdio>
#include <unistd.h>

namespace {

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

QString describe(const VirtualDeviceWire::HostFrame &frame)
{
    QString text = QStringLiteral("host %1/%2").arg(QChar(frame.type)).arg(QChar(frame.subtype));
    if (frame.marked)
        text += QStringLiteral(" marked");
    if (frame.sequence >= 0)
        text += QStringLiteral(" seq %1").arg(frame.sequence, 2, 16, QLatin1Char('0'));
    if (frame.type == 'B' && frame.subtype == 'C') {
        const int half = frame.payload.size() / 2;
        QString cells;
        QString blinking;
        bool blinks = false;
        for (int i = 0; i < half; ++i) {
            cells += QChar(0x2800 + quint8(frame.payload.at(i)));
            blinking += QChar(0x2800 + quint8(frame.payload.at(half + i)));
            blinks = blinks || frame.payload.at(half + i) != 0;
        }
        text += QStringLiteral(" ") + cells;
        return blinks ? text + QStringLiteral(" blink ") + blinking : text;
    }
    if (!frame.payload.isEmpty())
        text += QStringLiteral(" ") + QString::fromLatin1(frame.payload.toHex(' '));
    return text;
}

// "Virtual braille 40" on 40 cells is "VB40": the initials of the words,
// then the line length.
QByteArray shortNameOf(const QByteArray &name, int lineLength)
{
    QByteArray initials;
    for (const QByteArray &word : name.split(' ')) {
        if (!word.isEmpty() && std::isalpha(static_cast<unsigned char>(word.at(0))))
            initials += char(std::toupper(static_cast<unsigned char>(word.at(0))));
    }
    return initials.left(4) + QByteArray::number(lineLength);
}

const char HelpText[] =
    "commands: keys HEX | command HEX | route KIND KEY | function N | optical N\n"
    "          battery STATE TEXT | text TEXT | link HEX | raw HEX | ident\n"
    "          silent on|off | hangup | quit\n"
    "          unplug | plug (with --hid), plug (with --link)\n";

bool runCommand(VirtualDevice &device, const QString &line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    const QString command = words.first();
    auto number = [&](int index, int base) -> quint32 {
        return index < words.size() ? words.at(index).toUInt(nullptr, base) : 0;
    };
    auto rest = [&](int index) {
        return words.mid(index).join(QLatin1Char(' ')).toLatin1();
    };
    if (command == QLatin1String("keys"))
        device.sendBrailleKeys(quint16(number(1, 16)));
    else if (command == QLatin1String("command"))
        device.sendCommandKeys(number(1, 16));
    else if (command == QLatin1String("route"))
        device.sendRoutingKey(quint8(number(1, 10)), quint8(number(2, 10)));
    else if (command == QLatin1String("function"))
        device.sendFunctionKey(quint8(number(1, 10)));
    else if (command == QLatin1String("optical"))
        device.sendOpticalEvent(number(1, 10));
    else if (command == QLatin1String("battery"))
        device.sendBattery(quint8(number(1, 10)), rest(2));
    else if (command == QLatin1String("text"))
        device.sendDisplayText(rest(1));
    else if (command == QLatin1String("link"))
        device.sendLinkTest(QByteArray::fromHex(rest(1)));
    else if (command == QLatin1String("raw"))
        device.sendRaw(QByteArray::fromHex(rest(1)));
    else if (command == QLatin1String("ident"))
        device.sendIdentification();
    else if (command == QLatin1String("silent"))
        device.setSilent(words.value(1) != QLatin1String("off"));
    else if (command == QLatin1String("hangup"))
        device.hangUp();
    else if (command == QLatin1String("quit"))
        return false;
    else
        err() << HelpText << Qt::flush;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velotact-virtualdevice"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELOTACT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Virtual braille device on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption modelOption(QStringLiteral("model"), QStringLiteral("Model number."), QStringLiteral("n"));
    const QCommandLineOption lengthOption(QStringLiteral("length"), QStringLiteral("Line length in cells."), QStringLiteral("n"));
    const QCommandLineOption protocolOption(QStringLiteral("protocol"), QStringLiteral("Protocol version text."), QStringLiteral("text"));
    const QCommandLineOption nameOption(QStringLiteral("name"), QStringLiteral("Device name."), QStringLiteral("text"));
    const QCommandLineOption orderOption(QStringLiteral("order"), QStringLiteral("Identification answers, as subtype letters."), QStringLiteral("letters"));
    const QCommandLineOption silentOption(QStringLiteral("silent"), QStringLiteral("Answer nothing."));
    const QCommandLineOption baudOption(QStringLiteral("baud"),
                                        QStringLiteral("Take the host's bytes no faster than a serial line of n baud (8E1)."),
                                        QStringLiteral("n"));
    parser.addOptions({modelOption, lengthOption, protocolOption, nameOption, orderOption, silentOption, baudOption});
    const QCommandLineOption linkOption(QStringLiteral("link"), QStringLiteral("Keep a symbolic link to the pseudo-terminal at this path."), QStringLiteral("path"));
    parser.addOption(linkOption);
    const QCommandLineOption hidOption(QStringLiteral("hid"), QStringLiteral("Be a USB HID device, not a serial one."));
    const QCommandLineOption vendorOption(QStringLiteral("vendor"), QStringLiteral("USB vendor id (hexadecimal)."), QStringLiteral("id"));
    const QCommandLineOption productOption(QStringLiteral("product"), QStringLiteral("USB product id (hexadecimal)."), QStringLiteral("id"));
    const QCommandLineOption usagePageOption(QStringLiteral("usage-page"), QStringLiteral("HID usage page (hexadecimal)."), QStringLiteral("page"));
    const QCommandLineOption inputLengthOption(QStringLiteral("input-length"), QStringLiteral("Input report length, report ID included."), QStringLiteral("n"));
    const QCommandLineOption outputLengthOption(QStringLiteral("output-length"), QStringLiteral("Output report length, report ID included."), QStringLiteral("n"));
    parser.addOptions({hidOption, vendorOption, productOption, usagePageOption, inputLengthOption, outputLengthOption});
    parser.process(app);

    VirtualDeviceIdentity identity;
    if (parser.isSet(modelOption))
        identity.model = parser.value(modelOption).toInt();
    if (parser.isSet(lengthOption))
        identity.lineLength = parser.value(lengthOption).toInt();
    if (parser.isSet(protocolOption))
        identity.protocolVersion = parser.value(protocolOption).toLatin1();
    if (parser.isSet(nameOption))
        identity.name = parser.value(nameOption).toLatin1();
    else if (parser.isSet(lengthOption))
        identity.name = "Virtual braille " + QByteArray::number(identity.lineLength);
    if (parser.isSet(nameOption) || parser.isSet(lengthOption))
        identity.shortName = shortNameOf(identity.name, identity.lineLength);
    if (parser.isSet(orderOption))
        identity.order = parser.value(orderOption).toLatin1();

    VirtualDevice device;
    device.setIdentity(identity);
    device.setSilent(parser.isSet(silentOption));
    const bool usb = parser.isSet(hidOption);
    PtyTransport pty;
    HidTransport hid;
    if (usb) {
        if (parser.isSet(vendorOption))
            hid.setVendorId(quint16(parser.value(vendorOption).toUInt(nullptr, 16)));
        if (parser.isSet(productOption))
            hid.setProductId(quint16(parser.value(productOption).toUInt(nullptr, 16)));
        if (parser.isSet(usagePageOption))
            hid.setUsagePage(quint16(parser.value(usagePageOption).toUInt(nullptr, 16)));
        if (parser.isSet(inputLengthOption))
            hid.setInputReportLength(parser.value(inputLengthOption).toInt());
        if (parser.isSet(outputLengthOption))
            hid.setOutputReportLength(parser.value(outputLengthOption).toInt());
        hid.attach(&device);
        if (!hid.plug()) {
            err() << "cannot serve the HID device: " << hid.errorString() << Qt::endl;
            return 1;
        }
        std::printf("%s\n", qPrintable(hid.socketPath()));
        QObject::connect(&hid, &HidTransport::hostConnectedChanged, [](bool connected) {
            err() << (connected ? "host connected" : "host disconnected") << Qt::endl;
        });
    } else {
        pty.attach(&device);
        if (parser.isSet(baudOption))
            pty.setLineRate(parser.value(baudOption).toInt());
        pty.setLinkPath(parser.value(linkOption));
        if (!pty.open()) {
            err() << "cannot create a pseudo-terminal: " << pty.errorString() << Qt::endl;
            return 1;
        }
        std::printf("%s\n", qPrintable(pty.slavePath()));
    }
    std::fflush(stdout);

    QObject::connect(&device, &VirtualDevice::frameReceived, [](const VirtualDeviceWire::HostFrame &frame) {
        err() << describe(frame) << Qt::endl;
    });
    QObject::connect(&pty, &PtyTransport::hostConnectedChanged, [](bool connected) {
        err() << (connected ? "host connected" : "host disconnected") << Qt::endl;
    });
    // Behind a link the device can come back.
    const bool linked = !usb && parser.isSet(linkOption);
    if (!linked)
        QObject::connect(&device, &VirtualDevice::hangUpRequested, &app, &QCoreApplication::quit);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&]() {
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // No more commands; go on serving the host.
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, int(n));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (usb && line == QLatin1String("unplug")) {
                hid.unplug();
                continue;
            }
            if (usb && line == QLatin1String("plug")) {
                if (!hid.plug())
                    err() << "cannot plug: " << hid.errorString() << Qt::endl;
                continue;
            }
            if (linked && line == QLatin1String("plug")) {
                if (pty.open()) {
                    std::printf("%s\n", qPrintable(pty.slavePath()));
                    std::fflush(stdout);
                } else {
                    err() << "cannot plug: " << pty.errorString() << Qt::endl;
                }
                continue;
            }
            if (!runCommand(device, line)) {
                QCoreApplication::quit();
                return;
            }
        }
    });

    return app.exec();
}
