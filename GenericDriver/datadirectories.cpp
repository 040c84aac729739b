#include "GenericDriver/datadirectories.h"

#include "GenericDriver/logcategories.h"
#include "platform/libraryfile.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#ifndef VELOTACT_LIBRARY_TO_DATA
#  define VELOTACT_LIBRARY_TO_DATA "../share/velotact"
#endif

namespace BrailleDriver {

QStringList dataDirectories()
{
    QStringList dirs;
    const QString fromEnvironment = qEnvironmentVariable("VELOTACT_DATA_DIR");
    if (!fromEnvironment.isEmpty())
        dirs << QDir::cleanPath(QDir::current().absoluteFilePath(fromEnvironment));
    // Relative to the library rather than a configured prefix, so that a
    // prefix moved elsewhere as a whole still finds its data.
    const QString library = libraryFilePath();
    if (!library.isEmpty())
        dirs << dataDirectoryBesideLibrary(library);
    const QStringList generic = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString &dir : generic)
        dirs << QDir::cleanPath(dir + QLatin1String("/velotact"));
    dirs.removeDuplicates();
    return dirs;
}

QString dataDirectoryBesideLibrary(const QString &libraryFile)
{
    const QFileInfo file(libraryFile);
    const QString real = file.canonicalFilePath();
    const QString dir = real.isEmpty() ? file.absolutePath() : QFileInfo(real).absolutePath();
    return QDir::cleanPath(dir + QLatin1Char('/') + QLatin1String(VELOTACT_LIBRARY_TO_DATA));
}

QStringList dataFileCandidates(const QString &path)
{
    QStringList candidates{path};
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char(':')))
        return candidates;
    QString inDataDirectory = QDir::cleanPath(path);
    const QLatin1String sourceFolder("Velotact/");
    if (inDataDirectory.startsWith(sourceFolder))
        inDataDirectory.remove(0, sourceFolder.size());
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
    QStringList places;
    for (const QString &candidate : candidates)
        places << QDir::current().absoluteFilePath(candidate);
    qCDebug(lcTables).noquote() << "table" << QFileInfo(path).fileName()
                                << "not loaded from any of:" << places.join(QLatin1String(", "));
    return false;
}

} // namespace BrailleDriver
