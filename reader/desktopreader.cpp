// SPDX-License-Identifier: LGPL-2.1-or-later
// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include "reader/desktopreader_p.h"
#include "reader/brailleoutput.h"
#include "reader/contracted.h"
#include "reader/objectreader.h"

#include "Velotact/velotact.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusServiceWatcher>

#include <cstring>
#include <memory>

namespace {

using Atspi::GPtr;

// After a change, the text is read again this much later, in case a change
// was missed and the copy drifted.
constexpr int VerifyDelayMs = 150;

using Handler = void (DesktopReaderPrivate::*)(const AtspiEvent &);

// The events the reader listens to and what handles each: an event whose
// type starts with a row's type goes to that row's handler.
const struct
{
    const char *type;
    Handler handle;
} Events[] = {
    {"object:state-changed:focused", &DesktopReaderPrivate::onFocused},
    {"object:state-changed:checked", &DesktopReaderPrivate::onObjectChanged},
    {"object:state-changed:indeterminate", &DesktopReaderPrivate::onObjectChanged},
    {"object:state-changed:expanded", &DesktopReaderPrivate::onObjectChanged},
    {"object:state-changed:pressed", &DesktopReaderPrivate::onObjectChanged},
    {"object:property-change:accessible-name", &DesktopReaderPrivate::onObjectChanged},
    {"object:property-change:accessible-value", &DesktopReaderPrivate::onObjectChanged},
    {"object:value-changed", &DesktopReaderPrivate::onObjectChanged},
    {"object:selection-changed", &DesktopReaderPrivate::onObjectChanged},
    {"object:active-descendant-changed", &DesktopReaderPrivate::onCursorMoved},
    {"object:text-caret-moved", &DesktopReaderPrivate::onCaretMoved},
    {"object:text-changed", &DesktopReaderPrivate::onTextChanged},
    {"object:text-selection-changed", &DesktopReaderPrivate::onTextMarksChanged},
    {"object:text-attributes-changed", &DesktopReaderPrivate::onTextMarksChanged},
    {"document:load-complete", &DesktopReaderPrivate::onPageLoaded},
};

// Every application that leaves the accessibility bus: the one with the
// focus is known by its bus name.
constexpr char NamesLostRule[] =
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged'";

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

} // namespace

void DesktopReaderPrivate::onEvent(AtspiEvent *event, void *data)
{
    // The listener owns its event.
    std::unique_ptr<AtspiEvent, void (*)(AtspiEvent *)> owned(
            event, [](AtspiEvent *e) { g_boxed_free(ATSPI_TYPE_EVENT, e); });
    static_cast<DesktopReaderPrivate *>(data)->handle(*event);
}

void DesktopReaderPrivate::handle(const AtspiEvent &event)
{
    for (const auto &row : Events) {
        if (std::strncmp(event.type, row.type, std::strlen(row.type)) == 0) {
            (this->*row.handle)(event);
            return;
        }
    }
}

void DesktopReaderPrivate::onFocused(const AtspiEvent &event)
{
    // A table's cursor cell is current from the table's own event already:
    // the cell's focus event that follows changes nothing.
    if (!event.detail1 || event.source == focus.current())
        return;
    if (event.source && atspi_accessible_get_role(event.source, nullptr) == ATSPI_ROLE_INVALID) {
        onUnreachableFocus();
        return;
    }
    setCurrent(event.source);
}

void DesktopReaderPrivate::onUnreachableFocus()
{
    qDebug() << "the focused object does not answer: looking for the focus in the active window";
    const ActiveWindow window = windows ? windows->active() : ActiveWindow();
    if (window.id && !FocusTracker::hasApplication(window.pid, window.title)) {
        setCurrent(nullptr);
        unreachable = Presentation::unreachableWindow(window.title);
        showDescription();
        return;
    }
    GPtr<AtspiAccessible> focused(FocusTracker::findFocused());
    if (focused && atspi_accessible_get_role(focused.get(), nullptr) != ATSPI_ROLE_INVALID)
        setCurrent(focused.get());
}

