// The smallest useful host of the installed library: it connects to a braille
// device, shows a document of two lines, answers pans past either end of a
// line with the other line and routing keys with the cursor, and quits when
// a function key is pressed.
//
//   velotact-minimal-host [COM number, default 1] [seconds before giving up, default 60]
//
// On Linux, COM n is the n-th path of VELOTACT_SERIAL_PORTS (for example the
// pseudo-terminal that velotact-virtualdevice prints). The braille table
// follows the system locale: LANG=de_DE.UTF-8 gives German braille.

#include <Velotact/velotact.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <cstdio>

using namespace Velotact;

int main(int argc, char *argv[])
{
    // The host object is a widget: without a display, draw nowhere.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int comNumber = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1;
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 60;

    const QStringList document = {
        QStringLiteral("Grüße aus Köln: der Bäcker öffnet um acht, die Straße ist noch still."),
        QStringLiteral("Zweite Zeile: Übung macht den Meister."),
    };
    int line = 0;

    Velotact::Velotact braille;
    auto show = [&](int index, uint cursor) {
        line = index;
        // Dots 7 and 8 blink under the cursor.
        QString attributes;
        if (cursor != Velotact::NO_INDEX)
            attributes = QString(int(cursor), QChar(0x2800)) + QChar(0x28C0);
        braille.setText(uint(line + 1), document.at(line), attributes, 0, cursor, true);
        std::printf("line %d shown%s\n", line + 1,
                    cursor == Velotact::NO_INDEX ? "" : qPrintable(QStringLiteral(", cursor at %1").arg(cursor)));
        std::fflush(stdout);
    };

    QObject::connect(&braille, &Velotact::Velotact::brailleDeviceCharacteristicsChanged,
                     [&](BrailleDriver::BrailleDevice *device) {
        if (device->deviceType() == BrailleDriver::DEVICE_UNKNOWN)
            return;   // the cleared record of initialize() or of a disconnection
        std::printf("device: %s, %d cells\n", qPrintable(device->deviceName()), device->deviceLength());
        braille.takeFocus(false);
        show(line, Velotact::NO_INDEX);
    });

    QObject::connect(&braille, &Velotact::Velotact::brailleDeviceNotificationOccured,
                     [&](quint32 type, quint64 value, quint32) {
        switch (type) {
        case NOTIFY_HOST_FUNCTION:
            if ((value == HOST_NEXT_LINE || value == HOST_NEXT_LINE_WORD_WRAP) && line + 1 < document.size())
                show(line + 1, Velotact::NO_INDEX);
            else if ((value == HOST_PREVIOUS_LINE || value == HOST_PREVIOUS_LINE_WORD_WRAP) && line > 0)
                show(line - 1, Velotact::NO_INDEX);
            break;
        case NOTIFY_ROUTING_ROW_1:
            show(line, uint(value));
            break;
        case NOTIFY_FUNCTION_KEY:
            std::printf("function key %u: quit\n", uint(value));
            std::fflush(stdout);
            braille.quit();
            app.quit();
            break;
        default:
            break;
        }
    });

    QTimer::singleShot(seconds * 1000, &app, [&] {
        std::fprintf(stderr, "velotact-minimal-host: no function key within %d s\n", seconds);
        braille.quit();
        app.exit(1);
    });

    // Tables of the user's language, reset, then the port.
    braille.loadTranslator(QLocale::system());
    braille.initialize();
    braille.selectPort(CONNEXION_SERIAL, comNumber);
    return app.exec();
}
