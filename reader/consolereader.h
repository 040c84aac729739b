// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef CONSOLEREADER_H
#define CONSOLEREADER_H

#include "platform/virtualconsole.h"

#include <QtCore/QObject>
#include <QtCore/QString>

namespace Velotact {
class Velotact;
}
namespace ReaderSettings {
struct Merged;
}

// Shows the line of the text console's cursor on the braille line, follows
// the console on the screen, and moves the cursor to a routing key with the
// arrow keys (the shell's line editor does the rest).
class ConsoleReader : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleReader(Velotact::Velotact *host, QObject *parent = nullptr);

    // Starts following the console. False with errorString() when it cannot
    // be read.
    bool start();
    QString errorString() const { return m_console.errorString(); }

    // Sends the current line again (the host object ignores text until a
    // device is identified).
    void refresh();

    // The row of the cursor, without the blanks after its text but long
    // enough to hold the cursor; cursor gets its column.
    static QString cursorLine(const BrailleDriver::ConsoleScreen &screen, int *cursor);

private:
    void update(bool always);
    void route(quint64 cell);

    Velotact::Velotact *m_host;
    BrailleDriver::VirtualConsole m_console;
    QString m_line;
    int m_cursor = -1;
    int m_number = 0;
    bool m_moveFailureSaid = false;
};

// velotact-reader --console: the reader's whole run on the text console.
int runConsoleReader(const ReaderSettings::Merged &settings);

#endif // CONSOLEREADER_H
