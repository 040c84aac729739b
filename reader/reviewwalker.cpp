// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/reviewwalker.h"

#include "reader/objectreader.h"
#include "reader/toolkits/toolkit.h"

#include <QtCore/QCoreApplication>

namespace ReviewWalker {

namespace {

using Atspi::GPtr;

// Off-screen objects come with huge negative extents; a window that gives
// none is taken as the whole screen, however large.
const QRect Everywhere(-100000, -100000, 200000, 200000);

// Gives the object's screen extents, or an empty QRect when it has no component interface or gives
// no extents; the rectangle the library returns is copied out and then freed.
QRect extentsOf(AtspiAccessible *object)
{
    GPtr<AtspiComponent> component(atspi_accessible_get_component_iface(object));
    AtspiRect *rect = component ? atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr)
                                : nullptr;
    if (!rect)
        return QRect();
    const QRect extents(rect->x, rect->y, rect->width, rect->height);
    g_free(rect);
    return extents;
}

// Roles whose value is what they show (the presentation's "reading").
bool showsValue(AtspiRole role)
{
    return role == ATSPI_ROLE_SLIDER || role == ATSPI_ROLE_SPIN_BUTTON || role == ATSPI_ROLE_PROGRESS_BAR
            || role == ATSPI_ROLE_LEVEL_BAR;
}

QString valueOf(AtspiAccessible *object)
{
    GPtr<AtspiValue> value(atspi_accessible_get_value_iface(object));
    if (!value)
        return QString();
    // A value's own text wins; without one, the current number is shown with at most six
    // significant digits, so a current value of 1/3 reads "0.333333".
    const QString text = Atspi::takeString(atspi_value_get_text(value.get(), nullptr)).simplified();
    return text.isEmpty() ? QString::number(atspi_value_get_current_value(value.get(), nullptr), 'g', 6) : text;
}

// The states are taken from the caller so the walk asks for them only once; the toolkit adjusts
// the states first and then the whole snapshot.
Review::Item itemOf(AtspiAccessible *object, AtspiRole role, const QString &roleName, AtspiStateSet *states,
                    const Toolkits::Toolkit &toolkit)
{
    Review::Item item;
    Presentation::Snapshot &snapshot = item.object;
    snapshot.role = roleName;
    snapshot.name = Atspi::nameOf(object);
    snapshot.states = toolkit.fixedStates(role, ObjectReader::statesOf(states));
    snapshot.text = Atspi::textOf(object);
    if (showsValue(role))
        snapshot.value = valueOf(object);
    item.extents = extentsOf(object);
    item.focusable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE);
    // snapshot refers to item.object, so the filled snapshot is moved into the toolkit's fixed()
    // and its result is assigned back over it.
    item.object = toolkit.fixed(std::move(snapshot));
    return item;
}

// A depth-first walk that appends to m_out; one budget is shared by every call to visit() in a
// walk.
class Walk
{
public:
    Walk(Window &out, Toolkits::Chooser &toolkits)
        : m_out(out)
        , m_toolkits(toolkits)
    {
    }

    void visit(AtspiAccessible *object)
    {
        // Each call spends one unit of budget, even for an object that is then skipped, so at most
        // ObjectLimit objects are asked for their states.
        if (--m_budget < 0)
            return;
        GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
        // An object that is not both showing and visible is left out together with everything it
        // holds.
        if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)
                || !atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE)) {
            return;
        }
        const AtspiRole role = atspi_accessible_get_role(object, nullptr);
        const QString roleName = Atspi::takeString(atspi_role_get_name(role));
        Review::Kind kind = Review::kindOf(roleName);
        // The child count is asked for at most once: here for an Unknown role, or later only when
        // the children are walked.
        int children = -1;
        if (kind == Review::Kind::Unknown) {
            children = atspi_accessible_get_child_count(object, nullptr);
            kind = children > 0 ? Review::Kind::Container : Review::Kind::Piece;
        }
        if (kind == Review::Kind::Skip)
            return;
        bool walkChildren = kind == Review::Kind::Container || kind == Review::Kind::PieceAndChildren;
        if (kind == Review::Kind::Piece || kind == Review::Kind::PieceAndChildren) {
            m_out.items.append(itemOf(object, role, roleName, states.get(), m_toolkits.of(object, role)));
            m_out.objects.push_back(Atspi::ref(object));
            // A list row that shows nothing of its own shows its labels.
            if (kind == Review::Kind::Piece
                    && Review::piecesOf(m_out.items, m_out.items.size() - 1, false, 0).isEmpty()) {
                m_out.items.removeLast();
                m_out.objects.pop_back();
                walkChildren = true;
            }
        }
        if (!walkChildren)
            return;
        if (children < 0)
            children = atspi_accessible_get_child_count(object, nullptr);
        // The loop also stops once the budget is spent, so a deep or wide tree ends early.
        for (int i = 0; i < children && m_budget > 0; ++i) {
            GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
            if (child)
                visit(child.get());
        }
    }

private:
    Window &m_out;
    Toolkits::Chooser &m_toolkits;
    int m_budget = ObjectLimit;
};

} // namespace

// The window itself becomes no item; only its children are visited. With empty extents it is
// treated as Everywhere, so no piece falls outside it.
Window walk(AtspiAccessible *window, Toolkits::Chooser &toolkits)
{
    Window out;
    if (!window)
        return out;
    out.extents = extentsOf(window);
    if (out.extents.isEmpty())
        out.extents = Everywhere;
    Walk walk(out, toolkits);
    const int children = atspi_accessible_get_child_count(window, nullptr);
    for (int i = 0; i < children; ++i) {
        GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(window, i, nullptr));
        if (child)
            walk.visit(child.get());
    }
    return out;
}

// Reads the object as itemOf does in the walk but without the showing and visible test, so the
// result can replace its item in place.
Review::Item read(AtspiAccessible *object, Toolkits::Chooser &toolkits)
{
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    const AtspiRole role = atspi_accessible_get_role(object, nullptr);
    return itemOf(object, role, Atspi::takeString(atspi_role_get_name(role)), states.get(), toolkits.of(object, role));
}

AtspiAccessible *activeWindow()
{
    // Returns the first window with the active state, going through applications in desktop order;
    // release() hands the reference to the caller.
    GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    const int applications = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
    for (int a = 0; a < applications; ++a) {
        GPtr<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
        // Applications with the reader's own process id are skipped, so the reader's own windows
        // are never chosen.
        if (!application || atspi_accessible_get_process_id(application.get(), nullptr) == guint(QCoreApplication::applicationPid()))
            continue;
        const int windows = atspi_accessible_get_child_count(application.get(), nullptr);
        for (int w = 0; w < windows; ++w) {
            GPtr<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.get(), w, nullptr));
            if (window && Atspi::hasState(window.get(), ATSPI_STATE_ACTIVE))
                return window.release();
        }
    }
    return nullptr;
}

} // namespace ReviewWalker
