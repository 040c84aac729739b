// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef HIDDEVICE_H
#define HIDDEVICE_H

#include <QtCore/QString>
#include <QtCore/QVector>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace BrailleDriver {

// One HID interface present on the machine. A node may carry several
// top-level collections; the page and lengths describe the one the link
// would use: the first on usage page 0, else the first.
struct HidInterfaceInfo
{
    QString path;
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 usagePage = 0;
    // Both count the report ID byte; 0 when there is no such report.
    int inputReportLength = 0;
    int outputReportLength = 0;
    // Usage page of every top-level collection, in descriptor order.
    QVector<quint16> usagePages;
};

// A directory in which a back end's interfaces show up as files, and a
// pattern that the whole names of those files match.
struct HidNodeDirectory
{
    QString directory;
    QString namePattern;
};

// An interface opened for reading or for writing. Reading and writing go
// through separate channels so that each can be used from its own thread.
class HidChannel
{
public:
    enum ReadStatus { ReadPending, ReadBytes, ReadGone };
    enum WriteStatus { WriteDone, WriteNothing, WriteFailed, WriteGone };
    enum WaitStatus { InputWaiting, WaitTimedOut, WaitWoken, WaitGone };

    virtual ~HidChannel();

    // Never blocks. Fills the buffer with whole input reports back to back,
    // each one input report length long and starting with its report ID
    // (0 on devices without numbered reports), as many as are waiting and
    // fit. ReadPending: nothing yet. ReadGone: the device is no longer there.
    virtual ReadStatus read(quint8 *buffer, int capacity, int *count) = 0;

    // Reading channels: blocks until an input report is waiting
    // (InputWaiting), the device has gone (WaitGone), wake() is called
    // (WaitWoken) or timeoutMs have passed (WaitTimedOut), whichever comes
    // first, so that a reader needs no sleep between reads. The answer is a
    // hint: read() still says what there is. A wake() that finds no wait in
    // progress ends the next one at once. The default waits out the time
    // unless woken: back ends that cannot tell when input comes are polled.
    virtual WaitStatus waitForInput(int timeoutMs);
    // Ends a waitForInput() in progress, from any thread.
    virtual void wake();

    // Writes one whole output report, report ID first, and waits until the
    // device has taken it. WriteNothing: the call completed without writing;
    // WriteFailed: an error that leaves the device in place.
    virtual WriteStatus write(const quint8 *report, int length) = 0;

protected:
    HidChannel() = default;
    Q_DISABLE_COPY(HidChannel)

private:
    // For the default wait only.
    std::mutex m_wakeLock;
    std::condition_variable m_wakeCondition;
    bool m_woken = false;
};

// Lists and opens HID interfaces. The link takes the current back end when
// it starts.
class HidBackend
{
public:
    enum OpenMode { OpenForReading, OpenForWriting };

    virtual ~HidBackend();

    // Safe to call from any thread.
    virtual QVector<HidInterfaceInfo> interfaces() = 0;
    // Null when the path cannot be opened; *error is then the system's error
    // (errno on Linux), or 0 when the node opened but cannot be used (no
    // readable report descriptor, say).
    virtual std::unique_ptr<HidChannel> open(const QString &path, OpenMode mode, int *error = nullptr) = 0;
    // Where interfaces appear and go, so that a link can watch for them
    // instead of waiting for its next search. An interface's path is among
    // the files listed there while it is present. Empty: nothing to watch.
    virtual QVector<HidNodeDirectory> nodeDirectories() const { return {}; }

    // The installed back end, else the platform's default.
    static std::shared_ptr<HidBackend> current();
    // For tests. Null puts the default back.
    static void install(std::shared_ptr<HidBackend> backend);
    // Defined once per platform: the virtual devices named by the
    // environment (see virtualhid.h), else the system's HID.
    static std::shared_ptr<HidBackend> platformDefault();

protected:
    HidBackend() = default;
    Q_DISABLE_COPY(HidBackend)
};

} // namespace BrailleDriver

#endif // HIDDEVICE_H
