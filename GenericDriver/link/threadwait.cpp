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
    if (!thread->isRunning()) {
        delete thread;
        return;
    }
    qCDebug(lcLink) << "thread still running, deleted once it has finished";
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // It may have finished before the connection existed.
    if (!thread->isRunning())
        delete thread;
}

} // namespace BrailleDriver
