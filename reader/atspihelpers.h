// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef ATSPIHELPERS_H
#define ATSPIHELPERS_H

// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>

#include <QtCore/QString>

#include <memory>

// The few things every part of the reader that talks to the accessibility
// bus needs: references that give themselves back, strings the bus library
// hands over, and the single questions asked of an object everywhere. Each
// answers empty (or false) when the object is gone or lacks the interface.
namespace Atspi {

struct GObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
// A reference to a GLib object, given back when it goes.
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// A new reference to object (null stays null).
GPtr<AtspiAccessible> ref(AtspiAccessible *object);

// A string the bus library gave us to free, freed.
QString takeString(gchar *text);

QString nameOf(AtspiAccessible *object);
// The whole text of a text object; empty without the interface.
QString textOf(AtspiAccessible *object);
// What a child shows as a label: its text, else its name.
QString labelOf(AtspiAccessible *object);
// One of the object's attributes ("level", "toolkit"); empty when unset.
QString attributeOf(AtspiAccessible *object, const char *name);
bool hasState(AtspiAccessible *object, AtspiStateType state);
// The bus name of the object's application: the key of what is kept per
// application.
QString busNameOf(AtspiAccessible *object);
bool isSameApplication(AtspiAccessible *a, AtspiAccessible *b);

// The first target of the object's relation of that type; a new reference,
// null when it has none.
AtspiAccessible *relationTarget(AtspiAccessible *object, AtspiRelationType type);
bool hasRelation(AtspiAccessible *object, AtspiRelationType type);

// The object embedded at offset of object's text (a link, a control); a new
// reference, null when none is.
AtspiAccessible *embeddedAt(AtspiAccessible *object, int offset);

} // namespace Atspi

#endif // ATSPIHELPERS_H
