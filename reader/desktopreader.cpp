// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include "reader/desktopreader.h"
#include "reader/readerline.h"

#include "Velotact/velotact.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusServiceWatcher>

#include <memory>
#include <unistd.h>

namespace {

constexpr uint NoCursor = 0xFFFFFFFF;
// After a change, the text is read again this much later, in case a change
// was missed and the copy drifted.
constexpr int VerifyDelayMs = 150;
// Objects visited at most when looking for the focus at start-up.
constexpr int FocusSearchLimit = 5000;

constexpr const char *EventTypes[] = {
    "object:state-changed:focused",
    "object:state-changed:checked",
    "object:text-caret-moved",
    "object:text-changed",
};

// Every application that leaves the accessibility bus: the one with the
// focus is known by its bus name.
constexpr char NamesLostRule[] =
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged'";

// Host notification types.
constexpr quint32 RoutingFirstRow = 3;
constexpr quint32 RoutingLastRow = 6;
constexpr quint32 HostFunction = 8;
// Host function codes: the line cannot move further right or left.
constexpr quint64 EndOfLine = 3;
constexpr quint64 StartOfLine = 4;
constexpr quint64 EndOfLineWrapped = 5;
constexpr quint64 StartOfLineWrapped = 6;

struct GObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

QString takeString(gchar *text)
{
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

bool isTextRole(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
        return true;
    default:
        return false;
    }
}

bool hasCheckedState(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
        return true;
    default:
        return false;
    }
}

bool hasState(AtspiAccessible *object, AtspiStateType state)
{
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

// Depth first, within a budget; subtrees that manage their descendants
// (tables, long lists) are not walked.
AtspiAccessible *findFocusedBelow(AtspiAccessible *object, int &budget)
{
    if (--budget < 0)
        return nullptr;
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    if (!states)
        return nullptr;
    if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
        return static_cast<AtspiAccessible *>(g_object_ref(object));
    if (atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)
            || !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING))
        return nullptr;
    const int count = atspi_accessible_get_child_count(object, nullptr);
    for (int i = 0; i < count && budget > 0; ++i) {
        GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child)
            continue;
        if (AtspiAccessible *found = findFocusedBelow(child.get(), budget))
            return found;
    }
    return nullptr;
}

} // namespace

class DesktopReaderPrivate
{
    Q_DECLARE_PUBLIC(DesktopReader)
public:
    DesktopReaderPrivate(DesktopReader *q, Velotact::Velotact *host)
        : q_ptr(q)
        , host(host)
    {
    }

    static void onEvent(AtspiEvent *event, void *data);
    void handle(const AtspiEvent &event);
    bool checkBus();
    AtspiAccessible *findFocused();
    void setCurrent(AtspiAccessible *object);
    void readCurrent();
    void showCaretLine();
    void showView(bool windowOnCursor, bool answer);
    void showDescription();
    void sendLine(uint id, const QString &text, const QString &attributes, int cursor, bool windowOnCursor,
                  bool force);
    void onNotification(quint32 type, quint64 value);
    void verify();
    static DBusHandlerResult onBusMessage(DBusConnection *bus, DBusMessage *message, void *data);
    void onApplicationGone(const QString &busName);
    void watchBus();
    QString cursorAttributes(const QString &attributes, int cursor) const;
    void endFlash();

    DesktopReader *q_ptr;
    Velotact::Velotact *host;
    DesktopReader::Error error = DesktopReader::NoError;
    QString errorString;
    AtspiEventListener *listener = nullptr;

    GPtr<AtspiAccessible> current;
    QString currentBusName; // of its application, to know when it leaves
    GPtr<AtspiText> text;     // the current object's text, when it is a text object
    QString content;          // a copy of that text, kept up to date from events
    int caretOffset = 0;      // in characters, as the bus counts
    ReaderLine::Range view;   // the line shown, which panning can move off the caret's
    QString description;      // what an object without text shows

