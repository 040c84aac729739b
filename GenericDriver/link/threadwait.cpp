// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/threadwait.h"

#include <QtCore/QCoreApplication>
#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>

namespace BrailleDriver {

namespace {
constexpr unsigned long PollSliceMs = 10;
}

bool waitForThread(QThread *thread, int timeoutMs, bool keepEventsMoving)
{
    if (!thread)
        return true;
    QDeadlineTimer deadline(qMax(timeoutMs, 0));
    for (;;) {
        if (keepEventsMoving && QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qint64 left = deadline.remainingTime();
        if (thread->wait(qMin<unsigned long>(PollSliceMs, qMax<qint64>(left, 0))))
            return true;
        if (deadline.hasExpired())
            return thread->isFinished();
    }
}

void abandonThread(QThread *thread)
{
    if (!thread)
        return;
    if (const QCoreApplication *application = QCoreApplication::instance())
        thread->moveToThread(application->thread());
    disposeOfThread(thread);
}

void disposeOfThread(QThread *thread)
{
    if (!thread)
        return;
    // Only the object's own thread deletes it, the only one that handles its
    // deleteLater(). Once asked, that thread may delete it at any moment:
    // nothing here touches it after the request.
    if (thread->thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(thread, [thread] { disposeOfThread(thread); }, Qt::QueuedConnection);
        return;
    }
    if (!thread->isRunning()) {
        delete thread;
        return;
    }
    qCDebug(lcLink) << "thread still running, deleted once it has finished";
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // It may have finished before the connection existed. A deleteLater()
    // queued meanwhile goes with the object: this thread has not run it yet.
    if (!thread->isRunning())
        delete thread;
}

} // namespace BrailleDriver
