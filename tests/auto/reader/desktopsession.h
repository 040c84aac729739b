// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DESKTOPSESSION_H
#define DESKTOPSESSION_H

// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <vector>

// What the reader needs around it in a test or a benchmark: the accessibility
// bus on a private session bus (run the program under dbus-run-session), on
// the X display of the environment, and applications on it.
class DesktopSession
{
public:
    DesktopSession();
    ~DesktopSession();

    // Empty when the environment can hold a session, else why not.
    static QString unavailableReason();

    // Starts the bus launcher and waits until it owns org.a11y.Bus and has
    // published the bus on the X root window. The root window's previous
    // AT_SPI_BUS is put back at the end.
    bool start(QString *why);

    // Starts openbox on the display (real applications place and focus their
    // windows through a window manager) and waits until it manages the
    // screen; true at once when one already does.
    bool startWindowManager(QString *why);

    // Starts a program; it is ended with the session or by stop().
    QProcess *launch(const QString &program, const QStringList &arguments);
    void stop(QProcess *process);
    void stopAll();

    // The application of that name on the bus, waited for; a new reference.
    AtspiAccessible *waitForApplication(const QString &name, int timeoutMs);
    // "text:NAME": the editable object named NAME ("text:" any editable
    // object); "button:NAME": the push button named NAME; "check:NAME": the
    // check box named NAME; "ROLE:NAME" the first object of that role name
    // ("table cell:Ann") and name (any name when empty). A new reference.
    static AtspiAccessible *find(AtspiAccessible *root, const QString &target);

    // Gives the keyboard to the top-level X window of that title (a window
    // manager's frame is looked through); asks the window manager to activate
    // it when one runs. False when there is no such window.
    static bool focusWindow(const QString &title);

private:
    QProcess m_launcher;
    QByteArray m_savedBus;
    bool m_hadBus = false;
    bool m_started = false;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

#endif // DESKTOPSESSION_H