    QString shownText;
    QString shownAttributes;
    int shownCursor = -1;
    uint contentId = 0;
    QTimer verifyTimer;
    ReaderOptions options;
    QTimer flashTimer;
    QDBusServiceWatcher *busWatcher = nullptr;
    DBusConnection *filteredBus = nullptr;
};

void DesktopReaderPrivate::onEvent(AtspiEvent *event, void *data)
{
    // The listener owns its event.
    std::unique_ptr<AtspiEvent, void (*)(AtspiEvent *)> owned(
            event, [](AtspiEvent *e) { g_boxed_free(ATSPI_TYPE_EVENT, e); });
    static_cast<DesktopReaderPrivate *>(data)->handle(*event);
}

void DesktopReaderPrivate::handle(const AtspiEvent &event)
{
    const QByteArray type(event.type);
    if (type.startsWith("object:state-changed:focused")) {
        if (event.detail1)
            setCurrent(event.source);
        return;
    }
    if (!current || event.source != current.get())
        return;
    if (type.startsWith("object:state-changed:checked")) {
        if (!text)
            showDescription();
        return;
    }
    if (!text)
        return;
    // What the callback would read now may already hold later changes: the
    // event's own data says what changed.
    if (type.startsWith("object:text-caret-moved")) {
        caretOffset = event.detail1;
        showCaretLine();
        return;
    }
    const QString changed = G_VALUE_HOLDS_STRING(&event.any_data)
            ? QString::fromUtf8(g_value_get_string(&event.any_data)) : QString();
    bool applied = false;
    if (type.startsWith("object:text-changed:insert")) {
        applied = ReaderLine::applyInsert(content, event.detail1, changed.left(
                ReaderLine::indexOfOffset(changed, event.detail2)));
        if (applied && event.detail1 <= caretOffset)
            caretOffset += event.detail2;
    } else if (type.startsWith("object:text-changed:delete")) {
        applied = ReaderLine::applyDelete(content, event.detail1, event.detail2, changed);
        if (applied && event.detail1 < caretOffset)
            caretOffset = qMax(event.detail1, caretOffset - event.detail2);
    } else {
        return;
    }
    if (!applied)
        readCurrent();
    verifyTimer.start();
    showCaretLine();
}

