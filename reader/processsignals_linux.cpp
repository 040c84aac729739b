// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/processsignals.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the number goes through the pipe.
void onSignal(int number)
{
    // The signal number travels as one byte; SIGTERM, SIGINT and SIGHUP all fit in a char.
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

ProcessSignals::ProcessSignals(QObject *parent)
    : QObject(parent)
{
    // On failure no handler is installed and m_notifier stays null, which isActive reports.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ProcessSignals::readPending);
    // SA_RESTART makes calls that a signal interrupts resume instead of failing with EINTR.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

ProcessSignals::~ProcessSignals()
{
    // Without a notifier the constructor installed nothing, so there is nothing to undo.
    if (!m_notifier)
        return;
    // Default handlers come back before the pipe closes, so a late signal never writes to a closed
    // descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void ProcessSignals::readPending()
{
    char numbers[16];
    // One read takes up to 16 pending signals; the rest stay readable for the notifier's next
    // activation. Each byte is one emission: SIGHUP reloads, any other number terminates.
    const ssize_t size = ::read(signalPipe[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < size; ++i) {
        if (numbers[i] == SIGHUP)
            emit reloadRequested();
        else
            emit terminateRequested();
    }
}

void ProcessSignals::restartProcess()
{
    // encoded owns the bytes that the pointers in arguments refer to; execv needs that list
    // null-terminated.
    std::vector<QByteArray> encoded;
    for (const QString &argument : QCoreApplication::arguments())
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char *> arguments;
    for (QByteArray &argument : encoded)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    ::execv("/proc/self/exe", arguments.data());
}
