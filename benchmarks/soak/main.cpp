// Soak run of the host object on the built-in virtual device, without
// sanitizers:
//
// - N cycles (default 100) of hanging up and reopening a pseudo-terminal,
//   then N cycles of unplugging and plugging the virtual HID device; each
//   cycle ends only when the host has identified the device again and a new
//   line has reached it;
// - a long session: M setText() calls (default 100 000) on a connected device.
//
// Prints the cycles passed and the process's file descriptors, threads and
// resident memory at the start, after 10 cycles and at the end. The goal:
// every cycle passes, descriptors and threads end where they were after 10
// cycles, memory grows by less than 1 MB from cycle 10 to the end.
//
// The virtual device runs in this process and logs every host frame (and the
// HID transport every output report); the logs are cleared as the run goes,
// or they would be counted as the host's memory.
// --keep-device-log keeps it, to see what it costs (a few KB per cycle).

#include "Velotact/velotact.h"
#include "benchmarks/common/benchhelpers.h"
#include "platform/recordingkeyboardinjector.h"
#include "tools/virtualdevice/hidtransport.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <QtWidgets/QApplication>

#include <functional>
#include <memory>

using BrailleDriver::KeyboardInjector;
using BrailleDriver::RecordingKeyboardInjector;

namespace {

constexpr int Patience = 20000;
bool g_keepDeviceLog = false;

using Bench::out;

// How long a wait handles events before it looks at its condition again.
constexpr int SliceMs = 10;

struct Usage
{
    int fds = 0;
    int threads = 0;
    qint64 rssKb = 0;
};

Usage usage()
{
    Usage u;
    u.fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries
                                                            | QDir::System).size();
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                u.threads = line.mid(8).trimmed().toInt();
            else if (line.startsWith("VmRSS:"))
                u.rssKb = line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return u;
}

void print(const char *when, const Usage &u)
{
    out() << "  " << when << ": " << u.fds << " fds, " << u.threads << " threads, RSS " << u.rssKb
          << " KB" << Qt::endl;
}

// A host object as a screen reader holds it, with its device.
class Session
{
public:
    Session()
    {
        KeyboardInjector::install(injector);
        QObject::connect(host.get(), &Velotact::Velotact::brailleDeviceCharacteristicsChanged,
                         host.get(), [this](BrailleDriver::BrailleDevice *record) {
            identified = record->deviceType() != BrailleDriver::DEVICE_UNKNOWN
                    && record->deviceLength() == device.identity().lineLength;
        });
        QObject::connect(host.get(), &Velotact::Velotact::brailleDeviceDisconnected, host.get(),
                         [this] { identified = false; });
    }

    ~Session()
    {
        host->quit();
        host.reset();
        KeyboardInjector::install(nullptr);
    }

    // The host shows text; true once the device holds its cells.
    bool showLine(const QString &text)
    {
        QByteArray expected;
        for (const QChar c : text) {
            const QVarLengthArray<uchar, 256> cells = host->brailleFromUnicode(c);
            expected.append(reinterpret_cast<const char *>(cells.constData()), cells.size());
        }
        host->setText(++lineId, text, QString(), 0, Velotact::NO_INDEX, false);
        return Bench::waitFor([&] { return device.raisedCells().startsWith(expected); }, Patience, SliceMs);
    }

    const std::shared_ptr<RecordingKeyboardInjector> injector = std::make_shared<RecordingKeyboardInjector>();
    VirtualDevice device;
    std::unique_ptr<Velotact::Velotact> host{new Velotact::Velotact};
    bool identified = false;
    uint lineId = 0;
};

// Runs the cycles; cycle() breaks and restores the connection and returns
// once the host has the device again.
int runCycles(const char *title, int cycles, Session &session, const std::function<bool()> &cycle)
{
    out() << title << Qt::endl;
    const Usage start = usage();
    Usage atTen = start;
    print("start", start);
    int passed = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= cycles; ++i) {
        if (cycle() && Bench::waitFor([&] { return session.identified; }, Patience, SliceMs)) {
            session.host->takeFocus(false);
            if (session.showLine(QStringLiteral("cycle %1 of the soak run").arg(i)))
                ++passed;
        }
        // The device's own log of host frames is not the host's memory.
        if (!g_keepDeviceLog)
            session.device.clearReceivedFrames();
        if (i == 10) {
            atTen = usage();
            print("after 10 cycles", atTen);
        }
    }
    const Usage end = usage();
    print("end", end);
    out() << "  " << passed << "/" << cycles << " cycles passed in " << clock.elapsed() / 1000.0
          << " s; from cycle 10 to the end: fds " << end.fds - atTen.fds << ", threads "
          << end.threads - atTen.threads << ", RSS " << end.rssKb - atTen.rssKb << " KB ("
          << (cycles > 10 ? double(end.rssKb - atTen.rssKb) / (cycles - 10) : 0.0)
          << " KB per cycle)" << Qt::endl;
    return passed == cycles ? 0 : 1;
}

