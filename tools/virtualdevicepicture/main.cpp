// SPDX-License-Identifier: LGPL-2.1-or-later
// Makes the picture of the virtual device's window: a host object connects to
// the device over a pseudo-terminal and shows a line with a blinking cursor,
// then the window is grabbed to a PNG file. Run under an X server (or the
// offscreen platform) from the build's bin directory:
//   ./velotact-virtualdevicepicture ../../docs/virtualdevice-window.png

#include "Velotact/velotact.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"
#include "tools/virtualdevice/virtualdevicewindow.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <functional>

namespace {

constexpr int TimeoutMs = 15000;

bool waitFor(const std::function<bool()> &condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > TimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("virtualdevice-window.png");

    VirtualDevice device;
    VirtualDeviceIdentity identity;
    identity.lineLength = 40;
    identity.name = "Virtual braille 40";
    identity.shortName = "VB40";
    device.setIdentity(identity);
    PtyTransport pty;
    pty.attach(&device);
    if (!pty.open()) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", qPrintable(pty.errorString()));
        return 1;
    }
    qputenv("VELOTACT_SERIAL_PORTS", pty.slavePath().toLocal8Bit());

    VirtualDeviceWindow window(&device);
    window.setLinkDescription(QStringLiteral("serial %1").arg(pty.slavePath()));
    QObject::connect(&pty, &PtyTransport::hostConnectedChanged, &window, &VirtualDeviceWindow::setHostConnected);
    window.show();

    Velotact::Velotact host;
    bool identified = false;
    QObject::connect(&host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged, &host,
                     [&identified](BrailleDriver::BrailleDevice *record) {
        identified = record->deviceType() != BrailleDriver::DEVICE_UNKNOWN;
    });
    host.loadTranslator(QLocale(QLocale::English, QLocale::UnitedStates));
    host.initialize();
    host.selectPort(Velotact::CONNEXION_SERIAL, 1);
    if (!waitFor([&] { return identified; })) {
        std::fprintf(stderr, "the host did not identify the device\n");
        return 1;
    }
    host.takeFocus(true);

    const QString text = QStringLiteral("Hello, braille world");
    const int cursor = 7;
    const QString attributes = QString(cursor, QChar(0x2800)) + QChar(0x28C0);
    host.setText(1, text, attributes, 0, uint(cursor), true);
    BrailleLineView *line = window.lineView();
    if (!waitFor([&] { return line->raisedCells().count('\0') != line->raisedCells().size(); })) {
        std::fprintf(stderr, "the line did not reach the device\n");
        return 1;
    }
    line->flashRoutingKey(cursor);
    // The cursor's dots are drawn in the on phase, which a new line starts with.
    if (!line->isBlinkPhaseOn()) {
        std::fprintf(stderr, "the blinking dots are not drawn\n");
        return 1;
    }
    const QPixmap picture = window.grab();
    if (!picture.save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s: %dx%d\n", qPrintable(output), picture.width(), picture.height());
    return 0;
}
