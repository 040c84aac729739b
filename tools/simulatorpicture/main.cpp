// SPDX-License-Identifier: LGPL-2.1-or-later
// Renders the braille simulator dialog with a sample line to a PNG file.
// Run from the directory that holds Velotact/dorazovuzu.ttf (the build's bin/):
//   QT_QPA_PLATFORM=offscreen ./velotact-simulatorpicture ../../docs/simulator.png

#include "Velotact/braillesimulatordialog.h"
#include "platform/fontregistry.h"

#include <QtCore/QHash>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>

#include <cstdio>

namespace {

// Just enough letters for the sample; bit n-1 is dot n.
uchar cellFor(QChar c)
{
    static const QHash<QChar, uchar> letters = {
        {QLatin1Char('a'), 0x01}, {QLatin1Char('b'), 0x03}, {QLatin1Char('d'), 0x19},
        {QLatin1Char('e'), 0x11}, {QLatin1Char('h'), 0x13}, {QLatin1Char('i'), 0x0A},
        {QLatin1Char('l'), 0x07}, {QLatin1Char('o'), 0x15}, {QLatin1Char('r'), 0x17},
        {QLatin1Char('w'), 0x3A}, {QLatin1Char(','), 0x02}, {QLatin1Char(' '), 0x00},
    };
    const uchar capital = c.isUpper() ? 0x40 : 0x00;
    return letters.value(c.toLower(), 0x00) | capital;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("simulator.png");

    if (!BrailleDriver::addPrivateFont(QStringLiteral("Velotact/dorazovuzu.ttf"))) {
        std::fprintf(stderr, "Velotact/dorazovuzu.ttf not found: run from the build's bin directory\n");
        return 1;
    }

    const QString text = QStringLiteral("Hello, braille world");
    const int cursor = 8;
    QByteArray raised;
    for (QChar c : text)
        raised.append(char(cellFor(c)));
    QByteArray blinked(raised.size(), '\0');
    blinked[cursor] = char(0xC0);

    BrailleSimulatorDialog dialog(40);
    dialog.setText(text);
    dialog.setDots(raised, blinked);
    dialog.showRoutingKey(cursor + 1);

    const QPixmap picture = dialog.grab();
    if (!picture.save(output)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s: %dx%d\n", qPrintable(output), picture.width(), picture.height());
    return 0;
}
