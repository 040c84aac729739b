// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include "reader/desktopreader.h"
#include "reader/brailleoutput.h"
#include "reader/contracted.h"
#include "reader/documentreader.h"
#include "reader/presentation.h"
#include "reader/readerline.h"
#include "reader/webreader.h"

#include "Velotact/velotact.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusServiceWatcher>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {

constexpr uint NoCursor = 0xFFFFFFFF;
// After a change, the text is read again this much later, in case a change
// was missed and the copy drifted.
constexpr int VerifyDelayMs = 150;
// Objects visited at most when looking for the focus at start-up.
constexpr int FocusSearchLimit = 5000;

// Children read for a row's labels or a dialog's loose text, at most.
constexpr int ChildLimit = 64;

constexpr const char *EventTypes[] = {
    "object:state-changed:focused",
    "object:state-changed:checked",
    "object:state-changed:indeterminate",
    "object:state-changed:expanded",
    "object:state-changed:pressed",
    "object:property-change:accessible-name",
    "object:property-change:accessible-value",
    "object:value-changed",
    "object:selection-changed",
    "object:active-descendant-changed",
    "object:text-caret-moved",
    "object:text-changed",
    "object:text-selection-changed",
    "object:text-attributes-changed",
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

using DocumentReader::GPtr;

QString takeString(gchar *text)
{
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

QString nameOf(AtspiAccessible *object)
{
    return takeString(atspi_accessible_get_name(object, nullptr)).simplified();
}

QString textOf(AtspiAccessible *object)
{
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    return text ? takeString(atspi_text_get_text(text.get(), 0, -1, nullptr)) : QString();
}

// What a child shows as a label: its text, else its name.
QString labelOf(AtspiAccessible *object)
{
    const QString text = textOf(object).simplified();
    return text.isEmpty() ? nameOf(object) : text;
}

uint statesOf(AtspiAccessible *object)
{
    using namespace Presentation;
    GPtr<AtspiStateSet> set(atspi_accessible_get_state_set(object));
    if (!set)
        return 0;
    static const std::pair<AtspiStateType, State> Map[] = {
        {ATSPI_STATE_CHECKED, Checked}, {ATSPI_STATE_INDETERMINATE, Indeterminate},
        {ATSPI_STATE_CHECKABLE, Checkable}, {ATSPI_STATE_EXPANDABLE, Expandable},
        {ATSPI_STATE_EXPANDED, Expanded}, {ATSPI_STATE_SELECTED, Selected}, {ATSPI_STATE_PRESSED, Pressed},
        {ATSPI_STATE_EDITABLE, Editable}, {ATSPI_STATE_VISITED, Visited}};
    uint states = 0;
    for (const auto &entry : Map) {
        if (atspi_state_set_contains(set.get(), entry.first))
            states |= entry.second;
    }
    return states;
}

QString attributeOf(AtspiAccessible *object, const char *name)
{
    GHashTable *attributes = atspi_accessible_get_attributes(object, nullptr);
    if (!attributes)
        return QString();
    const QString value = QString::fromUtf8(static_cast<const char *>(g_hash_table_lookup(attributes, name)));
    g_hash_table_unref(attributes);
    return value;
}

QString valueOf(AtspiAccessible *object)
{
    GPtr<AtspiValue> value(atspi_accessible_get_value_iface(object));
    if (!value)
        return QString();
    const QString text = takeString(atspi_value_get_text(value.get(), nullptr)).simplified();
    if (!text.isEmpty())
        return text;
    return QString::number(atspi_value_get_current_value(value.get(), nullptr), 'g', 6);
}

// The selected child of a list, combo box or tree, by its label.
QString selectedOf(AtspiAccessible *object)
{
    GPtr<AtspiSelection> selection(atspi_accessible_get_selection_iface(object));
    if (!selection)
        return QString();
    GPtr<AtspiAccessible> child(atspi_selection_get_selected_child(selection.get(), 0, nullptr));
    if (!child)
        return QString();
    QString label = labelOf(child.get());
    // A combo box of GTK 3 selects through its menu: the menu's selected item.
    if (label.isEmpty())
        label = selectedOf(child.get());
    return label;
}

// The labels below a row, through the boxes that lay them out.
void childLabels(AtspiAccessible *object, QStringList &labels, int depth = 0)
{
    const int count = qMin(ChildLimit, atspi_accessible_get_child_count(object, nullptr));
    for (int i = 0; i < count; ++i) {
        GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child)
            continue;
        const QString label = labelOf(child.get());
        if (!label.isEmpty())
            labels << label;
        else if (depth < 3)
            childLabels(child.get(), labels, depth + 1);
    }
}

bool hasAction(AtspiAccessible *object, const char *name)
{
    GPtr<AtspiAction> action(atspi_accessible_get_action_iface(object));
    const int count = action ? atspi_action_get_n_actions(action.get(), nullptr) : 0;
    for (int i = 0; i < count; ++i) {
        if (takeString(atspi_action_get_action_name(action.get(), i, nullptr)) == QLatin1String(name))
            return true;
    }
    return false;
}

// The table that holds a cell, through a row between them; a new reference.
AtspiTable *tableOf(AtspiAccessible *cell)
{
    GPtr<AtspiAccessible> parent(atspi_accessible_get_parent(cell, nullptr));
    for (int depth = 0; parent && depth < 2; ++depth) {
        if (AtspiTable *table = atspi_accessible_get_table_iface(parent.get()))
            return table;
        parent.reset(atspi_accessible_get_parent(parent.get(), nullptr));
    }
    return nullptr;
}

// A table cell's column header, through the table that holds it. A tree or
// list of one column has nothing to tell apart: its header would repeat on
// every item.
QString headerOf(AtspiAccessible *cell)
{
    GPtr<AtspiTable> table(tableOf(cell));
    if (!table || atspi_table_get_n_columns(table.get(), nullptr) < 2)
        return QString();
    const int index = atspi_accessible_get_index_in_parent(cell, nullptr);
    const int column = atspi_table_get_column_at_index(table.get(), index, nullptr);
    GPtr<AtspiAccessible> header(column >= 0 ? atspi_table_get_column_header(table.get(), column, nullptr) : nullptr);
    return header ? labelOf(header.get()) : QString();
}

// GTK 3 gives a tree's cells no level: the cells it is a child of tell it.
// Qt 5 tells neither: 0, unknown.
int treeLevelOf(AtspiAccessible *cell)
{
    GPtr<AtspiAccessible> node(static_cast<AtspiAccessible *>(g_object_ref(cell)));
    int level = 0;
    for (; level < ChildLimit; ++level) {
        GArray *relations = atspi_accessible_get_relation_set(node.get(), nullptr);
        GPtr<AtspiAccessible> parent;
        for (guint i = 0; relations && i < relations->len; ++i) {
            AtspiRelation *relation = g_array_index(relations, AtspiRelation *, i);
            if (!parent && atspi_relation_get_relation_type(relation) == ATSPI_RELATION_NODE_CHILD_OF
                    && atspi_relation_get_n_targets(relation) > 0) {
                parent.reset(atspi_relation_get_target(relation, 0));
            }
            g_object_unref(relation);
        }
        if (relations)
            g_array_free(relations, TRUE);
        if (!parent && level == 0)
            return 0;
        // The tree's top nodes are children of the tree itself.
        if (!parent || parent.get() == node.get()
                || atspi_accessible_get_role(parent.get(), nullptr) != atspi_accessible_get_role(cell, nullptr)) {
            ++level;
            break;
        }
        node = std::move(parent);
    }
    return level;
}

// The text of the label an object is labelled by, if any.
QString labelledBy(AtspiAccessible *object)
{
    GArray *relations = atspi_accessible_get_relation_set(object, nullptr);
    QString label;
    for (guint i = 0; relations && i < relations->len; ++i) {
        AtspiRelation *relation = g_array_index(relations, AtspiRelation *, i);
        if (label.isEmpty() && atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY
                && atspi_relation_get_n_targets(relation) > 0) {
            GPtr<AtspiAccessible> target(atspi_relation_get_target(relation, 0));
            label = labelOf(target.get());
        }
        g_object_unref(relation);
    }
    if (relations)
        g_array_free(relations, TRUE);
    return label;
}

bool labelsSomething(AtspiAccessible *object)
{
    GArray *relations = atspi_accessible_get_relation_set(object, nullptr);
    bool labels = false;
    for (guint i = 0; relations && i < relations->len && !labels; ++i) {
        AtspiRelation *relation = g_array_index(relations, AtspiRelation *, i);
        labels = atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABEL_FOR;
    }
    if (relations) {
        for (guint i = 0; i < relations->len; ++i)
            g_object_unref(g_array_index(relations, AtspiRelation *, i));
        g_array_free(relations, TRUE);
    }
    return labels;
}

// A dialog's labels that belong to no control, in the order of the tree.
void looseTextBelow(AtspiAccessible *object, QStringList &texts, int &budget)
{
    const int count = atspi_accessible_get_child_count(object, nullptr);
    for (int i = 0; i < count && --budget > 0; ++i) {
        GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child)
            continue;
        const AtspiRole role = atspi_accessible_get_role(child.get(), nullptr);
        if (role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC) {
            const QString text = labelOf(child.get());
            if (!text.isEmpty() && !labelsSomething(child.get()))
                texts << text;
        } else if (role == ATSPI_ROLE_FILLER || role == ATSPI_ROLE_PANEL || role == ATSPI_ROLE_GROUPING
                   || role == ATSPI_ROLE_SCROLL_PANE) {
            looseTextBelow(child.get(), texts, budget);
        }
    }
}

