// SPDX-License-Identifier: LGPL-2.1-or-later
// velotact-reader: a braille reader for the Linux desktop. It follows the
// focus, the caret and the text over the accessibility bus and shows them on
// a braille device through the exported host object only.

#include "reader/consolereader.h"
#include "reader/desktopreader.h"
#include "reader/deviceprogress.h"
#include "reader/processsignals.h"
#include "reader/readerinstance.h"
#include "reader/readersettings.h"

#include "Velotact/velotact.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTextStream>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>

#include <memory>
#include <unistd.h>

namespace {

// Exit statuses: 2 when the accessibility bus cannot be reached or a restart fails, 2 for a bad
// command line, and 1 when another reader holds the session.
constexpr int ExitNoBus = 2;
constexpr int ExitUsage = 2;
constexpr int ExitRunning = 1;
// A reader taking over waits this long for the one it replaces to let go.
constexpr int ReplaceTimeoutMs = 10000;
// Set across the restart that follows a restarted accessibility bus.
constexpr char RestartVariable[] = "VELOTACT_READER_RESTARTED";
// A restarted reader retries start() for this long, every RestartPollMs; 30000 / 100 gives at most
// about 300 tries.
constexpr int RestartTimeoutMs = 30000;
// Carries the comma-joined switches this reader turned on across the restart, so the new process
// can still put them back.
constexpr char SwitchedOnVariable[] = "VELOTACT_READER_SWITCHED_ON";
constexpr int RestartPollMs = 100;
// A port that could not be selected is tried again this often.
constexpr int SelectAgainMs = 1000;
// Editors write a file in several steps.
constexpr int ReloadDelayMs = 100;
// Raw command keys of the virtual device's family.
constexpr quint32 KeyPanRight = 0x80;
// Codes as sendCommandKeys takes them. Each press below is followed by 0, which reports the keys
// released.
constexpr quint32 KeyPanLeft = 0x01;

// Each byte is a dot pattern added to U+2800, the start of the Unicode braille block. For example,
// cell 0x01 gives U+2801, dot 1.
QString braille(const QByteArray &cells)
{
    QString text;
    for (char cell : cells)
        text += QChar(0x2800 + uchar(cell));
    return text;
}

// Maps the port options to a link value, with serial checked first. main rejects more than one
// option, and an empty result leaves the link to the files.
QString linkOf(const QCommandLineParser &parser, const QCommandLineOption &serial, const QCommandLineOption &usb,
               const QCommandLineOption &virtualDevice)
{
    if (parser.isSet(serial))
        return QStringLiteral("serial:") + parser.value(serial);
    if (parser.isSet(usb))
        return QStringLiteral("usb");
    if (parser.isSet(virtualDevice))
        return QStringLiteral("virtual");
    return QString();
}

// The files, read again, with the command line over them.
ReaderSettings::Merged readSettings(const QStringList &files, const ReaderSettings::Layer &commandLine)
{
    // The files are read afresh on each call, so a reload sees their current content.
    QList<ReaderSettings::Layer> layers;
    for (const QString &file : files)
        layers << ReaderSettings::readFile(file);
    layers << commandLine;
    return ReaderSettings::merge(layers);
}

void sayProblems(const ReaderSettings::Merged &settings)
{
    // Problems are printed at start and again at every reload, even when nothing else changed.
    for (const QString &line : ReaderSettings::problemLines(settings.problems))
        err() << "velotact-reader: " << line << Qt::endl;
}

// Editors replace a file rather than write into it, and the directory may
// come later: the files and every directory on the way are watched, again
// after each change.
void watch(QFileSystemWatcher *watcher, const QStringList &files)
{
    QStringList paths;
    for (const QString &file : files) {
        // Climbs from the file toward the root, collecting each existing path until it reaches an
        // existing directory. If a/b/c.conf is missing and only a exists, a is watched; when b
        // appears, a's change runs watch again, which then picks up b.
        for (QFileInfo info(file); !info.isRoot(); info = QFileInfo(info.absolutePath())) {
            if (info.exists()) {
                paths << info.absoluteFilePath();
                if (info.isDir())
                    break;
            }
        }
    }
    paths.removeDuplicates();
    // Only paths not yet watched are added, so calling this again after every change adds back
    // files that were replaced and directories that were created.
    const QStringList watched = watcher->files() + watcher->directories();
    for (const QString &path : paths) {
        if (!watched.contains(path))
            watcher->addPath(path);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The reader needs no window of its own; off screen it also stays out of
    // the accessibility tree it reads. Keystrokes from the device still go to
    // the X display named by DISPLAY.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own debug output stays off unless the user gave logging rules.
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
    const QCommandLineOption contractedOption(QStringLiteral("contracted"),
            QStringLiteral("Contracted braille through this liblouis table, for example en-ueb-g2.ctb."),
            QStringLiteral("table"));
    const QCommandLineOption setOption(QStringLiteral("set"),
            QStringLiteral("Set a key of the settings file for this run, for example cursor/style=dot8."),
            QStringLiteral("key=value"));
    const QCommandLineOption printOption(QStringLiteral("print-config"),
            QStringLiteral("Print the settings in force and where each comes from, then exit."));
    const QCommandLineOption replaceOption(QStringLiteral("replace"),
            QStringLiteral("Take over from the reader already running in this session."));
    const QCommandLineOption consoleOption(QStringLiteral("console"),
            QStringLiteral("Read the text console on the screen (/dev/vcsa, /dev/vcsu) instead of the desktop; "
                           "the device is on --usb or --serial."));
    parser.addOptions({serialOption, usbOption, virtualOption, localeOption, contractedOption, setOption, printOption, replaceOption});
    parser.addOption(consoleOption);
    parser.process(app);

    // Each set port option counts one, so any two of them are refused.
    const int portOptions = int(parser.isSet(serialOption)) + int(parser.isSet(usbOption))
            + int(parser.isSet(virtualOption));
    if (portOptions > 1) {
        err() << "velotact-reader: --serial, --usb and --virtual exclude each other" << Qt::endl;
        return ExitUsage;
    }

    // The shorthand options become key=value assignments after the --set ones, and fromAssignments
    // builds the command-line layer from them all.
    QStringList assignments = parser.values(setOption);
    const QString linkOption = linkOf(parser, serialOption, usbOption, virtualOption);
    if (!linkOption.isEmpty())
        assignments << QStringLiteral("link=") + linkOption;
    if (parser.isSet(localeOption))
        assignments << QStringLiteral("locale=") + parser.value(localeOption);
    if (parser.isSet(contractedOption))
        assignments << QStringLiteral("table=") + parser.value(contractedOption);
    const ReaderSettings::Layer commandLine = ReaderSettings::fromAssignments(assignments);
    const QStringList files = ReaderSettings::configFiles(qEnvironmentVariable("XDG_CONFIG_HOME"),
                                                          qEnvironmentVariable("XDG_CONFIG_DIRS"), QDir::homePath());
    ReaderSettings::Merged settings = readSettings(files, commandLine);
    sayProblems(settings);
    // --print-config exits before claiming the session or touching the accessibility bus.
    if (parser.isSet(printOption)) {
        out() << settings.describe() << Qt::flush;
        return 0;
    }
    // Console mode returns here with its own status, so nothing below runs for it.
    if (parser.isSet(consoleOption))
        return runConsoleReader(settings);
    // An empty locale setting means the system locale; this is used at start and again when a
    // reload changes it.
    auto localeOf = [](const ReaderSettings::Merged &merged) {
        const QString name = merged.value(QStringLiteral("locale"));
        return name.isEmpty() ? QLocale::system() : QLocale(name);
    };

    ReaderInstance instance;
    // Without a session bus the reader below says what is missing.
    if (QDBusConnection::sessionBus().isConnected() && !instance.claim(parser.isSet(replaceOption))) {
        // A positive process id means another reader holds the session; otherwise the claim failed
        // for the reason errorString gives.
        if (instance.runningProcess() > 0) {
            err() << "velotact-reader: a reader already runs in this session (process "
                  << instance.runningProcess() << "); --replace takes over from it" << Qt::endl;
        } else {
            err() << "velotact-reader: " << instance.errorString() << Qt::endl;
        }
        return ExitRunning;
    }

    Velotact::Velotact host;
    DesktopReader reader(&host);
    reader.setOptions(settings.options());
    // Started again after the accessibility bus restarted: the new bus may
    // need a moment before its registry answers.
    const bool restarted = qEnvironmentVariableIsSet(RestartVariable);
    qunsetenv(RestartVariable);
    QElapsedTimer sinceStart;
    sinceStart.start();
    // A normal start tries once and exits with ExitNoBus on failure. After a restart it retries
    // every 100 ms for up to 30 s, blocking, since no event loop runs yet.
    while (!reader.start()) {
        if (!restarted || sinceStart.elapsed() > RestartTimeoutMs) {
            err() << "velotact-reader: " << reader.errorString() << Qt::endl;
            return ExitNoBus;
        }
        QThread::msleep(RestartPollMs);
    }
    if (restarted)
        err() << "velotact-reader: the accessibility bus is back: following the focus again" << Qt::endl;
    QString notEnabled;
    // Across a restart the switches this reader turned on stay its own.
    QStringList switchedOn = qEnvironmentVariable(SwitchedOnVariable).split(QLatin1Char(','), Qt::SkipEmptyParts);
    qunsetenv(SwitchedOnVariable);
    switchedOn += instance.takenOver() + enableAccessibility(&notEnabled);
    instance.setSwitchedOn(switchedOn);
    if (!notEnabled.isEmpty())
        err() << "velotact-reader: accessibility not switched on for applications: " << notEnabled << Qt::endl;
    // Waits up to ReplaceTimeoutMs, then goes on even if the old reader still holds on.
    if (!instance.waitForPredecessor(ReplaceTimeoutMs))
        err() << "velotact-reader: the reader replaced has not left yet; going on" << Qt::endl;

    std::unique_ptr<VirtualDevice> device;
    std::unique_ptr<PtyTransport> pty;
    QPointer<QDialog> simulator;
    Velotact::CONNEXION_PORT port = Velotact::CONNEXION_AUTO;
    const QString link = settings.value(QStringLiteral("link"));
    // The built-in virtual device runs in this process behind a pseudo-terminal, and the host
    // reaches it as a serial device on the terminal's slave side.
    if (link == QLatin1String("virtual")) {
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
        // As with a serial: link, the port path goes through VELOTACT_SERIAL_PORTS before the port
        // is selected.
        qputenv("VELOTACT_SERIAL_PORTS", QFile::encodeName(pty->slavePath()));
        port = Velotact::CONNEXION_SERIAL;
        // What the device received, with the text the host object put under it.
        QObject::connect(&host, &Velotact::Velotact::simulatorAdded, &app,
                         [&simulator](void *dialog) { simulator = static_cast<QDialog *>(dialog); });
        // Each display change prints the raised dots, then the blinking pattern only when it has a
        // non-zero byte, then the text of the simulator's line edit.
        QObject::connect(device.get(), &VirtualDevice::displayChanged, &app,
                         [&simulator](const QByteArray &raised, const QByteArray &blinking) {
                             out() << braille(raised) << Qt::endl;
                             if (blinking.count('\0') != blinking.size())
                                 out() << braille(blinking) << Qt::endl;
                             // simulator is a QPointer, so it reads null once the dialog is
                             // deleted, and the text line is skipped then.
                             if (simulator) {
                                 if (auto *text = simulator->findChild<QLineEdit *>(QStringLiteral("lineEditText")))
                                     out() << text->text() << Qt::endl;
                             }
                         });
        out() << "virtual device on " << pty->slavePath() << Qt::endl;
        out() << "its keys, typed here: right, left, route N, keys HEX, type TEXT" << Qt::endl;
        // Standard input is read through the event loop. The notifier is parented to the
        // application, which deletes it.
        auto *keys = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(keys, &QSocketNotifier::activated, &app, [&host, &device, keys] {
            // Keeps a partial line between reads; only lines ending in a newline are handled, and
            // each is removed from the buffer once taken.
            static QByteArray pending;
            char buffer[512];
            const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // End of input or a read error disables the notifier, so a closed standard input does
            // not wake the loop again and again.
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
                } else if (word == QLatin1String("keys") && rest.toUInt(nullptr, 0) > 0) {
                    // Raw command keys pressed together, as the device reports
                    // them (0x10040: thumb key 1 with key 7).
                    device->sendCommandKeys(rest.toUInt(nullptr, 0));
                    device->sendCommandKeys(0);
                } else if (word == QLatin1String("route") && rest.toInt() > 0) {
                    device->sendRoutingKey(1, quint8(rest.toInt()));
                } else if (word == QLatin1String("type")) {
                    // A chord per character, as the user would press it.
                    for (const QChar c : rest) {
                        // Only characters that convert to exactly one cell are sent; any character
                        // needing several cells or none is skipped.
                        const auto cells = host.brailleFromUnicode(c);
                        if (cells.size() == 1)
                            device->sendBrailleKeys(cells.at(0));
                    }
                } else if (!line.isEmpty()) {
                    out() << "keys: right, left, route N (1 is the first cell), keys HEX (raw command keys), type TEXT"
                          << Qt::endl;
                }
            }
        });
    } else if (link.startsWith(QLatin1String("serial:"))) {
        // Drops the seven characters of "serial:", leaving the port path.
        qputenv("VELOTACT_SERIAL_PORTS", QFile::encodeName(link.mid(7)));
        port = Velotact::CONNEXION_SERIAL;
    } else if (link == QLatin1String("usb")) {
        port = Velotact::CONNEXION_USB;
    }

