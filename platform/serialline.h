// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SERIALLINE_H
#define SERIALLINE_H

#include <QtCore/QtGlobal>

namespace BrailleDriver {
namespace SerialLine {

// Bytes the operating system's driver still holds for the line of an open
// port, given QSerialPort::handle(); -1 when the port does not tell
// (pseudo-terminals always answer 0: their bytes leave at once).
qint64 bytesAwaitingLine(qintptr handle);

} // namespace SerialLine
} // namespace BrailleDriver

#endif // SERIALLINE_H