// The copy of an object's properties the presentation works from.
Presentation::Snapshot snapshotOf(AtspiAccessible *object)
{
    Presentation::Snapshot snapshot;
    const AtspiRole role = atspi_accessible_get_role(object, nullptr);
    snapshot.role = takeString(atspi_accessible_get_role_name(object, nullptr));
    snapshot.name = nameOf(object);
    snapshot.states = statesOf(object);
    switch (role) {
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_SCROLL_BAR:
        snapshot.value = valueOf(object);
        break;
    case ATSPI_ROLE_COMBO_BOX: {
        // Qt 5 names a combo box after its current item, whatever its label,
        // and offers no selection: the label names it, the name is its value.
        snapshot.value = selectedOf(object);
        if (snapshot.value.isEmpty())
            snapshot.value = snapshot.name;
        const QString label = labelledBy(object);
        if (!label.isEmpty())
            snapshot.name = label;
        break;
    }
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
    case ATSPI_ROLE_TABLE:
        snapshot.value = selectedOf(object);
        break;
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TREE_ITEM:
    case ATSPI_ROLE_TABLE_ROW:
        snapshot.text = textOf(object);
        childLabels(object, snapshot.childText);
        snapshot.level = attributeOf(object, "level").toInt();
        break;
    case ATSPI_ROLE_TABLE_CELL:
        snapshot.text = textOf(object);
        childLabels(object, snapshot.childText);
        snapshot.header = headerOf(object);
        snapshot.level = attributeOf(object, "level").toInt();
        if (snapshot.level <= 0) {
            const int level = treeLevelOf(object);
            if (level > 1 || (snapshot.states & Presentation::Expandable))
                snapshot.level = level;
        }
        // A toggle column's cell says it is checked, never that it could be.
        if (hasAction(object, "toggle"))
            snapshot.states |= Presentation::Checkable;
        break;
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM: {
        if (role == ATSPI_ROLE_MENU_ITEM) {
            // Qt 5 makes every action a menu item: one that opens a menu
            // holds it, one that is checked says so without being checkable.
            GPtr<AtspiAccessible> child(atspi_accessible_get_child_count(object, nullptr) > 0
                                                ? atspi_accessible_get_child_at_index(object, 0, nullptr) : nullptr);
            const AtspiRole childRole = child ? atspi_accessible_get_role(child.get(), nullptr) : ATSPI_ROLE_INVALID;
            if (childRole == ATSPI_ROLE_POPUP_MENU || childRole == ATSPI_ROLE_MENU)
                snapshot.role = QStringLiteral("menu");
            else if (snapshot.states & Presentation::Checked)
                snapshot.states |= Presentation::Checkable;
        }
        GPtr<AtspiAction> action(atspi_accessible_get_action_iface(object));
        if (action)
            snapshot.shortcut = Presentation::shortcutOf(takeString(atspi_action_get_key_binding(action.get(), 0, nullptr)));
        break;
    }
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER: {
        int budget = FocusSearchLimit;
        looseTextBelow(object, snapshot.looseText, budget);
        break;
    }
    case ATSPI_ROLE_HEADING:
        snapshot.text = textOf(object);
        snapshot.level = attributeOf(object, "level").toInt();
        break;
    default:
        break;
    }
    return snapshot;
}

