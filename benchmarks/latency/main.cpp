// Latency of the links as a host sees it, through the exported host object,
// with the built-in virtual device in the same process, side by side over a
// pseudo-terminal and over the virtual HID device:
//
// - device key -> host notification, median and p99;
// - setText -> display frame received by the device, median and p99, with
//   refreshes 5 to 55 ms apart, and 150 to 200 ms apart (longer than a
//   40-cell frame takes on a 9600-baud line, so that the line is idle);
// - CPU used by a connected, idle host over 10 s, in % of one core
//   (utime + stime of /proc/self/stat; the idle virtual device included);
// - on a pseudo-terminal that carries the host's bytes at 9600 baud (8E1):
//   a 40-cell line refreshed 20 times a second for 3 s and for 10 s, and the
//   lag of its last content behind the last setText, with the number of
//   display frames the device received.

#include "GenericDriver/protocol/brailledevice.h"
#include "Velotact/velotact.h"
#include "benchmarks/common/benchhelpers.h"
#include "tools/virtualdevice/hidtransport.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {

constexpr uint NoCursor = Velotact::NO_INDEX;
constexpr int LineLength = 40;
constexpr quint8 FunctionKey = 3;
constexpr quint32 FunctionKeyNotification = 1;

using Bench::out;
using Figures = Bench::Summary<qint64>;

