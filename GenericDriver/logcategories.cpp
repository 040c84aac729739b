// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/logcategories.h"

namespace BrailleDriver {
// Quiet below warnings unless the logging rules ask for more, as Qt's own
// categories are: a host's standard error carries only what its user must act on.
Q_LOGGING_CATEGORY(lcLink, "velotact.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUsb, "velotact.usb", QtWarningMsg)
Q_LOGGING_CATEGORY(lcProtocol, "velotact.protocol", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTables, "velotact.tables", QtWarningMsg)
Q_LOGGING_CATEGORY(lcHost, "velotact.host", QtWarningMsg)
Q_LOGGING_CATEGORY(lcInput, "velotact.input", QtWarningMsg)
} // namespace BrailleDriver