// A table row read whole: each cell as it shows alone, without its header.
QString rowOf(AtspiAccessible *cell, bool shortNames)
{
    GPtr<AtspiTable> table(tableOf(cell));
    if (!table)
        return QString();
    const int index = atspi_accessible_get_index_in_parent(cell, nullptr);
    const int row = atspi_table_get_row_at_index(table.get(), index, nullptr);
    const int columns = qMin(ChildLimit, atspi_table_get_n_columns(table.get(), nullptr));
    QStringList cells;
    for (int column = 0; row >= 0 && column < columns; ++column) {
        GPtr<AtspiAccessible> other(atspi_table_get_accessible_at(table.get(), row, column, nullptr));
        if (!other)
            continue;
        Presentation::Snapshot snapshot = snapshotOf(other.get());
        snapshot.header.clear();
        const QString shown = Presentation::present(snapshot, shortNames).text;
        if (!shown.isEmpty())
            cells << shown;
    }
    return cells.join(QLatin1Char(' '));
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
    void showWeb(bool windowOnCursor, bool answer);
    void onWebNotification(quint32 type, quint64 value);
    // Every line but a flash goes through here: a flash holds the line until
    // it ends.
    void show(const ReaderLine::Shown &shown, bool windowOnCursor, bool force);
    void enterWindow();
    // hold: lines that come meanwhile wait for the message to end (a window's
    // title); else the next line ends it (the reader's own messages).
    void flash(const QString &text, int ms, bool hold);
    void onCommand(quint32 type, quint64 value);
    void sendLine(uint id, const ReaderLine::Shown &shown, bool windowOnCursor, bool force);
    bool putCells(uint id, uint windowCursor);
    void onNotification(quint32 type, quint64 value);
    void verify();
    static DBusHandlerResult onBusMessage(DBusConnection *bus, DBusMessage *message, void *data);
    void onApplicationGone(const QString &busName);
    void watchBus();
    void endFlash();
    void resend();
    void learnUnit(const QString &sample, int length);
    // The one place where the application's offsets and the copy's UTF-16
    // indexes meet.
    int indexOf(int offset) const { return ReaderLine::indexOfOffset(content, offset, unit); }
    int offsetOf(int index) const { return ReaderLine::offsetOfIndex(content, index, unit); }

    DesktopReader *q_ptr;
    Velotact::Velotact *host;
    DesktopReader::Error error = DesktopReader::NoError;
    QString errorString;
    AtspiEventListener *listener = nullptr;

    GPtr<AtspiAccessible> current;
    QString currentBusName; // of its application, to know when it leaves
    GPtr<AtspiAccessible> focusOwner; // the table or list whose cell is current
    GPtr<AtspiText> text;     // the current object's text, when it is a text object
    QString content;          // a copy of that text, kept up to date from events
    int caretOffset = 0;      // in the application's unit
    ReaderLine::OffsetUnit unit = ReaderLine::OffsetUnit::Characters;
    uint application = 0;     // process id of the current object's application
    QHash<uint, ReaderLine::OffsetUnit> units; // per application, once a text has told
    QHash<QString, uint> processes; // process id per bus name
    ReaderLine::Range view;   // the line shown, which panning can move off the caret's
    QString description;      // what an object without text shows
    WebReader web;            // the page's block that holds the caret, when the caret is in a page
    ReaderOptions options;

    QString shownText;
    QString shownAttributes;
    QByteArray shownSteady;
    int shownCursor = -1;
    QString warnedTable; // the unknown contracted table already reported
    DocumentReader::WindowPath windowPath; // the window the current object is in, and the way to it
    bool flashHolds = false;
    uint contentId = 0;
    QTimer verifyTimer;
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
        // A table's cursor cell is current from the table's own event
        // already: the cell's focus event that follows changes nothing.
        if (event.detail1 && event.source != current.get())
            setCurrent(event.source);
        return;
    }
    if (type.startsWith("object:active-descendant-changed")) {
        // Tables and long lists keep the focus and move a cursor among
        // their cells.
        // The focus may have come to a cell itself first: its table is
        // the owner then.
        auto *descendant = G_VALUE_HOLDS_OBJECT(&event.any_data)
                ? static_cast<AtspiAccessible *>(g_value_get_object(&event.any_data)) : nullptr;
        if (!descendant || !current)
            return;
        bool owner = event.source == current.get() || event.source == focusOwner.get();
        // Only an object of the same application can hold it: others are
        // not worth asking the application about.
        const auto appOf = [](AtspiAccessible *a) { return reinterpret_cast<AtspiObject *>(a)->app; };
        if (!owner && appOf(event.source) == appOf(current.get())) {
            GPtr<AtspiAccessible> parent(atspi_accessible_get_parent(current.get(), nullptr));
            owner = parent && event.source == parent.get();
        }
        if (!owner)
            return;
        GPtr<AtspiAccessible> cursorOwner(static_cast<AtspiAccessible *>(g_object_ref(event.source)));
        // A list that tells of the row its focus event brought already.
        if (descendant != current.get())
            setCurrent(descendant);
        focusOwner = std::move(cursorOwner);
        return;
    }
    // Caret browsing moves the caret through a page's blocks, which never
    // take the focus.
    if (type.startsWith("object:text-caret-moved") && (!text || event.source != current.get())
            && web.follow(event.source, event.detail1)) {
        text.reset();
        verifyTimer.stop();
        showWeb(true, false);
        return;
    }
    if (!current || event.source != current.get())
        return;
    if (!type.startsWith("object:text-")) {
        if (!text && !web.isActive())
            showDescription();
        return;
    }
    if (!text)
        return;
    if (type.startsWith("object:text-selection-changed") || type.startsWith("object:text-attributes-changed")) {
        showView(false, false);
        return;
    }
    // What the callback would read now may already hold later changes: the
    // event's own data says what changed.
    if (type.startsWith("object:text-caret-moved")) {
        caretOffset = event.detail1;
        // GTK 3 entries report the selection's end as the caret when a
        // selection grows backwards: the object knows better. It may also be
        // ahead of events still queued; the re-read settles the copy then.
        const int now = atspi_text_get_caret_offset(text.get(), nullptr);
        if (now >= 0 && now != caretOffset) {
            caretOffset = now;
            verifyTimer.start();
        }
        showCaretLine();
        return;
    }
    const QString changed = G_VALUE_HOLDS_STRING(&event.any_data)
            ? QString::fromUtf8(g_value_get_string(&event.any_data)) : QString();
    bool applied = false;
    if (type.startsWith("object:text-changed:insert")) {
        learnUnit(changed, event.detail2);
        applied = ReaderLine::applyInsert(content, event.detail1, changed.left(
                ReaderLine::indexOfOffset(changed, event.detail2, unit)), unit);
        if (applied && event.detail1 <= caretOffset)
            caretOffset += event.detail2;
    } else if (type.startsWith("object:text-changed:delete")) {
        learnUnit(changed, event.detail2);
        applied = ReaderLine::applyDelete(content, event.detail1, event.detail2, changed, unit);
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
    processes.remove(busName);
    if (!current || busName != currentBusName)
        return;
    qDebug() << "the focused application left the accessibility bus";
    setCurrent(nullptr);
    GPtr<AtspiAccessible> focused(findFocused());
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
    // GTK 3 focuses a button inside a combo box, in a box the combo box does
    // not list: the combo box is what the user is on.
    GPtr<AtspiAccessible> parent(object ? atspi_accessible_get_parent(object, nullptr) : nullptr);
    if (parent && atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_FILLER)
        parent.reset(atspi_accessible_get_parent(parent.get(), nullptr));
    if (parent && atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_COMBO_BOX
            && nameOf(object).isEmpty()) {
        object = parent.get();
    }
    current.reset(object ? static_cast<AtspiAccessible *>(g_object_ref(object)) : nullptr);
    focusOwner.reset();
    web.clear();
    GPtr<AtspiStateSet> states(current ? atspi_accessible_get_state_set(current.get()) : nullptr);
    // A table keeps the focus itself; its cursor cell says it is focused.
    if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) {
        const int count = qMin(FocusSearchLimit, atspi_accessible_get_child_count(current.get(), nullptr));
        for (int i = 0; i < count; ++i) {
            GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(current.get(), i, nullptr));
            if (child && hasState(child.get(), ATSPI_STATE_FOCUSED)) {
                focusOwner = std::move(current);
                current = std::move(child);
                states.reset(atspi_accessible_get_state_set(current.get()));
                break;
            }
        }
    }
    currentBusName = current ? QString::fromUtf8(reinterpret_cast<AtspiObject *>(current.get())->app->bus_name)
                             : QString();
    text.reset();
    content.clear();
    caretOffset = 0;
    verifyTimer.stop();
    // A bus name keeps its process: asked once, not on every focus move.
    if (current && !processes.contains(currentBusName))
        processes.insert(currentBusName, atspi_accessible_get_process_id(current.get(), nullptr));
    application = current ? processes.value(currentBusName) : 0;
    unit = units.value(application, ReaderLine::OffsetUnit::Characters);
    if (current) {
        const AtspiRole role = atspi_accessible_get_role(current.get(), nullptr);
        if (isTextRole(role) || (states && atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE)))
            text.reset(atspi_accessible_get_text_iface(current.get()));
    }
    enterWindow();
    if (text) {
        readCurrent();
        showCaretLine();
    } else {
        showDescription();
    }
}

