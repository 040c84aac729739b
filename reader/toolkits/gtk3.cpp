// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/toolkits/registry.h"
#include "reader/toolkits/toolkit.h"

#include "reader/atspihelpers.h"

namespace Toolkits {

namespace {

class Gtk3 : public Toolkit
{
public:
    const char *name() const override { return "GTK 3"; }

    // GTK 3 focuses a button inside a combo box, in a box the combo box
    // does not list: the combo box is what the user is on.
    AtspiAccessible *focusTarget(AtspiAccessible *object) const override
    {
        // The entry of an editable combo box is where the user types.
        if (Atspi::hasState(object, ATSPI_STATE_EDITABLE))
            return nullptr;
        Atspi::GPtr<AtspiAccessible> parent(atspi_accessible_get_parent(object, nullptr));
        if (parent && atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_FILLER)
            parent.reset(atspi_accessible_get_parent(parent.get(), nullptr));
        if (parent && atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_COMBO_BOX
                && Atspi::nameOf(object).isEmpty()) {
            return parent.release();
        }
        return nullptr;
    }

    uint asks(AtspiRole role, uint asks) const override
    {
        switch (role) {
        case ATSPI_ROLE_COMBO_BOX:
            // A combo box selects through its menu: the menu's selected item.
            return asks | AskNestedSelection;
        case ATSPI_ROLE_TABLE_CELL:
            return asks | AskToggles;
        default:
            return asks;
        }
    }

    Presentation::Snapshot fixed(Presentation::Snapshot snapshot) const override
    {
        snapshot = Toolkit::fixed(std::move(snapshot));
        // A toggle column's cell says it is checked, never that it could be.
        if (snapshot.toggles)
            snapshot.states |= Presentation::Checkable;
        // GTK names an object after what its cells show, icons by their
        // theme names.
        snapshot.name = Presentation::withoutIconNames(snapshot.name);
        snapshot.value = Presentation::withoutIconNames(snapshot.value);
        for (QString &label : snapshot.childText)
            label = Presentation::withoutIconNames(label);
        return snapshot;
    }

    // GTK counts text offsets in characters.
    bool offsetUnit(ReaderLine::OffsetUnit *unit) const override
    {
        *unit = ReaderLine::OffsetUnit::Characters;
        return true;
    }

    // A page of GTK 3 is a web engine's, in a process of the engine's own.
    bool hasPages() const override { return false; }
};

} // namespace

const Toolkit &gtk3()
{
    static const Gtk3 toolkit;
    return toolkit;
}

} // namespace Toolkits
