// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FONTREGISTRY_H
#define FONTREGISTRY_H

#include <QtCore/QString>

namespace BrailleDriver {

// Makes a font file usable by this process only, never by the rest of the
// system. Registrations are counted per path: each successful add needs one
// remove. Call from the GUI thread.
bool addPrivateFont(const QString &path);
bool removePrivateFont(const QString &path);

} // namespace BrailleDriver

#endif // FONTREGISTRY_H