// Entering another window shows where the user is first: a dialog as it
// presents itself, any other window by its title.
void DesktopReaderPrivate::enterWindow()
{
    DocumentReader::WindowPath entered = DocumentReader::windowOf(current.get(), windowPath);
    if (!entered.window)
        return;
    const bool same = entered.window.get() == windowPath.window.get();
    const bool first = !windowPath.window;
    windowPath = std::move(entered);
    if (same || first)
        return;
    AtspiAccessible *window = windowPath.window.get();
    const QString title = DocumentReader::isDialog(window)
            ? Presentation::present(snapshotOf(window), options.shortRoleNames).text
            : nameOf(window);
    if (!title.isEmpty())
        flash(title, options.flashMs, true);
}

void DesktopReaderPrivate::flash(const QString &message, int ms, bool hold)
{
    flashTimer.stop();
    sendLine(++contentId, ReaderLine::showText(message, -1), false, false);
    flashHolds = hold;
    flashTimer.start(qMax(0, ms));
}

void DesktopReaderPrivate::endFlash()
{
    if (web.isActive())
        showWeb(true, false);
    else if (text)
        showView(true, false);
    else
        showDescription();
}

void DesktopReaderPrivate::show(const ReaderLine::Shown &shown, bool windowOnCursor, bool force)
{
    if (flashTimer.isActive() && flashHolds)
        return;
    flashTimer.stop();
    sendLine(++contentId, shown, windowOnCursor, force);
}

