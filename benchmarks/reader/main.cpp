// Time from a change in an application (caret moved, focus moved, character
// typed) to the display frame the virtual device receives through the reader,
// for a GTK 3 and a Qt 5 window. Prints median and 99th percentile of each.

#include "desktopsession.h"

#include "reader/desktopreader.h"

#include "Velotact/velotact.h"
#include "benchmarks/common/benchhelpers.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <vector>

namespace {

constexpr int Samples = 50;
constexpr int FrameTimeoutMs = 2000;
constexpr int StartTimeoutMs = 20000;

using Bench::out;
using Bench::waitFor;

struct Figures
{
    QString what;
    std::vector<double> ms;     // to the frame at the device
    std::vector<double> lineMs; // to the reader's line given to the host object
    int lost = 0;
};

void print(const QString &application, const Figures &figures)
{
    const Bench::Summary<double> frame = Bench::summarize(figures.ms);
    if (!frame.count) {
        out() << application << ", " << figures.what << ": no frame in " << figures.lost << " tries" << Qt::endl;
        return;
    }
    out() << QStringLiteral("%1, %2: median %3 ms, p99 %4 ms, max %5 ms over %6")
                     .arg(application, -9)
                     .arg(figures.what, -16)
                     .arg(frame.median, 0, 'f', 2)
                     .arg(frame.p99, 0, 'f', 2)
                     .arg(frame.max, 0, 'f', 2)
                     .arg(frame.count);
    out() << QStringLiteral(" (line given to the host object: median %1 ms)")
                     .arg(Bench::summarize(figures.lineMs).median, 0, 'f', 2);
    if (figures.lost)
        out() << ", " << figures.lost << " without a frame";
    out() << Qt::endl;
}

// One change, timed to the next frame the device receives.
template <typename Change>
void measure(Figures &figures, int &frames, DesktopReader &reader, Change change)
{
    const int before = frames;
    QElapsedTimer clock;
    clock.start();
    double lineMs = -1;
    QMetaObject::Connection connection = QObject::connect(&reader, &DesktopReader::lineChanged, [&] {
        if (lineMs < 0)
            lineMs = clock.nsecsElapsed() / 1e6;
    });
    change();
    if (waitFor([&] { return frames > before; }, FrameTimeoutMs)) {
        figures.ms.push_back(clock.nsecsElapsed() / 1e6);
        if (lineMs >= 0)
            figures.lineMs.push_back(lineMs);
    } else {
        ++figures.lost;
    }
    QObject::disconnect(connection);
    // Lets the second frame of a change (text, then caret) pass, and the line
    // become free: the serial link paces frames at 9600 baud (a 40-cell frame
    // is about 100 ms on the line), so a change sooner than two frames would
    // time the wait for the previous frames, not the reader.
    Bench::spin(250);
}

} // namespace

