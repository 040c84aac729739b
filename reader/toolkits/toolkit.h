// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TOOLKIT_H
#define TOOLKIT_H

// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>

#include "reader/presentation.h"
#include "reader/readerline.h"

#include <QtCore/QHash>
#include <QtCore/QString>

// What one toolkit does its own way on the accessibility bus. The reader
// chooses one per application from the name the application gives its
// toolkit (and, for a widget library inside a toolkit, the object's role),
// with Generic for the others: everything the reader knows of a single
// toolkit lives in this folder, one file per toolkit.
namespace Toolkits {

// What the reader asks of an object besides its role, name and states
// (ObjectReader's table says which, per role).
enum Ask : uint {
    AskValue = 1u << 0,           // a value's text, else its number
    AskSelection = 1u << 1,       // the label of its selected child
    AskNestedSelection = 1u << 2, // that child's own selected child, when the child shows no label
    AskLabelledBy = 1u << 3,
    AskText = 1u << 4,
    AskChildLabels = 1u << 5,
    AskHeader = 1u << 6,          // a cell's column header
    AskLevel = 1u << 7,           // the "level" attribute
    AskNodeDepth = 1u << 8,       // node-child-of relations, when no level attribute is set
    AskShortcut = 1u << 9,
    AskLooseText = 1u << 10,      // a dialog's labels that belong to no control
    AskToggles = 1u << 11,        // whether it has a "toggle" action
    AskFirstChildRole = 1u << 12,
    AskLabelBefore = 1u << 13,    // a label just before it in its container
    AskPlaceholder = 1u << 14,    // the "placeholder-text" attribute
    AskDescription = 1u << 15,
    AskOneLineOnly = 1u << 16,    // the field's asks only of a field of one line
    AskBoxLabel = 1u << 17,       // without a label of its own: its box's, or a combo box's beside it
    AskComboBox = 1u << 18,       // the editable combo box a field is the entry of, and its label
    AskImage = 1u << 19,          // an icon's description
    AskPageTab = 1u << 20,        // the tab of a tab widget's page
    AskChildSelection = 1u << 21  // the selected item of the list that is its first child
};

class Toolkit
{
public:
    virtual ~Toolkit() = default;

    virtual const char *name() const = 0;
    // The object the user is on when the application gives object the focus:
    // a new reference, or null when that is object itself.
    virtual AtspiAccessible *focusTarget(AtspiAccessible *object) const;
    // Whether a caret event of source at offset only follows the focus that
    // came to focused just before (the caret put on a focused control).
    virtual bool isFocusCaret(AtspiAccessible *source, int offset, AtspiAccessible *focused) const;
    // What to ask of an object of this role, from what the table asks.
    virtual uint asks(AtspiRole role, uint asks) const;
    // The snapshot as the line presents it, from the facts the application
    // gave: a plain function, tested without a bus.
    virtual Presentation::Snapshot fixed(Presentation::Snapshot snapshot) const;
    // States the toolkit leaves out, from the ones it gives; asked before
    // anything else of the object, since they decide what is asked.
    virtual uint fixedStates(AtspiRole role, uint states) const { Q_UNUSED(role); return states; }
    // How the application counts text offsets; false when it has to be
    // learnt from its texts.
    virtual bool offsetUnit(ReaderLine::OffsetUnit *unit) const;
    // Whether its applications show pages whose blocks the caret moves
    // through (worth walking up from a caret event to find the page).
    virtual bool hasPages() const;
    virtual bool isPage(AtspiRole role) const;
    // Whether an object below a page (its role and text) is one block of it.
    virtual bool isBlock(AtspiRole role, const QString &text) const;
    // Whether a text of this role is one part of a document made of many (a
    // word processor's paragraph): panning goes on to the parts around it.
    virtual bool isDocumentPart(AtspiRole role) const;
};

// The toolkit of that name and version (as the application gives them) for
// an object of that role in the application of that name; Generic when none
// is registered. Case does not matter: GTK 3 says "gtk", Qt 5 "Qt".
// LibreOffice says "gtk" with its GTK 3 plugin: its name tells it apart.
const Toolkit &toolkitNamed(const QString &name, const QString &version, AtspiRole role = ATSPI_ROLE_INVALID,
                            const QString &application = QString());
const Toolkit &generic();

// The toolkit of an object's application, asked once per bus name.
class Chooser
{
public:
    const Toolkit &of(AtspiAccessible *object, AtspiRole role = ATSPI_ROLE_INVALID);
    // The application left the bus: its name may come back for another.
    void forget(const QString &busName);

private:
    struct Named
    {
        QString name;
        QString version;
        QString application;
        int tries = 0;
    };
    static Named namesOf(AtspiAccessible *object);

    QHash<QString, Named> m_names;
};

} // namespace Toolkits

#endif // TOOLKIT_H