void DesktopReaderPrivate::onActiveWindowChanged()
{
    const ActiveWindow window = windows->active();
    // The reader's own window (the virtual device's) is not read.
    if (!window.id || window.pid == QCoreApplication::applicationPid())
        return;
    // Most often the window is the focused object's: no need to ask every
    // application.
    const bool current = focus.current() && window.pid >= 0
            && qint64(atspi_accessible_get_process_id(focus.current(), nullptr)) == window.pid;
    if (current || FocusTracker::hasApplication(window.pid, window.title)) {
        // Back from a window without accessibility: its application may
        // not tell again what has the focus.
        if (!unreachable.isEmpty()) {
            GPtr<AtspiAccessible> focused(FocusTracker::findFocused());
            if (focused)
                setCurrent(focused.get());
        }
        return;
    }
    qDebug() << "the active window has no accessible object:" << window.title;
    setCurrent(nullptr);
    unreachable = Presentation::unreachableWindow(window.title);
    showDescription();
}

// Tables and long lists keep the focus and move a cursor among their cells.
void DesktopReaderPrivate::onCursorMoved(const AtspiEvent &event)
{
    auto *descendant = G_VALUE_HOLDS_OBJECT(&event.any_data)
            ? static_cast<AtspiAccessible *>(g_value_get_object(&event.any_data)) : nullptr;
    if (focus.followCursor(event.source, descendant))
        presentCurrent();
}

void DesktopReaderPrivate::onObjectChanged(const AtspiEvent &event)
{
    if (review.active) {
        updateReview(event.source);
        return;
    }
    if (std::strncmp(event.type, "object:selection-changed", 24) == 0 && focus.followSelection(event.source)) {
        presentCurrent();
        return;
    }
    if (!focus.current() || text.isActive() || web.isActive())
        return;
    if (event.source == focus.current()) {
        showDescription();
        return;
    }
    // A combo box whose list is its child: the list tells of the new item.
    if (event.source && std::strncmp(event.type, "object:selection-changed", 24) == 0) {
        GPtr<AtspiAccessible> parent(atspi_accessible_get_parent(event.source, nullptr));
        if (parent && parent.get() == focus.current())
            showDescription();
    }
}

// A page that was focused before it had loaded shows its text now.
void DesktopReaderPrivate::onPageLoaded(const AtspiEvent &event)
{
    if (!event.source || text.isActive())
        return;
    if (event.source != focus.current() && event.source != web.document())
        return;
    const Toolkits::Toolkit &toolkit = focus.toolkits().of(event.source);
    if (toolkit.hasPages() && web.showPage(event.source, toolkit))
        showWeb(true, false);
}

void DesktopReaderPrivate::onCaretMoved(const AtspiEvent &event)
{
    // The first caret event after the focus came to a control may only be
    // the caret put on it: the control stays on the line.
    GPtr<AtspiAccessible> focusCaret = std::move(caretAfterFocus);
    if (focusCaret && focusCaret.get() == focus.current() && !text.isActive()
            && focus.toolkit().isFocusCaret(event.source, event.detail1, focusCaret.get())) {
        return;
    }
    // Caret browsing moves the caret through a page's blocks, which never
    // take the focus.
    if ((!text.isActive() || event.source != focus.current()) && event.source
            && focus.toolkits().of(event.source).hasPages()
            && web.follow(event.source, event.detail1, focus.toolkits().of(event.source))) {
        text.clear();
        verifyTimer.stop();
        showWeb(true, false);
        return;
    }
    if (!focus.current() || event.source != focus.current() || !text.isActive())
        return;
    // What the callback would read now may already hold later changes: the
    // event's own data says where the caret is.
    text.setCaretOffset(event.detail1);
    // An entry may report the selection's end as the caret when a selection
    // grows backwards: the object knows better. It may also be ahead of
    // events still queued; the re-read settles the copy then.
    const int now = atspi_text_get_caret_offset(text.text(), nullptr);
    if (now >= 0 && now != text.caretOffset()) {
        text.setCaretOffset(now);
        verifyTimer.start();
    }
    showCaretLine();
}