void DesktopReaderPrivate::readCurrent()
{
    if (!text)
        return;
    content = takeString(atspi_text_get_text(text.get(), 0, -1, nullptr));
    // Only a character outside the first plane tells the unit apart.
    if (std::any_of(content.cbegin(), content.cend(), [](QChar c) { return c.isHighSurrogate(); }))
        learnUnit(content, atspi_text_get_character_count(text.get(), nullptr));
    caretOffset = qMax(0, atspi_text_get_caret_offset(text.get(), nullptr));
}

// GTK counts offsets in characters, Qt 5 in UTF-16 units: a text with a
// character outside the first plane tells which, by its length.
void DesktopReaderPrivate::learnUnit(const QString &sample, int length)
{
    ReaderLine::OffsetUnit seen;
    if (!ReaderLine::unitOfLength(sample, length, &seen) || seen == unit)
        return;
    unit = seen;
    units.insert(application, seen);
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
    view = ReaderLine::lineAt(content, indexOf(caretOffset));
    showView(true, false);
}

void DesktopReaderPrivate::showView(bool windowOnCursor, bool answer)
{
    ReaderLine::Shown shown = ReaderLine::showLine(content, view, indexOf(caretOffset));
    // The selection apart from the other marks: it leaves a cursor inside
    // it the cursor's dots.
    ReaderOptions others = options;
    others.selectionDots = 0;
    ReaderOptions selection = options;
    selection.linkDots = 0;
    selection.markAttributes = false;
    const auto marks = [&](const ReaderOptions &kinds) {
        return ReaderLine::steadyDotsOf(
                view, DocumentReader::marksOf(current.get(), text.get(), content, view, unit, kinds));
    };
    shown.steadyDots = BrailleOutput::steadyDotsWithCursor(marks(others), marks(selection), shown.cursor, options);
    show(shown, windowOnCursor, answer);
}

