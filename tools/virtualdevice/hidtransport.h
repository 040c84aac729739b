// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef HIDTRANSPORT_H
#define HIDTRANSPORT_H

#include "platform/hiddevice.h"

#include <QtCore/QByteArray>
#include <QtCore/QVector>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <memory>

class VirtualDevice;

// Presents a virtual device as a USB HID interface: the device's bytes go to
// the host in input reports, the host's output reports come back as bytes.
// The interface is served on a socket that the driver's virtual HID back end
// finds through the VELOTACT_VIRTUAL_HID environment variable (publish()).
// Lives in the thread that creates it and needs that thread's event loop,
// which must keep running while the host looks for the device.
class HidTransport : public QObject
{
    Q_OBJECT
public:
    explicit HidTransport(QObject *parent = nullptr);
    ~HidTransport() override;

    // Connects the device both ways, and its hang-up request to unplug().
    void attach(VirtualDevice *device);

    // Take effect at the next plug(). Lengths count the report ID byte.
    void setVendorId(quint16 vendorId) { m_description.vendorId = vendorId; }
    void setProductId(quint16 productId) { m_description.productId = productId; }
    void setUsagePage(quint16 usagePage) { m_description.usagePage = usagePage; }
    void setInputReportLength(int length) { m_description.inputReportLength = length; }
    void setOutputReportLength(int length) { m_description.outputReportLength = length; }
    BrailleDriver::HidInterfaceInfo description() const { return m_description; }
    // The model's ids and reports, which every HID transport of the device starts from.
    static BrailleDriver::HidInterfaceInfo defaultDescription();
    // The device's bytes as input reports of that length: report number 0,
    // then as many bytes as fit, the last report padded with zeros.
    static QVector<QByteArray> inputReports(const QByteArray &bytes, int reportLength);

    // Plugs the device in: the host can find and open it. False with
    // errorString() when the socket cannot be served.
    bool plug();
    // As if the cable were pulled: open handles fail, the device vanishes.
    void unplug();
    bool isPlugged() const { return m_listener >= 0; }
    QString socketPath() const;
    QString errorString() const { return m_errorString; }

    // Points this process's HID links at this device.
    void publish() const;

    // Whether the host holds the device open for reading.
    bool isHostConnected() const { return m_hostConnected; }
    // Every output report the host wrote, whole, since the last clear.
    QList<QByteArray> receivedReports() const { return m_receivedReports; }
    void clearReceivedReports() { m_receivedReports.clear(); }
    // Input reports dropped because no host was reading.
    quint64 droppedReports() const { return m_dropped; }

public slots:
    // Device bytes, cut into input reports: ID 0, then the bytes, zero filled.
    void write(const QByteArray &bytes);
    // One input report exactly as given.
    void writeReport(const QByteArray &report);

signals:
    // The bytes of each output report after its ID, fill included.
    void bytesReceived(const QByteArray &bytes);
    void reportReceived(const QByteArray &report);
    void hostConnectedChanged(bool connected);

private:
    struct Client;

    void acceptClients();
    void readClient(Client *client);
    // False when the client had to be dropped.
    bool flushClient(Client *client);
    void dropClient(Client *client);
    void updateHostConnected();

    BrailleDriver::HidInterfaceInfo m_description;
    QTemporaryDir m_directory;
    int m_listener = -1;
    class QSocketNotifier *m_acceptNotifier = nullptr;
    QList<Client *> m_clients;
    QString m_errorString;
    bool m_hostConnected = false;
    QList<QByteArray> m_receivedReports;
    quint64 m_dropped = 0;
};

#endif // HIDTRANSPORT_H
