// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/objectreader.h"

#include "reader/atspihelpers.h"
#include "reader/toolkits/toolkit.h"

#include <QtCore/QDebug>

Q_LOGGING_CATEGORY(lcReaderSnapshots, "velotact.reader.snapshots", QtWarningMsg)

namespace ObjectReader {

namespace {

using namespace Toolkits;
using Atspi::GPtr;

// Children read for a row's labels, at most.
constexpr int ChildLimit = 64;
// Objects visited at most for a dialog's loose text.
constexpr int LooseTextLimit = 5000;

constexpr uint FieldAsks = AskLabelledBy | AskLabelBefore | AskPlaceholder | AskComboBox;

struct Row
{
    AtspiRole role;
    uint asks;
};

// What to ask of each kind of object beside its role, name and states.
const Row Rows[] = {
    {ATSPI_ROLE_SLIDER, AskValue},
    // A spin button's text is its value as typed.
    {ATSPI_ROLE_SPIN_BUTTON, AskValue | AskText | AskLabelledBy},
    {ATSPI_ROLE_PROGRESS_BAR, AskValue},
    {ATSPI_ROLE_SCROLL_BAR, AskValue},
    {ATSPI_ROLE_COMBO_BOX, AskSelection | AskLabelledBy},
    {ATSPI_ROLE_LIST, AskSelection},
    {ATSPI_ROLE_LIST_BOX, AskSelection},
    {ATSPI_ROLE_TREE, AskSelection},
    {ATSPI_ROLE_TREE_TABLE, AskSelection},
    {ATSPI_ROLE_TABLE, AskSelection},
    {ATSPI_ROLE_LIST_ITEM, AskText | AskChildLabels | AskLevel},
    {ATSPI_ROLE_TREE_ITEM, AskText | AskChildLabels | AskLevel},
    {ATSPI_ROLE_TABLE_ROW, AskText | AskChildLabels | AskLevel},
    {ATSPI_ROLE_TABLE_CELL, AskText | AskChildLabels | AskHeader | AskLevel | AskNodeDepth | AskImage},
    {ATSPI_ROLE_MENU, AskShortcut},
    {ATSPI_ROLE_MENU_ITEM, AskShortcut},
    {ATSPI_ROLE_CHECK_MENU_ITEM, AskShortcut},
    {ATSPI_ROLE_RADIO_MENU_ITEM, AskShortcut},
    {ATSPI_ROLE_DIALOG, AskLooseText},
    {ATSPI_ROLE_ALERT, AskLooseText},
    {ATSPI_ROLE_FILE_CHOOSER, AskLooseText},
    {ATSPI_ROLE_HEADING, AskText | AskLevel},
    // A field's label and placeholder, asked once when it takes the focus.
    {ATSPI_ROLE_ENTRY, FieldAsks},
    {ATSPI_ROLE_PASSWORD_TEXT, FieldAsks},
    {ATSPI_ROLE_TEXT, FieldAsks | AskOneLineOnly},
};

QString valueOf(AtspiAccessible *object)
{
    GPtr<AtspiValue> value(atspi_accessible_get_value_iface(object));
    if (!value)
        return QString();
    const QString text = Atspi::takeString(atspi_value_get_text(value.get(), nullptr)).simplified();
    if (!text.isEmpty())
        return text;
    return QString::number(atspi_value_get_current_value(value.get(), nullptr), 'g', 6);
}

// The selected child of a list, combo box or tree, by its label; nested:
// through a child without a label to its own selected child.
QString selectedOf(AtspiAccessible *object, bool nested)
{
    GPtr<AtspiSelection> selection(atspi_accessible_get_selection_iface(object));
    if (!selection)
        return QString();
    GPtr<AtspiAccessible> child(atspi_selection_get_selected_child(selection.get(), 0, nullptr));
    if (!child)
        return QString();
    const QString label = Atspi::labelOf(child.get());
    return (label.isEmpty() && nested) ? selectedOf(child.get(), true) : label;
}

// The labels below a row, through the boxes that lay them out.
void childLabels(AtspiAccessible *object, QStringList &labels, int depth = 0)
{
    const int count = qMin(ChildLimit, atspi_accessible_get_child_count(object, nullptr));
    for (int i = 0; i < count; ++i) {
        GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child)
            continue;
        // A hidden child is not on the row, and a spinner's name is only
        // its kind ("Spinner").
        GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(child.get()));
        if ((states && !atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE))
                || atspi_accessible_get_role(child.get(), nullptr) == ATSPI_ROLE_ANIMATION) {
            continue;
        }
        const QString label = Atspi::labelOf(child.get());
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
        if (Atspi::takeString(atspi_action_get_action_name(action.get(), i, nullptr)) == QLatin1String(name))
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
QString headerOf(AtspiAccessible *cell, AtspiAccessible *knownTable)
{
    GPtr<AtspiTable> table(knownTable ? atspi_accessible_get_table_iface(knownTable) : nullptr);
    if (!table)
        table.reset(tableOf(cell));
    if (!table || atspi_table_get_n_columns(table.get(), nullptr) < 2)
        return QString();
    const int index = atspi_accessible_get_index_in_parent(cell, nullptr);
    const int column = atspi_table_get_column_at_index(table.get(), index, nullptr);
    GPtr<AtspiAccessible> header(column >= 0 ? atspi_table_get_column_header(table.get(), column, nullptr) : nullptr);
    return header ? Atspi::labelOf(header.get()) : QString();
}

// How deep a cell is in its tree by node-child-of relations: 0 when it has
// none, 1 for a top node (a child of the tree itself).
int nodeDepthOf(AtspiAccessible *cell, AtspiRole role)
{
    GPtr<AtspiAccessible> node = Atspi::ref(cell);
    int depth = 0;
    for (; depth < ChildLimit; ++depth) {
        GPtr<AtspiAccessible> parent(Atspi::relationTarget(node.get(), ATSPI_RELATION_NODE_CHILD_OF));
        if (!parent && depth == 0)
            return 0;
        if (!parent || parent.get() == node.get() || atspi_accessible_get_role(parent.get(), nullptr) != role)
            return depth + 1;
        node = std::move(parent);
    }
    return depth;
}

QString labelledBy(AtspiAccessible *object)
{
    GPtr<AtspiAccessible> label(Atspi::relationTarget(object, ATSPI_RELATION_LABELLED_BY));
    return label ? Atspi::labelOf(label.get()) : QString();
}

// The label of the box that holds object, else of a combo box beside it
// in that box.
QString boxLabel(AtspiAccessible *object)
{
    GPtr<AtspiAccessible> box(atspi_accessible_get_parent(object, nullptr));
    if (!box)
        return QString();
    QString label = labelledBy(box.get());
    const int count = qMin(ChildLimit, atspi_accessible_get_child_count(box.get(), nullptr));
    for (int i = 0; i < count && label.isEmpty(); ++i) {
        GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(box.get(), i, nullptr));
        if (child && child.get() != object && atspi_accessible_get_role(child.get(), nullptr) == ATSPI_ROLE_COMBO_BOX)
            label = labelledBy(child.get());
    }
    return label;
}

