// SPDX-License-Identifier: LGPL-2.1-or-later
// The consoles through the kernel's screen devices: /dev/vcsaN starts with
// the size and the cursor, /dev/vcsuN holds one 32-bit character per cell,
// and /sys/class/tty/tty0/active names the console on the screen. The kernel
// wakes a poll() on either with POLLPRI when it changes. The cursor keys come
// from a uinput keyboard of their own: the console takes keys from every
// keyboard of the kernel.

#include "platform/virtualconsole.h"

#include <QtCore/QFile>
#include <QtCore/QSocketNotifier>
#include <QtCore/QVector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace BrailleDriver {

namespace {

constexpr char ActivePath[] = "/sys/class/tty/tty0/active";
constexpr int HeaderSize = 4;
constexpr char UinputPath[] = "/dev/uinput";
constexpr char KeyboardName[] = "Velotact console cursor keys";

// Joins the path with the system's text for the error number, as "path: message", for
// errorString().
QString reason(const QString &path, int error)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// "tty3\n" → 3; 0 when it names no console.
int consoleNumber(const QByteArray &name)
{
    const QByteArray trimmed = name.trimmed();
    if (!trimmed.startsWith("tty"))
        return 0;
    bool ok = false;
    const int number = trimmed.mid(3).toInt(&ok);
    return ok ? number : 0;
}

// Reading from the start again also lets the kernel signal the next change.
QByteArray readWhole(int fd, int size)
{
    // Reads by offset from 0 until size bytes arrive, retrying on EINTR and stopping at end of
    // file or an error; the result is cut to what was read, so callers compare its size to spot a
    // short read.
    QByteArray bytes(size, '\0');
    int done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(size - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += int(n);
    }
    bytes.truncate(done);
    return bytes;
}

// Owns one descriptor: reset() or destruction closes the one held, and -1 means none.
class Fd
{
public:
    ~Fd() { reset(); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace

struct VirtualConsole::Private
{
    Fd active;
    Fd attributes;   // vcsa
    Fd characters;   // vcsu
    Fd keyboard;     // uinput
    // The console whose vcsa and vcsu devices are open; 0 while none are, which makes the next
    // read() open them again.
    int console = 0;
    // Both notifiers watch for the exceptional condition the kernel raises on change; they are
    // reset before their descriptors are closed.
    std::unique_ptr<QSocketNotifier> activeNotifier;
    std::unique_ptr<QSocketNotifier> screenNotifier;
};

VirtualConsole::VirtualConsole(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

VirtualConsole::~VirtualConsole() = default;

bool VirtualConsole::open()
{
    const int fd = ::open(ActivePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_errorString = reason(QLatin1String(ActivePath), errno);
        return false;
    }
    d->active.reset(fd);
    // Fires when another console comes to the screen; the read from the start lets the next switch
    // be signalled too.
    d->activeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Exception);
    connect(d->activeNotifier.get(), &QSocketNotifier::activated, this, [this] {
        readWhole(d->active.get(), 16);
        emit changed();
    });
    ConsoleScreen screen;
    // Reads once so that open() also opens and watches the screen devices, and fails when they
    // cannot be read.
    return read(&screen);
}

bool VirtualConsole::read(ConsoleScreen *screen)
{
    if (d->active.get() < 0) {
        m_errorString = QStringLiteral("the consoles are not open");
        return false;
    }
    const int console = consoleNumber(readWhole(d->active.get(), 16));
    if (console <= 0) {
        m_errorString = QStringLiteral("%1 names no text console").arg(QLatin1String(ActivePath));
        return false;
    }
    // On a switch the old notifier and devices go first, and console is zeroed so that a failure
    // part way leaves nothing half open that a later read() would trust.
    if (console != d->console) {
        d->screenNotifier.reset();
        d->attributes.reset();
        d->characters.reset();
        d->console = 0;
        const QString vcsa = QStringLiteral("/dev/vcsa%1").arg(console);
        const QString vcsu = QStringLiteral("/dev/vcsu%1").arg(console);
        const int attributes = ::open(QFile::encodeName(vcsa).constData(), O_RDONLY | O_CLOEXEC);
        if (attributes < 0) {
            m_errorString = reason(vcsa, errno);
            return false;
        }
        d->attributes.reset(attributes);
        const int characters = ::open(QFile::encodeName(vcsu).constData(), O_RDONLY | O_CLOEXEC);
        if (characters < 0) {
            m_errorString = reason(vcsu, errno);
            return false;
        }
        d->characters.reset(characters);
        d->console = console;
        // Only vcsa is watched: a change of text or cursor wakes it, and vcsu is read along with
        // it.
        d->screenNotifier = std::make_unique<QSocketNotifier>(attributes, QSocketNotifier::Exception);
        connect(d->screenNotifier.get(), &QSocketNotifier::activated, this, [this] {
            // Until it is read, the device keeps saying that it changed.
            readWhole(d->attributes.get(), HeaderSize);
            emit changed();
        });
    }

    // Read on every call, since the console's size can change between reads.
    const QByteArray header = readWhole(d->attributes.get(), HeaderSize);
    if (header.size() != HeaderSize) {
        m_errorString = QStringLiteral("/dev/vcsa%1: short read").arg(console);
        return false;
    }
    const int rows = uchar(header.at(0));
    const int columns = uchar(header.at(1));
    // Four bytes per cell: 25 rows by 80 columns read 8000 bytes, copied as 2000 values in host
    // byte order.
    const QByteArray cells = readWhole(d->characters.get(), rows * columns * 4);
    if (cells.size() != rows * columns * 4) {
        m_errorString = QStringLiteral("/dev/vcsu%1: short read").arg(console);
        return false;
    }
    QVector<uint> codes(rows * columns);
    std::memcpy(codes.data(), cells.constData(), size_t(cells.size()));
    screen->console = console;
    screen->rows = rows;
    screen->columns = columns;
    // Header byte 2 is taken as the column and byte 3 as the row.
    screen->cursorColumn = uchar(header.at(2));
    screen->cursorRow = uchar(header.at(3));
    // One QChar per cell, so that columns stay indexes: the console has no
    // glyph beyond the BMP anyway.
    screen->text.resize(codes.size());
    for (int i = 0; i < codes.size(); ++i)
        screen->text[i] = codes.at(i) > 0xFFFF ? QChar(0xFFFD) : QChar(codes.at(i));
    return true;
}

} // namespace BrailleDriver

namespace BrailleDriver {

bool VirtualConsole::moveCursor(int columns)
{
    // The keyboard is made on first use and kept for later calls; after a failure the descriptor
    // is closed, so the next call tries again.
    if (d->keyboard.get() < 0) {
        // Non-blocking: a write that cannot complete at once fails instead of waiting.
        const int fd = ::open(UinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            m_errorString = reason(QLatin1String(UinputPath), errno);
            return false;
        }
        uinput_setup setup;
        std::memset(&setup, 0, sizeof setup);
        setup.id.bustype = BUS_VIRTUAL;
        std::strncpy(setup.name, KeyboardName, UINPUT_MAX_NAME_SIZE - 1);
        // The device may send only Left and Right key events and sync reports; it is created only
        // after all its settings are made.
        const bool ok = ::ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ::ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0
                && ::ioctl(fd, UI_SET_KEYBIT, KEY_LEFT) == 0 && ::ioctl(fd, UI_SET_KEYBIT, KEY_RIGHT) == 0
                && ::ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd, UI_DEV_CREATE) == 0;
        if (!ok) {
            m_errorString = reason(QLatin1String(UinputPath), errno);
            ::close(fd);
            return false;
        }
        d->keyboard.reset(fd);
    }
    // Zero columns sends nothing and succeeds; -3 presses Left three times.
    const quint16 key = columns > 0 ? KEY_RIGHT : KEY_LEFT;
    for (int i = qAbs(columns); i > 0; --i) {
        // Each press is a key-down (1) then a key-up (0), each followed by a sync report so that
        // it is delivered on its own.
        for (int value : {1, 0}) {
            input_event events[2];
            std::memset(events, 0, sizeof events);
            events[0].type = EV_KEY;
            events[0].code = key;
            events[0].value = value;
            events[1].type = EV_SYN;
            events[1].code = SYN_REPORT;
            if (::write(d->keyboard.get(), events, sizeof events) != ssize_t(sizeof events)) {
                m_errorString = reason(QLatin1String(UinputPath), errno);
                return false;
            }
        }
    }
    return true;
}

} // namespace BrailleDriver
