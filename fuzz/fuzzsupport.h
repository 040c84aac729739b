// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

// Shared by the libFuzzer targets: reading typed values off the input, a
// check that stops the run with a message, and a quiet Qt.

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property that does not hold: libFuzzer saves the input as a crash.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "FUZZ CHECK failed: %s (%s:%d)\n", #condition, __FILE__,     \
                         __LINE__);                                                            \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// Reads values off the input front to back; past the end every value is 0.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }

    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t word()
    {
        const uint8_t high = byte();
        return uint16_t(high << 8 | byte());
    }
    bool flag() { return byte() & 1; }

    // Up to count bytes, fewer at the end of the input.
    QByteArray bytes(size_t count)
    {
        const size_t n = count < remaining() ? count : remaining();
        QByteArray result(reinterpret_cast<const char *>(m_data + m_pos), int(n));
        m_pos += n;
        return result;
    }
    // A length byte, then that many bytes.
    QByteArray shortBytes() { return bytes(byte()); }
    QByteArray rest() { return bytes(remaining()); }

    // Characters of 16 bits, length byte first.
    QString shortText()
    {
        const int count = byte();
        QString text;
        for (int i = 0; i < count && !atEnd(); ++i)
            text.append(QChar(word()));
        return text;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

namespace FuzzSupport {

inline void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

// One application for the whole run; the library's debug lines are dropped
// (they would cost more than the code under test).
inline void initialize()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(dropMessage);
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    Q_UNUSED(app);
}

// Objects released with deleteLater() during one input are freed before the
// next, and so are single-shot timers that would only fire (and free
// themselves) in an event loop the fuzzer never runs: otherwise every input
// ends with blocks still allocated, and libFuzzer runs a full leak check
// after each one.
inline void settle()
{
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
        const QObjectList children = dispatcher->children();
        for (QObject *child : children) {
            if (child->inherits("QSingleShotTimer"))
                delete child;
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace FuzzSupport

#endif // FUZZSUPPORT_H
