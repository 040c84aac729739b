// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIRTUALHID_H
#define VIRTUALHID_H

#include "platform/hiddevice.h"

#include <QtCore/QByteArray>
#include <QtCore/QtEndian>

namespace BrailleDriver {

// A HID interface served by a program of ours (the virtual device) on a
// Unix sequenced-packet socket, one packet per report. When the environment
// variable names such sockets, HID links use them instead of the system's
// HID; several sockets are separated by ':'.
//
// The interface's description lies beside the socket, in a file of the same
// name plus DescriptionSuffix, so that finding the device never waits for
// the program serving it. A client connects and sends one byte: 'R' opens
// the interface for reading, 'W' for writing. After 'R' every packet the
// server sends is one input report; after 'W' every packet the client sends
// is one output report. Unplugging removes both files and closes every
// connection.
//
// The files are also how a plug or an unplug is announced: plugging writes
// the description last (renamed into place, whole), unplugging removes it
// first, so that a host watching the socket's directory (see
// HidBackend::nodeDirectories()) searches as soon as the device can be found
// and gives up as soon as it is gone.
namespace VirtualHid {

constexpr char EnvironmentVariable[] = "VELOTACT_VIRTUAL_HID";
constexpr char DescriptionSuffix[] = ".description";
constexpr char OpenForReading = 'R';
constexpr char OpenForWriting = 'W';
constexpr int DescriptionSize = 10;

// Vendor, product, usage page, input and output report lengths, each in
// two bytes, little-endian.
inline QByteArray encodeDescription(const HidInterfaceInfo &info)
{
    QByteArray packet(DescriptionSize, '\0');
    uchar *out = reinterpret_cast<uchar *>(packet.data());
    qToLittleEndian<quint16>(info.vendorId, out);
    qToLittleEndian<quint16>(info.productId, out + 2);
    qToLittleEndian<quint16>(info.usagePage, out + 4);
    qToLittleEndian<quint16>(quint16(info.inputReportLength), out + 6);
    qToLittleEndian<quint16>(quint16(info.outputReportLength), out + 8);
    return packet;
}

inline bool decodeDescription(const QByteArray &packet, HidInterfaceInfo *info)
{
    if (packet.size() != DescriptionSize)
        return false;
    const uchar *in = reinterpret_cast<const uchar *>(packet.constData());
    info->vendorId = qFromLittleEndian<quint16>(in);
    info->productId = qFromLittleEndian<quint16>(in + 2);
    info->usagePage = qFromLittleEndian<quint16>(in + 4);
    info->inputReportLength = qFromLittleEndian<quint16>(in + 6);
    info->outputReportLength = qFromLittleEndian<quint16>(in + 8);
    return true;
}

} // namespace VirtualHid

} // namespace BrailleDriver

#endif // VIRTUALHID_H