int main(int argc, char *argv[])
{
    Bench::offscreenByDefault();
    Bench::quietDebugByDefault();
    QApplication app(argc, argv);

    const QString unavailable = DesktopSession::unavailableReason();
    if (!unavailable.isEmpty()) {
        out() << "bench_reader: " << unavailable << Qt::endl;
        return 1;
    }
    DesktopSession session;
    QString why;
    if (!session.start(&why)) {
        out() << "bench_reader: " << why << Qt::endl;
        return 1;
    }

    VirtualDevice device;
    VirtualDeviceIdentity identity;
    identity.lineLength = 40;
    device.setIdentity(identity);
    PtyTransport pty;
    pty.attach(&device);
    if (!pty.open()) {
        out() << "bench_reader: no pseudo-terminal" << Qt::endl;
        return 1;
    }
    qputenv("VELOTACT_SERIAL_PORTS", QFile::encodeName(pty.slavePath()));
    int frames = 0;
    QObject::connect(&device, &VirtualDevice::displayChanged, &app, [&frames] { ++frames; });

    Velotact::Velotact host;
    DesktopReader reader(&host);
    bool identified = false;
    QObject::connect(&host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged, &app,
                     [&](BrailleDriver::BrailleDevice *record) {
                         if (record->deviceType() == BrailleDriver::DEVICE_UNKNOWN)
                             return;
                         identified = true;
                         host.takeFocus(false);
                         reader.refresh();
                     });
    if (!reader.start()) {
        out() << "bench_reader: " << reader.errorString() << Qt::endl;
        return 1;
    }
    host.loadTranslator(QLocale(QStringLiteral("en_US")));
    host.initialize();
    host.selectPort(Velotact::CONNEXION_SERIAL, 1);
    if (!waitFor([&] { return identified; }, StartTimeoutMs)) {
        out() << "bench_reader: the virtual device was not identified" << Qt::endl;
        return 1;
    }

    Display *display = XOpenDisplay(nullptr);
    const KeyCode keyA = XKeysymToKeycode(display, XStringToKeysym("a"));

    struct Application
    {
        QString label;
        QString program;
        QStringList arguments;
        QString name;
    };
    const QList<Application> applications = {
        {QStringLiteral("GTK 3"), QStringLiteral("/usr/bin/python3"),
         {QStringLiteral(VELOTACT_SOURCE_DIR "/tests/auto/reader/gtkwindow.py")}, QStringLiteral("reader-gtk3-window")},
        {QStringLiteral("Qt 5"), QCoreApplication::applicationDirPath() + QStringLiteral("/reader-qt5-window"), {},
         QStringLiteral("reader-qt5-window")},
    };
    for (const Application &application : applications) {
        QProcess *process = session.launch(application.program, application.arguments);
        AtspiAccessible *root = session.waitForApplication(application.name, StartTimeoutMs);
        AtspiAccessible *first = nullptr;
        AtspiAccessible *second = nullptr;
        waitFor([&] {
            if (!first)
                first = DesktopSession::find(root, QStringLiteral("text:first"));
            if (!second)
                second = DesktopSession::find(root, QStringLiteral("text:second"));
            return first && second;
        }, StartTimeoutMs);
        if (!root || !first || !second
                || !waitFor([&] { return DesktopSession::focusWindow(application.name); }, StartTimeoutMs)) {
            out() << application.label << ": the window did not come up" << Qt::endl;
            session.stop(process);
            continue;
        }
        AtspiComponent *firstComponent = atspi_accessible_get_component_iface(first);
        AtspiComponent *secondComponent = atspi_accessible_get_component_iface(second);
        AtspiText *firstText = atspi_accessible_get_text_iface(first);
        // Qt takes a focus request only once its window has the keyboard.
        waitFor([&] {
            atspi_component_grab_focus(firstComponent, nullptr);
            Bench::spin(100);
            return reader.lineText().startsWith(QLatin1String(application.name == QLatin1String("reader-qt5-window")
                                                                   ? "Qt line" : "GTK first"));
        }, StartTimeoutMs);
        Bench::spin(300);

        Figures caret{QStringLiteral("caret moved"), {}, {}, 0};
        for (int i = 0; i < Samples; ++i)
            measure(caret, frames, reader, [&] { atspi_text_set_caret_offset(firstText, i % 2 ? 2 : 8, nullptr); });

        Figures focus{QStringLiteral("focus moved"), {}, {}, 0};
        for (int i = 0; i < Samples; ++i) {
            AtspiComponent *target = i % 2 ? firstComponent : secondComponent;
            measure(focus, frames, reader, [&] { atspi_component_grab_focus(target, nullptr); });
        }

        Figures typed{QStringLiteral("character typed"), {}, {}, 0};
        atspi_component_grab_focus(firstComponent, nullptr);
        Bench::spin(200);
        atspi_text_set_caret_offset(firstText, 0, nullptr);
        Bench::spin(200);
        for (int i = 0; i < Samples; ++i) {
            measure(typed, frames, reader, [&] {
                XTestFakeKeyEvent(display, keyA, True, 0);
                XTestFakeKeyEvent(display, keyA, False, 0);
                XFlush(display);
            });
        }
        print(application.label, caret);
        print(application.label, focus);
        print(application.label, typed);

        g_object_unref(firstText);
        g_object_unref(firstComponent);
        g_object_unref(secondComponent);
        g_object_unref(first);
        g_object_unref(second);
        g_object_unref(root);
        session.stop(process);
    }
    XCloseDisplay(display);
    host.lostFocus(false);
    host.quit();
    return 0;
}
