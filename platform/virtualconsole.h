// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIRTUALCONSOLE_H
#define VIRTUALCONSOLE_H

#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

namespace BrailleDriver {

// What a text console shows: its characters row after row, and the cursor.
struct ConsoleScreen
{
    int console = 0;        // its number: 1 for tty1
    int rows = 0;
    int columns = 0;
    int cursorRow = 0;      // from 0
    int cursorColumn = 0;   // from 0
    QString text;           // rows * columns characters

    QString row(int index) const { return text.mid(index * columns, columns); }
};

// The kernel's text consoles: the one on the screen now, read whole, and a
// signal when its text or cursor changes or another console comes to the
// screen. Lives in the thread that creates it and needs its event loop.
class VirtualConsole : public QObject
{
    Q_OBJECT
public:
    explicit VirtualConsole(QObject *parent = nullptr);
    ~VirtualConsole() override;

    // Starts following the console on the screen. False with errorString()
    // when there is none or this user may not read it (root, as a rule).
    bool open();
    // The console on the screen now. False with errorString() when it cannot
    // be read.
    bool read(ConsoleScreen *screen);
    QString errorString() const { return m_errorString; }

    // Presses Right (columns > 0) or Left that many times on a keyboard of
    // the kernel's own (Linux: uinput), which the console reads like any
    // other. False with errorString() when it cannot be made.
    bool moveCursor(int columns);

Q_SIGNALS:
    void changed();

private:
    struct Private;
    std::unique_ptr<Private> d;
    QString m_errorString;
};

} // namespace BrailleDriver

#endif // VIRTUALCONSOLE_H
