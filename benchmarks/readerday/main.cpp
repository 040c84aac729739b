// SPDX-License-Identifier: LGPL-2.1-or-later
// How fast the reader comes back from what goes away during a day: the line
// after identification (start, serial and USB re-plug), the line after the
// focused application is killed, following the focus after the accessibility
// bus restarts; and its memory over 10,000 focus changes.

#include "desktopsession.h"

#include "reader/desktopreader.h"
#include "reader/documentreader.h"

#include "Velotact/velotact.h"
#include "benchmarks/common/benchhelpers.h"
#include "tools/virtualdevice/hidtransport.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtWidgets/QApplication>

#include <csignal>
#include <vector>

namespace {

constexpr int Samples = 10;
constexpr int TimeoutMs = 20000;

using Bench::out;
using Bench::waitFor;

using DocumentReader::GPtr;

// The reader and a virtual device in this process, wired as the program
// wires them: identification gives the reader the line.
struct Reader
{
    // Only one transport is used per Reader. The constructor attaches the device either to pty
    // (serial) or to hid (USB), and the other one stays idle.
    VirtualDevice device;
    PtyTransport pty;
    HidTransport hid;
    Velotact::Velotact host;
    // The reader is built from the address of host, so it is declared after host. Members are
    // destroyed in reverse order, so reader goes before host.
    DesktopReader reader{&host};
    // The clock starts in the constructor. identifiedAt and lineAt are both read from it, so their
    // difference is the identification-to-line time in milliseconds.
    QElapsedTimer clock;
    // -1 means that no identification has been seen since the last reset. The replug code writes
    // -1 here before each plug.
    qint64 identifiedAt = -1; // ms on clock
    qint64 lineAt = -1;       // first non-blank frame after identification

    // Exports the transport's path in an environment variable before start() selects the port.
    // When a linkPath is given on serial, that fixed name is exported instead of the slave path,
    // so a reopened terminal keeps the same exported name.
    explicit Reader(bool usb, const QString &linkPath = QString())
    {
        VirtualDeviceIdentity identity;
        identity.lineLength = 40;
        device.setIdentity(identity);
        clock.start();
        if (usb) {
            hid.attach(&device);
            hid.plug();
            qputenv("VELOTACT_VIRTUAL_HID", hid.socketPath().toLocal8Bit());
        } else {
            pty.attach(&device);
            pty.setLinkPath(linkPath);
            pty.open();
            qputenv("VELOTACT_SERIAL_PORTS", (linkPath.isEmpty() ? pty.slavePath() : linkPath).toLocal8Bit());
        }
        // Identifications of DEVICE_UNKNOWN are ignored. A real identification records its time
        // and clears lineAt, so the next line is measured from this identification. Taking focus
        // and refreshing the reader then makes it send that line.
        QObject::connect(&host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged, &host,
                         [this](BrailleDriver::BrailleDevice *record) {
                             if (record->deviceType() == BrailleDriver::DEVICE_UNKNOWN)
                                 return;
                             identifiedAt = clock.elapsed();
                             lineAt = -1;
                             host.takeFocus(false);
                             reader.refresh();
                         });
        // Only the first frame after an identification that holds a non-zero byte sets lineAt. For
        // example, an all-blank 40-cell frame has count('\0') == 40 == size and is skipped. Later
        // frames are ignored while lineAt is already set.
        QObject::connect(&device, &VirtualDevice::displayChanged, &host, [this](const QByteArray &raised) {
            if (identifiedAt >= 0 && lineAt < 0 && raised.count('\0') != raised.size())
                lineAt = clock.elapsed();
        });
    }

    // The reader must start first; if it fails, the host is never initialized. USB selects port 0
    // and serial selects port 1.
    bool start(bool usb)
    {
        if (!reader.start())
            return false;
        host.loadTranslator(QLocale(QStringLiteral("en_US")));
        host.initialize();
        return host.selectPort(usb ? Velotact::CONNEXION_USB : Velotact::CONNEXION_SERIAL, usb ? 0 : 1);
    }

