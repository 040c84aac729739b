// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef HIDREPORTDESCRIPTOR_H
#define HIDREPORTDESCRIPTOR_H

#include <QtCore/QByteArray>
#include <QtCore/QVector>

namespace BrailleDriver {

// What the link needs to know of a HID report descriptor: the usage page of
// its (first) top-level collection and the size of its longest reports, and
// the same for each top-level collection on its own. Lengths count one byte
// for the report ID, whether or not the device numbers its reports, and are
// 0 when the device has no report of that kind.
class HidReportDescriptor
{
public:
    struct Collection
    {
        // Page in the high 16 bits, usage id in the low 16.
        quint32 usage = 0;
        int inputReportLength = 0;
        int outputReportLength = 0;
        int featureReportLength = 0;
        // IDs of the input reports declared inside it, in order; empty when
        // the device does not number its reports.
        QVector<quint8> inputReportIds;

        quint16 usagePage() const { return quint16(usage >> 16); }
    };

    static HidReportDescriptor parse(const QByteArray &descriptor);

    // False for a truncated or inconsistent descriptor; nothing else is then
    // meaningful.
    bool isValid() const { return m_valid; }

    quint16 usagePage() const;
    quint16 usage() const;
    // Page in the high 16 bits, usage id in the low 16, one per collection.
    QVector<quint32> topLevelUsages() const { return m_topLevelUsages; }
    QVector<Collection> collections() const { return m_collections; }
    // The collection that carries the braille stream: the first on usage
    // page 0, else the first.
    int streamCollection() const;

    int inputReportLength() const { return m_inputReportLength; }
    int outputReportLength() const { return m_outputReportLength; }
    int featureReportLength() const { return m_featureReportLength; }

    // True when the descriptor declares report IDs; without them Linux hands
    // out input reports without the leading ID byte.
    bool hasNumberedReports() const { return m_numberedReports; }

private:
    bool m_valid = false;
    bool m_numberedReports = false;
    QVector<quint32> m_topLevelUsages;
    QVector<Collection> m_collections;
    int m_inputReportLength = 0;
    int m_outputReportLength = 0;
    int m_featureReportLength = 0;
};

} // namespace BrailleDriver

#endif // HIDREPORTDESCRIPTOR_H