void DesktopReaderPrivate::showDescription()
{
    if (!current) {
        // Better than a blank line, which reads like a broken device.
        show(ReaderLine::showText(QStringLiteral("no focus"), -1), false, false);
        return;
    }
    const Presentation::Line line =
            Presentation::present(snapshotOf(current.get()), options.shortRoleNames, options.linkDots);
    description = line.text;
    ReaderLine::Shown shown = ReaderLine::showText(line.text, line.cursor);
    shown.steadyDots = line.steadyDots;
    show(shown, line.cursor >= 0, false);
}

void DesktopReaderPrivate::showWeb(bool windowOnCursor, bool answer)
{
    show(web.shown(options), windowOnCursor, answer);
}

namespace {

// What each of the reader's commands does, on the object that is current.
void topOfText(DesktopReaderPrivate &d)
{
    if (d.text) {
        d.view = ReaderLine::lineAt(d.content, 0);
        d.showView(false, true);
    }
}

void bottomOfText(DesktopReaderPrivate &d)
{
    if (d.text) {
        d.view = ReaderLine::lineAt(d.content, d.content.size());
        d.showView(false, true);
    }
}

void readRow(DesktopReaderPrivate &d)
{
    if (atspi_accessible_get_role(d.current.get(), nullptr) != ATSPI_ROLE_TABLE_CELL)
        return;
    const QString row = rowOf(d.current.get(), d.options.shortRoleNames);
    if (!row.isEmpty())
        d.show(ReaderLine::showText(row, -1), false, false);
}

void shortRoles(DesktopReaderPrivate &d)
{
    d.options.shortRoleNames = !d.options.shortRoleNames;
    d.endFlash();
}

void attributes(DesktopReaderPrivate &d)
{
    d.options.markAttributes = !d.options.markAttributes;
    d.endFlash();
}

void activate(DesktopReaderPrivate &d)
{
    if (!DocumentReader::activate(d.current.get()))
        qDebug() << "the focused object has no action";
}

struct CommandHandler
{
    ReaderCommand command;
    void (*handle)(DesktopReaderPrivate &);
};

// In the order of ReaderCommands::Table.
constexpr CommandHandler CommandHandlers[] = {
    {ReaderCommand::TopOfText, topOfText},   {ReaderCommand::BottomOfText, bottomOfText},
    {ReaderCommand::ReadRow, readRow},       {ReaderCommand::ShortRoles, shortRoles},
    {ReaderCommand::Attributes, attributes}, {ReaderCommand::Activate, activate},
};

constexpr bool handlesEveryCommand()
{
    if (std::size(CommandHandlers) != std::size(ReaderCommands::Table))
        return false;
    for (std::size_t i = 0; i < std::size(CommandHandlers); ++i) {
        if (CommandHandlers[i].command != ReaderCommands::Table[i].command)
            return false;
    }
    return true;
}
static_assert(handlesEveryCommand(), "each row of ReaderCommands::Table needs its handler here, in the same place");

} // namespace