    // Runs before any member is destroyed, so the host still exists for lostFocus and quit.
    ~Reader()
    {
        host.lostFocus(false);
        host.quit();
    }
};

// The label is left-justified to 40 characters (a negative width in arg), so the result columns
// line up. The lost count is appended only when it is non-zero.
void print(const QString &what, std::vector<double> samples, int lost)
{
    const Bench::Summary<double> s = Bench::summarize(samples);
    out() << QStringLiteral("%1: median %2 ms, max %3 ms over %4").arg(what, -40).arg(s.median, 0, 'f', 1)
                     .arg(s.max, 0, 'f', 1).arg(s.count);
    if (lost)
        out() << ", " << lost << " lost";
    out() << Qt::endl;
}

// Each sample builds and destroys a fresh Reader, so every time covers a full start. A failed
// start and a timed-out wait both count as lost.
void startToLine()
{
    std::vector<double> ms;
    int lost = 0;
    for (int i = 0; i < Samples; ++i) {
        Reader r(false);
        if (r.start(false) && waitFor([&] { return r.lineAt >= 0; }, TimeoutMs))
            ms.push_back(double(r.lineAt - r.identifiedAt));
        else
            ++lost;
    }
    print(QStringLiteral("reader start, identification -> line"), ms, lost);
}

void replug(bool usb)
{
    // Holds the directory for the serial link name. It is declared before r, so it outlives the
    // Reader.
    QTemporaryDir dir;
    Reader r(usb, usb ? QString() : dir.filePath(QStringLiteral("tty")));
    std::vector<double> ms;
    std::vector<double> fromPlug;
    int lost = 0;
    // A first line must reach the device before any cycle is timed. Without it, this part prints
    // nothing but the message.
    if (!r.start(usb) || !waitFor([&] { return r.lineAt >= 0; }, TimeoutMs)) {
        out() << "re-plug: the device never showed a line" << Qt::endl;
        return;
    }
    for (int i = 0; i < Samples; ++i) {
        if (usb)
            r.hid.unplug();
        else
            r.pty.hangUp();
        // Both markers are cleared so the wait below sees only the line that follows the new
        // identification, never the one from before the unplug.
        r.identifiedAt = -1;
        r.lineAt = -1;
        Bench::spin(1000);
        // Read before plugging, so the fromPlug times include identification as well as the line.
        const qint64 pluggedAt = r.clock.elapsed();
        if (usb)
            r.hid.plug();
        else
            r.pty.open();
        if (waitFor([&] { return r.lineAt >= 0; }, TimeoutMs)) {
            ms.push_back(double(r.lineAt - r.identifiedAt));
            fromPlug.push_back(double(r.lineAt - pluggedAt));
        } else {
            ++lost;
        }
    }
    const QString link = usb ? QStringLiteral("USB") : QStringLiteral("serial");
    print(QStringLiteral("%1 re-plug, identification -> line").arg(link), ms, lost);
    // The same lost count is used for both rows, because a lost cycle yields neither sample.
    print(QStringLiteral("%1 re-plug, plugged -> line").arg(link), fromPlug, lost);
}

// Returns nullptr when the window never takes focus within TimeoutMs, checking with 100 as the
// poll argument. Otherwise it returns the launched process.
QProcess *focusedGtkWindow(DesktopSession &session)
{
    QProcess *window = session.launch(QStringLiteral("/usr/bin/python3"),
                                      {QStringLiteral(VELOTACT_SOURCE_DIR "/tests/auto/reader/gtkwindow.py")});
    if (!waitFor([] { return DesktopSession::focusWindow(QStringLiteral("reader-gtk3-window")); }, TimeoutMs, 100))
        return nullptr;
    return window;
}

void applicationKilled(DesktopSession &session)
{
    std::vector<double> ms;
    int lost = 0;
    Reader r(false);
    if (!r.start(false) || !waitFor([&] { return r.lineAt >= 0; }, TimeoutMs)) {
        out() << "application killed: no line" << Qt::endl;
        return;
    }
    for (int i = 0; i < Samples; ++i) {
        QProcess *window = focusedGtkWindow(session);
        // The window's first entry must be on the line before the kill, so the timing starts from
        // a known focused application.
        if (!window || !waitFor([&] { return r.reader.lineText().startsWith(QLatin1String("GTK first")); },
                                TimeoutMs)) {
            ++lost;
            session.stop(window);
            continue;
        }
        // The clock starts just before the kill and stops when the reader shows "no focus".
        QElapsedTimer clock;
        clock.start();
        window->kill();
        if (waitFor([&] { return r.reader.lineText() == QLatin1String("no focus"); }, TimeoutMs))
            ms.push_back(clock.nsecsElapsed() / 1e6);
        else
            ++lost;
        // Waits for the killed process to exit before the next window is launched.
        window->waitForFinished(TimeoutMs);
    }
    print(QStringLiteral("focused application killed -> new line"), ms, lost);
}

// The reader starts itself again on a new accessibility bus: the program, not
// the library in this process, is what is timed.
void busRestart()
{
    // Stderr accumulates in said and stdout in printed. Both grow for the whole run, and the waits
    // below search them.
    QProcess reader;
    QString said;
    QObject::connect(&reader, &QProcess::readyReadStandardError,
                     [&] { said += QString::fromUtf8(reader.readAllStandardError()); });
    QString printed;
    QObject::connect(&reader, &QProcess::readyReadStandardOutput,
                     [&] { printed += QString::fromUtf8(reader.readAllStandardOutput()); });
    reader.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velotact-reader"),
                 {QStringLiteral("--virtual")});
    if (!waitFor([&] { return printed.contains(QLatin1String("reading the desktop on")); }, TimeoutMs)) {
        out() << "bus restart: the reader did not start: " << said << Qt::endl;
        return;
    }
    std::vector<double> ms;
    int lost = 0;
    // Every restart starts a new launcher. They are all kept until the end, then terminated
    // together.
    std::vector<std::unique_ptr<QProcess>> launchers;
    QDBusConnectionInterface *daemon = QDBusConnection::sessionBus().interface();
    const QString following = QStringLiteral("following the focus again");
    for (int i = 0; i < Samples; ++i) {
        // Finds the process that owns org.a11y.Bus and sends it SIGTERM. A failure counts one lost
        // sample and ends the remaining samples.
        const QDBusReply<uint> pid = daemon->servicePid(QStringLiteral("org.a11y.Bus"));
        if (!pid.isValid() || ::kill(pid_t(pid.value()), SIGTERM) != 0) {
            ++lost;
            break;
        }
        // Waits until the name is gone, so the relaunch comes after the loss. The result of this
        // wait is not checked.
        waitFor([&] { return !daemon->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value(); }, TimeoutMs);
        // Because said keeps everything, only occurrences beyond this count belong to this
        // restart.
        const int before = said.count(following);
        launchers.push_back(std::make_unique<QProcess>());
        launchers.back()->setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        launchers.back()->start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                                {QStringLiteral("--launch-immediately")});
        if (waitFor([&] { return said.count(following) > before; }, TimeoutMs))
            ms.push_back(clock.nsecsElapsed() / 1e6);
        else
            ++lost;
    }
    print(QStringLiteral("bus launcher started -> following again"), ms, lost);
    // The reader is stopped first, then each launcher with up to 5 s to exit.
    reader.terminate();
    reader.waitForFinished(TimeoutMs);
    for (auto &launcher : launchers) {
        launcher->terminate();
        launcher->waitForFinished(5000);
    }
}

