// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef ACTIVEWINDOW_H
#define ACTIVEWINDOW_H

#include <QtCore/QString>

#include <functional>
#include <memory>

// The window the user works in, as the window manager tells it: the reader
// needs it for windows that have no accessible object (a terminal of X
// without accessibility), which the accessibility bus never mentions.
struct ActiveWindow
{
    quint64 id = 0;   // 0: none
    QString title;
    qint64 pid = -1;  // of its process, -1: unknown
};

class ActiveWindowWatcher
{
public:
    virtual ~ActiveWindowWatcher() = default;
    // The active window now; id 0 when none is known.
    virtual ActiveWindow active() = 0;

    // A watcher on this platform's display that calls changed (in the
    // thread that runs the event loop) each time another window becomes
    // active; null with why when it cannot watch (no display, or a build
    // without X11). X11: the root window's _NET_ACTIVE_WINDOW, which a
    // window manager sets.
    static std::unique_ptr<ActiveWindowWatcher> create(std::function<void()> changed, QString *why);
};

#endif // ACTIVEWINDOW_H
