// SPDX-License-Identifier: LGPL-2.1-or-later
// Serves the virtual device on a pseudo-terminal. The first line printed is
// the path to give the driver as a serial port (for example through
// VELOTACT_SERIAL_PORTS). Host frames are logged on stderr; lines on stdin
// make the device speak (type "help"). --baud N makes the line as slow as a
// real one of N baud for the host's bytes.
//
// With --link PATH a symbolic link at PATH follows the pseudo-terminal:
// "hangup" removes it (the program then waits), "plug" makes a new terminal,
// prints its path and points the link at it. Only a link to a /dev/pts
// terminal is replaced; anything else at PATH ends the program with 2.
//
// With --hid (or --usb) it is a USB HID device instead: the first line
// printed is the socket to give the driver through VELOTACT_VIRTUAL_HID, and
// "unplug" and "plug" on stdin pull and put back the cable. With --uhid it is
// a HID device of the kernel (Linux, module uhid, write access to /dev/uhid):
// a real /dev/hidrawN that the driver finds without any variable; the first
// line printed is /dev/uhid.
//
// With --window the device is a window: its line, its keys as buttons, the PC
// keyboard as its braille keyboard. --record FILE writes the session (frames
// received, keys sent, with their times) as JSON lines; --replay FILE presses
// the keys of a recorded session again and ends with 0 when the host sent the
// same frames, 1 at the first that differs.

#include "tools/virtualdevice/hidtransport.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/sessionrecord.h"
#include "tools/virtualdevice/uhidtransport.h"
#include "tools/virtualdevice/virtualdevice.h"
#include "tools/virtualdevice/virtualdevicewindow.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTextStream>
#include <QtWidgets/QApplication>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// One stderr stream for every message, created on first use; each message ends with endl or flush
// so it shows at once.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// "Virtual braille 40" on 40 cells is "VB40": the initials of the words,
// then the line length.
QByteArray shortNameOf(const QByteArray &name, int lineLength)
{
    // Only words starting with a letter count: "my 2 devices" on 20 cells gives "MD20", and "a b c
    // d e" on 40 gives "ABCD40", since at most four initials are kept.
    QByteArray initials;
    for (const QByteArray &word : name.split(' ')) {
        if (!word.isEmpty() && std::isalpha(static_cast<unsigned char>(word.at(0))))
            initials += char(std::toupper(static_cast<unsigned char>(word.at(0))));
    }
    return initials.left(4) + QByteArray::number(lineLength);
}

// Printed on stderr for any word that is not a command.
const char HelpText[] =
    "commands: keys HEX | command HEX | route KIND KEY | function N | optical N\n"
    "          battery STATE TEXT | text TEXT | link HEX | raw HEX | ident\n"
    "          silent on|off | hangup | quit\n"
    "          unplug | plug (with --hid or --uhid), plug (with --link)\n";

