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

} // namespace SerialPortNames
} // namespace BrailleDriver

#endif // SERIALPORTNAMES_H