// Clock ticks of CPU time used by the whole process.
qint64 processCpuTicks()
{
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The command name may hold spaces: count fields after its parenthesis.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 here.
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

QString ms(qint64 nanoseconds, int decimals = 2)
{
    return QString::number(nanoseconds / 1e6, 'f', decimals);
}

QString medianAndP99(const Figures &f)
{
    return f.count ? ms(f.median) + QStringLiteral(" / ") + ms(f.p99) : QStringLiteral("- / -");
}

enum class Transport { Pty, Hid };

// One host object connected to one virtual device.
class Session
{
public:
    Session(Transport transport, int lineRate = 0)
        : m_transport(transport)
    {
        VirtualDeviceIdentity identity;
        identity.lineLength = LineLength;
        identity.name = "Virtual braille 40";
        identity.shortName = "VB40";
        // Over USB a recent device: acknowledged framing, as a real one runs.
        if (transport == Transport::Hid)
            identity.protocolVersion = "3.10a";
        m_device.setIdentity(identity);
        QObject::connect(&m_device, &VirtualDevice::displayChanged, [this](const QByteArray &raised) {
            m_displays.append({m_clock.nsecsElapsed(), raised});
        });
        QObject::connect(&m_host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged,
                         [this](BrailleDriver::BrailleDevice *device) {
                             if (device->deviceType() != BrailleDriver::DEVICE_UNKNOWN)
                                 m_identified = true;
                         });
        QObject::connect(&m_host, &Velotact::Velotact::brailleDeviceNotificationOccured,
                         [this](quint32 type, quint64, quint32) {
                             if (type == FunctionKeyNotification)
                                 m_keyTimes.append(m_clock.nsecsElapsed());
                         });
        if (transport == Transport::Pty) {
            m_pty.setLineRate(lineRate);
            m_pty.attach(&m_device);
        } else {
            m_hid.attach(&m_device);
        }
        m_clock.start();
    }

    ~Session() { m_host.quit(); }

    QString error() const { return m_error; }

    bool connect()
    {
        if (m_transport == Transport::Pty) {
            if (!m_pty.open()) {
                m_error = QStringLiteral("no pseudo-terminal: ") + m_pty.errorString();
                return false;
            }
            qputenv("VELOTACT_SERIAL_PORTS", QFile::encodeName(m_pty.slavePath()));
        } else {
            if (!m_hid.plug()) {
                m_error = QStringLiteral("no virtual HID device: ") + m_hid.errorString();
                return false;
            }
            m_hid.publish();
        }
        m_host.loadTranslator(QLocale(QLocale::French, QLocale::France));
        m_host.initialize();
        const bool usb = m_transport == Transport::Hid;
        if (!m_host.selectPort(usb ? Velotact::CONNEXION_USB : Velotact::CONNEXION_SERIAL, 1)) {
            m_error = QStringLiteral("the port could not be selected");
            return false;
        }
        if (!Bench::waitSleeping([this] { return m_identified; }, 15000)) {
            m_error = QStringLiteral("no identification within 15 s");
            return false;
        }
        m_host.takeFocus(false);
        setText(0, QStringLiteral("ready"));
        if (!Bench::waitSleeping([this] { return !m_displays.isEmpty(); }, 10000)) {
            m_error = QStringLiteral("the first line never reached the device");
            return false;
        }
        Bench::sleepFor(300);
        return true;
    }

    void setText(uint id, const QString &text) { m_host.setText(id, text, QString(), 0, NoCursor, false); }

    // The cells the device should show for the text, without the padding.
    QByteArray cellsOf(const QString &text)
    {
        QByteArray cells;
        for (const QChar c : text) {
            const QVarLengthArray<uchar, 256> braille = m_host.brailleFromUnicode(c);
            cells.append(reinterpret_cast<const char *>(braille.constData()), braille.size());
        }
        return cells;
    }

    Figures keyLatency(int rounds)
    {
        QVector<qint64> latencies;
        for (int i = 0; i < rounds; ++i) {
            // Keys come at any moment of whatever cycle the reader runs.
            Bench::sleepFor(QRandomGenerator::global()->bounded(5, 55));
            const int before = m_keyTimes.size();
            const qint64 sent = m_clock.nsecsElapsed();
            m_device.sendFunctionKey(FunctionKey);
            if (!Bench::waitSleeping([&] { return m_keyTimes.size() > before; }, 5000))
                return Figures();
            latencies.append(m_keyTimes.at(before) - sent);
        }
        return Bench::summarize(latencies);
    }

    Figures displayLatency(int rounds, int minPauseMs, int maxPauseMs)
    {
        QVector<qint64> latencies;
        for (int i = 0; i < rounds; ++i) {
            Bench::sleepFor(QRandomGenerator::global()->bounded(minPauseMs, maxPauseMs));
            const QString text = QStringLiteral("latency %1").arg(i + 1, 4, 10, QLatin1Char('0'));
            const int before = m_displays.size();
            const qint64 sent = m_clock.nsecsElapsed();
            setText(uint(i + 1), text);
            if (!Bench::waitSleeping([&] { return m_displays.size() > before; }, 5000))
                return Figures();
            latencies.append(m_displays.at(before).first - sent);
        }
        return Bench::summarize(latencies);
    }

    // Percent of one core over the given time, while nothing happens.
    double idleCpu(int seconds)
    {
        const qint64 ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        const qint64 before = processCpuTicks();
        QElapsedTimer wall;
        wall.start();
        Bench::sleepFor(seconds * 1000);
        const qint64 used = processCpuTicks() - before;
        return 100.0 * double(used) / double(ticksPerSecond) / (wall.nsecsElapsed() / 1e9);
    }

    struct Burst
    {
        int refreshes = 0;
        int framesReceived = 0;
        qint64 lagNs = -1;
    };

    // Refreshes the line every periodMs for durationMs; then waits for the
    // last content on the device.
    Burst burst(int durationMs, int periodMs, uint firstId)
    {
        Burst result;
        const int firstDisplay = m_displays.size();
        QStringList texts;
        qint64 lastSetText = 0;
        QEventLoop loop;
        QTimer refresh;
        refresh.setTimerType(Qt::PreciseTimer);
        const int count = durationMs / periodMs;
        QObject::connect(&refresh, &QTimer::timeout, [&] {
            const QString text = QStringLiteral("progress %1 of %2 %3")
                                         .arg(texts.size() + 1, 3, 10, QLatin1Char('0'))
                                         .arg(count)
                                         .arg(QString(texts.size() % 12, QLatin1Char('.')));
            texts.append(text);
            lastSetText = m_clock.nsecsElapsed();
            setText(firstId + uint(texts.size()), text);
            if (texts.size() >= count) {
                refresh.stop();
                loop.quit();
            }
        });
        refresh.start(periodMs);
        loop.exec();
        result.refreshes = texts.size();

        const QByteArray last = cellsOf(texts.last());
        auto lastShown = [&] {
            for (int i = m_displays.size() - 1; i >= firstDisplay; --i) {
                if (m_displays.at(i).second.startsWith(last))
                    return i;
            }
            return -1;
        };
        // Long enough for every frame a 10 s burst can queue at 9600 baud.
        Bench::waitSleeping([&] { return lastShown() >= 0; }, 60000);
        // Frames still on their way after it would be stale content.
        Bench::sleepFor(500);
        const int shown = lastShown();
        result.framesReceived = m_displays.size() - firstDisplay;
        if (shown >= 0)
            result.lagNs = m_displays.at(shown).first - lastSetText;
        return result;
    }

private:
    Transport m_transport;
    VirtualDevice m_device;
    PtyTransport m_pty;
    HidTransport m_hid;
    Velotact::Velotact m_host;
    QElapsedTimer m_clock;
    bool m_identified = false;
    QString m_error;
    QVector<qint64> m_keyTimes;
    QVector<QPair<qint64, QByteArray>> m_displays;
};

struct Column
{
    QString name;
    QString error;
    Figures key;
    Figures display;
    Figures displayIdleLine;
    double cpu = -1;
};

// Half as many: each of these rounds waits up to 200 ms.
int idleLineRounds(int rounds)
{
    return qMax(1, rounds / 2);
}

Column measure(Transport transport, const QString &name, int rounds, int idleSeconds)
{
    Column column;
    column.name = name;
    Session session(transport);
    if (!session.connect()) {
        column.error = session.error();
        return column;
    }
    column.key = session.keyLatency(rounds);
    column.display = session.displayLatency(rounds, 5, 55);
    column.displayIdleLine = session.displayLatency(idleLineRounds(rounds), 150, 200);
    column.cpu = session.idleCpu(idleSeconds);
    return column;
}

} // namespace

