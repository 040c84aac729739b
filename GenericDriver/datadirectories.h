#ifndef DATADIRECTORIES_H
#define DATADIRECTORIES_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace BrailleDriver {

// Installed data directories (tables under BrailleTables/, the simulator font,
// translations under translations/), in search order: $VELOTACT_DATA_DIR when
// set, the data directory of the prefix the library is installed in, then
// "velotact" under the user's and the system's generic data locations.
QStringList dataDirectories();

// The data directory of the prefix libraryFile is installed in. The library
// is taken at its real place: reached through a symbolic link (on a merged
// /usr, the loader finds /lib/<arch>/ before /usr/lib/<arch>/, the same
// directory), its data is still beside the real one.
QString dataDirectoryBesideLibrary(const QString &libraryFile);

// The places a data file named relative to the working directory (for
// example "Velotact/BrailleTables/dotwave-de.dbr") is looked for, in order:
// that path itself, then each data directory, where the leading "Velotact/"
// is dropped. Absolute paths and resources are only themselves.
QStringList dataFileCandidates(const QString &path);

// Loads the first candidate of path that load accepts. When none does, one
// debug line names the file and every place it was looked for.
bool loadFirstTableFile(const QString &path, const std::function<bool(const QString &)> &load);

} // namespace BrailleDriver

#endif // DATADIRECTORIES_H