    // The device progress calls refresh on the reader. The function it returns is called after the
    // event loop ends, so nothing is reported while the host shuts down.
    const auto silenceProgress = reportDeviceProgress(&host, QStringLiteral("the desktop"), [&reader] { reader.refresh(); });

    // Ends on Ctrl-C, a termination request or a reader taking over, giving
    // the line back first.
    ProcessSignals processSignals;
    if (!processSignals.isActive())
        err() << "velotact-reader: no signal handling; SIGTERM ends the reader without releasing the line" << Qt::endl;
    QObject::connect(&processSignals, &ProcessSignals::terminateRequested, &app, &QCoreApplication::quit);
    // These flags are read after exec returns, to choose between a restart, a hand-over and a
    // normal exit.
    bool restartWanted = false;
    QObject::connect(&reader, &DesktopReader::accessibilityBusRestarted, &app, [&restartWanted] {
        restartWanted = true;
        QCoreApplication::quit();
    });
    bool replaced = false;
    QObject::connect(&instance, &ReaderInstance::replaced, &app, [&replaced] {
        replaced = true;
        out() << "another reader takes over" << Qt::endl;
        QCoreApplication::quit();
    });
    // Logged out: nothing is left to read, and the device goes to the next
    // session's reader.
    QObject::connect(&instance, &ReaderInstance::sessionEnded, &app, [] {
        err() << "velotact-reader: the session bus is gone; leaving" << Qt::endl;
        QCoreApplication::quit();
    });