void DesktopReaderPrivate::onTextChanged(const AtspiEvent &event)
{
    if (review.active)
        updateReview(event.source);
    // A spin button is read as a value: Qt 5 tells its new value only as a
    // change of its text.
    if (focus.current() && event.source == focus.current() && !text.isActive() && !web.isActive()) {
        showDescription();
        return;
    }
    if (!focus.current() || event.source != focus.current() || !text.isActive())
        return;
    // The event's own data says what changed: reading now could already
    // hold later changes.
    const QString changed = G_VALUE_HOLDS_STRING(&event.any_data)
            ? QString::fromUtf8(g_value_get_string(&event.any_data)) : QString();
    const QByteArray type(event.type);
    if (type.startsWith("object:text-changed:insert"))
        text.insert(event.detail1, event.detail2, changed);
    else if (type.startsWith("object:text-changed:delete"))
        text.remove(event.detail1, event.detail2, changed);
    else
        return;
    verifyTimer.start();
    showCaretLine();
}

void DesktopReaderPrivate::onTextMarksChanged(const AtspiEvent &event)
{
    if (focus.current() && event.source == focus.current() && text.isActive())
        showView(false, false);
}

void DesktopReaderPrivate::setCurrent(AtspiAccessible *object)
{
    unreachable.clear();
    focus.focus(object);
    presentCurrent();
}

void DesktopReaderPrivate::presentCurrent()
{
    // The user moved: back from the review to the focus.
    leaveReview(false);
    web.clear();
    paragraphs.clear();
    verifyTimer.stop();
    GPtr<AtspiText> currentText;
    const bool editable = focus.states() && atspi_state_set_contains(focus.states(), ATSPI_STATE_EDITABLE);
    // A spin button is a value first: it shows as one, with its role.
    if (focus.current() && (isTextRole(focus.role()) || editable) && focus.role() != ATSPI_ROLE_SPIN_BUTTON)
        currentText.reset(atspi_accessible_get_text_iface(focus.current()));
    ReaderLine::OffsetUnit unit;
    const bool unitKnown = focus.toolkit().offsetUnit(&unit);
    text.follow(std::move(currentText), focus.busName(), unitKnown ? &unit : nullptr);
    enterWindow();
    field = Presentation::Snapshot();
    caretAfterFocus.reset();
    // A page that takes the focus shows its text, not its role.
    if (focus.current() && !text.isActive() && focus.toolkit().hasPages() && focus.toolkit().isPage(focus.role())
            && web.showPage(focus.current(), focus.toolkit())) {
        showWeb(true, false);
        return;
    }
    if (focus.current() && !text.isActive())
        caretAfterFocus = Atspi::ref(focus.current());
    if (text.isActive()) {
        ObjectReader::Known known;
        known.role = focus.role();
        known.states = focus.states();
        field = ObjectReader::snapshotOf(focus.current(), focus.toolkit(), known);
        text.read();
        showCaretLine();
    } else {
        showDescription();
    }
}

DBusHandlerResult DesktopReaderPrivate::onBusMessage(DBusConnection *, DBusMessage *message, void *data)
{
    const char *name = nullptr;
    const char *oldOwner = nullptr;
    const char *newOwner = nullptr;
    // The match rule asks for the bus's own signal, but any peer may send
    // one straight to the reader: only the bus says who left.
    if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")
            && dbus_message_has_sender(message, DBUS_SERVICE_DBUS)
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
    text.forget(busName);
    if (review.active && Atspi::busNameOf(review.windowObject.get()) == busName)
        leaveReview(true);
    if (!focus.isGone(busName))
        return;
    qDebug() << "the focused application left the accessibility bus";
    setCurrent(nullptr);
    GPtr<AtspiAccessible> focused(FocusTracker::findFocused());
    if (focused)
        setCurrent(focused.get());
}

// The launcher owns org.a11y.Bus on the session bus: a new owner is a new
// accessibility bus, which the program joins by starting again.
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