DBusHandlerResult DesktopReaderPrivate::onBusMessage(DBusConnection *, DBusMessage *message, void *data)
{
    const char *name = nullptr;
    const char *oldOwner = nullptr;
    const char *newOwner = nullptr;
    if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")
            && dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner,
                                     DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID)
            && !*newOwner) {
        auto *d = static_cast<DesktopReaderPrivate *>(data);
        // Not inside the bus's dispatch: finding the focus calls the bus.
        QMetaObject::invokeMethod(d->q_ptr, [d, gone = QString::fromUtf8(name)] { d->onApplicationGone(gone); },
                                  Qt::QueuedConnection);
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// An application that crashed or quit takes its focus with it: the line
// goes to what has the focus now, never stays on the dead object.
void DesktopReaderPrivate::onApplicationGone(const QString &busName)
{
    if (!current || busName != currentBusName)
        return;
    qDebug() << "the focused application left the accessibility bus";
    setCurrent(nullptr);
    GPtr<AtspiAccessible> focused(findFocused());
    if (focused)
        setCurrent(focused.get());
}

// The launcher owns org.a11y.Bus on the session bus: a new owner is a new
// accessibility bus, which the reader joins by itself.
void DesktopReaderPrivate::watchBus()
{
    Q_Q(DesktopReader);
    if (busWatcher)
        return;
    busWatcher = new QDBusServiceWatcher(QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus(),
                                         QDBusServiceWatcher::WatchForOwnerChange, q);
    QObject::connect(busWatcher, &QDBusServiceWatcher::serviceOwnerChanged, q,
                     [this, q](const QString &, const QString &, const QString &newOwner) {
                         if (newOwner.isEmpty()) {
                             qInfo() << "the accessibility bus is gone; waiting for it";
                             setCurrent(nullptr);
                         } else {
                             qInfo() << "a new accessibility bus is up";
                             emit q->accessibilityBusRestarted();
                         }
                     });
}

bool DesktopReaderPrivate::checkBus()
{
    DBusError dbusError;
    dbus_error_init(&dbusError);
    DBusConnection *session = dbus_bus_get_private(DBUS_BUS_SESSION, &dbusError);
    if (!session) {
        error = DesktopReader::NoSessionBus;
        errorString = QStringLiteral("no accessibility bus: there is no D-Bus session bus (%1). Run inside a "
                                     "desktop session, or start one with dbus-run-session and the accessibility "
                                     "bus with /usr/libexec/at-spi-bus-launcher --launch-immediately")
                              .arg(QString::fromUtf8(dbusError.message));
        dbus_error_free(&dbusError);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(session, false);
    const bool owned = dbus_bus_name_has_owner(session, "org.a11y.Bus", &dbusError);
    dbus_error_free(&dbusError);
    dbus_connection_close(session);
    dbus_connection_unref(session);
    if (!owned) {
        error = DesktopReader::NoAccessibilityBus;
        errorString = QStringLiteral("no accessibility bus: nothing owns org.a11y.Bus on the session bus. Start "
                                     "the accessibility bus launcher: /usr/libexec/at-spi-bus-launcher "
                                     "--launch-immediately (Debian package at-spi2-core)");
        return false;
    }
    atspi_init();
    GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    GError *gerror = nullptr;
    if (!desktop || atspi_accessible_get_child_count(desktop.get(), &gerror) < 0 || gerror) {
        error = DesktopReader::DesktopUnreachable;
        errorString = QStringLiteral("the accessibility bus does not answer (%1): restart "
                                     "/usr/libexec/at-spi-bus-launcher")
                              .arg(gerror ? QString::fromUtf8(gerror->message) : QStringLiteral("no desktop"));
        if (gerror)
            g_error_free(gerror);
        return false;
    }
    return true;
}

// The focused object of an active window first; any focused object else.
AtspiAccessible *DesktopReaderPrivate::findFocused()
{
    GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return nullptr;
    GPtr<AtspiAccessible> fallback;
    int budget = FocusSearchLimit;
    const int applications = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int a = 0; a < applications && budget > 0; ++a) {
        GPtr<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
        if (!application || atspi_accessible_get_process_id(application.get(), nullptr) == guint(getpid()))
            continue;
        const int windows = atspi_accessible_get_child_count(application.get(), nullptr);
        for (int w = 0; w < windows && budget > 0; ++w) {
            GPtr<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.get(), w, nullptr));
            if (!window)
                continue;
            const bool active = hasState(window.get(), ATSPI_STATE_ACTIVE);
            if (!active && fallback)
                continue;
            GPtr<AtspiAccessible> found(findFocusedBelow(window.get(), budget));
            if (found && active)
                return found.release();
            if (found)
                fallback = std::move(found);
        }
    }
    return fallback.release();
}

void DesktopReaderPrivate::setCurrent(AtspiAccessible *object)
{
    current.reset(object ? static_cast<AtspiAccessible *>(g_object_ref(object)) : nullptr);
    currentBusName = current ? QString::fromUtf8(reinterpret_cast<AtspiObject *>(current.get())->app->bus_name)
                             : QString();
    text.reset();
    content.clear();
    caretOffset = 0;
    verifyTimer.stop();
    if (current) {
        const AtspiRole role = atspi_accessible_get_role(current.get(), nullptr);
        if (isTextRole(role) || hasState(current.get(), ATSPI_STATE_EDITABLE))
            text.reset(atspi_accessible_get_text_iface(current.get()));
    }
    if (text) {
        readCurrent();
        showCaretLine();
    } else {
        showDescription();
    }
}

void DesktopReaderPrivate::readCurrent()
{
    if (!text)
        return;
    content = takeString(atspi_text_get_text(text.get(), 0, -1, nullptr));
    caretOffset = qMax(0, atspi_text_get_caret_offset(text.get(), nullptr));
}

