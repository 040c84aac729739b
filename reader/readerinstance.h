// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef READERINSTANCE_H
#define READERINSTANCE_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtDBus/QDBusContext>

// One reader per desktop session: a well-known name on the D-Bus session
// bus, which the bus gives back when the process ends, however it ends (a
// lock file would outlive a crash). --replace asks the bus for the name; the
// running reader is told it lost it and leaves. The accessibility switches a
// reader turned on go to the reader that replaces it, which puts them back
// when it ends; a process that takes the name without asking for them (not a
// reader) leaves them to the reader it replaced.
class ReaderInstance : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.velotact.Reader")
public:
    static const QString ServiceName;

    explicit ReaderInstance(QObject *parent = nullptr);

    // True once the name is this process's. False when another reader holds
    // it and replace is false (runningProcess() names it), or when the
    // session bus cannot be reached (errorString()). Taking over, it asks
    // the reader replaced for the switches it turned on: takenOver().
    bool claim(bool replace);
    qint64 runningProcess() const { return m_runningPid; }
    QString errorString() const { return m_error; }

    // After claim(true) took over: waits, running events, until the reader
    // that held the name has left the bus (it has let the device go by then).
    // False after timeoutMs.
    bool waitForPredecessor(int timeoutMs);

    // The accessibility switches the reader replaced had turned on.
    QStringList takenOver() const { return m_takenOver; }
    // The switches this reader answers for: given to a reader taking over.
    void setSwitchedOn(const QStringList &switches) { m_switchedOn = switches; }
    // After replaced(): true when the process that holds the name now took
    // this reader's switches, which it then puts back itself.
    bool switchesHandedOver() const;

public Q_SLOTS:
    // Asked over the bus by a reader taking over: the switches to hand over.
    Q_SCRIPTABLE QStringList SwitchedOn();

Q_SIGNALS:
    // Another reader took over (it was started with --replace).
    void replaced();
    // The session bus went away: the desktop session is over.
    void sessionEnded();

private Q_SLOTS:
    void onNameLost(const QString &name);
    void onDisconnected();

private:
    qint64 m_runningPid = 0;
    QString m_predecessor; // unique bus name of the reader replaced
    QString m_error;
    QStringList m_takenOver;
    QStringList m_switchedOn;
    QString m_handedTo; // unique bus name of the reader that took the switches
};

// Tells the accessibility bus launcher that a screen reader runs, so that
// toolkits expose their objects (org.a11y.Status IsEnabled and
// ScreenReaderEnabled); does not start a launcher that is not running. The
// launcher keeps both in the desktop's settings, where the screen-reader
// switch starts screen readers at the next login: answers the switches that
// were off, for restoreAccessibility() at a clean exit. why is set when the
// launcher refused or is not there.
QStringList enableAccessibility(QString *why);
void restoreAccessibility(const QStringList &switches);

#endif // READERINSTANCE_H
