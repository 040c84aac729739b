// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/devicenodewatcher.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QVector>

#include <dirent.h>
#include <sys/stat.h>

// inotify, through QFileSystemWatcher, rather than a udev monitor: it needs
// no udev (containers, minimal systems), sees the symbolic links udev and
// users make (/dev/serial/by-id, a link to a pseudo-terminal) and the virtual
// HID device's socket, which no udev event describes, and costs no new
// dependency. Directory events do not say which entry changed, so each burst
// is answered by listing the watched directories again and comparing.

namespace BrailleDriver {

namespace {

// A burst ends after this much quiet...
constexpr int SettleMs = 20;
// ...or this long after it began, however busy the directories stay.
constexpr int LongestBurstMs = 200;

// What tells a replaced or newly opened node from the one seen before.
struct NodeStamp
{
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    dev_t device = 0;
    qint64 changeSeconds = 0;
    long changeNanoseconds = 0;

    bool operator==(const NodeStamp &other) const
    {
        return inode == other.inode && mode == other.mode && owner == other.owner && group == other.group
                && device == other.device && changeSeconds == other.changeSeconds
                && changeNanoseconds == other.changeNanoseconds;
    }
    bool operator!=(const NodeStamp &other) const { return !(*this == other); }
};

struct Watch
{
    QString directory;
    QRegularExpression names;
};

using Nodes = QHash<QString, NodeStamp>;

void list(const Watch &watch, Nodes *nodes)
{
    DIR *directory = ::opendir(QFile::encodeName(watch.directory).constData());
    if (!directory)
        return;
    while (const dirent *entry = ::readdir(directory)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..") || !watch.names.match(name).hasMatch())
            continue;
        const QString path = watch.directory + QLatin1Char('/') + name;
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        NodeStamp stamp;
        stamp.inode = status.st_ino;
        stamp.mode = status.st_mode;
        stamp.owner = status.st_uid;
        stamp.group = status.st_gid;
        stamp.device = status.st_rdev;
        stamp.changeSeconds = status.st_ctim.tv_sec;
        stamp.changeNanoseconds = status.st_ctim.tv_nsec;
        nodes->insert(path, stamp);
    }
    ::closedir(directory);
}

// A directory that is not there yet is watched through the nearest one that
// is, so that its creation is seen.
QString watchableDirectory(const QString &directory)
{
    QString candidate = directory;
    while (!QFileInfo(candidate).isDir()) {
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate)
            return QString();
        candidate = parent;
    }
    return candidate;
}

} // namespace

class DeviceNodeWatcherPrivate
{
public:
    void updateWatchedDirectories();
    Nodes scan() const;
    void changed();
    void settled();

    DeviceNodeWatcher *q = nullptr;
    QFileSystemWatcher watcher;
    QTimer settle;
    QElapsedTimer burst;
    QVector<Watch> watches;
    Nodes nodes;
};

void DeviceNodeWatcherPrivate::updateWatchedDirectories()
{
    QSet<QString> wanted;
    for (const Watch &watch : qAsConst(watches)) {
        const QString directory = watchableDirectory(watch.directory);
        if (!directory.isEmpty())
            wanted.insert(directory);
    }
    const QStringList current = watcher.directories();
    for (const QString &directory : current) {
        if (!wanted.contains(directory))
            watcher.removePath(directory);
    }
    for (const QString &directory : qAsConst(wanted)) {
        if (!current.contains(directory))
            watcher.addPath(directory);
    }
}

Nodes DeviceNodeWatcherPrivate::scan() const
{
    Nodes found;
    for (const Watch &watch : watches)
        list(watch, &found);
    return found;
}

void DeviceNodeWatcherPrivate::changed()
{
    if (!settle.isActive())
        burst.start();
    if (burst.elapsed() < LongestBurstMs)
        settle.start(SettleMs);
}

void DeviceNodeWatcherPrivate::settled()
{
    // A watched directory that was removed, or has come back, changes what
    // is watched.
    updateWatchedDirectories();
    const Nodes found = scan();
    QStringList appeared;
    QStringList gone;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        const auto before = nodes.constFind(it.key());
        if (before == nodes.cend() || before.value() != it.value())
            appeared.append(it.key());
    }
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        if (!found.contains(it.key()))
            gone.append(it.key());
    }
    nodes = found;
    appeared.sort();
    gone.sort();
    if (!gone.isEmpty())
        emit q->nodesGone(gone);
    if (!appeared.isEmpty())
        emit q->nodesAppeared(appeared);
}

DeviceNodeWatcher::DeviceNodeWatcher(QObject *parent)
    : QObject(parent), d_ptr(new DeviceNodeWatcherPrivate)
{
    Q_D(DeviceNodeWatcher);
    d->q = this;
    d->settle.setSingleShot(true);
    connect(&d->settle, &QTimer::timeout, this, [d] { d->settled(); });
    connect(&d->watcher, &QFileSystemWatcher::directoryChanged, this, [d] { d->changed(); });
}

DeviceNodeWatcher::~DeviceNodeWatcher() = default;

void DeviceNodeWatcher::watch(const QString &directory, const QRegularExpression &names)
{
    Q_D(DeviceNodeWatcher);
    if (directory.isEmpty() || !names.isValid())
        return;
    Watch watch{QDir::cleanPath(directory), names};
    list(watch, &d->nodes);
    d->watches.append(watch);
    d->updateWatchedDirectories();
}

void DeviceNodeWatcher::watchPath(const QString &path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    watch(info.absolutePath(),
          QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(info.fileName()))));
}

QStringList DeviceNodeWatcher::presentNodes() const
{
    Q_D(const DeviceNodeWatcher);
    QStringList paths = d->nodes.keys();
    paths.sort();
    return paths;
}

} // namespace BrailleDriver