int main(int argc, char *argv[])
{
    Bench::offscreenByDefault();
    Bench::quietDebugByDefault();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 200;
    constexpr int IdleSeconds = 10;

    const QList<Column> columns = {
        measure(Transport::Pty, QStringLiteral("serial pty"), rounds, IdleSeconds),
        measure(Transport::Hid, QStringLiteral("USB HID"), rounds, IdleSeconds),
    };
    auto row = [&](const QString &label, const std::function<QString(const Column &)> &cell) {
        out() << label.leftJustified(48);
        for (const Column &column : columns)
            out() << (column.error.isEmpty() ? cell(column) : QStringLiteral("failed")).leftJustified(20);
        out() << Qt::endl;
    };
    // Each row says how many rounds its figures come from.
    row(QStringLiteral("median / p99 ms"), [](const Column &c) { return c.name; });
    row(QStringLiteral("key -> notification, %1 rounds").arg(rounds),
        [](const Column &c) { return medianAndP99(c.key); });
    row(QStringLiteral("setText -> device, 5-55 ms apart, %1 rounds").arg(rounds),
        [](const Column &c) { return medianAndP99(c.display); });
    row(QStringLiteral("setText -> device, 150-200 ms apart, %1 rounds").arg(idleLineRounds(rounds)),
        [](const Column &c) { return medianAndP99(c.displayIdleLine); });
    row(QStringLiteral("idle CPU over %1 s, % of one core").arg(IdleSeconds),
        [](const Column &c) { return QString::number(c.cpu, 'f', 2); });
    for (const Column &column : columns) {
        if (!column.error.isEmpty())
            out() << column.name << ": " << column.error << Qt::endl;
    }

    bool ok = true;
    for (const int seconds : {3, 10}) {
        Session session(Transport::Pty, 9600);
        if (!session.connect()) {
            out() << "9600-baud burst: " << session.error() << Qt::endl;
            ok = false;
            break;
        }
        const Session::Burst burst = session.burst(seconds * 1000, 50, 1000);
        out() << "9600-baud burst of " << seconds << " s (40 cells, 20 refreshes/s): " << burst.refreshes
              << " refreshes, " << burst.framesReceived << " frames received, last content "
              << (burst.lagNs < 0 ? QStringLiteral("NEVER") : ms(burst.lagNs, 0) + QStringLiteral(" ms"))
              << " after the last setText" << Qt::endl;
        ok = ok && burst.lagNs >= 0;
    }
    for (const Column &column : columns)
        ok = ok && column.error.isEmpty();
    return ok ? 0 : 1;
}
