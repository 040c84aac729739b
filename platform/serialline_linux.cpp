// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/serialline.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace BrailleDriver {
namespace SerialLine {

qint64 bytesAwaitingLine(qintptr handle)
{
    int pending = 0;
    // TIOCOUTQ asks the terminal driver how many output bytes are still unsent; a negative handle
    // or a failed ioctl gives -1.
    if (handle < 0 || ::ioctl(int(handle), TIOCOUTQ, &pending) < 0)
        return -1;
    return pending;
}

} // namespace SerialLine
} // namespace BrailleDriver
