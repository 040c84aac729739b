// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SERIALPORTNAMES_H
#define SERIALPORTNAMES_H

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace BrailleDriver {
namespace SerialPortNames {

// What QSerialPort must be given to open COM n (n counted from 1); empty when
// COM n is not mapped on this system.
QString systemLocation(int comNumber);

// "COM%1" names of the mapped ports that are present now, in COM order.
QStringList availablePorts();

// Entry n - 1 is COM n; an empty entry leaves that number unmapped.
QStringList configuredPaths();

// Why the path cannot be selected as a port (missing, not a terminal);
// empty when it can.
QString unavailableReason(const QString &path);

// The system error of opening the path for reading and writing now, 0 when
// it opens (it is closed again at once).
int openError(const QString &path);

} // namespace SerialPortNames
} // namespace BrailleDriver

#endif // SERIALPORTNAMES_H
