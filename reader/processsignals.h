// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef PROCESSSIGNALS_H
#define PROCESSSIGNALS_H

#include <QtCore/QObject>

class QSocketNotifier;

// SIGTERM and SIGINT (end cleanly) and SIGHUP (read the settings again) as
// Qt signals on the event loop. One instance per process; the platform file
// installs the handlers.
class ProcessSignals : public QObject
{
    Q_OBJECT
public:
    explicit ProcessSignals(QObject *parent = nullptr);
    ~ProcessSignals() override;

    // False when the handlers could not be installed.
    bool isActive() const { return m_notifier != nullptr; }

    // Replaces the process with a new run of the same program and arguments
    // (same process id). Returns only when that fails.
    static void restartProcess();

Q_SIGNALS:
    void terminateRequested();
    void reloadRequested();

private:
    void readPending();

    QSocketNotifier *m_notifier = nullptr;
};

#endif // PROCESSSIGNALS_H