    // Settings changed in a file or SIGHUP: taken at once.
    QFileSystemWatcher watcher;
    QTimer reloadDelay;
    reloadDelay.setSingleShot(true);
    reloadDelay.setInterval(ReloadDelayMs);
    // always is true for SIGHUP, which applies the settings even when unchanged. A file change
    // applies them only when the description differs, so saving an unchanged file reloads nothing.
    auto reload = [&](bool always) {
        ReaderSettings::Merged fresh = readSettings(files, commandLine);
        sayProblems(fresh);
        if (!always && fresh.describe() == settings.describe())
            return;
        // Compared before settings is replaced, while the old value is still there.
        const bool localeChanged = fresh.value(QStringLiteral("locale")) != settings.value(QStringLiteral("locale"));
        // Compared with the link read at start, since the device is not reconnected during the
        // run.
        if (fresh.value(QStringLiteral("link")) != link)
            err() << "velotact-reader: a new link is taken at the next start" << Qt::endl;
        settings = std::move(fresh);
        out() << "settings reloaded" << Qt::endl;
        reader.setOptions(settings.options());
        if (localeChanged)
            host.loadTranslator(localeOf(settings));
        reader.flash(QStringLiteral("settings reloaded"));
    };
    // Each change restarts the single-shot timer, so a burst of writes gives one reload
    // ReloadDelayMs after the last of them.
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &reloadDelay, qOverload<>(&QTimer::start));
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &reloadDelay, qOverload<>(&QTimer::start));
    QObject::connect(&reloadDelay, &QTimer::timeout, &app, [&] {
        // Watching again before reading picks up replaced files and new directories.
        watch(&watcher, files);
        reload(false);
    });
    QObject::connect(&processSignals, &ProcessSignals::reloadRequested, &app, [&] { reload(true); });
    watch(&watcher, files);

    host.loadTranslator(localeOf(settings));
    host.initialize();
    // A serial port that is not there yet cannot be selected: the reader
    // waits for it (portProblem above says why) and tries again.
    const int portNumber = port == Velotact::CONNEXION_USB ? 0 : 1;
    QTimer selectAgain;
    selectAgain.setInterval(SelectAgainMs);
    // Retries every SelectAgainMs until selectPort succeeds, then stops the timer.
    QObject::connect(&selectAgain, &QTimer::timeout, &app, [&] {
        if (host.selectPort(port, portNumber))
            selectAgain.stop();
    });
    if (!host.selectPort(port, portNumber))
        selectAgain.start();
    const int status = app.exec();
    // After the loop, progress reports stop and the host is told the focus is lost, then quits, so
    // the line is given back before the process leaves.
    silenceProgress();
    host.lostFocus(false);
    host.quit();
    if (restartWanted) {
        err() << "velotact-reader: the accessibility bus restarted; starting again to follow it" << Qt::endl;
        // Both variables are set just before the restart, so the new process waits for the bus and
        // keeps this reader's switches.
        qputenv(RestartVariable, "1");
        qputenv(SwitchedOnVariable, switchedOn.join(QLatin1Char(',')).toLatin1());
        // restartProcess does not return when it succeeds; reaching the next line means it failed,
        // and qt_error_string gives the system's reason.
        ProcessSignals::restartProcess();
        err() << "velotact-reader: cannot start again: " << qt_error_string() << Qt::endl;
        return ExitNoBus;
    }
    // The reader taking over took the switches, and puts them back itself.
    if (!replaced || !instance.switchesHandedOver())
        restoreAccessibility(switchedOn);
    return status;
}
