// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/toolkits/registry.h"
#include "reader/toolkits/toolkit.h"

#include "reader/atspihelpers.h"

namespace Toolkits {

namespace {

constexpr QChar ObjectReplacement(0xFFFC);

// Firefox's engine: its window and its pages in one application.
class Gecko : public Toolkit
{
public:
    const char *name() const override { return "Gecko"; }

    // Gecko puts the caret on a control it focuses, and says so from the
    // block around the control (or from a link or button itself) just after
    // the focus: that event is not the user moving the caret.
    bool isFocusCaret(AtspiAccessible *source, int offset, AtspiAccessible *focused) const override
    {
        if (!source || !focused)
            return false;
        if (source == focused)
            return true;
        Atspi::GPtr<AtspiAccessible> embedded(Atspi::embeddedAt(source, offset));
        return embedded && embedded.get() == focused;
    }

    uint asks(AtspiRole role, uint asks) const override
    {
        switch (role) {
        case ATSPI_ROLE_COMBO_BOX:
            // A select's items are in a list below it, which holds the selection.
            return asks | AskChildSelection;
        case ATSPI_ROLE_CHECK_BOX:
        case ATSPI_ROLE_RADIO_BUTTON:
            // Inside a block, a control whose label follows it shows its mark only.
            return asks | AskLabelledBy;
        default:
            return asks;
        }
    }

    Presentation::Snapshot fixed(Presentation::Snapshot snapshot) const override
    {
        // Gecko names a field after its label, and a field with no label of
        // its own (the address bar, aria-label) by that name alone: the name
        // is the label then.
        const bool field = (snapshot.states & Presentation::Editable) && (snapshot.states & Presentation::SingleLine);
        if (field && snapshot.labelledBy.simplified().isEmpty())
            snapshot.labelledBy = snapshot.name;
        return Toolkit::fixed(std::move(snapshot));
    }

    // Rows of a table and items of a list are one block each: the cells show
    // together. A box that holds its objects on one line (a fieldset of
    // radio buttons) has blanks between them; a box of blocks has not.
    bool isBlock(AtspiRole role, const QString &text) const override
    {
        if (text.isEmpty())
            return false;
        switch (role) {
        case ATSPI_ROLE_TABLE_ROW:
        case ATSPI_ROLE_LIST_ITEM:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_HEADING:
            return true;
        default:
            break;
        }
        for (const QChar c : text) {
            if (c != ObjectReplacement)
                return true;
        }
        return false;
    }
};

} // namespace

const Toolkit &gecko()
{
    static const Gecko toolkit;
    return toolkit;
}

} // namespace Toolkits
