// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef HIDINOUT_H
#define HIDINOUT_H

#include "GenericDriver/link/lowleveldriver.h"
#include "platform/hiddevice.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QObject>

#include <memory>

namespace BrailleDriver {

// Whether the interface's vendor and product ids fall in the segment.
bool usbIdsMatch(const HidInterfaceInfo &info, const UsbIdSegment &segment);

// Why the link does not use an interface whose ids it looks for; empty when
// it does (opening may still fail). Only the collection on usage page 0
// carries the braille stream, and its reports must each carry at least one
// stream byte after the report ID.
QString hidStreamRefusal(const HidInterfaceInfo &info);

// "f1d0:b100-b103", "f1d1:*", as logs and the doctor show a segment.
QString usbIdRangeText(const UsbIdSegment &segment);

// Finds the braille device among the HID interfaces, then reads its input
// reports without blocking and writes output reports. The reader and the
// writer threads share one instance: the lock keeps the handles consistent
// when one of them closes the device under the other.
class HIDInOut : public QObject
{
    Q_OBJECT
public:
    explicit HIDInOut(QObject *parent = nullptr);
    explicit HIDInOut(std::shared_ptr<HidBackend> backend, QObject *parent = nullptr);
    ~HIDInOut() override;

    bool findDevice(unsigned int vendorId, unsigned int firstProductId, unsigned int productIdCount);
    bool openChannel(const QString &path);
    // True while the device is usable; *bytes then points at *count stream
    // bytes (report IDs removed), valid until the next call. Zero bytes is a
    // normal answer.
    bool ReadInputReport(const quint8 **bytes, int *count);
    // Blocks the reader until the device has input, it goes, wakeReader() or
    // close() is called, or timeoutMs pass. False when the device is closed.
    bool waitForInput(int timeoutMs);
    // Ends the reader's wait at once; any thread.
    void wakeReader();
    // Sends the stream bytes as whole output reports.
    bool WriteOutputReport(QByteArray *report);
    void close();

    bool isOpen() const;
    HidInterfaceInfo capabilities() const;

signals:
    // A matching node does not open: once per change of reason for that
    // path, and with an empty reason once it opens. The port is always 0.
    void portProblem(int port, const QString &path, const QString &reason);

private:
    void reportSearch(const QString &wanted, const QVector<HidInterfaceInfo> &present, bool found);
    void reportOpenProblem(const QString &path, const QString &reason);

    std::shared_ptr<HidBackend> m_backend;
    mutable QMutex m_lock;
    // Guarded by m_lock. Users take a copy of the channel pointer, so a close
    // from the other thread never pulls a descriptor out from under a call
    // in progress.
    HidInterfaceInfo m_capabilities;
    std::shared_ptr<HidChannel> m_writeChannel;
    std::shared_ptr<HidChannel> m_readChannel;
    // Link thread only: what was last said of each search and of each node.
    QHash<QString, QString> m_searchLines;
    QHash<QString, QString> m_openProblems;
    // Reader thread only.
    QByteArray m_readBuffer;
    QByteArray m_stream;
};

} // namespace BrailleDriver

#endif // HIDINOUT_H
