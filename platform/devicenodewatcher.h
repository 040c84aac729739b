// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DEVICENODEWATCHER_H
#define DEVICENODEWATCHER_H

#include <QtCore/QObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <memory>

namespace BrailleDriver {

class DeviceNodeWatcherPrivate;

// Tells a link when the files through which it reaches devices (device nodes,
// the symbolic links to them, the virtual HID device's socket) appear or go,
// so that it can search or give up at once instead of at its next tick.
// Changes that come close together are reported once, after the burst.
// An operating-system service, hence in platform/: one file per platform
// implements it. Lives in the thread that creates it, whose event loop must
// run.
class DeviceNodeWatcher : public QObject
{
    Q_OBJECT
public:
    explicit DeviceNodeWatcher(QObject *parent = nullptr);
    ~DeviceNodeWatcher() override;

    // Watches the entries of the directory whose whole name matches the
    // pattern. A directory that does not exist yet is waited for.
    void watch(const QString &directory, const QRegularExpression &names);
    // Watches one path (the entry itself, not what a link points at).
    void watchPath(const QString &path);

    // Matching entries present now, as watched paths.
    QStringList presentNodes() const;

signals:
    // Entries that are new since the last report, or were replaced or had
    // their owner or permissions changed (a node is often made first and
    // opened to its users a moment later).
    void nodesAppeared(const QStringList &paths);
    // Entries that are no longer there.
    void nodesGone(const QStringList &paths);

private:
    Q_DECLARE_PRIVATE(DeviceNodeWatcher)
    std::unique_ptr<DeviceNodeWatcherPrivate> d_ptr;
};

} // namespace BrailleDriver

#endif // DEVICENODEWATCHER_H
