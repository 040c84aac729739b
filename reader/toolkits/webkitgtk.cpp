// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/toolkits/registry.h"
#include "reader/toolkits/toolkit.h"

namespace Toolkits {

namespace {

// WebKitGTK's pages, in the engine's web process: that process does not
// answer for its toolkit, its objects carry the attribute toolkit:WebKitGTK.
class WebKitGtk : public Toolkit
{
public:
    const char *name() const override { return "WebKitGTK"; }

    // A heading is one block even when a link is all it holds (its text is
    // only the link's replacement character then).
    bool isBlock(AtspiRole role, const QString &text) const override
    {
        return (role == ATSPI_ROLE_HEADING && !text.isEmpty()) || Toolkit::isBlock(role, text);
    }

    bool offsetUnit(ReaderLine::OffsetUnit *unit) const override
    {
        *unit = ReaderLine::OffsetUnit::Characters;
        return true;
    }
};

} // namespace

const Toolkit &webKitGtk()
{
    static const WebKitGtk toolkit;
    return toolkit;
}

} // namespace Toolkits