void DesktopReaderPrivate::verify()
{
    if (!text)
        return;
    const QString before = content;
    const int caretBefore = caretOffset;
    readCurrent();
    if (content != before || caretOffset != caretBefore)
        showCaretLine();
}

void DesktopReaderPrivate::showCaretLine()
{
    view = ReaderLine::lineAt(content, ReaderLine::indexOfOffset(content, caretOffset));
    showView(true, false);
}

void DesktopReaderPrivate::showView(bool windowOnCursor, bool answer)
{
    const int caretIndex = ReaderLine::indexOfOffset(content, caretOffset);
    const ReaderLine::Shown shown = ReaderLine::showLine(content, view, caretIndex);
    sendLine(++contentId, shown.text, shown.attributes, shown.cursor, windowOnCursor, answer);
}

void DesktopReaderPrivate::showDescription()
{
    if (!current) {
        // Better than a blank line, which reads like a broken device.
        sendLine(++contentId, QStringLiteral("no focus"), QString(), -1, false, false);
        return;
    }
    const AtspiRole role = atspi_accessible_get_role(current.get(), nullptr);
    QStringList states;
    if (hasCheckedState(role)) {
        states << (hasState(current.get(), ATSPI_STATE_CHECKED) ? QStringLiteral("checked")
                                                                 : QStringLiteral("not checked"));
    }
    description = ReaderLine::describe(takeString(atspi_accessible_get_role_name(current.get(), nullptr)),
                                       takeString(atspi_accessible_get_name(current.get(), nullptr)), states);
    sendLine(++contentId, description, QString(), -1, false, false);
}

void DesktopReaderPrivate::sendLine(uint id, const QString &lineText, const QString &attributes, int cursor,
                                    bool windowOnCursor, bool force)
{
    Q_Q(DesktopReader);
    if (!force && lineText == shownText && attributes == shownAttributes && cursor == shownCursor)
        return;
    shownText = lineText;
    shownAttributes = attributes;
    shownCursor = cursor;
    flashTimer.stop();
    const uint windowCursor = (windowOnCursor && cursor >= 0) ? uint(cursor) : NoCursor;
    host->setText(id, lineText, cursorAttributes(attributes, cursor), 0, windowCursor, options.cursorBlinks);
    emit q->lineChanged(lineText, cursor);
}

// The line marks the caret with dots 7 and 8; the options choose the dots.
QString DesktopReaderPrivate::cursorAttributes(const QString &attributes, int cursor) const
{
    if (cursor < 0 || cursor >= attributes.size() || attributes.at(cursor) != ReaderLine::CursorDots
            || options.cursorDots == ReaderOptions::CursorDots::Dots78) {
        return attributes;
    }
    QString shown = attributes;
    shown[cursor] = options.cursorDots == ReaderOptions::CursorDots::Dot8 ? QChar(0x2880) : ReaderLine::NoDots;
    return shown;
}

void DesktopReaderPrivate::endFlash()
{
    const uint windowCursor = shownCursor >= 0 ? uint(shownCursor) : NoCursor;
    host->setText(++contentId, shownText, cursorAttributes(shownAttributes, shownCursor), 0, windowCursor,
                  options.cursorBlinks);
}

