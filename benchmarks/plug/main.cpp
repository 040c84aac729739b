// SPDX-License-Identifier: LGPL-2.1-or-later
// How long a braille user waits, measured on the host object over the
// virtual devices (a pseudo-terminal behind a stable symbolic link, and the
// virtual HID device), as a new user would meet it. Where /dev/uhid can be
// written (the VM of tests/vm: tests/vm/vm-run --modules "uhid hid_generic"
// -- build/bin/bench_plug), the same for a HID device of the kernel, found
// and lost through /dev/hidrawN by the library's hidraw back end:
//
// - selectPort -> characteristics: a new host object selects the port of a
//   device that is already there;
// - unplug -> disconnected: the cable is pulled, 200 to 1100 ms after the
//   characteristics (the terminal hangs up and its link goes; the HID device
//   is unplugged);
// - plug -> characteristics: it is put back, from 0 to 900 ms after the host
//   saw it go, so that every phase of the link's timers is met.
//
// Each figure is the median of the rounds (10 by default), with min and max.

#include "Velotact/velotact.h"
#include "benchmarks/common/benchhelpers.h"
#include "platform/recordingkeyboardinjector.h"
#include "tools/virtualdevice/hidtransport.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/uhidtransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtWidgets/QApplication>

#include <memory>

#include <unistd.h>

using BrailleDriver::KeyboardInjector;
using BrailleDriver::RecordingKeyboardInjector;

namespace {

constexpr int Patience = 15000;

using Bench::out;

// How long a wait handles events before it looks at its condition again.
constexpr int SliceMs = 1;

// One host object, as a screen reader holds it.
struct Host
{
    Host()
    {
        QObject::connect(host.get(), &Velotact::Velotact::brailleDeviceCharacteristicsChanged, host.get(),
                         [this](BrailleDriver::BrailleDevice *record) {
            identified = record->deviceType() != BrailleDriver::DEVICE_UNKNOWN;
        });
        QObject::connect(host.get(), &Velotact::Velotact::brailleDeviceDisconnected, host.get(),
                         [this] { disconnected = true; });
        host->initialize();
    }

    std::unique_ptr<Velotact::Velotact> host{new Velotact::Velotact};
    bool identified = false;
    bool disconnected = false;
};

// The device side of one link kind.
struct Device
{
    virtual ~Device() = default;
    virtual bool plug() = 0;
    virtual void unplug() = 0;
    virtual bool hostConnected() const = 0;
};

struct SerialDevice : Device
{
    explicit SerialDevice(const QString &link)
    {
        pty.attach(&device);
        pty.setLinkPath(link);
    }
    bool plug() override { return pty.open(); }
    void unplug() override { pty.hangUp(); }
    bool hostConnected() const override { return pty.isHostConnected(); }

    VirtualDevice device;
    PtyTransport pty;
};

struct UsbDevice : Device
{
    UsbDevice()
    {
        hid.attach(&device);
    }
    bool plug() override { return hid.plug(); }
    void unplug() override { hid.unplug(); }
    bool hostConnected() const override { return hid.isHostConnected(); }

    VirtualDevice device;
    HidTransport hid;
};

struct KernelUsbDevice : Device
{
    KernelUsbDevice()
    {
        uhid.attach(&device);
    }
    bool plug() override { return uhid.plug(); }
    void unplug() override { uhid.unplug(); }
    bool hostConnected() const override { return uhid.isHostConnected(); }

