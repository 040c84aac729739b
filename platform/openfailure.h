// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OPENFAILURE_H
#define OPENFAILURE_H

#include <QtCore/QString>

namespace BrailleDriver {

enum class OpenFailureKind { SerialPort, HidNode };

// The system's text for an error of open() (errno on Linux), followed, when
// the user lacks the right to the node, by what gives it: the dialout group
// for a serial port, the udev rule for a HID node.
QString openFailureReason(int systemError, OpenFailureKind kind);

// Where the build installs the udev rule for the HID nodes.
constexpr char UdevRuleName[] = "70-velotact.rules";

} // namespace BrailleDriver

#endif // OPENFAILURE_H
