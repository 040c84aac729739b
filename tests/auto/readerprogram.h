// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef READERPROGRAM_H
#define READERPROGRAM_H

// A program of the build (the reader, the virtual device) run beside a test,
// what it prints kept; and a file written for it to read.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include <csignal>
#include <sys/types.h>

namespace ReaderTest {

// Generous: the machine is shared and slow, and applications start cold.
constexpr int ProgramTimeout = 30000;

// Runs a program built next to the test binary and keeps what it prints, and writes a file for
// such a program to read. Program owns a QProcess whose output signals append decoded text to
// m_out and m_err as it arrives. Each wait polls those buffers, or the process state, while
// QTest::qWait spins the event loop so that those signals are delivered. Call start before any
// wait; the destructor kills a process that is still running.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    // mkpath creates missing parent directories so the open works in a fresh directory; its own
    // result is not checked, a failed open reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // False when the open fails or fewer bytes were written than content holds; Truncate drops
    // older, longer content.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

class Program
{
public:
    explicit Program(const QString &name, const QProcessEnvironment &environment)
        : m_name(name)
    {
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_out += QString::fromUtf8(m_process.readAllStandardOutput()); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_err += QString::fromUtf8(m_process.readAllStandardError()); });
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void start(const QStringList &arguments)
    {
        // The program is looked up in the test binary's own directory, not on PATH.
        m_process.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + m_name, arguments);
    }
    bool waitForOutput(const QString &text, int timeoutMs = ProgramTimeout)
    {
        QElapsedTimer clock;
        clock.start();
        // qWait runs events, so the output handlers fill the buffers during the wait; the check
        // after the loop still counts text that arrived during the last wait.
        while (!all().contains(text) && clock.elapsed() < timeoutMs)
            QTest::qWait(50);
        return all().contains(text);
    }
    bool waitForLine(const QRegularExpression &line, int timeoutMs = ProgramTimeout)
    {
        QElapsedTimer clock;
        clock.start();
        // Matches standard output only, while waitForOutput searches both streams.
        while (!m_out.contains(line) && clock.elapsed() < timeoutMs)
            QTest::qWait(50);
        return m_out.contains(line);
    }
    // Exit status, -1 when it did not end in time or crashed.
    int finish(int timeoutMs = ProgramTimeout)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_process.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs)
            QTest::qWait(50);
        // A process still running at the timeout, or one that crashed, gives -1.
        if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    void write(const QByteArray &line) { m_process.write(line + '\n'); }
    qint64 pid() const { return m_process.processId(); }
    QString out() const { return m_out; }
    QString err() const { return m_err; }
    // Standard output then standard error, joined whole rather than in the order they arrived.
    QString all() const { return m_out + m_err; }
    QString report() const { return m_name + QStringLiteral(" said:\n") + all(); }

private:
    QString m_name;
    QProcess m_process;
    QString m_out;
    QString m_err;
};

} // namespace ReaderTest

#endif // READERPROGRAM_H
