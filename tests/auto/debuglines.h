// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DEBUGLINES_H
#define DEBUGLINES_H

#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <cstdio>

// Collects the debug lines written while it lives, from any thread; other
// messages still reach stderr.
class DebugLines
{
public:
    DebugLines()
    {
        // The list is one static shared by all instances, so each new instance starts it empty and
        // drops what an earlier one collected.
        QMutexLocker locker(&mutex());
        lines().clear();
        // The previous handler is kept only for the destructor to reinstall. It is not called, so
        // while this object lives no message reaches it.
        m_previous = qInstallMessageHandler(&DebugLines::handle);
    }
    ~DebugLines() { qInstallMessageHandler(m_previous); }
    DebugLines(const DebugLines &) = delete;
    DebugLines &operator=(const DebugLines &) = delete;

    static QStringList messages()
    {
        QMutexLocker locker(&mutex());
        return lines();
    }
    // Counts only lines equal to text as a whole, on a copy taken under the lock.
    static int count(const QString &text) { return messages().count(text); }

private:
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    static QMutex &mutex()
    {
        static QMutex lock;
        return lock;
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Messages other than debug lines go straight to stderr, without the lock, and are not
        // collected.
        if (type != QtDebugMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(message));
            return;
        }
        QMutexLocker locker(&mutex());
        lines().append(message);
    }

    QtMessageHandler m_previous = nullptr;
};

#endif // DEBUGLINES_H
