#ifndef HIDREPORTDESCRIPTOR_H
#define HIDREPORTDESCRIPTOR_H

#include <QtCore/QByteArray>
#include <QtCore/QVector>

namespace BrailleDriver {

// What the link needs to know of a HID report descriptor: the usage page of
// its (first) top-level collection and the size of its longest reports.
// Lengths count one byte for the report ID, whether or not the device numbers
// its reports, and are 0 when the device has no report of that kind.
class HidReportDescriptor
{
public:
    static HidReportDescriptor parse(const QByteArray &descriptor);

    // False for a truncated or inconsistent descriptor; nothing else is then
    // meaningful.
    bool isValid() const { return m_valid; }

    quint16 usagePage() const;
    quint16 usage() const;
    // Page in the high 16 bits, usage id in the low 16, one per collection.
    QVector<quint32> topLevelUsages() const { return m_topLevelUsages; }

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
    int m_inputReportLength = 0;
    int m_outputReportLength = 0;
    int m_featureReportLength = 0;
};

} // namespace BrailleDriver

#endif // HIDREPORTDESCRIPTOR_H