// The label just before object among its container's children, when it
// labels no other object: how a form without relations pairs them.
QString labelBefore(AtspiAccessible *object)
{
    const int index = atspi_accessible_get_index_in_parent(object, nullptr);
    GPtr<AtspiAccessible> parent(index > 0 ? atspi_accessible_get_parent(object, nullptr) : nullptr);
    GPtr<AtspiAccessible> before(parent ? atspi_accessible_get_child_at_index(parent.get(), index - 1, nullptr)
                                        : nullptr);
    if (!before)
        return QString();
    const AtspiRole role = atspi_accessible_get_role(before.get(), nullptr);
    if (role != ATSPI_ROLE_LABEL && role != ATSPI_ROLE_STATIC)
        return QString();
    GPtr<AtspiAccessible> labelled(Atspi::relationTarget(before.get(), ATSPI_RELATION_LABEL_FOR));
    if (labelled && labelled.get() != object)
        return QString();
    return Atspi::labelOf(before.get());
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
            const QString text = Atspi::labelOf(child.get());
            if (!text.isEmpty() && !Atspi::hasRelation(child.get(), ATSPI_RELATION_LABEL_FOR))
                texts << text;
        } else if (role == ATSPI_ROLE_FILLER || role == ATSPI_ROLE_PANEL || role == ATSPI_ROLE_GROUPING
                   || role == ATSPI_ROLE_SCROLL_PANE) {
            looseTextBelow(child.get(), texts, budget);
        }
    }
}

