// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef X11KEYSYMS_H
#define X11KEYSYMS_H

#include <QtCore/QtGlobal>

// X key symbols for the keyboard records the generator builds.
namespace X11KeySyms {

// The symbol of a virtual-key code; 0 for a code without one.
unsigned long forVirtualKey(quint16 virtualKey);
// The symbol that types a UTF-16 code unit; 0 for NUL and surrogate halves.
unsigned long forCharacter(quint16 c);

} // namespace X11KeySyms

#endif // X11KEYSYMS_H
