// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/libraryfile.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <dlfcn.h>

namespace BrailleDriver {

QString libraryFilePath()
{
    Dl_info info;
    // dladdr finds the loaded object that holds this function's own code; a failed lookup or an
    // empty object name yields an empty string.
    if (!dladdr(reinterpret_cast<void *>(&libraryFilePath), &info) || !info.dli_fname || !*info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

} // namespace BrailleDriver
