// SPDX-License-Identifier: LGPL-2.1-or-later
// USB HID report cutting and report-ID stripping. A frame cut into output
// reports and stripped again is the frame followed by zero fill; every report
// has the asked length and report ID 0; stripping any read drops exactly the
// byte at every multiple of the report length.

#include "fuzzsupport.h"

#include "GenericDriver/link/hidreports.h"

using namespace BrailleDriver;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const quint8 selector = in.byte();
    // Mostly the lengths devices use, sometimes any length up to 1 KiB.
    const int reportLength = selector & 0x80 ? in.word() % 1025 : selector % 70;
    const QByteArray bytes = in.rest();

    const QList<QByteArray> reports = outputReports(bytes, reportLength);
    if (bytes.isEmpty() || reportLength < 2) {
        FUZZ_CHECK(reports.isEmpty());
    } else {
        const int room = reportLength - 1;
        FUZZ_CHECK(reports.size() == (bytes.size() + room - 1) / room);
        QByteArray laidOut;
        for (const QByteArray &report : reports) {
            FUZZ_CHECK(report.size() == reportLength);
            FUZZ_CHECK(report.at(0) == '\0');
            laidOut.append(report);
        }
        const QByteArray stream = stripReportIds(laidOut, reportLength);
        FUZZ_CHECK(stream.size() == reports.size() * room);
        FUZZ_CHECK(stream.startsWith(bytes));
        FUZZ_CHECK(stream.mid(bytes.size()) == QByteArray(stream.size() - bytes.size(), '\0'));
    }

    const QByteArray stripped = stripReportIds(bytes, reportLength);
    if (reportLength < 2) {
        FUZZ_CHECK(stripped.isEmpty());
    } else {
        const int ids = (bytes.size() + reportLength - 1) / reportLength;
        FUZZ_CHECK(stripped.size() == bytes.size() - ids);
        for (int i = 0, j = 0; i < bytes.size(); ++i) {
            if (i % reportLength != 0)
                FUZZ_CHECK(stripped.at(j++) == bytes.at(i));
        }
    }
    return 0;
}
