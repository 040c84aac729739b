// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/openfailure.h"

#include <cerrno>
#include <cstring>

namespace BrailleDriver {

QString openFailureReason(int systemError, OpenFailureKind kind)
{
    QString reason = QString::fromLocal8Bit(std::strerror(systemError));
    // Only a refused right (EACCES or EPERM) gets a hint; any other error, such as ENOENT, returns
    // the system's text alone.
    if (systemError != EACCES && systemError != EPERM)
        return reason;
    if (kind == OpenFailureKind::SerialPort) {
        reason += QStringLiteral("; serial ports belong to the dialout group: "
                                 "sudo usermod -aG dialout $USER, then log in again");
    } else {
        // The hint names the rule file through UdevRuleName, so the message follows that constant.
        reason += QStringLiteral("; install the udev rule %1 (velotact-doctor prints it) "
                                 "in /etc/udev/rules.d, then plug the display again")
                          .arg(QLatin1String(UdevRuleName));
    }
    return reason;
}

} // namespace BrailleDriver
