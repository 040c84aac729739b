// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/keyboardinjector.h"

// The X11 back end of a build without X11 (VELOTACT_WITH_X11=OFF, or no
// X11/XTest development files): the other back ends may still type.
std::unique_ptr<BrailleDriver::KeyboardInjector> BrailleDriver::createX11KeyboardInjector(QString *why)
{
    *why = QStringLiteral("This build has no X11 keystroke back end (built without X11)");
    return nullptr;
}
