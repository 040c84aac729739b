// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/atspihelpers.h"

namespace Atspi {

namespace {

// Calls visit on each relation until it answers true; the set is given back.
template <typename Visit>
void forEachRelation(AtspiAccessible *object, Visit visit)
{
    // Each relation in the set holds a reference: all are released and the array freed, even after
    // visit answers true, which only stops further visits.
    GArray *relations = atspi_accessible_get_relation_set(object, nullptr);
    if (!relations)
        return;
    bool done = false;
    for (guint i = 0; i < relations->len; ++i) {
        AtspiRelation *relation = g_array_index(relations, AtspiRelation *, i);
        if (!done)
            done = visit(relation);
        g_object_unref(relation);
    }
    g_array_free(relations, TRUE);
}

} // namespace

GPtr<AtspiAccessible> ref(AtspiAccessible *object)
{
    // Adds a reference that the returned pointer gives back when it goes.
    return GPtr<AtspiAccessible>(object ? static_cast<AtspiAccessible *>(g_object_ref(object)) : nullptr);
}

QString takeString(gchar *text)
{
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

QString nameOf(AtspiAccessible *object)
{
    // simplified() trims the name and folds each run of whitespace into one space.
    return takeString(atspi_accessible_get_name(object, nullptr)).simplified();
}

QString textOf(AtspiAccessible *object)
{
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    // Offsets 0 to -1 ask for the whole text.
    return text ? takeString(atspi_text_get_text(text.get(), 0, -1, nullptr)) : QString();
}

QString labelOf(AtspiAccessible *object)
{
    const QString text = textOf(object).simplified();
    return text.isEmpty() ? nameOf(object) : text;
}

QString attributeOf(AtspiAccessible *object, const char *name)
{
    GHashTable *attributes = atspi_accessible_get_attributes(object, nullptr);
    if (!attributes)
        return QString();
    // The table owns the value, so it is copied before the table is released; an unset attribute
    // looks up null and gives an empty string.
    const QString value = QString::fromUtf8(static_cast<const char *>(g_hash_table_lookup(attributes, name)));
    g_hash_table_unref(attributes);
    return value;
}

bool hasState(AtspiAccessible *object, AtspiStateType state)
{
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

QString busNameOf(AtspiAccessible *object)
{
    // Reads the application straight from the object's struct; a null object or one without an
    // application gives an empty name.
    AtspiApplication *application = object ? reinterpret_cast<AtspiObject *>(object)->app : nullptr;
    return application ? QString::fromUtf8(application->bus_name) : QString();
}

bool isSameApplication(AtspiAccessible *a, AtspiAccessible *b)
{
    // Compares the application pointers; false when either object is null.
    return a && b && reinterpret_cast<AtspiObject *>(a)->app == reinterpret_cast<AtspiObject *>(b)->app;
}

AtspiAccessible *relationTarget(AtspiAccessible *object, AtspiRelationType type)
{
    AtspiAccessible *target = nullptr;
    forEachRelation(object, [&](AtspiRelation *relation) {
        if (atspi_relation_get_relation_type(relation) != type || atspi_relation_get_n_targets(relation) < 1)
            return false;
        // The caller owns this reference; later relations are still released but not visited.
        target = atspi_relation_get_target(relation, 0);
        return true;
    });
    return target;
}

bool hasRelation(AtspiAccessible *object, AtspiRelationType type)
{
    bool found = false;
    forEachRelation(object, [&](AtspiRelation *relation) {
        // Each relation is checked until one matches; with no match found stays false.
        found = atspi_relation_get_relation_type(relation) == type;
        return found;
    });
    return found;
}

AtspiAccessible *embeddedAt(AtspiAccessible *object, int offset)
{
    // A null object or a negative offset never asks for the interface.
    GPtr<AtspiHypertext> hypertext(object && offset >= 0 ? atspi_accessible_get_hypertext_iface(object) : nullptr);
    if (!hypertext)
        return nullptr;
    // A negative index means no link sits at that offset.
    const int index = atspi_hypertext_get_link_index(hypertext.get(), offset, nullptr);
    GPtr<AtspiHyperlink> link(index >= 0 ? atspi_hypertext_get_link(hypertext.get(), index, nullptr) : nullptr);
    return link ? atspi_hyperlink_get_object(link.get(), 0, nullptr) : nullptr;
}

} // namespace Atspi
