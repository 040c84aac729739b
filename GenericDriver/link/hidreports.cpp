// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/hidreports.h"

#include <algorithm>
#include <cstring>

namespace BrailleDriver {

// Each report is a zero ID byte followed by up to reportLength-1 frame bytes, zero-padded; for
// example, a 10-byte frame with length 4 gives four reports, the last holding one byte.
QList<QByteArray> outputReports(const QByteArray &frame, int reportLength)
{
    QList<QByteArray> reports;
    if (reportLength < 2 || frame.isEmpty())
        return reports;
    const int chunk = reportLength - 1;
    reports.reserve((frame.size() + chunk - 1) / chunk);
    for (int offset = 0; offset < frame.size(); offset += chunk) {
        QByteArray report(reportLength, '\0');
        const int n = std::min(chunk, frame.size() - offset);
        std::memcpy(report.data() + 1, frame.constData() + offset, size_t(n));
        reports.append(report);
    }
    return reports;
}

QByteArray stripReportIds(const QByteArray &read, int reportLength)
{
    if (reportLength < 2 || read.isEmpty())
        return QByteArray();
    // Reports are counted rounding up: 10 bytes at length 4 gives 3 reports (4, 4, 2), leaving
    // 10-3 = 7 stream bytes.
    const int reports = (read.size() + reportLength - 1) / reportLength;
    QByteArray stream(read.size() - reports, Qt::Uninitialized);
    char *out = stream.data();
    // A short last report still loses only its ID byte.
    for (int offset = 0; offset < read.size(); offset += reportLength) {
        // A short last report of 2 bytes contributes 1 byte, and a last report of 1 byte
        // contributes nothing.
        const int n = std::min(reportLength, read.size() - offset) - 1;
        std::memcpy(out, read.constData() + offset + 1, size_t(n));
        out += n;
    }
    return stream;
}

} // namespace BrailleDriver
