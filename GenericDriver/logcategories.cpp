#include "GenericDriver/logcategories.h"

namespace BrailleDriver {
Q_LOGGING_CATEGORY(lcLink, "velotact.link")
Q_LOGGING_CATEGORY(lcUsb, "velotact.usb")
Q_LOGGING_CATEGORY(lcProtocol, "velotact.protocol")
Q_LOGGING_CATEGORY(lcTables, "velotact.tables")
Q_LOGGING_CATEGORY(lcHost, "velotact.host")
Q_LOGGING_CATEGORY(lcInput, "velotact.input")
} // namespace BrailleDriver
