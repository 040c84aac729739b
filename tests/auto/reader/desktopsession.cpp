// SPDX-License-Identifier: LGPL-2.1-or-later
#include "desktopsession.h"

#include "reader/atspihelpers.h"

#include <cstdio>

#include <dbus/dbus.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// What a program says on standard error reaches the test's, through the
// test: a program left behind by a test that died (and its children) must
// not hold ctest's output open, which keeps ctest waiting for its timeout.
void forwardErrors(QProcess *process)
{
    // The lambda's context is the process, so the connection ends with it. Standard error is
    // copied only when readyReadStandardError fires, that is while an event loop or a waitFor call
    // runs.
    process->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process] {
        const QByteArray text = process->readAllStandardError();
        fwrite(text.constData(), 1, size_t(text.size()), stderr);
    });
}

// Absolute path that unavailableReason checks for and start runs.
const char *const Launcher = "/usr/libexec/at-spi-bus-launcher";
// Milliseconds allowed for the launcher, the bus, each launched program and the window manager to
// come up.
constexpr int StartTimeoutMs = 15000;

// Opens a private session-bus connection, so closing it leaves any shared connection alone, and
// asks whether org.a11y.Bus has an owner. It returns false when the bus cannot be reached.
// Exit-on-disconnect is turned off so that closing the connection does not end the test process.
bool busOwned()
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!session) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(session, false);
    const bool owned = dbus_bus_name_has_owner(session, "org.a11y.Bus", &error);
    dbus_error_free(&error);
    dbus_connection_close(session);
    dbus_connection_unref(session);
    return owned;
}

// Deleter that closes each XOpenDisplay below on every return path.
struct DisplayCloser
{
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The root window's AT_SPI_BUS, if it has one.
bool readBusProperty(Display *display, QByteArray *value)
{
    // Reads up to 4096 units of the property without deleting it. For an 8-bit string, items is
    // its length in bytes. The result is false when the property does not exist, since its type is
    // then None (0).
    const Atom atom = XInternAtom(display, "AT_SPI_BUS", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 4096, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success || !data) {
        return false;
    }
    *value = QByteArray(reinterpret_cast<const char *>(data), int(items));
    XFree(data);
    return type != 0;
}

// Splits target at the first colon into kind and name. "button" and "check" are tested by role,
// "text" by the editable state, and any other kind by role name. Example: "table cell:Ann" needs
// role name "table cell" and accessible name "Ann".
bool matches(AtspiAccessible *object, const QString &target)
{
    const QString kind = target.section(QLatin1Char(':'), 0, 0);
    const QString name = target.section(QLatin1Char(':'), 1);
    const AtspiRole role = atspi_accessible_get_role(object, nullptr);
    if (kind == QLatin1String("button") && role != ATSPI_ROLE_PUSH_BUTTON)
        return false;
    if (kind == QLatin1String("check") && role != ATSPI_ROLE_CHECK_BOX)
        return false;
    const bool known = kind == QLatin1String("button") || kind == QLatin1String("check")
            || kind == QLatin1String("text");
    if (!known && Atspi::takeString(atspi_accessible_get_role_name(object, nullptr)) != kind)
        return false;
    if (kind == QLatin1String("text")) {
        // The state set is released through g_object_unref when states goes out of scope.
        std::unique_ptr<AtspiStateSet, void (*)(gpointer)> states(atspi_accessible_get_state_set(object),
                                                                  g_object_unref);
        if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE))
            return false;
    }
    // An empty name, as in "text:", accepts any accessible name.
    return name.isEmpty() || Atspi::takeString(atspi_accessible_get_name(object, nullptr)) == name;
}

} // namespace

DesktopSession::DesktopSession() = default;

