// A host that does nothing unusual: it loads the language given as its
// argument, initialises, selects COM1, shows one line once the device is
// identified, and quits when its standard input closes.

#include <Velotact/velotact.h>

#include <QtCore/QSocketNotifier>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QLocale locale(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("de_DE"));

    Velotact::Velotact braille;
    QObject::connect(&braille, &Velotact::Velotact::brailleDeviceCharacteristicsChanged,
                     [&](BrailleDriver::BrailleDevice *device) {
        if (device->deviceType() == BrailleDriver::DEVICE_UNKNOWN)
            return;
        braille.takeFocus(false);
        braille.setText(1, QStringLiteral("quiet"), QString(), 0, Velotact::NO_INDEX, true);
        std::printf("shown\n");
        std::fflush(stdout);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) > 0)
            return;
        input.setEnabled(false);
        braille.quit();
        app.quit();
    });

    braille.loadTranslator(locale);
    braille.initialize();
    if (!braille.selectPort(Velotact::CONNEXION_SERIAL, 1))
        return 2;
    return app.exec();
}
