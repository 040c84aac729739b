// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LOGCATEGORIES_H
#define LOGCATEGORIES_H

#include <QtCore/QLoggingCategory>

// Every line of the library goes to one of these. They show warnings and
// worse by default, as Qt's own categories do; "velotact.*.debug=true" in
// QT_LOGGING_RULES or qtlogging.ini brings the debug lines back.
namespace BrailleDriver {
Q_DECLARE_LOGGING_CATEGORY(lcLink)      // velotact.link: ports, link threads, framing
Q_DECLARE_LOGGING_CATEGORY(lcUsb)       // velotact.usb: HID devices and the USB link
Q_DECLARE_LOGGING_CATEGORY(lcProtocol)  // velotact.protocol: the engine and the facade
Q_DECLARE_LOGGING_CATEGORY(lcTables)    // velotact.tables: braille and key tables
Q_DECLARE_LOGGING_CATEGORY(lcHost)      // velotact.host: the host object and the simulator
Q_DECLARE_LOGGING_CATEGORY(lcInput)     // velotact.input: keystrokes sent to the PC
} // namespace BrailleDriver

#endif // LOGCATEGORIES_H
