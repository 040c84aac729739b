// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Velotact/braillesimulatordialog.h"

#include <QtCore/QCoreApplication>
#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>
#include <QtCore/QLocale>
#include <QtCore/QOperatingSystemVersion>
#include <QtCore/QSettings>
#include <QtCore/QSysInfo>
#include <QtGui/QCloseEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace {

// Upper bound and fallback for the number of cells laid out: a length of 0 or above 80 gives 80.
constexpr int DefaultCells = 80;
// Each timeout flips the blink phase, so a full on and off cycle takes two intervals (2000 ms).
constexpr int BlinkIntervalMs = 1000;
// How long a pressed key stays red or blue before its timer turns it green again.
constexpr int HighlightMs = 500;
// First code point of the Unicode braille patterns block. Adding a cell's dot byte gives its
// pattern: dots 1 and 2 (0x03) give U+2803.
constexpr ushort BrailleBase = 0x2800;
// QSettings key under which closeEvent stores the window position and the constructor reads it
// back.
const char PositionKey[] = "VirtualBrailleDevice/pos";
// Colour names spliced into the key image resource paths by keyIcon.
const QString Green = QStringLiteral("Green");
const QString Red = QStringLiteral("Red");
const QString Blue = QStringLiteral("Blue");

// What the text line shows for U+0080..U+009F: the Windows-1252 reading of
// those bytes, blanks where that code page has none, and our own choice for
// 0x83, 0x88, 0x95 and 0x98.
constexpr ushort C1Replacements[32] = {
    0x20AC, 0x0020, 0x201A, 0x2A0D, 0x201E, 0x2026, 0x2020, 0x2021,
    0x005E, 0x2030, 0x0160, 0x2039, 0x0152, 0x0020, 0x017D, 0x0020,
    0x0020, 0x2018, 0x2019, 0x201C, 0x201D, 0x25AA, 0x2013, 0x2014,
    0x0303, 0x2122, 0x0161, 0x203A, 0x0153, 0x0020, 0x017E, 0x0178,
};

// The numbering of QSysInfo::WinVersion, computed portably; 0 off Windows.
int windowsVersion()
{
    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    if (os.type() != QOperatingSystemVersion::Windows)
        return 0;
    // Checked from the newest release down, so each return is the highest release the running
    // system reaches.
    if (os >= QOperatingSystemVersion::Windows10)
        return 0x00C0;
    if (os >= QOperatingSystemVersion::Windows8_1)
        return 0x00B0;
    if (os >= QOperatingSystemVersion::Windows8)
        return 0x00A0;
    if (os >= QOperatingSystemVersion::Windows7)
        return 0x0090;
    return 0x0080;
}

// A disabled widget is drawn greyed out; the simulator is disabled only to
// refuse input, so it keeps the colours of an active one.
void keepActiveColours(QWidget *widget)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::Base, QPalette::WindowText,
                                     QPalette::Window, QPalette::Button, QPalette::ButtonText}) {
        // Copies each listed role's active colour into the disabled group, so disabled text,
        // backgrounds and buttons look like enabled ones.
        palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
    }
    widget->setPalette(palette);
}

// The icon for one routing key comes from an SVG resource chosen by colour and by whether the key
// is marked.
QIcon keyIcon(const QString &colour, int key)
{
    // The larger dot marks every tenth key of the first forty.
    const bool marked = key == 9 || key == 19 || key == 29 || key == 39;
    const QString path = QStringLiteral(":/Velotact/Resources/Interactive%1Key-%2.svg")
                             .arg(colour, marked ? QStringLiteral("1x") : QStringLiteral("xx"));
    QIcon icon;
    icon.addFile(path, QSize(), QIcon::Normal);
    // Without a Disabled entry, Qt would derive a greyed pixmap for keys in the disabled dialog;
    // the same file keeps the key's colour.
    icon.addFile(path, QSize(), QIcon::Disabled);
    return icon;
}

// A key is narrower than its image is high: draw the image whole, centred,
// where a styled button would shrink it to the button's width.
class KeyButton : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The dialog is disabled, so the Disabled pixmap is what is normally drawn; keyIcon gives
        // it the same file as Normal.
        const QPixmap image = icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
        // Divides by the device pixel ratio to get the size in logical pixels, which the centring
        // arithmetic works in.
        const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
        // An image wider than the button gets a negative x offset and is clipped evenly on both
        // sides.
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), image);
    }
};

} // namespace

