// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/datadirectories.h"

#include "GenericDriver/logcategories.h"
#include "platform/libraryfile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QVector>

#ifndef VELOTACT_LIBRARY_TO_DATA
// The directory of the library file gets this relative step appended and the result is cleaned, so
// a library in <prefix>/lib gives <prefix>/share/velotact; a build may define it to a different
// step.
#  define VELOTACT_LIBRARY_TO_DATA "../share/velotact"
#endif

namespace BrailleDriver {

namespace {

// One search entry: a data directory together with the directory its compiled translations are
// read from, which is translations/ inside it unless the entry names another.
struct DataDirectory
{
    QString data;
    QString translations;
};

// Rebuilt on every call, so a changed environment variable takes effect at the next call; entries
// may repeat, and the public lists remove duplicates.
QVector<DataDirectory> searchedDirectories()
{
    QVector<DataDirectory> dirs;
    const auto add = [&dirs](const QString &dir, const QString &translations = QString()) {
        // A relative path would follow the working directory, where anyone
        // may have left files.
        if (!QDir::isAbsolutePath(dir))
            return;
        const QString data = QDir::cleanPath(dir);
        // Only the entry beside the program passes its own translations directory; every other
        // entry gets the default subdirectory.
        dirs.append({data, translations.isEmpty() ? data + QLatin1String("/translations") : translations});
    };

    // An unset variable gives an empty string, which is not absolute and so adds nothing.
    add(qEnvironmentVariable("VELOTACT_DATA_DIR"));
    // applicationDirPath() needs an application object; without one, this entry is skipped.
    if (QCoreApplication::instance()) {
        const QString program = QCoreApplication::applicationDirPath();
        if (!program.isEmpty())
            add(program + QLatin1String("/Velotact"), program);
    }
    // Relative to the library rather than a configured prefix, so that a
    // prefix moved elsewhere as a whole still finds its data.
    const QString library = libraryFilePath();
    if (!library.isEmpty())
        add(dataDirectoryBesideLibrary(library));
    const QStringList generic = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString &dir : generic)
        add(dir + QLatin1String("/velotact"));
    return dirs;
}

} // namespace

QStringList dataDirectories()
{
    QStringList dirs;
    const QVector<DataDirectory> searched = searchedDirectories();
    for (const DataDirectory &dir : searched)
        dirs << dir.data;
    // removeDuplicates keeps the first occurrence, so the search order survives.
    dirs.removeDuplicates();
    return dirs;
}

QStringList translationDirectories()
{
    QStringList dirs;
    const QVector<DataDirectory> searched = searchedDirectories();
    for (const DataDirectory &dir : searched)
        dirs << dir.translations;
    dirs.removeDuplicates();
    return dirs;
}

QString dataDirectoryBesideLibrary(const QString &libraryFile)
{
    const QFileInfo file(libraryFile);
    const QString real = file.canonicalFilePath();
    // canonicalFilePath() is empty when the file does not exist; the given path's directory is
    // then used as it stands.
    const QString dir = real.isEmpty() ? file.absolutePath() : QFileInfo(real).absolutePath();
    return QDir::cleanPath(dir + QLatin1Char('/') + QLatin1String(VELOTACT_LIBRARY_TO_DATA));
}

QStringList dataFileCandidates(const QString &path)
{
    // Such a path comes back unchanged as the single candidate; a leading ':' marks a Qt resource
    // path.
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char(':')))
        return QStringList{path};
    QString inDataDirectory = QDir::cleanPath(path);
    const QLatin1String sourceFolder("Velotact/");
    // For example, "Velotact/BrailleTables/x.dbr" becomes "BrailleTables/x.dbr", which is then
    // appended to each data directory.
    if (inDataDirectory.startsWith(sourceFolder))
        inDataDirectory.remove(0, sourceFolder.size());
    QStringList candidates;
    const QStringList dirs = dataDirectories();
    for (const QString &dir : dirs)
        candidates << dir + QLatin1Char('/') + inDataDirectory;
    return candidates;
}

bool loadFirstTableFile(const QString &path, const std::function<bool(const QString &)> &load)
{
    const QStringList candidates = dataFileCandidates(path);
    for (const QString &candidate : candidates) {
        if (load(candidate))
            return true;
    }
    // Also reached when there are no candidates at all, for example when no data directory
    // qualifies.
    qCDebug(lcTables).noquote() << "table" << QFileInfo(path).fileName()
                                << "not loaded from any of:" << candidates.join(QLatin1String(", "));
    return false;
}

} // namespace BrailleDriver
