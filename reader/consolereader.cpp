// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/consolereader.h"

#include "reader/deviceprogress.h"
#include "reader/processsignals.h"
#include "reader/readersettings.h"

#include "Velotact/velotact.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>

namespace {

constexpr uint LineId = 1;
constexpr int SelectAgainMs = 1000;

} // namespace

ConsoleReader::ConsoleReader(Velotact::Velotact *host, QObject *parent)
    : QObject(parent)
    , m_host(host)
{
    // Each console change goes through update(false), which sends nothing when the line, the
    // cursor column and the console number are all unchanged.
    connect(&m_console, &BrailleDriver::VirtualConsole::changed, this, [this] { update(false); });
    connect(host, &Velotact::Velotact::brailleDeviceNotificationOccured, this,
            [this](quint32 type, quint64 value, quint32 id) {
                // Only routing keys on the first row of this reader's own line are taken; other
                // notifications, and keys of other line ids, are ignored.
                if (type == Velotact::NOTIFY_ROUTING_ROW_1 && id == LineId)
                    route(value);
            });
}

bool ConsoleReader::start()
{
    if (!m_console.open())
        return false;
    // Forced, so the first line is sent even though nothing has changed yet.
    update(true);
    return true;
}

void ConsoleReader::refresh()
{
    update(true);
}

QString ConsoleReader::cursorLine(const BrailleDriver::ConsoleScreen &screen, int *cursor)
{
    *cursor = screen.cursorColumn;
    QString line = screen.row(screen.cursorRow);
    int end = line.size();
    // Trailing blanks are cut but never to the left of the cursor: for "ls   " with the cursor at
    // column 4, end stops at 4, giving "ls  ", so the cursor has a cell just past the text.
    while (end > screen.cursorColumn && end > 0 && line.at(end - 1).isSpace())
        --end;
    line.truncate(end);
    return line;
}

void ConsoleReader::update(bool always)
{
    BrailleDriver::ConsoleScreen screen;
    if (!m_console.read(&screen)) {
        err() << "velotact-reader: " << m_console.errorString() << Qt::endl;
        return;
    }
    int cursor = -1;
    const QString line = cursorLine(screen, &cursor);
    // A forced update skips this check and always resends.
    if (!always && line == m_line && cursor == m_cursor && screen.console == m_number)
        return;
    m_line = line;
    m_cursor = cursor;
    m_number = screen.console;
    // The cursor's column on this row is passed as the line's cursor index.
    m_host->setText(LineId, line, QString(), Velotact::NO_INDEX, uint(cursor), true);
}

void ConsoleReader::route(quint64 cell)
{
    int column = m_host->characterIndexOfCell(cell);
    // A cell with no character counts as the end of the line, so the cursor goes just past the
    // text.
    if (column < 0)
        column = m_line.size();
    // The move is relative: with the cursor at 10 and a key on column 4, moveCursor(-6). Nothing
    // is done without a cursor or when it is already there; only a failed move reaches the message
    // below.
    if (m_cursor < 0 || column == m_cursor || m_console.moveCursor(column - m_cursor))
        return;
    // Once: what is missing stays missing until the user does something.
    if (!m_moveFailureSaid)
        err() << "velotact-reader: cannot move the cursor: " << m_console.errorString() << Qt::endl;
    m_moveFailureSaid = true;
}

int runConsoleReader(const ReaderSettings::Merged &settings)
{
    const QString link = settings.value(QStringLiteral("link"));
    Velotact::CONNEXION_PORT port = Velotact::CONNEXION_AUTO;
    if (link == QLatin1String("usb")) {
        port = Velotact::CONNEXION_USB;
    } else if (link.startsWith(QLatin1String("serial:"))) {
        // The text after the 7-character "serial:" prefix is passed to the host object through
        // this environment variable.
        qputenv("VELOTACT_SERIAL_PORTS", link.mid(7).toLocal8Bit());
        port = Velotact::CONNEXION_SERIAL;
    } else if (!link.isEmpty()) {
        err() << "velotact-reader: on the console the device is on --usb or --serial" << Qt::endl;
        return 2;
    }

    Velotact::Velotact host;
    ConsoleReader reader(&host);
    if (!reader.start()) {
        err() << "velotact-reader: cannot read the console: " << reader.errorString() << Qt::endl;
        return 2;
    }

    // The callback sends the current line again, which the host object needs once a device is
    // identified.
    const auto silenceProgress = reportDeviceProgress(&host, QStringLiteral("the console"), [&reader] { reader.refresh(); });

    ProcessSignals processSignals;
    QObject::connect(&processSignals, &ProcessSignals::terminateRequested, &host, &QCoreApplication::quit);

    const QString locale = settings.value(QStringLiteral("locale"));
    host.loadTranslator(locale.isEmpty() ? QLocale::system() : QLocale(locale));
    host.initialize();
    const int portNumber = port == Velotact::CONNEXION_USB ? 0 : 1;
    QTimer selectAgain;
    selectAgain.setInterval(SelectAgainMs);
    // Each tick tries the port again and stops the timer on the first success.
    QObject::connect(&selectAgain, &QTimer::timeout, &host, [&] {
        if (host.selectPort(port, portNumber))
            selectAgain.stop();
    });
    // Retrying starts only when the first attempt fails.
    if (!host.selectPort(port, portNumber))
        selectAgain.start();
    const int status = QCoreApplication::exec();
    // After the event loop ends, progress messages are stopped first, then the host is told focus
    // is lost and quits.
    silenceProgress();
    host.lostFocus(false);
    host.quit();
    return status;
}