// The reader's own commands from device keys, and routing keys over an
// object without text.
void DesktopReaderPrivate::onCommand(quint32 type, quint64 value)
{
    if (!current)
        return;
    if (type >= RoutingFirstRow && type <= RoutingLastRow) {
        if (!text && !web.isActive() && !DocumentReader::activate(current.get()))
            qDebug() << "nothing to activate under the routing key";
        return;
    }
    const auto command = options.commandKeys.constFind(value);
    if (type != HostFunction || command == options.commandKeys.constEnd())
        return;
    for (const CommandHandler &handler : CommandHandlers) {
        if (handler.command == *command) {
            handler.handle(*this);
            return;
        }
    }
}

void DesktopReaderPrivate::sendLine(uint id, const ReaderLine::Shown &shown, bool windowOnCursor, bool force)
{
    Q_Q(DesktopReader);
    if (!force && shown.text == shownText && shown.attributes == shownAttributes && shown.cursor == shownCursor
            && shown.steadyDots == shownSteady) {
        return;
    }
    shownText = shown.text;
    shownAttributes = shown.attributes;
    shownSteady = shown.steadyDots;
    shownCursor = shown.cursor;
    putCells(id, (windowOnCursor && shown.cursor >= 0) ? uint(shown.cursor) : NoCursor);
    emit q->lineChanged(shown.text, shown.cursor);
}

