// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/toolkits/registry.h"
#include "reader/toolkits/toolkit.h"

namespace Toolkits {

namespace {

class Qt5 : public Toolkit
{
public:
    const char *name() const override { return "Qt 5"; }

    uint asks(AtspiRole role, uint asks) const override
    {
        switch (role) {
        case ATSPI_ROLE_MENU_ITEM:
            return asks | AskFirstChildRole;
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_ENTRY:
            // Qt 5 gives a line edit's placeholder as its description.
            return (asks & AskPlaceholder) ? (asks | AskDescription) : asks;
        case ATSPI_ROLE_TABLE_CELL:
            // Qt 5 tells a tree's levels neither by attribute nor by relation.
            return asks & ~AskNodeDepth;
        case ATSPI_ROLE_FILLER:
            // A tab widget's page that takes the focus is a filler without a name.
            return asks | AskPageTab;
        default:
            return asks;
        }
    }

    // Qt 5 marks a text of many lines, never one of a single line.
    uint fixedStates(AtspiRole role, uint states) const override
    {
        if (role == ATSPI_ROLE_TEXT && (states & Presentation::Editable) && !(states & Presentation::MultiLine))
            states |= Presentation::SingleLine;
        return states;
    }

    // Qt 5 makes every action a menu item: one that opens a menu holds it,
    // one that is checked says so without being checkable.
    Presentation::Snapshot fixed(Presentation::Snapshot snapshot) const override
    {
        snapshot = Toolkit::fixed(std::move(snapshot));
        if (snapshot.placeholder.isEmpty())
            snapshot.placeholder = snapshot.description;
        if (snapshot.role == QLatin1String("filler") && snapshot.name.isEmpty() && !snapshot.pageTab.isEmpty()) {
            snapshot.name = snapshot.pageTab;
            snapshot.role = QStringLiteral("page");
        }
        if (snapshot.role == QLatin1String("menu item")) {
            if (snapshot.firstChildRole == QLatin1String("popup menu") || snapshot.firstChildRole == QLatin1String("menu"))
                snapshot.role = QStringLiteral("menu");
            else if (snapshot.states & Presentation::Checked)
                snapshot.states |= Presentation::Checkable;
        }
        return snapshot;
    }

    // Qt 5 counts text offsets in UTF-16 units, as QString does.
    bool offsetUnit(ReaderLine::OffsetUnit *unit) const override
    {
        *unit = ReaderLine::OffsetUnit::Utf16;
        return true;
    }

    bool hasPages() const override { return false; }
};

} // namespace

const Toolkit &qt5()
{
    static const Qt5 toolkit;
    return toolkit;
}

} // namespace Toolkits
