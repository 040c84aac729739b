// The USB HID link end to end: the built-in virtual device served as a HID
// interface, found through the default device list, identified, sent a
// display frame, pressing a key, then unplugged and plugged back.

#include "GenericDriver/link/lowleveldriver.h"
#include "tools/virtualdevice/hidtransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTextStream>

#include <functional>

using namespace BrailleDriver;

namespace {

// Printable ASCII payloads are quoted; any other byte switches to space-separated hex. char may be
// signed, so a byte of 0x80 or more is negative, passes c < 0x20, and also gives hex.
QString shown(const QByteArray &payload)
{
    for (char c : payload) {
        if (c < 0x20 || c > 0x7e)
            return QString::fromLatin1(payload.toHex(' '));
    }
    return QLatin1Char('"') + QString::fromLatin1(payload) + QLatin1Char('"');
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Each pass processes events for at most 20 ms, so the time-out is checked without a timer.
// Returns false when the condition still fails after timeoutMs.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

// Most waits below ignore their result and let the demo run on; only the first wait and the final
// link state decide the exit code.
int runUsbDemo()
{
    VirtualDevice device;
    HidTransport hid;
    hid.attach(&device);
    if (!hid.plug()) {
        out() << "cannot serve the virtual HID device: " << hid.errorString() << Qt::endl;
        return 1;
    }
    hid.publish();
    const HidInterfaceInfo info = hid.description();
    out() << "Virtual HID device " << QString::number(info.vendorId, 16) << ':'
          << QString::number(info.productId, 16) << ", usage page " << info.usagePage << ", "
          << info.inputReportLength << "-byte input and " << info.outputReportLength
          << "-byte output reports, served on " << hid.socketPath() << Qt::endl;

    QElapsedTimer clock;
    clock.start();
    auto stamp = [&] { return QStringLiteral("%1 ms").arg(clock.elapsed(), 6); };
    LowLevelDriver link;
    int state = -1;
    int received = 0;
    QObject::connect(&link, &LowLevelDriver::stateChanged, [&](int newState, int port) {
        state = newState;
        out() << stamp() << "  link state " << newState << ", port " << port << Qt::endl;
    });
    QObject::connect(&link, &LowLevelDriver::openPortFailed, [&](int port) {
        out() << stamp() << "  no device found (openPortFailed " << port << ')' << Qt::endl;
    });
    QObject::connect(&link, &LowLevelDriver::messageReceived, [&](Message *message) {
        ++received;
        out() << stamp() << "  host received " << QChar(message->type) << '/' << QChar(message->subtype) << ' '
              << shown(message->payload()) << Qt::endl;
        delete message;
    });
    QObject::connect(&hid, &HidTransport::reportReceived, [&](const QByteArray &report) {
        out() << stamp() << "  output report " << QString::fromLatin1(report.toHex(' ')) << Qt::endl;
    });

    out() << "-- selectPort(COM_USB) with the default device list" << Qt::endl;
    link.selectPort(COM_USB, 0, nullptr);
    // Both ends must be up: the link in state 2 and the HID side seeing a host connection.
    if (!waitFor([&] { return state == 2 && hid.isHostConnected(); }, 5000)) {
        out() << "the link did not come up" << Qt::endl;
        return 1;
    }

    out() << "-- identification request S/I" << Qt::endl;
    emit link.messageToSend(link.createMessage('S', 'I'));
    // Waits for as many received messages as the identity's order list has entries.
    waitFor([&] { return received >= device.identity().order.size(); }, 5000);

    out() << "-- a display frame B/C of 2 x 32 cells, cut into output reports" << Qt::endl;
    QByteArray cells;
    // The first 32 cells each raise one dot, cycling 1, 2, 4 up to 128: cell 9 gets 1 << 1 = 2. 32
    // blank cells follow, 64 bytes in all.
    for (int i = 0; i < 32; ++i)
        cells += char(1 << (i % 8));
    cells += QByteArray(32, '\0');
    emit link.messageToSend(link.createMessage('B', 'C', 0, cells));
    waitFor([&] { return device.countOf('B', 'C') == 1; }, 5000);

    out() << "-- the device presses dots 1 and 5" << Qt::endl;
    const int before = received;
    device.sendBrailleKeys(0x0011);
    waitFor([&] { return received > before; }, 5000);

    out() << "-- the cable is pulled" << Qt::endl;
    hid.unplug();
    waitFor([&] { return state == 0; }, 10000);
    // A condition that never holds makes this a 2.5 s pause with events still processed.
    waitFor([] { return false; }, 2500);
    out() << "-- and plugged back" << Qt::endl;
    hid.plug();
    waitFor([&] { return state == 2; }, 5000);

    link.quit();
    // Success means the link is back in state 2 after the cable returned.
    return state == 2 ? 0 : 1;
}
