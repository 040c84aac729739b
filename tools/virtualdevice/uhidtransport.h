// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef UHIDTRANSPORT_H
#define UHIDTRANSPORT_H

#include "platform/hiddevice.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

class VirtualDevice;

// Presents a virtual device as a USB HID device of the kernel, through
// /dev/uhid (Linux, module uhid): the kernel makes a real /dev/hidrawN with
// its sysfs entries, so that the driver's own hidraw back end finds, opens
// and loses it as it would a device on a cable. Same interface as
// HidTransport; needs write access to /dev/uhid (root, as a rule). Lives in
// the thread that creates it and needs that thread's event loop.
class UhidTransport : public QObject
{
    Q_OBJECT
public:
    explicit UhidTransport(QObject *parent = nullptr);
    ~UhidTransport() override;

    // Connects the device both ways, and its hang-up request to unplug().
    void attach(VirtualDevice *device);

    // Take effect at the next plug(). Lengths count the report ID byte.
    void setVendorId(quint16 vendorId) { m_description.vendorId = vendorId; }
    void setProductId(quint16 productId) { m_description.productId = productId; }
    void setUsagePage(quint16 usagePage) { m_description.usagePage = usagePage; }
    void setInputReportLength(int length) { m_description.inputReportLength = length; }
    void setOutputReportLength(int length) { m_description.outputReportLength = length; }
    BrailleDriver::HidInterfaceInfo description() const { return m_description; }

    // The report descriptor given to the kernel for a description: one
    // collection on its usage page, reports of bytes without IDs.
    static QByteArray reportDescriptor(const BrailleDriver::HidInterfaceInfo &description);

    // Creates the kernel's device. False with errorString() when /dev/uhid
    // cannot be opened or refuses the device.
    bool plug();
    // Destroys the kernel's device: open hidraw handles hang up, the node goes.
    void unplug();
    bool isPlugged() const { return m_fd >= 0; }
    QString errorString() const { return m_errorString; }

    // Whether some program holds the kernel's device open.
    bool isHostConnected() const { return m_hostConnected; }
    // Every output report the host wrote, whole, since the last clear.
    QList<QByteArray> receivedReports() const { return m_receivedReports; }
    void clearReceivedReports() { m_receivedReports.clear(); }
    // Input reports dropped because no host had the device open.
    quint64 droppedReports() const { return m_dropped; }

public slots:
    // Device bytes, cut into input reports: ID 0, then the bytes, zero filled.
    void write(const QByteArray &bytes);
    // One input report exactly as given, report ID first.
    void writeReport(const QByteArray &report);

signals:
    // The bytes of each output report after its ID, fill included.
    void bytesReceived(const QByteArray &bytes);
    void reportReceived(const QByteArray &report);
    void hostConnectedChanged(bool connected);

private:
    void readEvents();
    bool send(const void *event, size_t size);
    void setHostConnected(bool connected);

    BrailleDriver::HidInterfaceInfo m_description;
    int m_fd = -1;
    class QSocketNotifier *m_notifier = nullptr;
    QString m_errorString;
    bool m_hostConnected = false;
    QList<QByteArray> m_receivedReports;
    quint64 m_dropped = 0;
};

#endif // UHIDTRANSPORT_H