void DesktopReaderPrivate::onNotification(quint32 type, quint64 value)
{
    if (!text)
        return;
    if (type >= RoutingFirstRow && type <= RoutingLastRow) {
        // The blank cell after the line stands for its end.
        if (value > quint64(view.end - view.start))
            return;
        const int offset = ReaderLine::offsetOfIndex(content, view.start + int(value));
        if (!atspi_text_set_caret_offset(text.get(), offset, nullptr))
            qDebug() << "the application refused the caret at" << offset;
        return;
    }
    if (type != HostFunction)
        return;
    if (value == EndOfLine || value == EndOfLineWrapped) {
        if (ReaderLine::nextLine(content, view))
            showView(false, true);
    } else if (value == StartOfLine || value == StartOfLineWrapped) {
        if (ReaderLine::previousLine(content, view)) {
            // The host object shows an answer to a refused pan left from its end.
            showView(false, true);
        } else {
            // Nothing before the first line; content 0 tells the host object
            // that no previous line follows, so the window stays at the start.
            const int caretIndex = ReaderLine::indexOfOffset(content, caretOffset);
            const ReaderLine::Shown shown = ReaderLine::showLine(content, view, caretIndex);
            sendLine(0, shown.text, shown.attributes, shown.cursor, false, true);
        }
    }
}

DesktopReader::DesktopReader(Velotact::Velotact *host, QObject *parent)
    : QObject(parent)
    , d_ptr(std::make_unique<DesktopReaderPrivate>(this, host))
{
    Q_D(DesktopReader);
    d->verifyTimer.setSingleShot(true);
    d->verifyTimer.setInterval(VerifyDelayMs);
    connect(&d->verifyTimer, &QTimer::timeout, this, [d] { d->verify(); });
    d->flashTimer.setSingleShot(true);
    connect(&d->flashTimer, &QTimer::timeout, this, [d] { d->endFlash(); });
    connect(host, &Velotact::Velotact::brailleDeviceNotificationOccured, this,
            [d](quint32 type, quint64 value, quint32) { d->onNotification(type, value); });
}

DesktopReader::~DesktopReader()
{
    Q_D(DesktopReader);
    if (d->filteredBus)
        dbus_connection_remove_filter(d->filteredBus, &DesktopReaderPrivate::onBusMessage, d);
    if (d->listener) {
        for (const char *type : EventTypes)
            atspi_event_listener_deregister(d->listener, type, nullptr);
        g_object_unref(d->listener);
    }
}

bool DesktopReader::start()
{
    Q_D(DesktopReader);
    if (d->listener)
        return true;
    if (!d->checkBus())
        return false;
    d->listener = atspi_event_listener_new(&DesktopReaderPrivate::onEvent, d, nullptr);
    for (const char *type : EventTypes) {
        GError *gerror = nullptr;
        if (!atspi_event_listener_register(d->listener, type, &gerror)) {
            qDebug() << "cannot listen to" << type << (gerror ? gerror->message : "");
            if (gerror)
                g_error_free(gerror);
        }
    }
    d->filteredBus = atspi_get_a11y_bus();
    if (d->filteredBus) {
        dbus_connection_add_filter(d->filteredBus, &DesktopReaderPrivate::onBusMessage, d, nullptr);
        dbus_bus_add_match(d->filteredBus, NamesLostRule, nullptr);
    }
    GPtr<AtspiAccessible> focused(d->findFocused());
    d->setCurrent(focused.get());
    d->watchBus();
    return true;
}

DesktopReader::Error DesktopReader::error() const
{
    return d_func()->error;
}

QString DesktopReader::errorString() const
{
    return d_func()->errorString;
}

void DesktopReader::refresh()
{
    Q_D(DesktopReader);
    d->flashTimer.stop();
    d->endFlash();
}

void DesktopReader::setOptions(const ReaderOptions &options)
{
    Q_D(DesktopReader);
    d->options = options;
    if (!d->flashTimer.isActive())
        d->endFlash();
}

ReaderOptions DesktopReader::options() const
{
    return d_func()->options;
}

void DesktopReader::flash(const QString &message, int ms)
{
    Q_D(DesktopReader);
    d->host->setText(++d->contentId, message, QString(), 0, NoCursor, false);
    d->flashTimer.start(ms < 0 ? d->options.flashMs : ms);
}

bool DesktopReader::isFlashing() const
{
    return d_func()->flashTimer.isActive();
}

QString DesktopReader::lineText() const
{
    return d_func()->shownText;
}

int DesktopReader::lineCursor() const
{
    return d_func()->shownCursor;
}
