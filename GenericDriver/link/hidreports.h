// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef HIDREPORTS_H
#define HIDREPORTS_H

#include <QtCore/QByteArray>
#include <QtCore/QList>

namespace BrailleDriver {

// Report lengths count the report ID byte, as the HID capabilities give them.

// The frame cut into whole output reports of reportLength bytes: report ID 0,
// then up to reportLength - 1 frame bytes, zero-filled. Empty when the frame
// is empty or reportLength leaves no room for data (below 2).
QList<QByteArray> outputReports(const QByteArray &frame, int reportLength);

// The stream bytes of one read of input reports laid back to back: the
// report ID at every multiple of reportLength is dropped. Empty when
// reportLength is below 2.
QByteArray stripReportIds(const QByteArray &read, int reportLength);

} // namespace BrailleDriver

#endif // HIDREPORTS_H
