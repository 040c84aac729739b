// SPDX-License-Identifier: LGPL-2.1-or-later
// Time from a change in an application (caret moved, focus moved, character
// typed, check box toggled, list, table and menu cursor moved, caret moved in
// contracted braille, a character typed into a terminal, caret moved through
// a web page, caret moved in a line of 100,000 characters, caret moved in a
// Writer document, caret and focus moved in a Firefox page) to the display
// frame the virtual device receives through the reader, for GTK 3, Qt 5, VTE
// windows, a WebKitGTK page, LibreOffice Writer and Firefox ESR. Prints
// median and 99th percentile of each; the goals are a median of 5 ms and a
// p99 of 20 ms. Then the review of a GTK 3 window of 200 objects: its lines
// built from one walk of its tree (goal 100 ms), and the review command to
// the frame.

#include "desktopsession.h"

#include "reader/desktopreader.h"
#include "reader/review.h"
#include "reader/reviewwalker.h"
#include "reader/toolkits/toolkit.h"

#include "Velotact/velotact.h"
#include "benchmarks/common/benchhelpers.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtCore/QTextStream>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <signal.h>

#include <vector>

namespace {

// Drives real applications in a private desktop session and times how long the reader takes to
// turn each change into a frame on a 40-cell virtual braille device, which it reaches through a
// pseudo-terminal. main starts the session, the device and the host, and waits until the host has
// identified the device before any part runs. Each part then launches one application, looks up
// its accessible objects, and repeats a change through AT-SPI, XTest key events or the device's
// own keys. measure wraps every change: it arms the shared event clock, waits on a frame counter
// fed by the device's signal, and files the timings into a Figures that print summarizes. The
// event listener is registered only after the reader has started, so that its clock sees each
// event before the reader does.
constexpr int Samples = 50;
// A change whose frame has not arrived within this many milliseconds counts as lost rather than as
// a sample, so one stuck change cannot stall a whole part.
constexpr int FrameTimeoutMs = 2000;
// The upper bound for every setup wait: an application registering, an object appearing, a window
// taking the keyboard, the device being identified. The office-suite launch waits three times
// this.
constexpr int StartTimeoutMs = 20000;

using Bench::out;
using Bench::waitFor;

// Timings for one kind of change, collected over Samples runs. Each vector only gets a value when
// that stage was actually seen, so the four vectors can have different lengths; ms alone decides
// whether a sample counts.
struct Figures
{
    // The label printed after the application's name, such as "caret moved".
    QString what;
    std::vector<double> ms;     // to the frame at the device
    std::vector<double> lineMs; // to the reader's line given to the host object
    std::vector<double> eventMs; // to the application's first event in this process
    std::vector<double> ownMs;   // from the last event before the line to the line: the reader's part
    // The number of changes after which no frame came within FrameTimeoutMs; those changes add
    // nothing to any of the vectors.
    int lost = 0;
};

// When the first accessibility event after a change reached this process:
// the part of the time that is the application's and the buses', before the
// reader does anything. Listened to before the reader, so called first.
struct EventClock
{
    // Points at measure's own timer only while a change is being measured; null otherwise, so
    // events that arrive between measurements are not timed.
    const QElapsedTimer *clock = nullptr;
    // The first event after the change, in milliseconds since the change began; -1 until one
    // arrives. It is set once per measurement and never moved later.
    double firstMs = -1;
    // Updated on every event, so when the reader's line changes it holds the last event seen
    // before that line. For example, events at 1.2 ms and 3.5 ms give firstMs 1.2 and lastMs 3.5.
    double lastMs = -1;

