// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/toolkits/toolkit.h"

// What every toolkit does the same way, and what an application whose
// toolkit has no file of its own gets.
namespace Toolkits {

namespace {

constexpr QChar ObjectReplacement(0xFFFC);

class Generic : public Toolkit
{
public:
    const char *name() const override { return "generic"; }
};

} // namespace

AtspiAccessible *Toolkit::focusTarget(AtspiAccessible *) const
{
    return nullptr;
}

bool Toolkit::isFocusCaret(AtspiAccessible *, int, AtspiAccessible *) const
{
    return false;
}

uint Toolkit::asks(AtspiRole, uint asks) const
{
    return asks;
}

Presentation::Snapshot Toolkit::fixed(Presentation::Snapshot snapshot) const
{
    if (snapshot.role == QLatin1String("combo box")) {
        // An unlabelled combo box is named after its current item, and some
        // offer no selection: the label names it, the name is its value.
        if (snapshot.value.isEmpty())
            snapshot.value = snapshot.name;
        if (!snapshot.labelledBy.isEmpty())
            snapshot.name = snapshot.labelledBy;
    } else if (snapshot.role == QLatin1String("spin button")) {
        // Its label names it; its text is the value as typed, which the
        // value interface gives only once it is taken.
        if (snapshot.name.isEmpty())
            snapshot.name = snapshot.labelledBy;
        if (!snapshot.text.simplified().isEmpty())
            snapshot.value = snapshot.text.simplified();
    } else if (snapshot.role == QLatin1String("table cell") && snapshot.level <= 0) {
        // A tree's cell without a level attribute: the cells it is a child of
        // tell it. A top node that cannot open is no tree item.
        if (snapshot.nodeDepth > 1 || (snapshot.nodeDepth > 0 && (snapshot.states & Presentation::Expandable)))
            snapshot.level = snapshot.nodeDepth;
    }
    return snapshot;
}

bool Toolkit::offsetUnit(ReaderLine::OffsetUnit *) const
{
    return false;
}

bool Toolkit::hasPages() const
{
    return true;
}

bool Toolkit::isPage(AtspiRole role) const
{
    return role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME;
}

// A block holds text of its own; a box of blocks holds only their
// replacement characters.
bool Toolkit::isBlock(AtspiRole, const QString &text) const
{
    for (const QChar c : text) {
        if (c != ObjectReplacement && !c.isSpace())
            return true;
    }
    return false;
}

bool Toolkit::isDocumentPart(AtspiRole) const
{
    return false;
}

const Toolkit &generic()
{
    static const Generic toolkit;
    return toolkit;
}

} // namespace Toolkits