DesktopSession::~DesktopSession()
{
    // Launched programs are ended first, then the launcher: terminate, and kill if it has not
    // finished after 5 s.
    stopAll();
    if (m_launcher.state() != QProcess::NotRunning) {
        m_launcher.terminate();
        if (!m_launcher.waitForFinished(5000))
            m_launcher.kill();
    }
    // Only a session that reached m_started in start touches the root property. It writes back the
    // saved AT_SPI_BUS, or deletes the one the launcher set when none existed before.
    if (!m_started)
        return;
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return;
    const Atom atom = XInternAtom(display.get(), "AT_SPI_BUS", False);
    if (m_hadBus) {
        XChangeProperty(display.get(), DefaultRootWindow(display.get()), atom, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(m_savedBus.constData()), m_savedBus.size());
    } else {
        XDeleteProperty(display.get(), DefaultRootWindow(display.get()), atom);
    }
    XSync(display.get(), False);
}

// Checks in this order: X display, launcher executable, session bus address. The first one missing
// is the reason returned.
QString DesktopSession::unavailableReason()
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return QStringLiteral("no X display (DISPLAY is \"%1\")").arg(qEnvironmentVariable("DISPLAY"));
    if (!QFileInfo(QString::fromLatin1(Launcher)).isExecutable())
        return QStringLiteral("%1 is missing (Debian package at-spi2-core)").arg(QLatin1String(Launcher));
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QStringLiteral("no private D-Bus session bus: run under dbus-run-session");
    return QString();
}

bool DesktopSession::start(QString *why)
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        *why = QStringLiteral("no X display");
        return false;
    }
    // The current property is saved before being deleted, so the destructor can restore it.
    m_hadBus = readBusProperty(display.get(), &m_savedBus);
    m_started = true;
    // A stale bus from an earlier run must not be taken for ours.
    XDeleteProperty(display.get(), DefaultRootWindow(display.get()),
                    XInternAtom(display.get(), "AT_SPI_BUS", False));
    XSync(display.get(), False);

    forwardErrors(&m_launcher);
    m_launcher.start(QString::fromLatin1(Launcher), {QStringLiteral("--launch-immediately")});
    if (!m_launcher.waitForStarted(StartTimeoutMs)) {
        *why = QStringLiteral("the bus launcher did not start: %1").arg(m_launcher.errorString());
        return false;
    }
    // GetAddress would start a second launcher: ask who owns the name.
    QElapsedTimer clock;
    clock.start();
    QByteArray address;
    // Ready only when both hold: org.a11y.Bus has an owner, and the root window carries a
    // non-empty AT_SPI_BUS. It polls every 50 ms and gives up on timeout or if the launcher exits.
    while (!busOwned() || !readBusProperty(display.get(), &address) || address.isEmpty()) {
        if (clock.elapsed() > StartTimeoutMs || m_launcher.state() == QProcess::NotRunning) {
            *why = QStringLiteral("the accessibility bus did not come up within %1 s").arg(StartTimeoutMs / 1000);
            return false;
        }
        QThread::msleep(50);
    }
    // Called only after the new bus is up.
    atspi_init();
    return true;
}

QProcess *DesktopSession::launch(const QString &program, const QStringList &arguments)
{
    // m_processes owns the process; the returned pointer stays valid until stopAll or destruction.
    // A failed start is not reported here, only through the process's state.
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Applications need the real X display: accessibility lives there.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process->setProcessEnvironment(environment);
    forwardErrors(process.get());
    process->start(program, arguments);
    process->waitForStarted(StartTimeoutMs);
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

void DesktopSession::stop(QProcess *process)
{
    // Null and finished processes are ignored. Otherwise it terminates, kills after 5 s, and waits
    // again so a killed process is reaped. The process stays in m_processes.
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(5000))
        process->kill();
    process->waitForFinished(5000);
}

void DesktopSession::stopAll()
{
    for (auto &process : m_processes)
        stop(process.get());
    m_processes.clear();
}

