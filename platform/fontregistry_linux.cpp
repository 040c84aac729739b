// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/fontregistry.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtGui/QFontDatabase>

namespace BrailleDriver {

namespace {

// Qt removes application fonts by id, callers by path.
QHash<QString, QList<int>> &registeredFonts()
{
    // One list of Qt font ids per path, newest last. A path added twice holds two ids, so each
    // remove undoes exactly one add.
    static QHash<QString, QList<int>> fonts;
    return fonts;
}

} // namespace

bool addPrivateFont(const QString &path)
{
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0)
        return false;
    registeredFonts()[path].append(id);
    return true;
}

bool removePrivateFont(const QString &path)
{
    auto it = registeredFonts().find(path);
    if (it == registeredFonts().end())
        return false;
    // The newest registration is undone first. The path's entry goes once its list is empty, so a
    // later remove for that path returns false.
    const int id = it->takeLast();
    if (it->isEmpty())
        registeredFonts().erase(it);
    return QFontDatabase::removeApplicationFont(id);
}

} // namespace BrailleDriver
