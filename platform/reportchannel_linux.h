// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef REPORTCHANNEL_LINUX_H
#define REPORTCHANNEL_LINUX_H

#include "platform/hiddevice.h"

#include <QtCore/QVector>

namespace BrailleDriver {

// A descriptor that hands out one report per read(): a hidraw node or a
// sequenced-packet socket. Shared by the hidraw and the virtual HID back
// ends; the channel owns the descriptor.
class ReportChannel : public HidChannel
{
public:
    enum Kind { HidrawNode, PacketSocket };

    // acceptedIds: on a node of several collections, the input reports of
    // the one in use; the others' reports are dropped. Empty: all.
    ReportChannel(int fd, Kind kind, int inputReportLength, bool numberedReports,
                  const QVector<quint8> &acceptedIds = QVector<quint8>());
    ~ReportChannel() override;

    WaitStatus waitForInput(int timeoutMs) override;
    void wake() override;
    ReadStatus read(quint8 *buffer, int capacity, int *count) override;
    WriteStatus write(const quint8 *report, int length) override;

private:
    int m_fd;
    int m_wakeFd = -1;
    Kind m_kind;
    int m_inputReportLength;
    bool m_numbered;
    QVector<quint8> m_acceptedIds;
};

} // namespace BrailleDriver

#endif // REPORTCHANNEL_LINUX_H
