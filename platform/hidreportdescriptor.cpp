// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/hidreportdescriptor.h"

#include <QtCore/QMap>
#include <QtCore/QPair>

namespace BrailleDriver {

namespace {

// Type sits in bits 2-3 of a short item's prefix, tag in bits 4-7 and data size in bits 0-1.
enum ItemType { MainItem = 0, GlobalItem = 1, LocalItem = 2 };

enum MainTag { InputTag = 0x8, OutputTag = 0x9, CollectionTag = 0xA, FeatureTag = 0xB, EndCollectionTag = 0xC };
enum GlobalTag { UsagePageTag = 0x0, ReportSizeTag = 0x7, ReportIdTag = 0x8, ReportCountTag = 0x9, PushTag = 0xA, PopTag = 0xB };
enum LocalTag { UsageTag = 0x0 };

constexpr quint8 LongItemPrefix = 0xFE;
// Report lengths travel as 16-bit values, report ID byte included.
constexpr quint64 MaxReportBits = quint64(0xFFFE) * 8;

// The global items that affect report lengths. Push and Pop save and restore all four together,
// report ID included.
struct GlobalState
{
    quint32 usagePage = 0;
    quint32 reportSize = 0;
    quint32 reportCount = 0;
    quint32 reportId = 0;
};

// A 4-byte Usage is extended: its high 16 bits carry its own page in place of the current Usage
// Page.
struct LocalUsage
{
    quint32 value = 0;
    bool extended = false;
};

// The longest report of one kind in bytes, rounded up, plus one byte for the ID; 0 when there are
// none. For example, reports of 60 and 13 bits give (60 + 7) / 8 + 1 = 8. By MaxReportBits the
// result stays at or below 0xFFFF.
int lengthOf(const QMap<quint32, quint64> &reports)
{
    quint64 longest = 0;
    for (quint64 bits : reports)
        longest = qMax(longest, bits);
    return reports.isEmpty() ? 0 : int((longest + 7) / 8) + 1;
}

} // namespace

int HidReportDescriptor::streamCollection() const
{
    for (int i = 0; i < m_collections.size(); ++i) {
        if (m_collections.at(i).usagePage() == 0)
            return i;
    }
    return 0;
}

quint16 HidReportDescriptor::usagePage() const
{
    // Only the first top-level usage counts. For example, 0x00010006 gives page 0x0001, and
    // usage() gives 0x0006.
    return m_topLevelUsages.isEmpty() ? 0 : quint16(m_topLevelUsages.first() >> 16);
}

quint16 HidReportDescriptor::usage() const
{
    return m_topLevelUsages.isEmpty() ? 0 : quint16(m_topLevelUsages.first() & 0xFFFF);
}

HidReportDescriptor HidReportDescriptor::parse(const QByteArray &descriptor)
{
    // Every early return below hands back a fresh default object, so a descriptor that is rejected
    // partway yields nothing half filled.
    HidReportDescriptor result;
    const auto *bytes = reinterpret_cast<const quint8 *>(descriptor.constData());
    const int size = descriptor.size();

    GlobalState global;
    QVector<GlobalState> globalStack;
    QVector<LocalUsage> usages;
    int depth = 0;
    // Bits per report ID, one map per kind of main item, for the whole
    // descriptor and for each top-level collection.
    QMap<quint32, quint64> input, output, feature;
    struct CollectionReports
    {
        QMap<quint32, quint64> input, output, feature;
    };
    QVector<CollectionReports> perCollection;

    int pos = 0;
    while (pos < size) {
        const quint8 prefix = bytes[pos];
        if (prefix == LongItemPrefix) {
            // Prefix, data size, tag, then data; no defined long item matters here.
            if (pos + 3 > size || pos + 3 + bytes[pos + 1] > size)
                return HidReportDescriptor();
            pos += 3 + bytes[pos + 1];
            continue;
        }

        // Size code 3 means four bytes. For example, prefix 0x75 gives size 1, type 1 (global) and
        // tag 7 (Report Size).
        const int dataSize = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
        if (pos + 1 + dataSize > size)
            return HidReportDescriptor();
        // Data is little-endian and read unsigned.
        quint32 data = 0;
        for (int i = 0; i < dataSize; ++i)
            data |= quint32(bytes[pos + 1 + i]) << (8 * i);
        const int type = (prefix >> 2) & 0x3;
        const int tag = prefix >> 4;
        pos += 1 + dataSize;

        switch (type) {
        case MainItem:
            switch (tag) {
            case InputTag:
            case OutputTag:
            case FeatureTag: {
                QMap<quint32, quint64> &reports =
                        tag == InputTag ? input : tag == OutputTag ? output : feature;
                // Items with the same report ID add up. For example, Report Size 8 with Count 20,
                // then Size 8 with Count 1, gives 168 bits, which lengthOf() turns into 22 bytes.
                quint64 &bits = reports[global.reportId];
                bits += quint64(global.reportSize) * global.reportCount;
                // A product of two 32-bit values plus at most MaxReportBits still fits in 64 bits,
                // so nothing wraps before this check. The per-collection sum is part of this
                // total, so it passes too.
                if (bits > MaxReportBits)
                    return HidReportDescriptor();
                // Items outside any collection count for the whole only.
                if (depth > 0) {
                    // Entries are added only at depth 0, so last() is the top-level collection in
                    // progress; items in nested collections count toward it.
                    CollectionReports &own = perCollection.last();
                    QMap<quint32, quint64> &ownReports =
                            tag == InputTag ? own.input : tag == OutputTag ? own.output : own.feature;
                    ownReports[global.reportId] += quint64(global.reportSize) * global.reportCount;
                    // m_collections and perCollection grow together, so both last() calls refer to
                    // the same collection.
                    QVector<quint8> &ids = result.m_collections.last().inputReportIds;
                    if (tag == InputTag && global.reportId != 0 && !ids.contains(quint8(global.reportId)))
                        ids.append(quint8(global.reportId));
                }
                break;
            }
            case CollectionTag:
                if (depth == 0) {
                    // The collection takes the first Usage since the previous main item. Without
                    // one, it gets usage id 0 on the current page.
                    quint32 usage = global.usagePage << 16;
                    if (!usages.isEmpty()) {
                        const LocalUsage &first = usages.first();
                        usage = first.extended ? first.value
                                               : (global.usagePage << 16) | (first.value & 0xFFFF);
                    }
                    result.m_topLevelUsages.append(usage);
                    Collection collection;
                    collection.usage = usage;
                    result.m_collections.append(collection);
                    perCollection.append(CollectionReports());
                }
                ++depth;
                break;
            case EndCollectionTag:
                if (depth == 0)
                    return HidReportDescriptor();
                --depth;
                break;
            default:
                break;
            }
            // Local items last only until the next main item, including Input, Output and Feature,
            // so they are dropped after each one.
            usages.clear();
            break;

        case GlobalItem:
            switch (tag) {
            case UsagePageTag:
                global.usagePage = data & 0xFFFF;
                break;
            case ReportSizeTag:
                global.reportSize = data;
                break;
            case ReportCountTag:
                global.reportCount = data;
                break;
            case ReportIdTag:
                // ID 0 is reserved for "no ID"; IDs travel in one byte.
                if (data == 0 || data > 0xFF)
                    return HidReportDescriptor();
                global.reportId = data;
                // One Report ID anywhere marks the whole descriptor as numbered.
                result.m_numberedReports = true;
                break;
            case PushTag:
                globalStack.append(global);
                break;
            case PopTag:
                if (globalStack.isEmpty())
                    return HidReportDescriptor();
                // Pop restores every saved global, report ID included.
                global = globalStack.takeLast();
                break;
            default:
                break;
            }
            break;

        case LocalItem:
            if (tag == UsageTag)
                usages.append({data, dataSize == 4});
            break;

        default:
            break;
        }
    }

    // Unclosed collections, or no top-level collection at all, make the descriptor invalid.
    if (depth != 0 || result.m_topLevelUsages.isEmpty())
        return HidReportDescriptor();

    result.m_inputReportLength = lengthOf(input);
    result.m_outputReportLength = lengthOf(output);
    result.m_featureReportLength = lengthOf(feature);
    // perCollection has one entry per collection, in the same order, so index i matches.
    for (int i = 0; i < result.m_collections.size(); ++i) {
        Collection &collection = result.m_collections[i];
        collection.inputReportLength = lengthOf(perCollection.at(i).input);
        collection.outputReportLength = lengthOf(perCollection.at(i).output);
        collection.featureReportLength = lengthOf(perCollection.at(i).feature);
    }
    result.m_valid = true;
    return result;
}

} // namespace BrailleDriver
