// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/toolkits/registry.h"
#include "reader/toolkits/toolkit.h"

#include <QtCore/QRegularExpression>

namespace Toolkits {

namespace {

// GTK 4 (4.8 on Debian 12). It names an object that has no label of its
// own after its widget's class ("GtkToggleButton", "GtkImage"), and a
// toggle-like button is a push button that is pressed.
class Gtk4 : public Toolkit
{
public:
    const char *name() const override { return "GTK 4"; }

    Presentation::Snapshot fixed(Presentation::Snapshot snapshot) const override
    {
        snapshot = Toolkit::fixed(std::move(snapshot));
        snapshot.name = withoutClassNames(Presentation::withoutIconNames(snapshot.name));
        snapshot.value = withoutClassNames(Presentation::withoutIconNames(snapshot.value));
        snapshot.labelledBy = withoutClassNames(snapshot.labelledBy);
        for (QString &label : snapshot.childText)
            label = withoutClassNames(Presentation::withoutIconNames(label));
        return snapshot;
    }

    // GTK counts text offsets in characters.
    bool offsetUnit(ReaderLine::OffsetUnit *unit) const override
    {
        *unit = ReaderLine::OffsetUnit::Characters;
        return true;
    }

    bool hasPages() const override { return false; }

private:
    // A widget class's name is no name for the user.
    static QString withoutClassNames(const QString &name)
    {
        static const QRegularExpression ClassName(QStringLiteral("\\bGtk[A-Z][A-Za-z0-9]*\\b"));
        if (!name.contains(QLatin1String("Gtk")))
            return name;
        return QString(name).remove(ClassName).simplified();
    }
};

} // namespace

const Toolkit &gtk4()
{
    static const Gtk4 toolkit;
    return toolkit;
}

} // namespace Toolkits