    VirtualDevice device;
    UhidTransport uhid;
};

struct Figures
{
    QVector<qint64> select;
    QVector<qint64> unplug;
    QVector<qint64> plug;
};

QString summary(const QVector<qint64> &us)
{
    const Bench::Summary<qint64> s = Bench::summarize(us);
    if (!s.count)
        return QStringLiteral("no figure");
    return QStringLiteral("median %1 ms (min %2, max %3)")
            .arg(s.median / 1000.0, 0, 'f', 1)
            .arg(s.min / 1000.0, 0, 'f', 1)
            .arg(s.max / 1000.0, 0, 'f', 1);
}

bool measure(const char *name, Device &device, Velotact::CONNEXION_PORT port, int number, int rounds,
             Figures *figures)
{
    if (!device.plug()) {
        out() << name << ": cannot serve the virtual device" << Qt::endl;
        return false;
    }
    QElapsedTimer clock;
    std::unique_ptr<Host> host;
    for (int i = 0; i < rounds; ++i) {
        host.reset();
        // The previous host lets go of the port before the next one comes.
        if (!Bench::waitFor([&] { return !device.hostConnected(); }, Patience, SliceMs)) {
            out() << name << ": the port was not let go" << Qt::endl;
            return false;
        }
        host.reset(new Host);
        clock.start();
        if (!host->host->selectPort(port, number)) {
            out() << name << ": selectPort refused the port" << Qt::endl;
            return false;
        }
        if (!Bench::waitFor([&] { return host->identified; }, Patience, SliceMs)) {
            out() << name << ": no characteristics after selectPort" << Qt::endl;
            return false;
        }
        figures->select.append(clock.nsecsElapsed() / 1000);
    }

    for (int i = 0; i < rounds; ++i) {
        // Pulled at any moment of the link's one-second tick.
        Bench::spin(200 + i * 1000 / rounds, SliceMs);
        host->disconnected = false;
        clock.start();
        device.unplug();
        if (!Bench::waitFor([&] { return host->disconnected; }, Patience, SliceMs)) {
            out() << name << ": the unplug was not seen" << Qt::endl;
            return false;
        }
        figures->unplug.append(clock.nsecsElapsed() / 1000);

        Bench::spin(i * 900 / qMax(1, rounds - 1), SliceMs);
        host->identified = false;
        clock.start();
        if (!device.plug()) {
            out() << name << ": cannot plug the virtual device back" << Qt::endl;
            return false;
        }
        if (!Bench::waitFor([&] { return host->identified; }, Patience, SliceMs)) {
            out() << name << ": no characteristics after the plug" << Qt::endl;
            return false;
        }
        figures->plug.append(clock.nsecsElapsed() / 1000);
    }
    host.reset();
    device.unplug();
    return true;
}

void report(const char *name, const Figures &figures)
{
    out() << name << " selectPort -> characteristics: " << summary(figures.select) << Qt::endl;
    out() << name << " unplug -> disconnected:        " << summary(figures.unplug) << Qt::endl;
    out() << name << " plug -> characteristics:       " << summary(figures.plug) << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    Bench::offscreenByDefault();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10;

    // Keys are never pressed here, but nothing may reach a real display.
    const auto injector = std::make_shared<RecordingKeyboardInjector>();
    KeyboardInjector::install(injector);

    QTemporaryDir directory;
    if (!directory.isValid()) {
        out() << "no temporary directory" << Qt::endl;
        return 1;
    }
    const QString link = directory.filePath(QStringLiteral("braille-serial"));
    qputenv("VELOTACT_SERIAL_PORTS", QFile::encodeName(link));

    out() << "over " << rounds << " rounds each" << Qt::endl;
    int status = 0;
    {
        SerialDevice serial(link);
        Figures figures;
        if (!measure("serial", serial, Velotact::CONNEXION_SERIAL, 1, rounds, &figures))
            status = 1;
        report("serial", figures);
    }
    {
        UsbDevice usb;
        usb.hid.publish();
        Figures figures;
        if (!measure("usb   ", usb, Velotact::CONNEXION_USB, 0, rounds, &figures))
            status = 1;
        report("usb   ", figures);
    }
    if (::access("/dev/uhid", W_OK) == 0) {
        // The kernel's hidraw nodes, not the virtual device's socket.
        qunsetenv("VELOTACT_VIRTUAL_HID");
        KernelUsbDevice usb;
        Figures figures;
        if (!measure("usb (kernel)", usb, Velotact::CONNEXION_USB, 0, rounds, &figures))
            status = 1;
        report("usb (kernel)", figures);
    } else {
        out() << "usb (kernel): no writable /dev/uhid (run inside the VM of tests/vm)" << Qt::endl;
    }
    KeyboardInjector::install(nullptr);
    return status;
}