// Parses a line such as "VmRSS:   12345 kB": mid(6) and trimmed give "12345 kB", and the first
// word gives 12345. Returns -1 if the file cannot be opened or has no such line.
long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void memory(DesktopSession &session)
{
    // The loop runs from 0 to 10000 inclusive. That is 10001 focus grabs, with RSS printed at 0,
    // 2500, 5000, 7500 and 10000.
    constexpr int Changes = 10000;
    QProcess *window = focusedGtkWindow(session);
    GPtr<AtspiAccessible> application(session.waitForApplication(QStringLiteral("reader-gtk3-window"), TimeoutMs));
    GPtr<AtspiAccessible> first(application ? DesktopSession::find(application.get(), QStringLiteral("text:first"))
                                            : nullptr);
    GPtr<AtspiAccessible> second(application ? DesktopSession::find(application.get(), QStringLiteral("text:second"))
                                             : nullptr);
    if (!window || !first || !second) {
        out() << "memory: the GTK window did not come up" << Qt::endl;
        return;
    }
    Reader r(false);
    if (!r.start(false) || !waitFor([&] { return r.lineAt >= 0; }, TimeoutMs)) {
        out() << "memory: no line" << Qt::endl;
        return;
    }
    out() << "reader RSS over focus changes (KiB):";
    int lost = 0;
    for (int i = 0; i <= Changes; ++i) {
        if (i % 2500 == 0)
            out() << ' ' << i << ": " << rssKiB() << Qt::flush;
        // Odd steps focus the first entry and even steps the second, so step 0 moves focus to the
        // second entry.
        AtspiAccessible *target = (i % 2) ? first.get() : second.get();
        const QString expected = (i % 2) ? QStringLiteral("GTK first entry") : QStringLiteral("GTK second entry");
        GPtr<AtspiComponent> component(atspi_accessible_get_component_iface(target));
        if (component)
            atspi_component_grab_focus(component.get(), nullptr);
        // Each change has 2000 ms to reach the line. A miss is counted and the loop goes on.
        if (!waitFor([&] { return r.reader.lineText().startsWith(expected); }, 2000, 1))
            ++lost;
    }
    out() << (lost ? QStringLiteral(", %1 changes not seen").arg(lost) : QString()) << Qt::endl;
    session.stop(window);
}

} // namespace

int main(int argc, char *argv[])
{
    Bench::offscreenByDefault();
    Bench::quietDebugByDefault();
    QApplication app(argc, argv);
    // A non-empty reason means that no desktop session can run here, and the program exits with 1.
    const QString unavailable = DesktopSession::unavailableReason();
    if (!unavailable.isEmpty()) {
        out() << "bench_readerday: " << unavailable << Qt::endl;
        return 1;
    }
    DesktopSession session;
    QString why;
    if (!session.start(&why)) {
        out() << "bench_readerday: " << why << Qt::endl;
        return 1;
    }
    // Parts named on the command line run alone (to profile one of them).
    const QStringList parts = app.arguments().mid(1);
    const auto wanted = [&parts](const char *part) { return parts.isEmpty() || parts.contains(QLatin1String(part)); };
    if (wanted("start"))
        startToLine();
    if (wanted("replug")) {
        replug(false);
        replug(true);
    }
    if (wanted("killed"))
        applicationKilled(session);
    if (wanted("memory"))
        memory(session);
    // Last: the session's own launcher is gone afterwards.
    if (wanted("bus"))
        busRestart();
    // Lost samples show only in the printed lines; the exit status reflects only the setup checks
    // above.
    return 0;
}
