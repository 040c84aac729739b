// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OBJECTREADER_H
#define OBJECTREADER_H

// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>

#include "reader/presentation.h"

#include <QtCore/QLoggingCategory>

namespace Toolkits {
class Toolkit;
}

Q_DECLARE_LOGGING_CATEGORY(lcReaderSnapshots)

// Reads the properties of an object the line presents into a snapshot: what
// to ask of each role is a row of one table, the role's toolkit adds or
// drops pieces and then fixes the facts it gave (Toolkit::fixed).
namespace ObjectReader {

// What the caller knows already, so that it is not asked again.
struct Known
{
    AtspiRole role = ATSPI_ROLE_INVALID; // ATSPI_ROLE_INVALID: ask
    AtspiStateSet *states = nullptr;     // null: ask
    AtspiAccessible *table = nullptr;    // the table or tree that holds a cell, when known
    bool wholeRow = false;               // a cell is read with the other cells of its row
    bool shortNames = false;             // how those cells name their roles
};

// The snapshot of object as the line presents it.
Presentation::Snapshot snapshotOf(AtspiAccessible *object, const Toolkits::Toolkit &toolkit,
                                  const Known &known = Known());
// What the table asks of an object of this role (Toolkits::Ask bits).
uint asksOf(AtspiRole role);

// A table row read whole: each cell as it shows alone, without its header;
// empty when cell is in no table.
QString rowOf(AtspiAccessible *cell, const Toolkits::Toolkit &toolkit, bool shortNames);

// Presentation::State bits of a state set.
uint statesOf(AtspiStateSet *set);

} // namespace ObjectReader

#endif // OBJECTREADER_H