DesktopReader::DesktopReader(Velotact::Velotact *host, QObject *parent)
    : QObject(parent)
    , d_ptr(std::make_unique<DesktopReaderPrivate>(this, host))
{
    Q_D(DesktopReader);
    d->verifyTimer.setSingleShot(true);
    d->verifyTimer.setInterval(VerifyDelayMs);
    connect(&d->verifyTimer, &QTimer::timeout, this, [d] { d->verify(); });
    connect(host, &Velotact::Velotact::brailleDeviceNotificationOccured, this,
            [d](quint32 type, quint64 value, quint32) { d->onNotification(type, value); });
    connect(host, &Velotact::Velotact::brailleDeviceNotificationOccured, this,
            [d](quint32 type, quint64 value, quint32) { d->onCommand(type, value); });
    d->flashTimer.setSingleShot(true);
    connect(&d->flashTimer, &QTimer::timeout, this, [d] { d->endFlash(); });
}

DesktopReader::~DesktopReader()
{
    Q_D(DesktopReader);
    if (d->filteredBus)
        dbus_connection_remove_filter(d->filteredBus, &DesktopReaderPrivate::onBusMessage, d);
    if (d->listener) {
        for (const auto &row : Events)
            atspi_event_listener_deregister(d->listener, row.type, nullptr);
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
    for (const auto &row : Events) {
        GError *gerror = nullptr;
        if (!atspi_event_listener_register(d->listener, row.type, &gerror)) {
            qDebug() << "cannot listen to" << row.type << (gerror ? gerror->message : "");
            if (gerror)
                g_error_free(gerror);
        }
    }
    d->filteredBus = atspi_get_a11y_bus();
    if (d->filteredBus) {
        dbus_connection_add_filter(d->filteredBus, &DesktopReaderPrivate::onBusMessage, d, nullptr);
        dbus_bus_add_match(d->filteredBus, NamesLostRule, nullptr);
    }
    GPtr<AtspiAccessible> focused(FocusTracker::findFocused());
    d->setCurrent(focused.get());
    d->watchBus();
    QString why;
    d->windows = ActiveWindowWatcher::create([d] { d->onActiveWindowChanged(); }, &why);
    if (!d->windows)
        qDebug().noquote() << why;
    return true;
}

void DesktopReader::setOptions(const ReaderOptions &options)
{
    Q_D(DesktopReader);
    // A change only: the device's own key may have switched word wrap since.
    const bool wrapChanged = options.wordWrap != d->options.wordWrap;
    d->options = options;
    if (wrapChanged)
        d->host->doUserFunction(options.wordWrap ? Velotact::FUNCTION_WORD_WRAP_ON : Velotact::FUNCTION_WORD_WRAP_OFF);
    const QString &table = options.contractedTable;
    if (!table.isEmpty() && !Contracted::tableExists(table)) {
        if (d->warnedTable != table) {
            qCWarning(lcReaderOutput).noquote()
                    << "no contracted braille table" << table << "in liblouis: showing 8-dot braille";
            d->warnedTable = table;
        }
        d->options.contractedTable.clear();
    }
    if (!d->listener)
        return;
    // Same text, other cells: the line is sent again whatever it holds.
    d->resend();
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
    // A device just identified starts with the setting.
    d->host->doUserFunction(d->options.wordWrap ? Velotact::FUNCTION_WORD_WRAP_ON : Velotact::FUNCTION_WORD_WRAP_OFF);
    d->flashTimer.stop();
    d->resend();
}

ReaderOptions DesktopReader::options() const
{
    return d_func()->options;
}

void DesktopReader::flash(const QString &message, int ms)
{
    Q_D(DesktopReader);
    d->flash(message, ms < 0 ? d->options.flashMs : ms, false);
}

bool DesktopReader::isFlashing() const
{
    return d_func()->flashTimer.isActive();
}

QByteArray DesktopReader::lineSteadyDots() const
{
    return d_func()->shownSteady;
}

QString DesktopReader::lineText() const
{
    return d_func()->shownText;
}

int DesktopReader::lineCursor() const
{
    return d_func()->shownCursor;
}
