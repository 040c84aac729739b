// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef REGULARFILE_H
#define REGULARFILE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace BrailleDriver {

// Why a file was not read.
enum class FileRefusal {
    None,
    Missing,          // nothing at the path
    Directory,
    NotRegular,       // a FIFO, a socket or a device: reading could block or never end
    PermissionDenied,
    TooLarge,
    DanglingLink,     // a symbolic link to nothing
    LinkLoop,         // symbolic links that lead back to themselves
    Other             // any other failure of the system; the reason says which
};

// Reads a small regular file whole, following symbolic links. Anything
// else at the path is refused before it is opened, and again after (the
// opened file is checked, so that a file swapped for a FIFO in between is
// refused too, and the open itself never waits for a writer). False, with
// the refusal and a reason for the user ("a FIFO", the system's text), when
// the file is missing, not a regular file, not readable, or larger than
// maxSize bytes; content is then left empty.
bool readRegularFile(const QString &path, qint64 maxSize, QByteArray *content, FileRefusal *refusal,
                     QString *reason);

} // namespace BrailleDriver

#endif // REGULARFILE_H
