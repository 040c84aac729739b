// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/toolkits/toolkit.h"
#include "reader/toolkits/registry.h"

#include "reader/atspihelpers.h"

#include <QtCore/QDebug>

namespace Toolkits {

namespace {

// Known toolkits, most particular first: a row with a role is a widget
// library inside its toolkit. A new toolkit is a file and a row here.
struct Entry
{
    const char *name;   // as the application names it, any case
    int major;          // of its version; 0: any
    AtspiRole role;     // ATSPI_ROLE_INVALID: any
    const Toolkit &(*toolkit)();
    const char *application = nullptr; // the start of the application's name, any case; null: any
};

const Entry Entries[] = {
    {"gecko", 0, ATSPI_ROLE_INVALID, &gecko},
    {"gtk", 3, ATSPI_ROLE_INVALID, &libreOffice, "soffice"},
    {"gtk", 3, ATSPI_ROLE_INVALID, &libreOffice, "libreoffice"},
    {"gtk", 3, ATSPI_ROLE_TERMINAL, &vte},
    {"gtk", 3, ATSPI_ROLE_INVALID, &gtk3},
    {"gtk", 4, ATSPI_ROLE_INVALID, &gtk4},
    {"qt", 5, ATSPI_ROLE_INVALID, &qt5},
    {"webkitgtk", 0, ATSPI_ROLE_INVALID, &webKitGtk},
};

// Times an application is asked for its toolkit's name.
constexpr int NameTries = 3;

} // namespace

Chooser::Named Chooser::namesOf(AtspiAccessible *object)
{
    Named named;
    named.name = Atspi::takeString(atspi_accessible_get_toolkit_name(object, nullptr));
    named.version = Atspi::takeString(atspi_accessible_get_toolkit_version(object, nullptr));
    Atspi::GPtr<AtspiAccessible> application(atspi_accessible_get_application(object, nullptr));
    if (application)
        named.application = Atspi::nameOf(application.get());
    return named;
}

const Toolkit &toolkitNamed(const QString &name, const QString &version, AtspiRole role, const QString &application)
{
    const int major = version.section(QLatin1Char('.'), 0, 0).toInt();
    for (const Entry &entry : Entries) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0
                && (entry.major == 0 || entry.major == major)
                && (entry.role == ATSPI_ROLE_INVALID || entry.role == role)
                && (!entry.application
                    || application.startsWith(QLatin1String(entry.application), Qt::CaseInsensitive))) {
            return entry.toolkit();
        }
    }
    return generic();
}

const Toolkit &Chooser::of(AtspiAccessible *object, AtspiRole role)
{
    const QString busName = Atspi::busNameOf(object);
    Named &known = m_names[busName];
    // An application that has just come may not answer yet: asked again a
    // few times before it is taken for one that has no name.
    if (known.name.isEmpty() && known.tries < NameTries) {
        const int tries = known.tries + 1;
        known = namesOf(object);
        // A web engine's own process does not answer for its application:
        // its objects name the engine.
        if (known.name.isEmpty())
            known.name = Atspi::attributeOf(object, "toolkit");
        // Qt answers for its application only on the application's object.
        if (known.name.isEmpty()) {
            Atspi::GPtr<AtspiAccessible> application(atspi_accessible_get_application(object, nullptr));
            if (application && application.get() != object)
                known = namesOf(application.get());
        }
        known.tries = tries;
        qDebug() << "toolkit of" << busName << known.name << known.version << known.application;
    }
    return toolkitNamed(known.name, known.version, role, known.application);
}

void Chooser::forget(const QString &busName)
{
    m_names.remove(busName);
}

} // namespace Toolkits