    // Called by libatspi for each registered event type, with the EventClock as data. It reads the
    // elapsed time of the current measurement, if there is one, and then frees the event whether
    // it was timed or not.
    static void onEvent(AtspiEvent *event, void *data)
    {
        auto *self = static_cast<EventClock *>(data);
        if (self->clock) {
            self->lastMs = self->clock->nsecsElapsed() / 1e6;
            if (self->firstMs < 0)
                self->firstMs = self->lastMs;
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }
};
// The one instance handed to the listener as its data pointer; measure resets it and arms it
// before each change.
EventClock eventClock;

// Prints one line per Figures: median, p99 and max of the frame times, then the medians of the
// partial stages, then the lost count when there is one. The label is left-aligned in 9 columns,
// so "GTK 3" is padded with four spaces.
void print(const QString &application, const Figures &figures)
{
    const Bench::Summary<double> frame = Bench::summarize(figures.ms);
    // A count of zero means every change was lost; only the number of tries is printed.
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
    // These medians come from vectors that can be shorter than ms, because a stage that was not
    // seen in a run adds no value. So they describe only the runs in which that stage was
    // observed.
    out() << QStringLiteral(" (medians: first event here %1 ms, line given to the host object %2 ms, of which "
                            "the reader's own after its last event %3 ms)")
                     .arg(Bench::summarize(figures.eventMs).median, 0, 'f', 2)
                     .arg(Bench::summarize(figures.lineMs).median, 0, 'f', 2)
                     .arg(Bench::summarize(figures.ownMs).median, 0, 'f', 2);
    if (figures.lost)
        out() << ", " << figures.lost << " without a frame";
    out() << Qt::endl;
}

// One change, timed to the next frame the device receives.
template <typename Change>
void measure(Figures &figures, int &frames, DesktopReader &reader, Change change)
{
    // Frames are counted by the device's displayChanged handler in main; a sample ends at the
    // first frame numbered after this snapshot.
    const int before = frames;
    QElapsedTimer clock;
    clock.start();
    double lineMs = -1;
    double lastEventMs = -1;
    // Keeps only the first line change after the change. At that moment it also takes a copy of
    // the event clock's last event, so ownMs is line time minus last event. For example, a line at
    // 4.0 ms after an event at 3.5 ms gives 0.5 ms for the reader's own part.
    QMetaObject::Connection connection = QObject::connect(&reader, &DesktopReader::lineChanged, [&] {
        if (lineMs < 0) {
            lineMs = clock.nsecsElapsed() / 1e6;
            lastEventMs = eventClock.lastMs;
        }
    });
    // Reset before the change so that events left over from the previous change are not counted.
    // The clock is armed last, just before the change, which is what makes both stamps relative to
    // it.
    eventClock.firstMs = -1;
    eventClock.lastMs = -1;
    eventClock.clock = &clock;
    change();
    // waitFor runs the event loop while it polls, which is how the device's frames, the reader's
    // line and the AT-SPI events all get delivered during the wait.
    if (waitFor([&] { return frames > before; }, FrameTimeoutMs)) {
        figures.ms.push_back(clock.nsecsElapsed() / 1e6);
        if (lineMs >= 0)
            figures.lineMs.push_back(lineMs);
        // The reader's own part needs both stamps. A line with no event seen before it gives no
        // ownMs value.
        if (lineMs >= 0 && lastEventMs >= 0)
            figures.ownMs.push_back(lineMs - lastEventMs);
        if (eventClock.firstMs >= 0)
            figures.eventMs.push_back(eventClock.firstMs);
    } else {
        ++figures.lost;
    }
    // The timer is a local of this call. The pointer must be cleared before the function returns,
    // or a late event would read a timer that no longer exists.
    eventClock.clock = nullptr;
    // The connection's lambda captures lineMs and the clock by reference, so it must not outlive
    // this call.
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
    // Both defaults are set before QApplication is constructed, because the application reads its
    // platform and logging settings when it is created.
    Bench::offscreenByDefault();
    Bench::quietDebugByDefault();
    QApplication app(argc, argv);

    // A non-empty reason means no desktop session can run here. The benchmark stops with status 1
    // before starting anything.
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

    // A 40-cell identity; it sets how much text fits in one frame and so how long each frame takes
    // on the serial link.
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
    // The host's serial port list is set to the slave side of the pseudo-terminal before the host
    // is constructed, initialized and told to select serial port 1.
    qputenv("VELOTACT_SERIAL_PORTS", QFile::encodeName(pty.slavePath()));
    int frames = 0;
    // The only frame signal the benchmark uses: measure waits for this counter to grow.
    QObject::connect(&device, &VirtualDevice::displayChanged, &app, [&frames] { ++frames; });

    Velotact::Velotact host;
    DesktopReader reader(&host);
    bool identified = false;
    QObject::connect(&host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged, &app,
                     [&](BrailleDriver::BrailleDevice *record) {
                         // Reports with an unknown device type are ignored; only an identified
                         // device ends the startup wait. The handler then gives up focus and
                         // refreshes the reader so that the device shows the current line.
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
    // Registered after the reader's: libatspi calls the newest listener
    // first, so this clock reads an event before the reader handles it.
    AtspiEventListener *listener = atspi_event_listener_new(&EventClock::onEvent, &eventClock, nullptr);
    // The reader's own event types: libatspi orders the listeners of one type.
    for (const char *type : {"object:state-changed:focused", "object:state-changed:checked",
                             "object:state-changed:indeterminate", "object:state-changed:expanded",
                             "object:state-changed:pressed", "object:property-change:accessible-name",
                             "object:property-change:accessible-value", "object:value-changed",
                             "object:selection-changed", "object:active-descendant-changed",
                             "object:text-caret-moved", "object:text-changed", "object:text-selection-changed",
                             "object:text-attributes-changed"}) {
        // The listener is registered once for each type that the reader itself handles, so that
        // within each type it sits after the reader's listener.
        atspi_event_listener_register(listener, type, nullptr);
    }
    host.loadTranslator(QLocale(QStringLiteral("en_US")));
    host.initialize();
    // The order matters: translator first, then initialization, then the port. The identification
    // handler above fires some time after this, and the wait below lets the event loop run until
    // it has.
    host.selectPort(Velotact::CONNEXION_SERIAL, 1);
    if (!waitFor([&] { return identified; }, StartTimeoutMs)) {
        out() << "bench_reader: the virtual device was not identified" << Qt::endl;
        return 1;
    }

    // Parts named on the command line run alone: text, widgets, contracted, longline, terminal, web, writer,
    // review.
    const QStringList parts = app.arguments().mid(1);
    // With no arguments every part runs. With arguments only the parts named run, so "bench_reader
    // web firefox" runs just those two. A name that matches no part runs nothing.
    const auto wanted = [&parts](const char *part) { return parts.isEmpty() || parts.contains(QLatin1String(part)); };
    // Opened from DISPLAY in the session environment. Every XTest key event in the parts below
    // goes through this one connection.
    Display *display = XOpenDisplay(nullptr);
    const KeyCode keyA = XKeysymToKeycode(display, XStringToKeysym("a"));

    // A program to run for the text part. name is used both to wait for the application on the bus
    // and to give its window the keyboard.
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
    // When "text" is not wanted the loop walks an empty list, so both applications are skipped.
    for (const Application &application : wanted("text") ? applications : QList<Application>()) {
        QProcess *process = session.launch(application.program, application.arguments);
        // Objects appear only after the application registers, so the lookups below are polled,
        // and each object that has been found is kept between polls.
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
        // A failed startup stops only this application, and the loop moves on to the next one.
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
            // The two test windows read differently in their first field. The focus request is
            // repeated until the reader's line shows the text expected for that toolkit.
            return reader.lineText().startsWith(QLatin1String(application.name == QLatin1String("reader-qt5-window")
                                                                   ? "Qt line" : "GTK first"));
        }, StartTimeoutMs);
        // Lets the reader's frames for the initial focus clear the serial link before the first
        // sample.
        Bench::spin(300);

        Figures caret{QStringLiteral("caret moved"), {}, {}, {}, {}, 0};
        for (int i = 0; i < Samples; ++i)
            measure(caret, frames, reader, [&] { atspi_text_set_caret_offset(firstText, i % 2 ? 2 : 8, nullptr); });

        Figures focus{QStringLiteral("focus moved"), {}, {}, {}, {}, 0};
        for (int i = 0; i < Samples; ++i) {
            // The first sample moves focus from the first field, where the setup left it, to the
            // second; odd samples move it back.
            AtspiComponent *target = i % 2 ? firstComponent : secondComponent;
            measure(focus, frames, reader, [&] { atspi_component_grab_focus(target, nullptr); });
        }

        Figures typed{QStringLiteral("character typed"), {}, {}, {}, {}, 0};
        atspi_component_grab_focus(firstComponent, nullptr);
        Bench::spin(200);
        // The caret is put at the start of the first field. Each sample then types one "a" there
        // as a press and a release sent to the window that has the keyboard.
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

        // Each interface and object was obtained as a new reference and is released here, before
        // the application is stopped.
        g_object_unref(firstText);
        g_object_unref(firstComponent);
        g_object_unref(secondComponent);
        g_object_unref(first);
        g_object_unref(second);
        g_object_unref(root);
        session.stop(process);
    }
    // Objects without text, and contracted text, in GTK 3.
    if (wanted("widgets")) [&] {
        QProcess *process = session.launch(QStringLiteral("/usr/bin/python3"),
                                           {QStringLiteral(VELOTACT_SOURCE_DIR "/tests/auto/reader/gtkwidgets.py")});
        AtspiAccessible *root = session.waitForApplication(QStringLiteral("reader-gtk3-widgets"), StartTimeoutMs);
        AtspiAccessible *check = nullptr;
        AtspiAccessible *row = nullptr;
        AtspiAccessible *table = nullptr;
        waitFor([&] {
            if (!check)
                check = DesktopSession::find(root, QStringLiteral("check:Bold"));
            if (!row)
                row = DesktopSession::find(root, QStringLiteral("list item:"));
            if (!table)
                table = DesktopSession::find(root, QStringLiteral("table:People"));
            return check && row && table;
        }, StartTimeoutMs);
        if (!root || !check || !row || !table
                || !waitFor([&] { return DesktopSession::focusWindow(QStringLiteral("reader-gtk3-widgets")); },
                            StartTimeoutMs)) {
            out() << "GTK 3 widgets: the window did not come up" << Qt::endl;
            session.stop(process);
            return;
        }
        // Returns a closure that presses and releases one key by keysym name. The key code is
        // looked up once, when the closure is built.
        const auto key = [display](const char *name) {
            const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
            return [display, code] {
                XTestFakeKeyEvent(display, code, True, 0);
                XTestFakeKeyEvent(display, code, False, 0);
                XFlush(display);
            };
        };
        // Gives the object the keyboard through AT-SPI and then waits 300 ms, so that the frames
        // for the focus change are out before the first sample.
        const auto focusOn = [&](AtspiAccessible *object) {
            AtspiComponent *component = atspi_accessible_get_component_iface(object);
            atspi_component_grab_focus(component, nullptr);
            g_object_unref(component);
            Bench::spin(300);
        };
        const auto down = key("Down");
        const auto up = key("Up");
        const auto space = key("space");

        Figures toggled{QStringLiteral("check box"), {}, {}, {}, {}, 0};
        focusOn(check);
        // The window's title is flashed first and holds the line a while.
        waitFor([&] { return reader.lineText().contains(QLatin1String("Bold")); }, StartTimeoutMs);
        for (int i = 0; i < Samples; ++i)
            measure(toggled, frames, reader, space);

        Figures list{QStringLiteral("list row moved"), {}, {}, {}, {}, 0};
        focusOn(row);
        for (int i = 0; i < Samples; ++i)
            measure(list, frames, reader, i % 2 ? up : down);

        Figures cells{QStringLiteral("table row moved"), {}, {}, {}, {}, 0};
        focusOn(table);
        for (int i = 0; i < Samples; ++i)
            measure(cells, frames, reader, i % 2 ? up : down);

        // From item to item of the open File menu (New, Wrap).
        Figures menu{QStringLiteral("menu item moved"), {}, {}, {}, {}, 0};
        focusOn(check);
        // F10 opens the menu bar and Down opens its first menu, so the samples move between that
        // menu's first two items.
        key("F10")();
        Bench::spin(300);
        down();
        Bench::spin(300);
        for (int i = 0; i < Samples; ++i)
            measure(menu, frames, reader, i % 2 ? up : down);
        // One Escape closes the open menu and the second leaves the menu bar.
        key("Escape")();
        key("Escape")();

        print(QStringLiteral("GTK 3"), toggled);
        print(QStringLiteral("GTK 3"), list);
        print(QStringLiteral("GTK 3"), cells);
        print(QStringLiteral("GTK 3"), menu);
        g_object_unref(check);
        g_object_unref(row);
        g_object_unref(table);
        g_object_unref(root);
        session.stop(process);
    }();

    if (wanted("contracted")) [&] {
        QProcess *process = session.launch(QStringLiteral("/usr/bin/python3"),
                                           {QStringLiteral(VELOTACT_SOURCE_DIR "/tests/auto/reader/gtkwindow.py")});
        AtspiAccessible *root = session.waitForApplication(QStringLiteral("reader-gtk3-window"), StartTimeoutMs);
        AtspiAccessible *entry = nullptr;
        waitFor([&] { return (entry = DesktopSession::find(root, QStringLiteral("text:first"))) != nullptr; },
                StartTimeoutMs);
        if (!root || !entry
                || !waitFor([&] { return DesktopSession::focusWindow(QStringLiteral("reader-gtk3-window")); },
                            StartTimeoutMs)) {
            out() << "GTK 3 contracted: the window did not come up" << Qt::endl;
            session.stop(process);
            return;
        }
        ReaderOptions options;
        // Sets a contracted table for this part only; default options are restored after the
        // samples.
        options.contractedTable = QStringLiteral("en-ueb-g2.ctb");
        reader.setOptions(options);
        AtspiEditableText *editable = atspi_accessible_get_editable_text_iface(entry);
        // Replaces the field's text with a known sentence, so that the offsets below fall in known
        // words.
        atspi_editable_text_set_text_contents(editable, "the cat and the dog were with me", nullptr);
        g_object_unref(editable);
        AtspiComponent *component = atspi_accessible_get_component_iface(entry);
        waitFor([&] {
            atspi_component_grab_focus(component, nullptr);
            Bench::spin(100);
            // Focus is requested again until the reader shows the new sentence, so timing starts
            // only once the contracted line is on the device.
            return reader.lineText().startsWith(QLatin1String("the cat"));
        }, StartTimeoutMs);
        g_object_unref(component);
        Bench::spin(300);
        AtspiText *text = atspi_accessible_get_text_iface(entry);
        Figures contracted{QStringLiteral("contracted caret"), {}, {}, {}, {}, 0};
        // From word to word: the word uncontracted under the cursor changes.
        for (int i = 0; i < Samples; ++i)
            measure(contracted, frames, reader, [&] { atspi_text_set_caret_offset(text, i % 2 ? 5 : 21, nullptr); });
        print(QStringLiteral("GTK 3"), contracted);
        // Restores default options, which turns contraction off again for the parts that follow.
        reader.setOptions(ReaderOptions());
        g_object_unref(text);
        g_object_unref(entry);
        g_object_unref(root);
        session.stop(process);
    }();

    // One line of 100,000 characters in a GTK text view: the caret moved
    // from word to word in its middle, in contracted English and in 8-dot
    // braille.
    if (wanted("longline")) [&] {
        QProcess *process = session.launch(QStringLiteral("/usr/bin/python3"),
                                           {QStringLiteral(VELOTACT_SOURCE_DIR "/benchmarks/reader/longline.py")});
        AtspiAccessible *root = session.waitForApplication(QStringLiteral("reader-gtk3-longline"), StartTimeoutMs);
        AtspiAccessible *view = nullptr;
        waitFor([&] { return (view = DesktopSession::find(root, QStringLiteral("text:Long"))) != nullptr; },
                StartTimeoutMs);
        if (!root || !view
                || !waitFor([&] { return DesktopSession::focusWindow(QStringLiteral("reader-gtk3-longline")); },
                            StartTimeoutMs)) {
            out() << "GTK 3 long line: the window did not come up" << Qt::endl;
            session.stop(process);
            return;
        }
        constexpr int Length = 100000;
        AtspiComponent *component = atspi_accessible_get_component_iface(view);
        AtspiText *text = atspi_accessible_get_text_iface(view);
        // Runs one series of samples with the given table, where an empty table means no
        // contraction. It waits until the reader's line holds all 100,000 characters before timing
        // anything.
        const auto run = [&](const QString &what, const QString &table) {
            ReaderOptions options;
            options.contractedTable = table;
            reader.setOptions(options);
            if (!waitFor([&] {
                    atspi_component_grab_focus(component, nullptr);
                    Bench::spin(100);
                    return reader.lineText().size() >= Length;
                }, StartTimeoutMs)) {
                out() << "GTK 3 long line: the reader did not show the line" << Qt::endl;
                return;
            }
            // Two words in the middle of the line (all of it in Latin-1:
            // offsets and indexes agree).
            const QString line = reader.lineText();
            // first is the start of the first word that begins at or after offset 50,000. second
            // is the start of a word at least 40 characters further on, which is the device's line
            // length. For example, a space at 50,003 gives first = 50,004. If no space is found,
            // indexOf gives -1 and the offset becomes 0.
            const int first = line.indexOf(QLatin1Char(' '), Length / 2) + 1;
            const int second = line.indexOf(QLatin1Char(' '), first + 40) + 1;
            atspi_text_set_caret_offset(text, first, nullptr);
            // The line's first translation is not a caret move.
            Bench::spin(2000);
            Figures figures{what, {}, {}, {}, {}, 0};
            for (int i = 0; i < Samples; ++i)
                measure(figures, frames, reader, [&] {
                    atspi_text_set_caret_offset(text, i % 2 ? first : second, nullptr);
                });
            print(QStringLiteral("GTK 3"), figures);
        };
        run(QStringLiteral("long line contracted caret"), QStringLiteral("en-ueb-g2.ctb"));
        // An empty table name switches contraction off for this second run.
        run(QStringLiteral("long line 8-dot caret"), QString());
        reader.setOptions(ReaderOptions());
        g_object_unref(text);
        g_object_unref(component);
        g_object_unref(view);
        g_object_unref(root);
        session.stop(process);
    }();

    // A shell in a VTE terminal: a character typed, echoed by the shell.
    if (wanted("terminal")) [&] {
        QProcess *process = session.launch(QStringLiteral("/usr/bin/python3"),
                                           {QStringLiteral(VELOTACT_SOURCE_DIR "/tests/auto/reader/terminal.py")});
        AtspiAccessible *root = session.waitForApplication(QStringLiteral("reader-vte-terminal"), StartTimeoutMs);
        AtspiAccessible *shell = nullptr;
        waitFor([&] { return (shell = DesktopSession::find(root, QStringLiteral("terminal:Shell"))) != nullptr; },
                StartTimeoutMs);
        if (!root || !shell
                || !waitFor([&] { return DesktopSession::focusWindow(QStringLiteral("reader-vte-terminal")); },
                            StartTimeoutMs)) {
            out() << "VTE terminal: the window did not come up" << Qt::endl;
            session.stop(process);
            return;
        }
        AtspiComponent *component = atspi_accessible_get_component_iface(shell);
        waitFor([&] {
            atspi_component_grab_focus(component, nullptr);
            Bench::spin(100);
            // The shell's prompt on the reader's line shows that the terminal has the keyboard and
            // has been read.
            return reader.lineText().startsWith(QLatin1Char('$'));
        }, StartTimeoutMs);
        g_object_unref(component);
        Bench::spin(300);
        const KeyCode backSpace = XKeysymToKeycode(display, XStringToKeysym("BackSpace"));
        Figures typed{QStringLiteral("character typed"), {}, {}, {}, {}, 0};
        for (int i = 0; i < Samples; ++i) {
            measure(typed, frames, reader, [&] {
                // An "a" on even samples and BackSpace on odd ones, so the shell echoes a
                // character and then erases it, and the line returns to the prompt every two
                // samples.
                const KeyCode code = i % 2 ? backSpace : keyA;
                XTestFakeKeyEvent(display, code, True, 0);
                XTestFakeKeyEvent(display, code, False, 0);
                XFlush(display);
            });
        }
        print(QStringLiteral("VTE"), typed);
        g_object_unref(shell);
        g_object_unref(root);
        session.stop(process);
    }();

    // Caret browsing in a web page: from a heading to a paragraph with a
    // link and back, each a block read afresh with its links.
    if (wanted("web")) [&] {
        QProcess *process = session.launch(QStringLiteral("/usr/bin/python3"),
                                           {QStringLiteral(VELOTACT_SOURCE_DIR "/tests/auto/readerweb/webpage.py"),
                                            QStringLiteral(VELOTACT_SOURCE_DIR "/tests/auto/readerweb/page.html")});
        AtspiAccessible *root = session.waitForApplication(QStringLiteral("reader-web-page"), StartTimeoutMs);
        AtspiAccessible *heading = nullptr;
        AtspiAccessible *paragraph = nullptr;
        waitFor([&] {
            if (!heading)
                heading = DesktopSession::find(root, QStringLiteral("heading:Weather"));
            if (!paragraph)
                paragraph = DesktopSession::find(root, QStringLiteral("paragraph:"));
            return heading && paragraph;
        }, StartTimeoutMs);
        // Besides the window taking the keyboard, the setup waits until the reader shows the
        // heading, which means the page has loaded and been read.
        if (!root || !heading || !paragraph
                || !waitFor([&] { return DesktopSession::focusWindow(QStringLiteral("reader-web-page")); },
                            StartTimeoutMs)
                || !waitFor([&] { return reader.lineText().startsWith(QLatin1String("Weather")); },
                            StartTimeoutMs)) {
            out() << "WebKitGTK: the page did not come up" << Qt::endl;
            session.stop(process);
            return;
        }
        Bench::spin(300);
        AtspiText *headingText = atspi_accessible_get_text_iface(heading);
        AtspiText *paragraphText = atspi_accessible_get_text_iface(paragraph);
        Figures web{QStringLiteral("web caret"), {}, {}, {}, {}, 0};
        for (int i = 0; i < Samples; ++i) {
            measure(web, frames, reader, [&] {
                // Offset 2 in the paragraph first, then in the heading. Each sample puts the caret
                // into the other block.
                atspi_text_set_caret_offset(i % 2 ? headingText : paragraphText, 2, nullptr);
            });
        }
        print(QStringLiteral("WebKitGTK"), web);
        g_object_unref(headingText);
        g_object_unref(paragraphText);
        g_object_unref(heading);
        g_object_unref(paragraph);
        g_object_unref(root);
        session.stop(process);
    }();

    // Firefox ESR with caret browsing on, in a fresh profile: the caret moved
    // from a heading to a paragraph and back, and the focus moved between a
    // check box and a button of the page.
    if (wanted("firefox")) [&] {
        const QString firefox = QStringLiteral("/usr/bin/firefox-esr");
        // The profile and the page live in a temporary directory that is removed when this lambda
        // returns, after the browser has been stopped.
        QTemporaryDir directory;
        const QString profile = directory.filePath(QStringLiteral("profile"));
        const QString page = directory.filePath(QStringLiteral("page.html"));
        QString why;
        // Gives false when the file cannot be opened or nothing was written. Either one makes this
        // part give up before launching anything.
        const auto write = [](const QString &path, const char *contents) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(contents) > 0;
        };
        // The checks run in order and stop at the first failure. why is filled only by the window
        // manager's start, so the other failures print a fixed hint.
        if (!QFileInfo::exists(firefox) || !session.startWindowManager(&why) || !QDir().mkpath(profile)
                || !write(profile + QStringLiteral("/user.js"),
                          "user_pref(\"accessibility.browsewithcaret\", true);\n"
                          "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                          "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                          "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                          "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                          "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                          "user_pref(\"app.update.auto\", false);\n"
                          "user_pref(\"app.normandy.enabled\", false);\n")
                || !write(page, "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                                "<title>Velotact bench page</title></head><body><h1>Shop</h1>"
                                "<p>Rain today, see <a href=\"#\">the forecast</a> for more.</p>"
                                "<p><input type=\"checkbox\" id=\"news\"><label for=\"news\">News</label></p>"
                                "<p><button type=\"button\">Send order</button></p></body></html>")) {
            out() << "Firefox: cannot start (" << (why.isEmpty() ? QStringLiteral("firefox-esr, profile") : why)
                  << ")" << Qt::endl;
            return;
        }
        // Set in this process's environment before the launch, so that the browser starts with its
        // accessibility support on.
        qputenv("GNOME_ACCESSIBILITY", "1");
        QProcess *process = session.launch(firefox, {QStringLiteral("-profile"), profile, QStringLiteral("-no-remote"),
                                                     QUrl::fromLocalFile(page).toString()});
        AtspiAccessible *root = session.waitForApplication(QStringLiteral("Firefox"), StartTimeoutMs);
        AtspiAccessible *heading = nullptr;
        AtspiAccessible *paragraph = nullptr;
        AtspiAccessible *check = nullptr;
        AtspiAccessible *button = nullptr;
        waitFor([&] {
            // waitForApplication can return null, so every lookup checks root first. The poll then
            // just times out.
            if (root && !heading)
                heading = DesktopSession::find(root, QStringLiteral("heading:Shop"));
            if (root && !paragraph)
                paragraph = DesktopSession::find(root, QStringLiteral("paragraph:"));
            if (root && !check)
                check = DesktopSession::find(root, QStringLiteral("check:News"));
            if (root && !button)
                button = DesktopSession::find(root, QStringLiteral("button:Send order"));
            return heading && paragraph && check && button;
        }, StartTimeoutMs);
        // The heading's text interface is taken only when the heading was found. The check that
        // follows tests this interface in place of the heading.
        AtspiText *headingText = heading ? atspi_accessible_get_text_iface(heading) : nullptr;
        if (!root || !headingText || !paragraph || !check || !button
                // openbox gives the new window the keyboard (an X title with
                // the page's name is not UTF-8: it cannot be asked for by name).
                || !waitFor([&] {
                       // The browser's window is taken as the application's first child. Its
                       // ACTIVE state is polled, and the references taken in each poll are
                       // released in that same poll.
                       AtspiAccessible *window = atspi_accessible_get_child_at_index(root, 0, nullptr);
                       AtspiStateSet *states = window ? atspi_accessible_get_state_set(window) : nullptr;
                       const bool active = states && atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
                       if (states)
                           g_object_unref(states);
                       if (window)
                           g_object_unref(window);
                       return active;
                   }, StartTimeoutMs)
                || !waitFor([&] {
                       // Keeps putting the caret at the start of the heading until the reader
                       // shows "Shop", which means caret browsing is on and the page has been
                       // read.
                       atspi_text_set_caret_offset(headingText, 0, nullptr);
                       Bench::spin(100);
                       return reader.lineText().startsWith(QLatin1String("Shop"));
                   }, StartTimeoutMs)) {
            out() << "Firefox: the page did not come up" << Qt::endl;
            session.stop(process);
            return;
        }
        Bench::spin(300);
        AtspiText *paragraphText = atspi_accessible_get_text_iface(paragraph);
        Figures caret{QStringLiteral("web caret"), {}, {}, {}, {}, 0};
        for (int i = 0; i < Samples; ++i) {
            measure(caret, frames, reader, [&] {
                // The paragraph first, then the heading, both at offset 2. This is the same
                // alternation as the WebKitGTK part, so the two browsers can be compared.
                atspi_text_set_caret_offset(i % 2 ? headingText : paragraphText, 2, nullptr);
            });
        }
        print(QStringLiteral("Firefox"), caret);
        AtspiComponent *checkComponent = atspi_accessible_get_component_iface(check);
        AtspiComponent *buttonComponent = atspi_accessible_get_component_iface(button);
        Figures focus{QStringLiteral("focus moved"), {}, {}, {}, {}, 0};
        for (int i = 0; i < Samples; ++i) {
            measure(focus, frames, reader, [&] {
                // The button first, then the check box, which alternates focus between the two
                // form controls of the page.
                atspi_component_grab_focus(i % 2 ? checkComponent : buttonComponent, nullptr);
            });
        }
        print(QStringLiteral("Firefox"), focus);
        g_object_unref(checkComponent);
        g_object_unref(buttonComponent);
        g_object_unref(headingText);
        g_object_unref(paragraphText);
        // The found objects and the application root, all of them new references, are released
        // together here.
        for (AtspiAccessible *object : {heading, paragraph, check, button, root})
            g_object_unref(object);
        session.stop(process);
    }();

    // The review of a window of 200 objects: its lines built from one walk
    // of its tree (goal 100 ms), and the review command to the frame.
    if (wanted("review")) [&] {
        QProcess *process = session.launch(QStringLiteral("/usr/bin/python3"),
                                           {QStringLiteral(VELOTACT_SOURCE_DIR "/benchmarks/reader/reviewwindow.py")});
        AtspiAccessible *root = session.waitForApplication(QStringLiteral("reader-gtk3-review"), StartTimeoutMs);
        AtspiAccessible *last = nullptr;
        // Waiting for the object named "Button 49" means that the window's tree has been filled at
        // least that far before the walks start.
        waitFor([&] { return (last = DesktopSession::find(root, QStringLiteral("push button:Button 49"))) != nullptr; },
                StartTimeoutMs);
        // The window is the application's first child; it is the root of every walk below.
        AtspiAccessible *window = root ? atspi_accessible_get_child_at_index(root, 0, nullptr) : nullptr;
        if (!window || !last
                || !waitFor([&] { return DesktopSession::focusWindow(QStringLiteral("reader-gtk3-review")); },
                            StartTimeoutMs)) {
            out() << "GTK 3 review: the window did not come up" << Qt::endl;
            session.stop(process);
            return;
        }
        Bench::spin(500);
        Toolkits::Chooser toolkits;
        std::vector<double> built;
        double first = -1;
        int objects = 0;
        int lines = 0;
        // Runs Samples + 1 walks. The first is reported on its own and the other 50 make up the
        // statistics.
        for (int i = 0; i <= Samples; ++i) {
            QElapsedTimer clock;
            clock.start();
            const ReviewWalker::Window walked = ReviewWalker::walk(window, toolkits);
            // Each timing includes both the walk and the building of lines from its items and
            // extents. The counts printed are those of the last walk.
            lines = Review::linesOf(walked.items, walked.extents, false, 0xC0).size();
            const double ms = clock.nsecsElapsed() / 1e6;
            objects = walked.items.size();
            // The first walk meets the application's objects for the first time.
            if (i == 0)
                first = ms;
            else
                built.push_back(ms);
        }
        const Bench::Summary<double> summary = Bench::summarize(built);
        // The label is padded to 9 columns by hand, so that this line lines up with the lines that
        // print writes.
        out() << QStringLiteral("GTK 3    , review lines built: median %1 ms, p99 %2 ms, max %3 ms over %4 (first "
                                "walk %5 ms; %6 objects read, %7 lines; goal 100 ms)")
                         .arg(summary.median, 0, 'f', 2)
                         .arg(summary.p99, 0, 'f', 2)
                         .arg(summary.max, 0, 'f', 2)
                         .arg(summary.count)
                         .arg(first, 0, 'f', 2)
                         .arg(objects)
                         .arg(lines)
                  << Qt::endl;

        // Thumb 4 with key 7, as the device sends it.
        constexpr quint32 KeyReview = 0x80000 | 0x40;
        // A press followed by an empty key set, so the device reports the keys as released.
        const auto pressReview = [&device] {
            device.sendCommandKeys(KeyReview);
            device.sendCommandKeys(0);
        };
        Figures entered{QStringLiteral("review entered"), {}, {}, {}, {}, 0};
        // Ten rounds (50 / 5). In each round only the first press is timed; the second is sent
        // after the frame and is followed by a 400 ms pause before the next round.
        for (int i = 0; i < Samples / 5; ++i) {
            measure(entered, frames, reader, pressReview);
            pressReview();
            Bench::spin(400);
        }
        print(QStringLiteral("GTK 3"), entered);
        g_object_unref(last);
        g_object_unref(window);
        g_object_unref(root);
        session.stop(process);
    }();

    // LibreOffice Writer (GTK 3 plugin) under openbox: the caret moved with
    // Right and Left in a paragraph of a letter, a fresh profile.
    if (wanted("writer")) [&] {
        QTemporaryDir dir;
        const QString profile = dir.path() + QStringLiteral("/profile");
        const QString letter = dir.path() + QStringLiteral("/bench.fodt");
        // The user directory has to exist before the settings file can be opened inside it.
        QDir().mkpath(profile + QStringLiteral("/user"));
        QFile settings(profile + QStringLiteral("/user/registrymodifications.xcu"));
        QFile document(letter);
        // The tip of the day would open over the document.
        if (!session.startWindowManager(&why) || !settings.open(QIODevice::WriteOnly)
                || !document.open(QIODevice::WriteOnly)) {
            out() << "LibreOffice Writer: " << (why.isEmpty() ? QStringLiteral("no window manager") : why)
                  << Qt::endl;
            return;
        }
        // Written before the launch, so the office suite reads this profile on its first start in
        // this directory.
        settings.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema"
 xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc">
<prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop>
</item>
</oor:items>
)");
        settings.close();
        // A flat document with two paragraphs. The samples move the caret within the first
        // paragraph, whose text begins with "Bench".
        document.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:p>Bench paragraph of a letter.</text:p>
<text:p>Its end.</text:p>
</office:text></office:body>
</office:document>
)");
        document.close();
        // Chooses the GTK 3 plugin for the office suite, so that its objects reach AT-SPI the way
        // the GTK applications do.
        qputenv("SAL_USE_VCLPLUGIN", "gtk3");
        QProcess *process = session.launch(
                QStringLiteral("soffice"),
                {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                 QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(), letter});
        // Allows three times the usual startup wait, 60 s, for a first start with a fresh profile.
        AtspiAccessible *root = session.waitForApplication(QStringLiteral("soffice"), 3 * StartTimeoutMs);
        AtspiAccessible *paragraph = nullptr;
        waitFor([&] { return root && (paragraph = DesktopSession::find(root, QStringLiteral("paragraph:"))); },
                StartTimeoutMs);
        const KeyCode right = XKeysymToKeycode(display, XStringToKeysym("Right"));
        const KeyCode left = XKeysymToKeycode(display, XStringToKeysym("Left"));
        const auto press = [display](KeyCode code) {
            XTestFakeKeyEvent(display, code, True, 0);
            XTestFakeKeyEvent(display, code, False, 0);
            XFlush(display);
        };
        const QString title = QStringLiteral("bench.fodt - LibreOffice Writer");
        // The window is asked for by its title. Right is then pressed until the reader shows the
        // paragraph, so the caret is already in the text before timing begins.
        if (!root || !paragraph || !waitFor([&] { return DesktopSession::focusWindow(title); }, StartTimeoutMs)
                || !waitFor([&] {
                       press(right);
                       Bench::spin(300);
                       return reader.lineText().startsWith(QLatin1String("Bench"));
                   }, StartTimeoutMs)) {
            out() << "LibreOffice Writer: the letter did not come up" << Qt::endl;
        } else {
            Bench::spin(300);
            Figures caret{QStringLiteral("caret moved"), {}, {}, {}, {}, 0};
            for (int i = 0; i < Samples; ++i)
                measure(caret, frames, reader, [&] { press(i % 2 ? left : right); });
            print(QStringLiteral("Writer"), caret);
        }
        // The launcher's child is Writer itself: it outlives the launcher.
        const guint pid = root ? atspi_accessible_get_process_id(root, nullptr) : 0;
        // A process id of 0, which is also what a missing root gives, skips the signal. Only the
        // id that AT-SPI reported is signalled.
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        if (paragraph)
            g_object_unref(paragraph);
        if (root)
            g_object_unref(root);
        // The launcher is stopped after Writer itself has been signalled, through the session like
        // every other part.
        session.stop(process);
    }();

    // The X connection is closed only after every part has run, because each part sends its keys
    // through it.
    XCloseDisplay(display);
    host.lostFocus(false);
    // Exits with status 0 whatever the parts reported. Only a failure during startup returns 1.
    host.quit();
    return 0;
}
