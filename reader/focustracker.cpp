// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/focustracker.h"

#include <unistd.h>

namespace {

using Atspi::GPtr;

// Objects visited at most when looking for the focus.
constexpr int FocusSearchLimit = 5000;

// Depth first, within a budget; subtrees that manage their descendants
// (tables, long lists) are not walked.
AtspiAccessible *findFocusedBelow(AtspiAccessible *object, int &budget)
{
    // The budget is shared by the whole search. Each visited object costs one, so once the limit
    // is spent every later call returns null at once, even for a focused object.
    if (--budget < 0)
        return nullptr;
    // An object that gives no state set, such as one already gone from the bus, ends this branch
    // with nothing found.
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    if (!states)
        return nullptr;
    // The match is returned with an added reference that the caller owns; findFocused takes it
    // over in a GPtr.
    if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
        return static_cast<AtspiAccessible *>(g_object_ref(object));
    // A subtree that is not showing is skipped whole, so hidden panes cost only one visit.
    if (atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)
            || !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING))
        return nullptr;
    const int count = atspi_accessible_get_child_count(object, nullptr);
    // The budget is checked here too, so a wide parent stops as soon as a deep child spends it.
    for (int i = 0; i < count && budget > 0; ++i) {
        GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child)
            continue;
        // The first focused object in child order wins, and the rest of the siblings are not
        // asked.
        if (AtspiAccessible *found = findFocusedBelow(child.get(), budget))
            return found;
    }
    return nullptr;
}

} // namespace

AtspiAccessible *FocusTracker::findFocused()
{
    GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return nullptr;
    GPtr<AtspiAccessible> fallback;
    int budget = FocusSearchLimit;
    const int applications = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int a = 0; a < applications && budget > 0; ++a) {
        GPtr<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
        // The reader's own process is compared by pid and skipped, so its own objects never count
        // as the focus.
        if (!application || atspi_accessible_get_process_id(application.get(), nullptr) == guint(getpid()))
            continue;
        const int windows = atspi_accessible_get_child_count(application.get(), nullptr);
        for (int w = 0; w < windows && budget > 0; ++w) {
            GPtr<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.get(), w, nullptr));
            if (!window)
                continue;
            // Once a fallback is found, inactive windows are skipped and the rest of the budget
            // goes to active ones; a match in an active window returns at once.
            const bool active = Atspi::hasState(window.get(), ATSPI_STATE_ACTIVE);
            if (!active && fallback)
                continue;
            GPtr<AtspiAccessible> found(findFocusedBelow(window.get(), budget));
            if (found && active)
                return found.release();
            if (found)
                fallback = std::move(found);
        }
    }
    // The fallback's reference passes to the caller; this is null when nothing focused was met
    // within the budget.
    return fallback.release();
}

bool FocusTracker::hasApplication(qint64 pid, const QString &title)
{
    GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    const int applications = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
    for (int a = 0; a < applications; ++a) {
        GPtr<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
        if (!application)
            continue;
        // A known pid decides alone: a pid that matches no application gives false without any
        // title being compared.
        if (pid >= 0) {
            if (qint64(atspi_accessible_get_process_id(application.get(), nullptr)) == pid)
                return true;
            continue;
        }
        // At most 64 windows of each application are asked for their names.
        const int windows = qMin(64, atspi_accessible_get_child_count(application.get(), nullptr));
        for (int w = 0; w < windows; ++w) {
            GPtr<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.get(), w, nullptr));
            if (window && Atspi::nameOf(window.get()) == title)
                return true;
        }
    }
    return false;
}

void FocusTracker::focus(AtspiAccessible *object)
{
    // The previous owner is dropped first; it is set again below only when a managing table has a
    // focused cell.
    m_owner.reset();
    GPtr<AtspiAccessible> target;
    if (object) {
        const Toolkits::Toolkit &toolkit = m_toolkits.of(object);
        // The toolkit may name another object as the real focus target, returned as a new
        // reference that reset takes over; without one, the object itself is kept with an added
        // reference.
        target.reset(toolkit.focusTarget(object));
        if (!target)
            target = Atspi::ref(object);
    }
    setCurrent(std::move(target));
    // A table keeps the focus itself; its cursor cell says it is focused.
    if (m_states && atspi_state_set_contains(m_states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) {
        const int count = qMin(FocusSearchLimit, atspi_accessible_get_child_count(m_current.get(), nullptr));
        for (int i = 0; i < count; ++i) {
            GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(m_current.get(), i, nullptr));
            if (child && Atspi::hasState(child.get(), ATSPI_STATE_FOCUSED)) {
                // The table is moved out before setCurrent replaces m_current, so it survives to
                // become the owner.
                GPtr<AtspiAccessible> table = std::move(m_current);
                setCurrent(std::move(child));
                m_owner = std::move(table);
                break;
            }
        }
    }
    // Rows are tracked only after the cursor cell is resolved, so a table that keeps the focus is
    // judged by its cell.
    updateRow();
}

