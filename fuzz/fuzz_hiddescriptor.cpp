// SPDX-License-Identifier: LGPL-2.1-or-later
// The HID report descriptor parser, fed any descriptor. A valid result has a
// top-level collection and report lengths a 16-bit field can carry, and each
// collection's reports fit within the longest; parsing is deterministic; a
// descriptor cut inside an item is never valid.

#include "fuzzsupport.h"

#include "platform/hidreportdescriptor.h"

using BrailleDriver::HidReportDescriptor;

namespace {

bool sameResult(const HidReportDescriptor &a, const HidReportDescriptor &b)
{
    return a.isValid() == b.isValid() && a.topLevelUsages() == b.topLevelUsages()
            && a.inputReportLength() == b.inputReportLength()
            && a.outputReportLength() == b.outputReportLength()
            && a.featureReportLength() == b.featureReportLength()
            && a.hasNumberedReports() == b.hasNumberedReports();
}

// Where the item starting at pos ends, or -1 when the descriptor ends first.
int itemEnd(const QByteArray &d, int pos)
{
    const quint8 prefix = quint8(d.at(pos));
    if (prefix == 0xFE)
        return pos + 2 < d.size() ? pos + 3 + quint8(d.at(pos + 1)) : -1;
    return pos + 1 + ((prefix & 3) == 3 ? 4 : (prefix & 3));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray descriptor(reinterpret_cast<const char *>(data), int(size));
    const HidReportDescriptor parsed = HidReportDescriptor::parse(descriptor);
    FUZZ_CHECK(sameResult(parsed, HidReportDescriptor::parse(descriptor)));

    if (!parsed.isValid())
        return 0;
    FUZZ_CHECK(!parsed.topLevelUsages().isEmpty());
    FUZZ_CHECK(parsed.usagePage() == quint16(parsed.topLevelUsages().first() >> 16));
    for (int length : {parsed.inputReportLength(), parsed.outputReportLength(),
                       parsed.featureReportLength()}) {
        FUZZ_CHECK(length >= 0 && length <= 0xFFFF);
    }

    // One collection per top-level usage, none with a report longer than the
    // longest of its kind; the stream's is the first on page 0, else the first.
    const QVector<HidReportDescriptor::Collection> collections = parsed.collections();
    FUZZ_CHECK(collections.size() == parsed.topLevelUsages().size());
    int firstOnPageZero = -1;
    for (int i = 0; i < collections.size(); ++i) {
        const HidReportDescriptor::Collection &c = collections.at(i);
        FUZZ_CHECK(c.usage == parsed.topLevelUsages().at(i));
        FUZZ_CHECK(c.inputReportLength <= parsed.inputReportLength());
        FUZZ_CHECK(c.outputReportLength <= parsed.outputReportLength());
        FUZZ_CHECK(c.featureReportLength <= parsed.featureReportLength());
        if (firstOnPageZero < 0 && c.usagePage() == 0)
            firstOnPageZero = i;
    }
    FUZZ_CHECK(parsed.streamCollection() == qMax(0, firstOnPageZero));

    // Valid means every item was whole: the last item ends exactly at the end.
    int pos = 0;
    while (pos < descriptor.size()) {
        const int end = itemEnd(descriptor, pos);
        FUZZ_CHECK(end > pos && end <= descriptor.size());
        pos = end;
    }
    // Cut inside the last item, it must be refused.
    int last = 0;
    for (int p = 0; p < descriptor.size(); p = itemEnd(descriptor, p))
        last = p;
    if (itemEnd(descriptor, last) - last > 1)
        FUZZ_CHECK(!HidReportDescriptor::parse(descriptor.left(descriptor.size() - 1)).isValid());
    return 0;
}