int serialCycles(int cycles)
{
    Session session;
    PtyTransport pty;
    pty.attach(&session.device);
    if (!pty.open()) {
        out() << "no pseudo-terminal: " << pty.errorString() << Qt::endl;
        return 1;
    }
    qputenv("VELOTACT_SERIAL_PORTS", pty.slavePath().toLocal8Bit());
    session.host->loadTranslator(QLocale(QLocale::French));
    session.host->initialize();
    if (!session.host->selectPort(Velotact::CONNEXION_SERIAL, 1)
        || !Bench::waitFor([&] { return session.identified; }, Patience, SliceMs)) {
        out() << "the host did not identify the device on " << pty.slavePath() << Qt::endl;
        return 1;
    }
    session.host->takeFocus(false);
    session.showLine(QStringLiteral("first line"));
    return runCycles("serial: hang-up and reopen over a pseudo-terminal", cycles, session, [&] {
        pty.hangUp();
        // A path that cannot come back until the new terminal is named, so
        // that the link sees the loss whatever number the system reuses.
        qputenv("VELOTACT_SERIAL_PORTS", "/nonexistent/hung-up");
        if (!Bench::waitFor([&] { return !session.identified; }, Patience, SliceMs) || !pty.open())
            return false;
        qputenv("VELOTACT_SERIAL_PORTS", pty.slavePath().toLocal8Bit());
        return true;
    });
}

int usbCycles(int cycles)
{
    Session session;
    HidTransport hid;
    hid.attach(&session.device);
    if (!hid.plug()) {
        out() << "cannot serve the virtual HID device: " << hid.errorString() << Qt::endl;
        return 1;
    }
    hid.publish();
    session.host->initialize();
    if (!session.host->selectPort(Velotact::CONNEXION_USB, 0)
        || !Bench::waitFor([&] { return session.identified; }, Patience, SliceMs)) {
        out() << "the host did not identify the virtual HID device" << Qt::endl;
        return 1;
    }
    session.host->takeFocus(false);
    session.showLine(QStringLiteral("first line"));
    return runCycles("USB: unplug and replug of the virtual HID device", cycles, session, [&] {
        // The transport's log of output reports is the device's memory too.
        if (!g_keepDeviceLog)
            hid.clearReceivedReports();
        hid.unplug();
        if (!Bench::waitFor([&] { return !session.identified; }, Patience, SliceMs))
            return false;
        return hid.plug();
    });
}

int longSession(int calls)
{
    Session session;
    PtyTransport pty;
    pty.attach(&session.device);
    if (!pty.open())
        return 1;
    qputenv("VELOTACT_SERIAL_PORTS", pty.slavePath().toLocal8Bit());
    session.host->initialize();
    if (!session.host->selectPort(Velotact::CONNEXION_SERIAL, 1)
        || !Bench::waitFor([&] { return session.identified; }, Patience, SliceMs))
        return 1;
    session.host->takeFocus(false);
    session.showLine(QStringLiteral("first line"));
    session.device.clearReceivedFrames();

    out() << "long session: " << calls << " setText calls" << Qt::endl;
    const Usage start = usage();
    print("start", start);
    Usage atTenth = start;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= calls; ++i) {
        session.host->setText(++session.lineId, QStringLiteral("line %1 of a long session").arg(i),
                              QString(), 0, uint(i % 20), i % 2);
        QCoreApplication::processEvents();
        if (i % 100 == 0 && !g_keepDeviceLog)
            session.device.clearReceivedFrames();
        if (i == calls / 10) {
            atTenth = usage();
            print("after a tenth", atTenth);
        }
    }
    const bool last = session.showLine(QStringLiteral("the very last line"));
    const Usage end = usage();
    print("end", end);
    out() << "  " << calls << " calls in " << clock.elapsed() / 1000.0 << " s, last line "
          << (last ? "reached the device" : "LOST") << "; from a tenth to the end: RSS "
          << end.rssKb - atTenth.rssKb << " KB" << Qt::endl;
    return last ? 0 : 1;
}

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char *argv[])
{
    Bench::offscreenByDefault();
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qInstallMessageHandler(dropMessage);
    QStringList arguments = app.arguments().mid(1);
    g_keepDeviceLog = arguments.removeAll(QStringLiteral("--keep-device-log")) > 0;
    const int cycles = arguments.size() > 0 ? qMax(10, arguments.at(0).toInt()) : 100;
    const int calls = arguments.size() > 1 ? qMax(10, arguments.at(1).toInt()) : 100000;

    int failures = serialCycles(cycles);
    failures += usbCycles(cycles);
    failures += longSession(calls);
    out() << (failures ? "soak: FAILED" : "soak: OK") << Qt::endl;
    return failures ? 1 : 0;
}
