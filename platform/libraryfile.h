// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LIBRARYFILE_H
#define LIBRARYFILE_H

#include <QtCore/QString>

namespace BrailleDriver {

// Absolute path of the file the library's code was loaded from: the shared
// library, or the program when the code is linked into it. Empty when the
// system cannot tell.
QString libraryFilePath();

} // namespace BrailleDriver

#endif // LIBRARYFILE_H
