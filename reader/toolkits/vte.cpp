// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/toolkits/registry.h"
#include "reader/toolkits/toolkit.h"

namespace Toolkits {

namespace {

// VTE's terminal, a widget of GTK 3: its application says "gtk", the
// terminal's role tells it apart.
class Vte : public Toolkit
{
public:
    const char *name() const override { return "VTE"; }

    // The terminal counts offsets in characters, as GTK does.
    bool offsetUnit(ReaderLine::OffsetUnit *unit) const override
    {
        *unit = ReaderLine::OffsetUnit::Characters;
        return true;
    }

    bool hasPages() const override { return false; }
};

} // namespace

const Toolkit &vte()
{
    static const Vte toolkit;
    return toolkit;
}

} // namespace Toolkits
