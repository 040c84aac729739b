// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DATADIRECTORIES_H
#define DATADIRECTORIES_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace BrailleDriver {

// Data directories (tables under BrailleTables/, the simulator font,
// translations under translations/), in search order: $VELOTACT_DATA_DIR
// when set; "Velotact" beside the running program (the build tree, and a
// program shipped with its data beside it); the data directory of the prefix
// the library is installed in; then "velotact" under the user's and the
// system's XDG data directories. Only absolute paths are taken: a relative
// $VELOTACT_DATA_DIR or XDG entry is ignored, and the working directory is
// never searched, since anyone may have written to it.
QStringList dataDirectories();

// Where the driver's compiled translations are looked for, in the order of
// dataDirectories(): translations/ in each, except that the running
// program's own directory holds them directly (the build compiles them there).
QStringList translationDirectories();

// The data directory of the prefix libraryFile is installed in. The library
// is taken at its real place: reached through a symbolic link (on a merged
// /usr, the loader finds /lib/<arch>/ before /usr/lib/<arch>/, the same
// directory), its data is still beside the real one.
QString dataDirectoryBesideLibrary(const QString &libraryFile);

// The places a data file named as in the source tree (for example
// "Velotact/BrailleTables/dotwave-de.dbr") is looked for, in order: the file
// in each data directory, where the leading "Velotact/" is dropped. Absolute
// paths and resources are only themselves.
QStringList dataFileCandidates(const QString &path);

// Loads the first candidate of path that load accepts. When none does, one
// debug line names the file and every place it was looked for.
bool loadFirstTableFile(const QString &path, const std::function<bool(const QString &)> &load);

} // namespace BrailleDriver

#endif // DATADIRECTORIES_H
