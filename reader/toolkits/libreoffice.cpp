// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/toolkits/registry.h"
#include "reader/toolkits/toolkit.h"

#include "reader/atspihelpers.h"

namespace Toolkits {

namespace {

using Atspi::GPtr;

// Objects visited at most when looking for the paragraph that holds the
// focus below a pane.
constexpr int ParagraphSearchLimit = 1000;

bool isParagraph(AtspiRole role)
{
    return role == ATSPI_ROLE_PARAGRAPH || role == ATSPI_ROLE_HEADING;
}

// Writer marks its document's pane focused and, below the document (which
// manages its descendants), the paragraph that holds the caret.
AtspiAccessible *focusedParagraphBelow(AtspiAccessible *object, int &budget)
{
    const int count = atspi_accessible_get_child_count(object, nullptr);
    for (int i = 0; i < count && --budget > 0; ++i) {
        GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child)
            continue;
        const AtspiRole role = atspi_accessible_get_role(child.get(), nullptr);
        // Menus and tool bars hold no document, and are many.
        if (role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_TOOL_BAR)
            continue;
        GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(child.get()));
        if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING))
            continue;
        if (isParagraph(role) && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
            return child.release();
        if (AtspiAccessible *found = focusedParagraphBelow(child.get(), budget))
            return found;
    }
    return nullptr;
}

// LibreOffice with its GTK 3 plugin: its dialogs are GTK 3 widgets, its
// documents its own objects (each paragraph a text of its own).
class LibreOffice : public Toolkit
{
public:
    const char *name() const override { return "LibreOffice"; }

    // Back from a menu or a dialog, and at the start, the focus is on
    // Writer's root pane or the document's pane; the paragraph below it that
    // holds the caret is what the user is on.
    AtspiAccessible *focusTarget(AtspiAccessible *object) const override
    {
        switch (atspi_accessible_get_role(object, nullptr)) {
        case ATSPI_ROLE_ROOT_PANE:
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_SCROLL_PANE:
        case ATSPI_ROLE_DOCUMENT_TEXT: {
            int budget = ParagraphSearchLimit;
            return focusedParagraphBelow(object, budget);
        }
        default:
            return gtk3().focusTarget(object);
        }
    }

    uint asks(AtspiRole role, uint asks) const override
    {
        // A combo box that takes typing gives the focus to a field beside it
        // in a box; the combo box, or the box, holds the label.
        if (role == ATSPI_ROLE_TEXT)
            asks |= AskBoxLabel;
        return gtk3().asks(role, asks);
    }

    Presentation::Snapshot fixed(Presentation::Snapshot snapshot) const override
    {
        return gtk3().fixed(std::move(snapshot));
    }

    uint fixedStates(AtspiRole role, uint states) const override { return gtk3().fixedStates(role, states); }

    // Its dialogs count in characters, its documents in UTF-16 units: the
    // reader learns it from the texts.
    bool offsetUnit(ReaderLine::OffsetUnit *) const override { return false; }

    bool hasPages() const override { return false; }

    bool isDocumentPart(AtspiRole role) const override { return isParagraph(role); }
};

} // namespace

const Toolkit &libreOffice()
{
    static const LibreOffice toolkit;
    return toolkit;
}

} // namespace Toolkits