bool runCommand(VirtualDevice &device, const QString &line)
{
    // Runs of spaces make no empty words, so "keys   1f" is two words.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    const QString command = words.first();
    // A missing or unparsable argument gives 0, as toUInt returns 0 on failure: "route 2" sends
    // kind 2, key 0.
    auto number = [&](int index, int base) -> quint32 {
        return index < words.size() ? words.at(index).toUInt(nullptr, base) : 0;
    };
    // The words from index onward joined by single spaces, as Latin-1, so runs of spaces inside a
    // text collapse to one.
    auto rest = [&](int index) {
        return words.mid(index).join(QLatin1Char(' ')).toLatin1();
    };
    // The cast keeps the low 16 bits: "keys 12345" sends 0x2345.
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

// The window needs a QApplication and a display; the terminal program needs neither.
bool wantsWindow(int argc, char *argv[])
{
    // Scans the raw arguments, because the application class must be chosen before any
    // QCoreApplication exists; both one- and two-dash forms are accepted.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0 || std::strcmp(argv[i], "-window") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Declared first, so it is destroyed last, after the window, the device and the transports.
    const std::unique_ptr<QCoreApplication> application(wantsWindow(argc, argv) ? new QApplication(argc, argv)
                                                                                 : new QCoreApplication(argc, argv));
    QCoreApplication &app = *application;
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
    const QCommandLineOption linkOption(QStringLiteral("link"), QStringLiteral("Keep a symbolic link to the pseudo-terminal at this path; what is there already is replaced only if it is such a link (to /dev/pts)."), QStringLiteral("path"));
    parser.addOption(linkOption);
    const QCommandLineOption hidOption(QStringList{QStringLiteral("hid"), QStringLiteral("usb")},
                                       QStringLiteral("Be a USB HID device, not a serial one."));
    const QCommandLineOption vendorOption(QStringLiteral("vendor"), QStringLiteral("USB vendor id (hexadecimal)."), QStringLiteral("id"));
    const QCommandLineOption productOption(QStringLiteral("product"), QStringLiteral("USB product id (hexadecimal)."), QStringLiteral("id"));
    const QCommandLineOption usagePageOption(QStringLiteral("usage-page"), QStringLiteral("HID usage page (hexadecimal)."), QStringLiteral("page"));
    const QCommandLineOption inputLengthOption(QStringLiteral("input-length"), QStringLiteral("Input report length, report ID included."), QStringLiteral("n"));
    const QCommandLineOption outputLengthOption(QStringLiteral("output-length"), QStringLiteral("Output report length, report ID included."), QStringLiteral("n"));
    const QCommandLineOption uhidOption(QStringLiteral("uhid"),
                                        QStringLiteral("Be a USB HID device of the kernel, through /dev/uhid (Linux)."));
    parser.addOptions({hidOption, uhidOption, vendorOption, productOption, usagePageOption, inputLengthOption, outputLengthOption});
    const QCommandLineOption windowOption(QStringLiteral("window"), QStringLiteral("Show the device as a window."));
    const QCommandLineOption recordOption(QStringLiteral("record"),
                                          QStringLiteral("Write the frames received and the keys sent, with their times, to this file (JSON lines)."),
                                          QStringLiteral("file"));
    const QCommandLineOption replayOption(QStringLiteral("replay"),
                                          QStringLiteral("Press the keys of a recorded session at their times (whole milliseconds, at most 24 hours); exit 1 at the first frame that differs, 0 when none does."),
                                          QStringLiteral("file"));
    parser.addOptions({windowOption, recordOption, replayOption});
    // Exits on its own for --help, --version and unknown options.
    parser.process(app);

    // A replay is of the recorded device unless the options say otherwise.
    SessionRecord replayed;
    // Loaded before the identity is built, so the recorded header fills in values that the options
    // below can still override; an unreadable file ends with 2.
    if (parser.isSet(replayOption)) {
        QString error;
        if (!SessionRecord::load(parser.value(replayOption), &replayed, &error)) {
            err() << "cannot replay " << error << Qt::endl;
            return 2;
        }
    }
    // An empty header when there is no replay; it is read only when the replay option is set.
    const SessionHeader &recorded = replayed.header;

    VirtualDeviceIdentity identity;
    if (parser.isSet(replayOption)) {
        // Zero or empty recorded fields keep the identity's defaults.
        if (recorded.model > 0)
            identity.model = recorded.model;
        if (recorded.lineLength > 0)
            identity.lineLength = recorded.lineLength;
        if (!recorded.protocolVersion.isEmpty())
            identity.protocolVersion = recorded.protocolVersion;
        if (!recorded.name.isEmpty()) {
            identity.name = recorded.name;
            // Derived from the recorded name and the line length chosen so far; a --length or
            // --name below recomputes it.
            identity.shortName = shortNameOf(identity.name, identity.lineLength);
        }
    }
    if (parser.isSet(modelOption))
        identity.model = parser.value(modelOption).toInt();
    if (parser.isSet(lengthOption))
        identity.lineLength = parser.value(lengthOption).toInt();
    if (parser.isSet(protocolOption))
        identity.protocolVersion = parser.value(protocolOption).toLatin1();
    // --name wins; --length alone makes a name, so --length 80 gives "Virtual braille 80" and the
    // short name "VB80".
    if (parser.isSet(nameOption))
        identity.name = parser.value(nameOption).toLatin1();
    else if (parser.isSet(lengthOption))
        identity.name = "Virtual braille " + QByteArray::number(identity.lineLength);
    // Recomputed from the final name and length: --name "Braille Line" --length 32 gives "BL32".
    if (parser.isSet(nameOption) || parser.isSet(lengthOption))
        identity.shortName = shortNameOf(identity.name, identity.lineLength);
    if (parser.isSet(orderOption))
        identity.order = parser.value(orderOption).toLatin1();

    VirtualDevice device;
    device.setIdentity(identity);
    device.setSilent(parser.isSet(silentOption));
    // --uhid implies USB; replaying a USB recording picks the socket HID transport, not the kernel
    // one.
    const bool kernelHid = parser.isSet(uhidOption);
    const bool usb = kernelHid || parser.isSet(hidOption) || (parser.isSet(replayOption) && recorded.usb);
    // All three transports exist; only the chosen one is attached and opened.
    PtyTransport pty;
    HidTransport hid;
    UhidTransport uhid;
    // Generic lambda, so the same option handling serves both HID transports; ids and page are
    // parsed as hexadecimal (unparsable gives 0), lengths as decimal.
    auto describe = [&](auto &transport) {
        if (parser.isSet(vendorOption))
            transport.setVendorId(quint16(parser.value(vendorOption).toUInt(nullptr, 16)));
        if (parser.isSet(productOption))
            transport.setProductId(quint16(parser.value(productOption).toUInt(nullptr, 16)));
        if (parser.isSet(usagePageOption))
            transport.setUsagePage(quint16(parser.value(usagePageOption).toUInt(nullptr, 16)));
        if (parser.isSet(inputLengthOption))
            transport.setInputReportLength(parser.value(inputLengthOption).toInt());
        if (parser.isSet(outputLengthOption))
            transport.setOutputReportLength(parser.value(outputLengthOption).toInt());
    };
    if (kernelHid) {
        // Before plug(), since the HID setters take effect at the next plug.
        describe(uhid);
        uhid.attach(&device);
        if (!uhid.plug()) {
            err() << "cannot create the kernel's HID device: " << uhid.errorString() << Qt::endl;
            return 1;
        }
        std::printf("/dev/uhid\n");
        QObject::connect(&uhid, &UhidTransport::hostConnectedChanged, [](bool connected) {
            err() << (connected ? "host connected" : "host disconnected") << Qt::endl;
        });
    } else if (usb) {
        describe(hid);
        hid.attach(&device);
        if (!hid.plug()) {
            err() << "cannot serve the HID device: " << hid.errorString() << Qt::endl;
            return 1;
        }
        // A socket in the transport's temporary directory; this first stdout line is what the
        // driver needs.
        std::printf("%s\n", qPrintable(hid.socketPath()));
        QObject::connect(&hid, &HidTransport::hostConnectedChanged, [](bool connected) {
            err() << (connected ? "host connected" : "host disconnected") << Qt::endl;
        });
    } else {
        pty.attach(&device);
        // The baud option matters only on the pseudo-terminal.
        if (parser.isSet(baudOption))
            pty.setLineRate(parser.value(baudOption).toInt());
        if (parser.isSet(linkOption)) {
            QString why;
            // Checked before any terminal exists, so an unusable path ends with 2 and creates
            // nothing.
            if (!PtyTransport::canPlaceLinkAt(parser.value(linkOption), &why)) {
                err() << "cannot link: " << why << Qt::endl;
                return 2;
            }
        }
        // An unset option's value is an empty string.
        pty.setLinkPath(parser.value(linkOption));
        if (!pty.open()) {
            err() << "cannot create a pseudo-terminal: " << pty.errorString() << Qt::endl;
            return 1;
        }
        std::printf("%s\n", qPrintable(pty.slavePath()));
    }
    // When stdout is a pipe it is block-buffered, and a reader waiting for the first line would
    // otherwise wait forever.
    std::fflush(stdout);

    QObject::connect(&device, &VirtualDevice::frameReceived, [](const VirtualDeviceWire::HostFrame &frame) {
        err() << "host " << describeHostFrame(frame) << Qt::endl;
    });
    QObject::connect(&pty, &PtyTransport::hostConnectedChanged, [](bool connected) {
        err() << (connected ? "host connected" : "host disconnected") << Qt::endl;
    });
    // Behind a link the device can come back.
    const bool linked = !usb && parser.isSet(linkOption);
    // Without a link a hang-up ends the program; a hang-up with --hid or --uhid ends it too, since
    // linked is only for the serial link.
    if (!linked)
        QObject::connect(&device, &VirtualDevice::hangUpRequested, &app, &QCoreApplication::quit);

    // Both transports say when a host holds the device; sessions are timed from then.
    QObject *transport = kernelHid ? static_cast<QObject *>(&uhid)
                                   : usb ? static_cast<QObject *>(&hid) : static_cast<QObject *>(&pty);
    // Connects a slot to the active transport's signal, so recorder, replay and window need not
    // repeat the three-way choice.
    auto onHostConnected = [&](auto &&slot) {
        if (kernelHid)
            QObject::connect(&uhid, &UhidTransport::hostConnectedChanged, transport, slot);
        else if (usb)
            QObject::connect(&hid, &HidTransport::hostConnectedChanged, transport, slot);
        else
            QObject::connect(&pty, &PtyTransport::hostConnectedChanged, transport, slot);
    };

    std::unique_ptr<SessionRecorder> recorder;
    if (parser.isSet(recordOption)) {
        // The header comes from the final identity, so a replay of the file rebuilds the same
        // device.
        recorder.reset(new SessionRecorder(&device));
        SessionHeader header;
        header.usb = usb;
        header.model = identity.model;
        header.lineLength = identity.lineLength;
        header.protocolVersion = identity.protocolVersion;
        header.name = identity.name;
        if (!recorder->open(parser.value(recordOption), header)) {
            err() << "cannot record: " << recorder->errorString() << Qt::endl;
            return 2;
        }
        // Recording is timed from a host connection; start() is called again on each new
        // connection.
        onHostConnected([&recorder](bool connected) {
            if (connected)
                recorder->start();
        });
    }

    std::unique_ptr<SessionReplay> replay;
    if (parser.isSet(replayOption)) {
        // The replay starts when a host connects; its finished signal sets the exit code.
        replay.reset(new SessionReplay(&device, replayed));
        onHostConnected([&replay](bool connected) {
            if (connected)
                replay->start();
        });
        QObject::connect(replay.get(), &SessionReplay::finished, &app, [&app](bool identical, const QString &report) {
            err() << report << Qt::endl;
            // The code given to exit is what app.exec() returns from main: 0 when every frame
            // matched, 1 otherwise.
            app.exit(identical ? 0 : 1);
        });
    }

    std::unique_ptr<VirtualDeviceWindow> window;
    if (parser.isSet(windowOption)) {
        window.reset(new VirtualDeviceWindow(&device));
        // Recomputed on each call, because after "plug" on a link the terminal has a new path.
        auto linkText = [&] {
            if (kernelHid)
                return QStringLiteral("USB HID through /dev/uhid");
            if (usb)
                return QStringLiteral("USB HID %1").arg(hid.socketPath());
            if (linked)
                return QStringLiteral("serial %1 (%2)").arg(pty.linkPath(), pty.slavePath());
            return QStringLiteral("serial %1").arg(pty.slavePath());
        };
        window->setLinkDescription(linkText());
        // After a plug the terminal has a new path.
        onHostConnected([&window, linkText](bool connected) {
            window->setLinkDescription(linkText());
            window->setHostConnected(connected);
        });
        window->show();
    }

    // Stdin is watched by the event loop, so typed commands interleave with host traffic.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Holds a partial line between reads.
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&]() {
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At end of input or on a read error the notifier is turned off, or it would keep firing
        // on the closed stdin.
        if (n <= 0) {
            // No more commands; go on serving the host.
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, int(n));
        int end;
        // Runs every complete line and keeps the rest: "ident\nte" runs ident and keeps "te" for
        // the next read.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            // Transport commands are handled before runCommand; without --hid or --uhid, "unplug"
            // falls through and prints the help.
            if (kernelHid && line == QLatin1String("unplug")) {
                uhid.unplug();
                continue;
            }
            if (kernelHid && line == QLatin1String("plug")) {
                if (!uhid.plug())
                    err() << "cannot plug: " << uhid.errorString() << Qt::endl;
                continue;
            }
            if (usb && line == QLatin1String("unplug")) {
                hid.unplug();
                continue;
            }
            if (usb && line == QLatin1String("plug")) {
                if (!hid.plug())
                    err() << "cannot plug: " << hid.errorString() << Qt::endl;
                continue;
            }
            // A new terminal, its path printed on stdout as at the start.
            if (linked && line == QLatin1String("plug")) {
                if (pty.open()) {
                    std::printf("%s\n", qPrintable(pty.slavePath()));
                    std::fflush(stdout);
                } else {
                    err() << "cannot plug: " << pty.errorString() << Qt::endl;
                }
                continue;
            }
            // quit() makes app.exec() return 0; the return skips any lines still pending.
            if (!runCommand(device, line)) {
                QCoreApplication::quit();
                return;
            }
        }
    });

    // Returns 0 after "quit", or the replay's code once it has finished.
    return app.exec();
}
