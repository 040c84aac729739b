// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef BENCHHELPERS_H
#define BENCHHELPERS_H

// What the benchmarks share: where their figures go, waits on the event
// loop, and the order statistics of their samples. How each prints its
// figures stays its own: the README quotes those lines.

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtCore/QtGlobal>

#include <algorithm>
#include <functional>

namespace Bench {

// Benchmarks show no window unless QT_QPA_PLATFORM asks for one.
inline void offscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The library's debug lines stay out of the figures unless QT_LOGGING_RULES
// asks for them.
inline void quietDebugByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "velotact.*.debug=false");
}

inline QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Turns the event loop until the condition holds; false once timeoutMs have
// passed. It never sleeps: the condition is checked again after at most
// sliceMs of events, so that a figure does not include the loop waking up.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs, int sliceMs = 5)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
    }
    return true;
}

// Turns the event loop for ms, without sleeping.
inline void spin(int ms, int sliceMs = 5)
{
    waitFor([] { return false; }, ms, sliceMs);
}

// As waitFor(), but the thread sleeps until an event comes, so that the wait
// itself costs no CPU; a 10 ms tick keeps the condition checked. For figures
// taken from timestamps the events themselves carry.
inline bool waitSleeping(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for ms, sleeping between events.
inline void sleepFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Order statistics of a set of samples, each one of the samples: the median
// is the upper one for an even count. All zero when there is no sample.
template<typename T>
struct Summary
{
    int count = 0;
    T min{};
    T median{};
    T p99{};
    T max{};
};

template<typename Container>
Summary<typename Container::value_type> summarize(Container samples)
{
    Summary<typename Container::value_type> s;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    const int n = int(samples.size());
    s.count = n;
    s.min = samples[0];
    s.median = samples[n / 2];
    s.p99 = samples[std::min(n - 1, n * 99 / 100)];
    s.max = samples[n - 1];
    return s;
}

} // namespace Bench

#endif // BENCHHELPERS_H
