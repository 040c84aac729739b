// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef READERTESTKIT_H
#define READERTESTKIT_H

// What every test of the reader against real applications needs: the reader
// with a virtual device in process, one accessibility session per test
// program, and the few AT-SPI and XTest calls that drive an application.

#include "desktopsession.h"

#include "reader/atspihelpers.h"
#include "reader/desktopreader.h"
#include "reader/documentreader.h"

#include "Velotact/velotact.h"
#include "tests/auto/desktoprequired.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtTest/QtTest>

#include <memory>
#include <vector>

namespace ReaderTest {

// Raw keys of the virtual device's family, as the reader's default
// settings bind them: pan keys, and thumb keys with command keys.
constexpr quint32 KeyPanRight = 0x80;
constexpr quint32 KeyPanLeft = 0x01;
constexpr quint32 KeyThumb1 = 0x10000;
constexpr quint32 KeyThumb2 = 0x20000;
constexpr quint32 KeyThumb4 = 0x80000;
constexpr quint32 KeyTopOfText = KeyThumb1 | 0x01;
constexpr quint32 KeyBottomOfText = KeyThumb1 | 0x80;
constexpr quint32 KeyReadRow = KeyThumb1 | 0x02;
constexpr quint32 KeyShortRoles = KeyThumb1 | 0x40;
constexpr quint32 KeyAttributes = KeyThumb2 | 0x40;
constexpr quint32 KeyActivate = KeyThumb2 | 0x08;
// The review: thumb 4 with key 7, key 1 and key 4.
constexpr quint32 KeyReview = KeyThumb4 | 0x40;
constexpr quint32 KeyPreviousLine = KeyThumb4 | 0x01;
constexpr quint32 KeyNextLine = KeyThumb4 | 0x08;

using DocumentReader::GPtr;

// Generous: the machine is shared and slow, and applications start cold.
constexpr int Timeout = 20000;
constexpr uchar CursorDots = 0xC0; // dots 7 and 8

// The reader's own helpers: one place that owns strings and states.
using Atspi::hasState;
using Atspi::takeString;
int caretOf(AtspiAccessible *object);
QString textOf(AtspiAccessible *object);
bool setCaret(AtspiAccessible *object, int offset);
bool setTextOf(AtspiAccessible *object, const QString &contents);
bool doAction(AtspiAccessible *object, const char *name);

// A key pressed on the X display, as the user would; "Alt_L+f" is a chord,
// the keys before the last one held down while it is pressed.
void pressKey(const char *keysym);
// Keys (or chords) by their names, space apart, each given time to be handled.
void pressKeys(const QString &keys);

// Steady dots per character: 's' dots 7-8, '7', '8', anything else none.
QByteArray steady(const QString &marks);

// Focus reads wrong for a while after a request, and Qt takes one only once
// its window has the keyboard: ask again until the object says it has it.
bool grabFocus(AtspiAccessible *object);

// The reader with the virtual device in process, as --virtual runs them.
struct ReaderOnDevice
{
    VirtualDevice device;
    PtyTransport pty;
    Velotact::Velotact host;
    DesktopReader reader{&host};
    QHash<uchar, QChar> characters;

    bool start(const QString &locale = QStringLiteral("en_US"));

    // The line on the device, read back through the braille table. Steady
    // marks (a selection, links) add dots to a character's cells: such a cell
    // reads as the reader's character when it is that character's cell with
    // the marks the reader gave it.
    QString line();
    // The cell of the blinking cursor, -1 when none blinks.
    int cursor() const;
    // The dots the device shows on top of each character's own cell, read
    // back from its cells (a line of one cell per character): a steady dot
    // the character's cell has already does not show. Trailing characters
    // without any are left out, so a line without marks gives an empty array.
    QByteArray steadyOnDevice();
    void setOptions(void (*change)(ReaderOptions &));
    void pan(quint32 key);
    // Cells the table gives a text, one count per UTF-16 unit.
    int cellsOf(const QString &text);
};

// One accessibility session for a whole test program, started on first use.
class SharedDesktop
{
public:
    // Empty when a session can be had, else why not (call in initTestCase).
    QString check();
    // Starts the session once; empty when it runs, else why not.
    QString session();
    DesktopSession *operator->() { return m_session.get(); }
    // A failed case leaves its application behind: the next would find it.
    void stopAll();

    // Starts an application, finds its objects (DesktopSession::find targets)
    // and gives its window the keyboard; empty when all is there.
    QString open(const QString &program, const QStringList &arguments, const QString &name,
                 const QStringList &targets, QProcess **process, GPtr<AtspiAccessible> *application,
                 std::vector<GPtr<AtspiAccessible>> *objects);

private:
    QString m_unavailable;
    std::unique_ptr<DesktopSession> m_session;
};

} // namespace ReaderTest

// Skips outside CI, fails under it.
#define REQUIRE_DESKTOP(why)                                                                               \
    do {                                                                                                   \
        const QString reason = (why);                                                                      \
        if (!reason.isEmpty()) {                                                                           \
            if (desktopRequired())                                                                         \
                QFAIL(qPrintable(reason));                                                                 \
            QSKIP(qPrintable(reason));                                                                     \
        }                                                                                                  \
    } while (false)

#endif // READERTESTKIT_H
