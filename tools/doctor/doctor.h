// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DOCTOR_H
#define DOCTOR_H

// What velotact-doctor looks at: the serial ports behind the COM numbers, the
// HID nodes and their ids, the udev rule that would give access, and what
// answers the identification request on each candidate.

#include "GenericDriver/link/lowleveldriver.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace Doctor {

struct SerialPortReport
{
    int com = 0;
    QString path;          // empty: the COM number is not mapped
    bool exists = false;
    bool terminal = false;
    QString owner;
    QString group;
    int mode = 0;          // permission bits
    bool canOpen = false;
    QString reason;        // why it cannot be used, empty when it can
};

struct HidNodeReport
{
    QString path;
    quint16 vendorId = 0;
    quint16 productId = 0;
    QVector<quint16> usagePages;  // one per top-level collection
    quint16 usagePage = 0;        // of the collection the link would use
    int inputReportLength = 0;
    int outputReportLength = 0;
    bool matches = false;         // vendor and product among the configured ids
    bool used = false;            // the link would use it: ids, usage page and report lengths
    QString refusal;              // why the link refuses a node whose ids match
    bool canOpen = false;
    QString reason;               // why it does not open
};

struct ProbeReport
{
    QString port;          // "COM3" or "USB"
    QString path;
    bool opened = false;
    bool identified = false;
    int model = 0;
    QString name;
    QString shortName;
    QString serialNumber;
    QString softwareVersion;
    QString protocolVersion;
    int lineLength = 0;
    bool acknowledged = false;  // the protocol version asks for acknowledged framing
    QString reason;             // when not identified
};

QVector<SerialPortReport> serialPorts();
QVector<HidNodeReport> hidNodes(const QList<BrailleDriver::UsbIdSegment> &ids);

// "f1d0:b100-b103", "f1d1:*".
QString idRangeText(const BrailleDriver::UsbIdSegment &segment);

// Lines for /etc/udev/rules.d: every hidraw node of the ids gets the
// "uaccess" tag, so that the user logged in at the seat may open it. Each id
// is matched twice: on the USB device (its idVendor and idProduct) and on
// the HID device (bus USB, vendor and product in its kernel name).
QString udevRule(const QList<BrailleDriver::UsbIdSegment> &ids);

// Opens a link, sends the identification request and collects the answers
// for at most timeoutMs. portNumber is the COM number for a serial port.
ProbeReport probe(BrailleDriver::COM_PORT kind, int portNumber, const QString &path, int timeoutMs);

QJsonObject toJson(const SerialPortReport &report);
QJsonObject toJson(const HidNodeReport &report);
QJsonObject toJson(const ProbeReport &report);

} // namespace Doctor

#endif // DOCTOR_H