// The combo box whose entry object is: its parent, or the parent of the
// box the toolkit lays the entry out in; a new reference, null when none.
AtspiAccessible *comboBoxOf(AtspiAccessible *object)
{
    GPtr<AtspiAccessible> parent(atspi_accessible_get_parent(object, nullptr));
    for (int depth = 0; parent && depth < 2; ++depth) {
        const AtspiRole role = atspi_accessible_get_role(parent.get(), nullptr);
        if (role == ATSPI_ROLE_COMBO_BOX)
            return parent.release();
        if (role != ATSPI_ROLE_FILLER && role != ATSPI_ROLE_PANEL)
            return nullptr;
        parent.reset(atspi_accessible_get_parent(parent.get(), nullptr));
    }
    return nullptr;
}

// The tab of a tab widget's page: the page is a child of the stack of
// pages, whose tab list is the stack's sibling; the page's index is its tab's.
QString pageTabOf(AtspiAccessible *page)
{
    GPtr<AtspiAccessible> stack(atspi_accessible_get_parent(page, nullptr));
    if (!stack || atspi_accessible_get_role(stack.get(), nullptr) != ATSPI_ROLE_LAYERED_PANE)
        return QString();
    GPtr<AtspiAccessible> widget(atspi_accessible_get_parent(stack.get(), nullptr));
    const int count = widget ? qMin(ChildLimit, atspi_accessible_get_child_count(widget.get(), nullptr)) : 0;
    for (int i = 0; i < count; ++i) {
        GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(widget.get(), i, nullptr));
        if (child && atspi_accessible_get_role(child.get(), nullptr) == ATSPI_ROLE_PAGE_TAB_LIST) {
            GPtr<AtspiAccessible> tab(atspi_accessible_get_child_at_index(
                    child.get(), atspi_accessible_get_index_in_parent(page, nullptr), nullptr));
            return tab ? Atspi::nameOf(tab.get()) : QString();
        }
    }
    return QString();
}

// Whether it shows an icon, and the icon's description.
bool imageOf(AtspiAccessible *object, QString *description)
{
    GPtr<AtspiImage> image(atspi_accessible_get_image_iface(object));
    if (image)
        *description = Atspi::takeString(atspi_image_get_image_description(image.get(), nullptr)).simplified();
    return bool(image);
}

// The other cells of a cell's row, each as it shows alone, without its header.
QStringList cellsOfRow(AtspiAccessible *cell, AtspiAccessible *knownTable, const Toolkit &toolkit,
                       bool shortNames, bool withCell)
{
    GPtr<AtspiTable> table(knownTable ? atspi_accessible_get_table_iface(knownTable) : nullptr);
    if (!table)
        table.reset(tableOf(cell));
    QStringList cells;
    if (!table)
        return cells;
    const int index = atspi_accessible_get_index_in_parent(cell, nullptr);
    const int row = atspi_table_get_row_at_index(table.get(), index, nullptr);
    const int columns = qMin(ChildLimit, atspi_table_get_n_columns(table.get(), nullptr));
    for (int column = 0; row >= 0 && column < columns; ++column) {
        GPtr<AtspiAccessible> other(atspi_table_get_accessible_at(table.get(), row, column, nullptr));
        if (!other || (!withCell && atspi_accessible_get_index_in_parent(other.get(), nullptr) == index))
            continue;
        Presentation::Snapshot snapshot = snapshotOf(other.get(), toolkit);
        snapshot.header.clear();
        const QString shown = Presentation::present(snapshot, shortNames).text;
        if (!shown.isEmpty())
            cells << shown;
    }
    return cells;
}