void FocusTracker::updateRow()
{
    // The same cell again (its focus event after the table's own) is no new row.
    if (m_current && m_current.get() == m_rowCell.get())
        return;
    // At most two ancestors are searched for the table interface: a cell directly in a table, or
    // one inside a row object. For cell, row, table the table is found at depth 1.
    GPtr<AtspiAccessible> table;
    int row = -1;
    if (m_current && m_role == ATSPI_ROLE_TABLE_CELL) {
        GPtr<AtspiAccessible> parent(atspi_accessible_get_parent(m_current.get(), nullptr));
        for (int depth = 0; parent && depth < 2 && !table; ++depth) {
            if (GPtr<AtspiTable> iface{atspi_accessible_get_table_iface(parent.get())}) {
                row = atspi_table_get_row_at_index(
                        iface.get(), atspi_accessible_get_index_in_parent(m_current.get(), nullptr), nullptr);
                table = std::move(parent);
            } else {
                parent.reset(atspi_accessible_get_parent(parent.get(), nullptr));
            }
        }
    }
    // Moving from row 3 to row 4 of the same table gives true, while moving within row 3 gives
    // false. An unknown row (-1) always counts as new, and an object outside any table gives
    // false.
    m_newRow = table && (table.get() != m_rowTable.get() || row != m_row || row < 0);
    m_rowTable = std::move(table);
    m_row = row;
    // This cell is remembered so that a second focus event for it returns early above.
    m_rowCell = Atspi::ref(m_current.get());
}

bool FocusTracker::followSelection(AtspiAccessible *source)
{
    // A combo box selects too: only a table or list that keeps the focus.
    if (!source || source != m_current.get() || m_owner || !m_states
            || !atspi_state_set_contains(m_states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) {
        return false;
    }
    GPtr<AtspiSelection> selection(atspi_accessible_get_selection_iface(source));
    // Only the first selected child (index 0) is taken.
    GPtr<AtspiAccessible> selected(selection ? atspi_selection_get_selected_child(selection.get(), 0, nullptr)
                                             : nullptr);
    if (!selected || !Atspi::isSameApplication(source, selected.get()))
        return false;
    // source is m_current, and focus() replaces m_current; this added reference keeps source alive
    // until it becomes the owner.
    GPtr<AtspiAccessible> owner = Atspi::ref(source);
    // focus() clears m_owner, so the owner is set only after it returns.
    focus(selected.get());
    m_owner = std::move(owner);
    return true;
}

bool FocusTracker::followCursor(AtspiAccessible *source, AtspiAccessible *descendant)
{
    if (!descendant || !m_current)
        return false;
    // The focus may have come to a cell itself first: its table is the owner
    // then. Only an object of the same application can hold it: others are
    // not worth asking the application about.
    bool owns = source == m_current.get() || source == m_owner.get();
    // The parent is asked only for an object of the same application, which saves a call to
    // another application.
    if (!owns && Atspi::isSameApplication(source, m_current.get())) {
        GPtr<AtspiAccessible> parent(atspi_accessible_get_parent(m_current.get(), nullptr));
        owns = parent && source == parent.get();
    }
    if (!owns)
        return false;
    // focus() drops both m_current and m_owner, either of which may hold the only other reference
    // to source.
    GPtr<AtspiAccessible> cursorOwner = Atspi::ref(source);
    // A list that tells of the row its focus event brought already.
    const bool moved = descendant != m_current.get();
    if (moved)
        focus(descendant);
    m_owner = std::move(cursorOwner);
    return moved;
}

bool FocusTracker::isGone(const QString &busName)
{
    // The chooser forgets the bus name whether or not that application held the focus.
    m_toolkits.forget(busName);
    return m_current && busName == m_busName;
}

void FocusTracker::setCurrent(GPtr<AtspiAccessible> object)
{
    m_current = std::move(object);
    // States, role, bus name and toolkit are read once per move, so the accessors never ask the
    // application again.
    m_states.reset(m_current ? atspi_accessible_get_state_set(m_current.get()) : nullptr);
    m_role = m_current ? atspi_accessible_get_role(m_current.get(), nullptr) : ATSPI_ROLE_INVALID;
    m_busName = Atspi::busNameOf(m_current.get());
    m_toolkit = m_current ? &m_toolkits.of(m_current.get(), m_role) : &Toolkits::generic();
}
