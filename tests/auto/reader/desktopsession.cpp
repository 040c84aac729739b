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
    process->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process] {
        const QByteArray text = process->readAllStandardError();
        fwrite(text.constData(), 1, size_t(text.size()), stderr);
    });
}

const char *const Launcher = "/usr/libexec/at-spi-bus-launcher";
constexpr int StartTimeoutMs = 15000;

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

struct DisplayCloser
{
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The root window's AT_SPI_BUS, if it has one.
bool readBusProperty(Display *display, QByteArray *value)
{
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
        std::unique_ptr<AtspiStateSet, void (*)(gpointer)> states(atspi_accessible_get_state_set(object),
                                                                  g_object_unref);
        if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE))
            return false;
    }
    return name.isEmpty() || Atspi::takeString(atspi_accessible_get_name(object, nullptr)) == name;
}

} // namespace

DesktopSession::DesktopSession() = default;

DesktopSession::~DesktopSession()
{
    stopAll();
    if (m_launcher.state() != QProcess::NotRunning) {
        m_launcher.terminate();
        if (!m_launcher.waitForFinished(5000))
            m_launcher.kill();
    }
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
    while (!busOwned() || !readBusProperty(display.get(), &address) || address.isEmpty()) {
        if (clock.elapsed() > StartTimeoutMs || m_launcher.state() == QProcess::NotRunning) {
            *why = QStringLiteral("the accessibility bus did not come up within %1 s").arg(StartTimeoutMs / 1000);
            return false;
        }
        QThread::msleep(50);
    }
    atspi_init();
    return true;
}

QProcess *DesktopSession::launch(const QString &program, const QStringList &arguments)
{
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

bool DesktopSession::focusWindow(const QString &title)
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children, &count))
        return false;
    bool focused = false;
    for (unsigned int i = 0; i < count && !focused; ++i) {
        char *name = nullptr;
        if (!XFetchName(display.get(), children[i], &name) || !name)
            continue;
        const bool same = QString::fromUtf8(name) == title;
        XFree(name);
        XWindowAttributes attributes;
        if (same && XGetWindowAttributes(display.get(), children[i], &attributes)
                && attributes.map_state == IsViewable) {
            XSetInputFocus(display.get(), children[i], RevertToParent, CurrentTime);
            focused = true;
        }
    }
    if (children)
        XFree(children);
    XSync(display.get(), False);
    return focused;
}
