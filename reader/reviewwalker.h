// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef REVIEWWALKER_H
#define REVIEWWALKER_H

// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>

#include "reader/atspihelpers.h"
#include "reader/review.h"

#include <QtCore/QRect>
#include <QtCore/QVector>

#include <vector>

namespace Toolkits {
class Chooser;
}

// The one walk over a window's tree that the review is made of: each
// showing object is asked once for its states and role, and the objects
// that show text once more for their name, extents, text (and a value's
// text); what they hold is walked only for containers.
namespace ReviewWalker {

// Objects visited at most in one walk.
constexpr int ObjectLimit = 5000;

struct Window
{
    QRect extents;
    QVector<Review::Item> items;                       // in the order of the walk
    std::vector<Atspi::GPtr<AtspiAccessible>> objects; // the object of each item
};

Window walk(AtspiAccessible *window, Toolkits::Chooser &toolkits);
// One object read again, as the walk reads it.
Review::Item read(AtspiAccessible *object, Toolkits::Chooser &toolkits);

// The top-level window the desktop says is active; a new reference, null
// when none is.
AtspiAccessible *activeWindow();

// A window under review, and where the user is in its lines.
struct Session
{
    bool active = false;
    Atspi::GPtr<AtspiAccessible> windowObject;
    Window window;
    QVector<Review::Line> lines;
    int line = 0;
    int chosen = -1; // the item a routing key chose on this line, for activation
};

} // namespace ReviewWalker

#endif // REVIEWWALKER_H
