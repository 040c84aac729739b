// Serves the virtual device on a pseudo-terminal. The first line printed is
// the path to give the driver as a serial port (for example through
// VELOTACT_SERIAL_PORTS). Host frames are logged on stderr; lines on stdin
// make the device speak (type "help").

#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTextStream>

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
        for (int i = 0; i < half; ++i)
            cells += QChar(0x2800 + quint8(frame.payload.at(i)));
        return text + QStringLiteral(" ") + cells;
    }
    if (!frame.payload.isEmpty())
        text += QStringLiteral(" ") + QString::fromLatin1(frame.payload.toHex(' '));
    return text;
}

const char HelpText[] =
    "commands: keys HEX | command HEX | route KIND KEY | function N | optical N\n"
    "          battery STATE TEXT | text TEXT | link HEX | raw HEX | ident\n"
    "          silent on|off | hangup | quit\n";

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

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Virtual braille device on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption modelOption(QStringLiteral("model"), QStringLiteral("Model number."), QStringLiteral("n"));
    const QCommandLineOption lengthOption(QStringLiteral("length"), QStringLiteral("Line length in cells."), QStringLiteral("n"));
    const QCommandLineOption protocolOption(QStringLiteral("protocol"), QStringLiteral("Protocol version text."), QStringLiteral("text"));
    const QCommandLineOption nameOption(QStringLiteral("name"), QStringLiteral("Device name."), QStringLiteral("text"));
    const QCommandLineOption orderOption(QStringLiteral("order"), QStringLiteral("Identification answers, as subtype letters."), QStringLiteral("letters"));
    const QCommandLineOption silentOption(QStringLiteral("silent"), QStringLiteral("Answer nothing."));
    parser.addOptions({modelOption, lengthOption, protocolOption, nameOption, orderOption, silentOption});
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
    if (parser.isSet(orderOption))
        identity.order = parser.value(orderOption).toLatin1();

    VirtualDevice device;
    device.setIdentity(identity);
    device.setSilent(parser.isSet(silentOption));
    PtyTransport pty;
    pty.attach(&device);
    if (!pty.open()) {
        err() << "cannot create a pseudo-terminal: " << pty.errorString() << Qt::endl;
        return 1;
    }
    std::printf("%s\n", qPrintable(pty.slavePath()));
    std::fflush(stdout);

    QObject::connect(&device, &VirtualDevice::frameReceived, [](const VirtualDeviceWire::HostFrame &frame) {
        err() << describe(frame) << Qt::endl;
    });
    QObject::connect(&pty, &PtyTransport::hostConnectedChanged, [](bool connected) {
        err() << (connected ? "host connected" : "host disconnected") << Qt::endl;
    });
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
            if (!runCommand(device, line)) {
                QCoreApplication::quit();
                return;
            }
        }
    });

    return app.exec();
}
