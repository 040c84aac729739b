// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/activewindow.h"

// Every call fails: the reason goes into why and the caller gets null.
std::unique_ptr<ActiveWindowWatcher> ActiveWindowWatcher::create(std::function<void()>, QString *why)
{
    *why = QStringLiteral("built without X11: the active window is not watched");
    return nullptr;
}
