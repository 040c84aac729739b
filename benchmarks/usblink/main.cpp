// SPDX-License-Identifier: LGPL-2.1-or-later
// Timings of the USB link over the virtual HID device (33-byte reports):
//
// - key latency: from the device writing a key frame to the host receiving
//   the message, the reader waking on input; min, median, max;
// - write rate: frames of an 80-cell display frame's size (166 bytes, 6
//   output reports each) written back to back, unacknowledged, in frames per
//   second. They are firmware lines: display frames written back to back
//   would give way to one another.

#include "GenericDriver/link/lowleveldriver.h"
#include "GenericDriver/link/managertreatment.h"
#include "benchmarks/common/benchhelpers.h"
#include "tools/virtualdevice/hidtransport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>

using namespace BrailleDriver;

using Bench::out;
using Bench::waitFor;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 100;

    HidTransport hid;
    if (!hid.plug()) {
        out() << "cannot serve the virtual HID device: " << hid.errorString() << Qt::endl;
        return 1;
    }
    hid.publish();

    LowLevelDriver link;
    bool connected = false;
    int received = 0;
    QObject::connect(&link, &LowLevelDriver::stateChanged,
                     [&](int state, int) { connected = state == ManagerTreatment::LINK_OPENED; });
    QObject::connect(&link, &LowLevelDriver::messageReceived, [&](Message *message) {
        ++received;
        delete message;
    });
    link.selectPort(COM_USB, 0, nullptr);
    if (!waitFor([&] { return connected && hid.isHostConnected(); }, 5000)) {
        out() << "the link did not come up" << Qt::endl;
        return 1;
    }

    const QByteArray key = QByteArray::fromHex("0200064b42000103");
    QVector<qint64> latencies;
    QElapsedTimer clock;
    for (int i = 0; i < rounds; ++i) {
        // Keys come at any moment, whatever cycle the reader runs.
        const int pause = QRandomGenerator::global()->bounded(50);
        Bench::spin(pause);
        const int before = received;
        clock.start();
        hid.write(key);
        if (!waitFor([&] { return received > before; }, 5000)) {
            out() << "a key frame was lost" << Qt::endl;
            return 1;
        }
        latencies.append(clock.nsecsElapsed() / 1000);
    }
    const Bench::Summary<qint64> latency = Bench::summarize(latencies);
    out() << "key latency over " << rounds << " frames: min " << latency.min / 1000.0 << " ms, median "
          << latency.median / 1000.0 << " ms, max " << latency.max / 1000.0 << " ms" << Qt::endl;

    const int frames = qMax(10, rounds / 2);
    const QByteArray cells(160, '\x55');
    hid.clearReceivedReports();
    clock.start();
    for (int i = 0; i < frames; ++i)
        emit link.messageToSend(new Message('t', 'r', 0, cells));
    const int reports = frames * ((166 + 31) / 32);
    if (!waitFor([&] { return hid.receivedReports().size() >= reports; }, 60000)) {
        out() << "frames were lost" << Qt::endl;
        return 1;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    out() << "write rate: " << frames << " frames of 166 bytes in " << seconds << " s, " << frames / seconds
          << " frames/s" << Qt::endl;

    link.quit();
    return 0;
}