BrailleSimulatorDialog::BrailleSimulatorDialog(uchar lineCells, QWidget *parent,
                                               Qt::WindowFlags flags, bool flag)
    : QDialog(parent, flags)
    , lineCells(lineCells)
{
    // A length of 40 stays 40, and 0 or 120 becomes 80. The lineCells member keeps the raw value.
    const uchar cells = (lineCells == 0 || lineCells > DefaultCells) ? uchar(DefaultCells) : lineCells;
    setWindowTitle(QStringLiteral("Tactora"));
    setupUi(cells, this, flag);

    // Each timer's timeout turns the key it highlighted green again.
    connect(&redTimer, &QTimer::timeout, this, &BrailleSimulatorDialog::on_GreenButtonRestoredFromRed);
    connect(&blueTimer, &QTimer::timeout, this, &BrailleSimulatorDialog::on_GreenButtonRestoredFromBlue);

    const QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    // Falls back to the current position when nothing was saved.
    move(settings.value(QLatin1String(PositionKey), pos()).toPoint());
}

BrailleSimulatorDialog::~BrailleSimulatorDialog()
{
    // blinkTimer has no parent, so it is deleted here; redTimer and blueTimer are members and go
    // with the object.
    delete blinkTimer;
}

void BrailleSimulatorDialog::setupUi(uchar cells, QWidget *widget, bool flag)
{
    Q_UNUSED(flag);
    const int version = windowsVersion();
    // The Windows numbering means nothing elsewhere: name the system instead.
    if (QOperatingSystemVersion::current().type() == QOperatingSystemVersion::Windows)
        qCDebug(BrailleDriver::lcHost) << "Windows version:" << version;
    else
        qCDebug(BrailleDriver::lcHost).noquote() << "Operating system:" << QSysInfo::prettyProductName();

    // Disabled and without focus, the dialog receives no keyboard or mouse input;
    // keepActiveColours keeps it from looking greyed.
    widget->setFocusPolicy(Qt::NoFocus);
    widget->setEnabled(false);

    verticalLayout = new QVBoxLayout(widget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayoutDisplay = new QVBoxLayout();
    verticalLayoutDisplay->setObjectName(QStringLiteral("verticalLayoutDisplay"));

    lineEditBraille = new QLineEdit(widget);
    lineEditBraille->setObjectName(QStringLiteral("lineEditBraille"));
    lineEditBraille->setEnabled(false);
    QFont font;
    font.setFamily(QStringLiteral("dorazovuzu"));
    // Point size 14 on the two versions windowsVersion numbers 0x00A0 and 0x00B0, and 16
    // everywhere else, including off Windows.
    font.setPointSize(version == 0x00A0 || version == 0x00B0 ? 14 : 16);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setWeight(50);
    font.setStrikeOut(false);
    lineEditBraille->setFont(font);
    keepActiveColours(lineEditBraille);
    verticalLayoutDisplay->addWidget(lineEditBraille);

    lineEditText = new QLineEdit(widget);
    lineEditText->setObjectName(QStringLiteral("lineEditText"));
    lineEditText->setEnabled(false);
    lineEditText->setFont(font);
    lineEditText->setLocale(QLocale(QStringLiteral("fr_FR")));
    keepActiveColours(lineEditText);
    verticalLayoutDisplay->addWidget(lineEditText);

    // Measured in the line's own font, which is what the line draws with.
    const QFontMetrics metrics = lineEditBraille->fontMetrics();
    // Width and height of two blank cells. The width feeds the dialog's overall width, and the
    // height sets every key's height and icon size.
    const QRect bounds = metrics.boundingRect(QString(2, QChar(BrailleBase)));
    const int w = bounds.width();
    const int h = bounds.height();

    // One routing key above each cell. The cells' positions come from the
    // same text layout the line edit uses, so that rounding does not drift
    // the keys away from their cells along a long line.
    QTextLayout cellLayout(QString(cells, QChar(BrailleBase)), lineEditBraille->font());
    // One line with no width limit holds all the cells, so cursorToX(k) is the x of cell k's left
    // edge.
    cellLayout.beginLayout();
    const QTextLine cellLine = cellLayout.createLine();
    cellLayout.endLayout();
    // Left gap before the line edit's text, the frame width plus two pixels, so that key 0 starts
    // above cell 0.
    const int textIndent = lineEditBraille->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 2;
    auto *keyRow = new QHBoxLayout();
    keyRow->setSpacing(0);
    keyRow->setContentsMargins(textIndent, 0, 0, 0);
    for (int key = 0; key < cells; ++key) {
        auto *button = new KeyButton(widget);
        button->setFocusPolicy(Qt::NoFocus);
        // Each key's width is the difference of its cell's rounded edges: edges at 10.4 and 20.9
        // give 21 - 10 = 11. The widths therefore add up to the rounded position of the last edge
        // and never accumulate error.
        button->setFixedSize(qRound(cellLine.cursorToX(key + 1)) - qRound(cellLine.cursorToX(key)), h);
        button->setIconSize(QSize(h, h));
        button->setIcon(keyIcon(Green, key));
        keyButtons.append(button);
        keyRow->addWidget(button);
    }
    // The stretch after the keys keeps them packed to the left rather than spread over the
    // dialog's width.
    keyRow->addStretch();
    verticalLayout->addLayout(keyRow);
    verticalLayout->addLayout(verticalLayoutDisplay);

    // Integer arithmetic: with w = 20 and 40 cells, (20 + 4) * 20 = 480 pixels wide, and the
    // height is five cell heights. An odd cell count drops its last half pair from the width.
    widget->setFixedSize((w + w / 5) * (cells / 2), h * 5);
}

void BrailleSimulatorDialog::setText(const QString &text)
{
    QString shown = text;
    // Tabs become underscores, and code units U+0080 to U+009F are looked up in C1Replacements at
    // index u - 0x80; every other character is shown as is.
    for (QChar &c : shown) {
        const ushort u = c.unicode();
        if (u == '\t')
            c = QLatin1Char('_');
        else if (u >= 0x80 && u <= 0x9F)
            c = QChar(C1Replacements[u - 0x80]);
    }
    lineEditText->setText(shown);
}

void BrailleSimulatorDialog::setDots(const QByteArray &raised, const QByteArray &blinked)
{
    // Stored so the blink timer can redraw either phase later.
    dotsRaised = raised;
    dotsBlinked = blinked;

    // Non-empty blink bytes start or restart the timer, so new dots always get a full interval in
    // the on phase. An empty blink array deletes the timer, and the line stays steady.
    if (!dotsBlinked.isEmpty()) {
        if (!blinkTimer) {
            blinkTimer = new QTimer();
            connect(blinkTimer, &QTimer::timeout, this, &BrailleSimulatorDialog::slot_update);
        } else {
            blinkTimer->stop();
        }
        blinkTimer->start(BlinkIntervalMs);
    } else if (blinkTimer) {
        blinkTimer->stop();
        blinkTimer->disconnect();
        delete blinkTimer;
        blinkTimer = nullptr;
    }
    // Drawn at once in the on phase, whether or not anything blinks.
    showBlinkPhase(true);
}

void BrailleSimulatorDialog::showBlinkPhase(bool on)
{
    // One character per raised byte. Blinked bytes beyond the raised length are ignored, and cells
    // past a shorter blinked array stay steady.
    QString cells(dotsRaised.size(), Qt::Uninitialized);
    for (int i = 0; i < dotsRaised.size(); ++i) {
        uchar dots = uchar(dotsRaised.at(i));
        // In the on phase the blinking dots are OR'd over the raised ones, and in the off phase
        // only the raised dots show. Raised 0x01 with blinked 0x08 gives U+2809, then U+2801.
        if (on && i < dotsBlinked.size())
            dots |= uchar(dotsBlinked.at(i));
        cells[i] = QChar(ushort(BrailleBase + dots));
    }
    lineEditBraille->setText(cells);
    blinkPhaseOn = on;
}

void BrailleSimulatorDialog::slot_update()
{
    // Each timeout shows the other phase.
    showBlinkPhase(!blinkPhaseOn);
}

void BrailleSimulatorDialog::setKeyImage(int key, const QString &colour)
{
    // Out-of-range keys are ignored.
    if (key >= 0 && key < keyButtons.size())
        keyButtons.at(key)->setIcon(keyIcon(colour, key));
}

void BrailleSimulatorDialog::showRoutingKey(int key)
{
    if (key < 0 || key >= keyButtons.size())
        return;
    // A new press before the previous highlight ends turns the old key green at once, so at most
    // one key is red. The timer then restarts for the full 500 ms.
    if (redKey >= 0) {
        setKeyImage(redKey, Green);
        redTimer.stop();
    }
    redKey = key;
    setKeyImage(redKey, Red);
    redTimer.start(HighlightMs);
}

void BrailleSimulatorDialog::showFunctionKey(int key)
{
    if (key < 0 || key >= keyButtons.size())
        return;
    // Works like showRoutingKey, with blue and its own timer, so a red key and a blue key can be
    // lit together. On the same key, the colour set last shows.
    if (blueKey >= 0) {
        setKeyImage(blueKey, Green);
        blueTimer.stop();
    }
    blueKey = key;
    setKeyImage(blueKey, Blue);
    blueTimer.start(HighlightMs);
}

void BrailleSimulatorDialog::on_GreenButtonRestoredFromRed()
{
    // -1 is the value meaning no key is lit. The stop makes each highlight a single timeout.
    if (redKey >= 0) {
        setKeyImage(redKey, Green);
        redKey = -1;
    }
    redTimer.stop();
}

void BrailleSimulatorDialog::on_GreenButtonRestoredFromBlue()
{
    if (blueKey >= 0) {
        setKeyImage(blueKey, Green);
        blueKey = -1;
    }
    blueTimer.stop();
}

void BrailleSimulatorDialog::closeEvent(QCloseEvent *event)
{
    QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    // Saved on every close; the constructor restores it.
    settings.setValue(QLatin1String(PositionKey), pos());
    QDialog::closeEvent(event);
}