QString firstChildRoleOf(AtspiAccessible *object)
{
    GPtr<AtspiAccessible> child(atspi_accessible_get_child_count(object, nullptr) > 0
                                        ? atspi_accessible_get_child_at_index(object, 0, nullptr) : nullptr);
    return child ? Atspi::takeString(atspi_accessible_get_role_name(child.get(), nullptr)) : QString();
}

// A snapshot as the facts read, in the order of its fields: a row for a
// test of a toolkit's fixes, recorded from a live application.
QString rowText(const Presentation::Snapshot &s)
{
    const auto quoted = [](const QString &text) {
        return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\\\"")) + QLatin1Char('"');
    };
    const auto list = [&quoted](const QStringList &texts) {
        QStringList out;
        for (const QString &text : texts)
            out << quoted(text);
        return QLatin1Char('{') + out.join(QLatin1String(", ")) + QLatin1Char('}');
    };
    return QStringList{quoted(s.role), quoted(s.name), QStringLiteral("0x%1").arg(s.states, 0, 16), quoted(s.value),
                       quoted(s.text), list(s.childText), quoted(s.shortcut), quoted(s.header),
                       QString::number(s.level), list(s.looseText), quoted(s.labelledBy),
                       QString::number(s.nodeDepth), QLatin1String(s.toggles ? "true" : "false"),
                       quoted(s.firstChildRole), quoted(s.labelBefore), quoted(s.placeholder),
                       quoted(s.description), QLatin1String(s.wholeRow ? "true" : "false"), list(s.rowCells),
                       QLatin1String(s.image ? "true" : "false"), quoted(s.imageDescription),
                       QLatin1String(s.inComboBox ? "true" : "false"), quoted(s.comboBoxLabel), quoted(s.pageTab)}
            .join(QLatin1String(", "));
}

} // namespace

uint asksOf(AtspiRole role)
{
    for (const Row &row : Rows) {
        if (row.role == role)
            return row.asks;
    }
    return 0;
}

uint statesOf(AtspiStateSet *set)
{
    using namespace Presentation;
    if (!set)
        return 0;
    static const std::pair<AtspiStateType, State> Map[] = {
        {ATSPI_STATE_CHECKED, Checked}, {ATSPI_STATE_INDETERMINATE, Indeterminate},
        {ATSPI_STATE_CHECKABLE, Checkable}, {ATSPI_STATE_EXPANDABLE, Expandable},
        {ATSPI_STATE_EXPANDED, Expanded}, {ATSPI_STATE_SELECTED, Selected}, {ATSPI_STATE_PRESSED, Pressed},
        {ATSPI_STATE_EDITABLE, Editable}, {ATSPI_STATE_VISITED, Visited},
        {ATSPI_STATE_SINGLE_LINE, SingleLine}, {ATSPI_STATE_MULTI_LINE, MultiLine}};
    uint states = 0;
    for (const auto &entry : Map) {
        if (atspi_state_set_contains(set, entry.first))
            states |= entry.second;
    }
    return states;
}

