// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FOCUSTRACKER_H
#define FOCUSTRACKER_H

// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>

#include "reader/atspihelpers.h"
#include "reader/toolkits/toolkit.h"

#include <QtCore/QString>

// Which object the user is on: the focused object as its toolkit means it,
// a table's or long list's cursor cell when the table keeps the focus, and
// what is known of it without asking again (role, states, toolkit).
class FocusTracker
{
public:
    // The focused object of an active window first, any focused object
    // else; a new reference, null when none.
    static AtspiAccessible *findFocused();
    // Whether an application on the bus owns the window of that process
    // (-1: unknown) and title: by its process, else by a window's name.
    static bool hasApplication(qint64 pid, const QString &title);

    // Moves to object (null: nothing has the focus).
    void focus(AtspiAccessible *object);
    // A cursor moved to descendant in source (active-descendant-changed):
    // when source is what holds the current object, the cursor becomes
    // current. True when the current object changed.
    bool followCursor(AtspiAccessible *source, AtspiAccessible *descendant);
    // The application of that bus name left: true when it held the focus.
    bool isGone(const QString &busName);

    // The current object is a table cell of another row than the object
    // before it (or the first cell after something else).
    bool isNewRow() const { return m_newRow; }
    // A table or list that holds the focus itself changed its selection
    // (a list whose cursor row the toolkit does not focus): its first
    // selected cell becomes current. True when the current object changed.
    bool followSelection(AtspiAccessible *source);

    AtspiAccessible *current() const { return m_current.get(); }
    // The table or list whose cell is current, when known.
    AtspiAccessible *owner() const { return m_owner.get(); }
    const QString &busName() const { return m_busName; }
    AtspiRole role() const { return m_role; }
    AtspiStateSet *states() const { return m_states.get(); }
    const Toolkits::Toolkit &toolkit() const { return *m_toolkit; }
    Toolkits::Chooser &toolkits() { return m_toolkits; }

private:
    void setCurrent(Atspi::GPtr<AtspiAccessible> object);
    void updateRow();

    Atspi::GPtr<AtspiAccessible> m_current;
    Atspi::GPtr<AtspiAccessible> m_owner;
    Atspi::GPtr<AtspiStateSet> m_states;
    AtspiRole m_role = ATSPI_ROLE_INVALID;
    QString m_busName; // of its application, to know when it leaves
    Atspi::GPtr<AtspiAccessible> m_rowTable; // the table of the current cell, and its row
    Atspi::GPtr<AtspiAccessible> m_rowCell;
    int m_row = -1;
    bool m_newRow = false;
    const Toolkits::Toolkit *m_toolkit = &Toolkits::generic();
    Toolkits::Chooser m_toolkits;
};

#endif // FOCUSTRACKER_H