bool DesktopReaderPrivate::putCells(uint id, uint windowCursor)
{
    // Composed when sent: the table follows the device and the language.
    ReaderLine::Shown shown;
    shown.text = shownText;
    shown.attributes = shownAttributes;
    shown.cursor = shownCursor;
    shown.steadyDots = shownSteady;
    const BrailleOutput::Cells cells =
            BrailleOutput::compose(shown, options, [this](QChar c) { return host->brailleFromUnicode(c); });
    return host->setCells(id, cells.text, cells.cells, cells.cellToCharacter, cells.blinkDots, 0, windowCursor,
                          true);
}

// The line as it is now, sent even when it is the one sent last (the host
// object ignored it, or the options changed its cells).
void DesktopReaderPrivate::resend()
{
    shownText.clear();
    shownCursor = -1;
    endFlash();
}

// Routing and panning on a page: the blocks are the page's lines.
void DesktopReaderPrivate::onWebNotification(quint32 type, quint64 value)
{
    if (type >= RoutingFirstRow && type <= RoutingLastRow) {
        if (value < quint64(shownText.size()))
            web.route(int(value));
        return;
    }
    if (type != HostFunction)
        return;
    if (value == EndOfLine || value == EndOfLineWrapped) {
        if (web.pan(true))
            showWeb(false, true);
    } else if (value == StartOfLine || value == StartOfLineWrapped) {
        if (web.pan(false))
            showWeb(false, true);
        else
            sendLine(0, web.shown(options), false, true);
    }
}

void DesktopReaderPrivate::onNotification(quint32 type, quint64 value)
{
    if (web.isActive()) {
        onWebNotification(type, value);
        return;
    }
    if (!text)
        return;
    if (type >= RoutingFirstRow && type <= RoutingLastRow) {
        // The line is given as cells, so the key comes as the index of its
        // character in the line; the blank after the line stands for its end.
        if (value >= quint64(shownText.size()))
            return;
        const int shownIndex = int(value);
        const int offset = offsetOf(view.start + qMin(shownIndex, view.end - view.start));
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
            const ReaderLine::Shown shown = ReaderLine::showLine(content, view, indexOf(caretOffset));
            sendLine(0, shown, false, true);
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
