// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DESKTOPREADER_H
#define DESKTOPREADER_H

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include "reader/readeroptions.h"

#include <memory>

namespace Velotact {
class Velotact;
}

class DesktopReaderPrivate;

// Follows the desktop's focus, caret and text over the accessibility bus
// (AT-SPI) and shows them on the host object's braille line: the line of
// text that holds the caret with the cursor under it, or the role and name of
// an object without text. Routing keys move the application's caret, or
// activate an object without text; the host function codes at the ends of
// the line move to the next or previous line of the same text, and device
// command keys give the reader's commands (top and bottom of the text, the
// whole table row, short role names, attribute marks, activate). Entering
// another window flashes its title, or a dialog's text, first.
//
// AT-SPI delivers its events through GLib's default main context, which
// Qt's event loop runs on Linux (its GLib event dispatcher): create the
// reader in the GUI thread and let that loop turn. A process that sets
// QT_NO_GLIB receives no events.
class DesktopReader : public QObject
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(DesktopReader)
public:
    enum Error {
        NoError,
        NoSessionBus,        // no D-Bus session bus to find the accessibility bus on
        NoAccessibilityBus,  // nothing owns org.a11y.Bus on the session bus
        DesktopUnreachable   // the accessibility bus does not answer
    };

    explicit DesktopReader(Velotact::Velotact *host, QObject *parent = nullptr);
    ~DesktopReader() override;

    // Joins the accessibility bus, listens to its events and shows the object
    // that has the focus now. False, with error() and errorString() set, when
    // the bus cannot be reached.
    bool start();
    Error error() const;
    QString errorString() const;

    // Presents what follows, and the line shown now, with these options.
    void setOptions(const ReaderOptions &options);

    // Sends the current line to the host object again, for example once a
    // device is identified (the host object ignores text before that).
    void refresh();

    ReaderOptions options() const;

    // Shows a short message in place of the line for ms milliseconds (the
    // options' flash time when ms is negative), then the line again. A new
    // line ends the message early: what the user does comes first.
    void flash(const QString &message, int ms = -1);
    bool isFlashing() const;

    // The text last given to the host object, and the cursor in it (-1: none).
    QString lineText() const;
    int lineCursor() const;
    // The steady dots under each character of that text (selection, links,
    // attributes); empty: none.
    QByteArray lineSteadyDots() const;

Q_SIGNALS:
    // The line given to the host object changed.
    void lineChanged(const QString &text, int cursor);
    // The accessibility bus was restarted. The bus library cannot join a
    // second bus in the same process: the program starts itself again.
    void accessibilityBusRestarted();

private:
    std::unique_ptr<DesktopReaderPrivate> d_ptr;
};

#endif // DESKTOPREADER_H