// Polls the desktop's children every 100 ms. The match is returned with the reference
// get_child_at_index gave it, and every other reference is dropped. It returns null on timeout.
AtspiAccessible *DesktopSession::waitForApplication(const QString &name, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        AtspiAccessible *desktop = atspi_get_desktop(0);
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible *application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!application)
                continue;
            if (Atspi::takeString(atspi_accessible_get_name(application, nullptr)) == name) {
                g_object_unref(desktop);
                return application;
            }
            g_object_unref(application);
        }
        g_object_unref(desktop);
        QThread::msleep(100);
    }
    return nullptr;
}

// Depth-first search, testing the parent before its children. A match gets an extra reference for
// the caller, and each child's reference is dropped once its subtree has been searched.
AtspiAccessible *DesktopSession::find(AtspiAccessible *root, const QString &target)
{
    if (matches(root, target))
        return static_cast<AtspiAccessible *>(g_object_ref(root));
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(root, i, nullptr);
        if (!child)
            continue;
        AtspiAccessible *found = find(child, target);
        g_object_unref(child);
        if (found)
            return found;
    }
    return nullptr;
}

namespace {

// The managing window manager's check window, or 0 when none runs.
Window windowManagerCheck(Display *display)
{
    const Atom atom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) != Success || !data)
        return 0;
    // Exactly one window id must have been returned; anything else counts as no window manager.
    const Window check = items == 1 ? *reinterpret_cast<Window *>(data) : 0;
    XFree(data);
    if (!check)
        return 0;
    // A window manager that has gone leaves the property behind: its check
    // window must still exist.
    static bool failed;
    // The X error handler must be a plain function, so the flag is static and reset on each call.
    // The XSync before and after confine the handler to errors from XGetWindowAttributes.
    failed = false;
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) {
        failed = true;
        return 0;
    });
    XWindowAttributes attributes;
    XGetWindowAttributes(display, check, &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    // An error while querying the check window means its manager is gone: 0.
    return failed ? 0 : check;
}

// The viewable window of that title among the root's children and, under a
// window manager, their children (the frames' clients).
Window findTitled(Display *display, Window parent, const QString &title, int depth)
{
    Window root = 0;
    Window up = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    // Stops at the first viewable window whose name equals title. Depth 1 looks only at parent's
    // children, and each higher depth searches one more level down.
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char *name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (QString::fromUtf8(name) == title)
                found = children[i];
            XFree(name);
        }
        if (!found && depth > 1)
            found = findTitled(display, children[i], title, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

// openbox is started through launch, so it ends with the session's other programs. A live check
// window is then polled for every 50 ms.
bool DesktopSession::startWindowManager(QString *why)
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        *why = QStringLiteral("no X display");
        return false;
    }
    if (windowManagerCheck(display.get()))
        return true;
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty()) {
        *why = QStringLiteral("openbox is not installed (Debian package openbox)");
        return false;
    }
    launch(openbox, {QStringLiteral("--sm-disable")});
    QElapsedTimer timer;
    timer.start();
    while (!timer.hasExpired(StartTimeoutMs)) {
        if (windowManagerCheck(display.get()))
            return true;
        QThread::msleep(50);
    }
    *why = QStringLiteral("openbox did not take the screen");
    return false;
}

bool DesktopSession::focusWindow(const QString &title)
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display.get());
    const bool managed = windowManagerCheck(display.get()) != 0;
    // Three levels below the root under a window manager, where clients sit inside frames; only
    // the root's children otherwise.
    const Window window = findTitled(display.get(), root, title, managed ? 3 : 1);
    if (!window)
        return false;
    if (managed) {
        // Source 2: a pager's request, which window managers do not refuse as
        // they may refuse an application's.
        XEvent event = {};
        // A _NET_ACTIVE_WINDOW client message naming the window, sent to the root with the
        // substructure masks so the window manager receives it.
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display.get(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // Without a manager, focus is set directly; RevertToParent hands it to the parent if the
        // window stops being viewable.
        XSetInputFocus(display.get(), window, RevertToParent, CurrentTime);
    }
    // Waits until the server has processed the request. True means the request was sent, not that
    // focus has moved.
    XSync(display.get(), False);
    return true;
}