Presentation::Snapshot snapshotOf(AtspiAccessible *object, const Toolkit &toolkit, const Known &known)
{
    Presentation::Snapshot snapshot;
    const AtspiRole role = known.role != ATSPI_ROLE_INVALID ? known.role : atspi_accessible_get_role(object, nullptr);
    uint asks = toolkit.asks(role, asksOf(role));
    // An object that does not answer gives "invalid" as its role's name:
    // a bus error's word, not the object's.
    if (role != ATSPI_ROLE_INVALID)
        snapshot.role = Atspi::takeString(atspi_accessible_get_role_name(object, nullptr));
    snapshot.name = Atspi::nameOf(object);
    if (known.states) {
        snapshot.states = statesOf(known.states);
    } else {
        GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
        snapshot.states = statesOf(states.get());
    }
    snapshot.states = toolkit.fixedStates(role, snapshot.states);
    if ((asks & AskOneLineOnly) && !(snapshot.states & Presentation::SingleLine))
        asks &= ~(FieldAsks | AskDescription | AskBoxLabel);
    if (asks & AskValue)
        snapshot.value = valueOf(object);
    if (asks & AskSelection)
        snapshot.value = selectedOf(object, asks & AskNestedSelection);
    if (asks & AskChildSelection) {
        GPtr<AtspiAccessible> list(atspi_accessible_get_child_count(object, nullptr) > 0
                                           ? atspi_accessible_get_child_at_index(object, 0, nullptr) : nullptr);
        if (list)
            snapshot.value = selectedOf(list.get(), false);
    }
    if (asks & AskLabelledBy)
        snapshot.labelledBy = labelledBy(object);
    if ((asks & AskBoxLabel) && snapshot.labelledBy.isEmpty())
        snapshot.labelledBy = boxLabel(object);
    if (asks & AskLabelBefore)
        snapshot.labelBefore = labelBefore(object);
    if (asks & AskPlaceholder)
        snapshot.placeholder = Atspi::attributeOf(object, "placeholder-text");
    if (asks & AskDescription)
        snapshot.description = Atspi::takeString(atspi_accessible_get_description(object, nullptr));
    if (asks & AskText)
        snapshot.text = Atspi::textOf(object);
    if (asks & AskChildLabels)
        childLabels(object, snapshot.childText);
    if (asks & AskHeader)
        snapshot.header = headerOf(object, known.table);
    if (asks & AskLevel)
        snapshot.level = Atspi::attributeOf(object, "level").toInt();
    if ((asks & AskNodeDepth) && snapshot.level <= 0)
        snapshot.nodeDepth = nodeDepthOf(object, role);
    if (asks & AskToggles)
        snapshot.toggles = hasAction(object, "toggle");
    if (asks & AskFirstChildRole)
        snapshot.firstChildRole = firstChildRoleOf(object);
    if (asks & AskShortcut) {
        GPtr<AtspiAction> action(atspi_accessible_get_action_iface(object));
        if (action) {
            snapshot.shortcut = Presentation::shortcutOf(
                    Atspi::takeString(atspi_action_get_key_binding(action.get(), 0, nullptr)));
        }
    }
    if (asks & AskLooseText) {
        int budget = LooseTextLimit;
        looseTextBelow(object, snapshot.looseText, budget);
    }
    if (asks & AskComboBox) {
        GPtr<AtspiAccessible> combo(comboBoxOf(object));
        snapshot.inComboBox = bool(combo);
        if (combo) {
            snapshot.comboBoxLabel = labelledBy(combo.get());
            if (snapshot.comboBoxLabel.isEmpty())
                snapshot.comboBoxLabel = labelBefore(combo.get());
        }
    }
    if (asks & AskImage)
        snapshot.image = imageOf(object, &snapshot.imageDescription);
    if ((asks & AskPageTab) && snapshot.name.isEmpty())
        snapshot.pageTab = pageTabOf(object);
    if (known.wholeRow && role == ATSPI_ROLE_TABLE_CELL) {
        snapshot.wholeRow = true;
        snapshot.rowCells = cellsOfRow(object, known.table, toolkit, known.shortNames, false);
    }
    qCDebug(lcReaderSnapshots).noquote() << toolkit.name() << "{" << rowText(snapshot) << "}";
    return toolkit.fixed(std::move(snapshot));
}

QString rowOf(AtspiAccessible *cell, const Toolkit &toolkit, bool shortNames)
{
    return cellsOfRow(cell, nullptr, toolkit, shortNames, true).join(QLatin1Char(' '));
}

} // namespace ObjectReader
