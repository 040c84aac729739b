// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/virtualdevice/virtualdevicewindow.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// Geometry of the line, in pixels.
constexpr int Margin = 10;
// Forty cells fit a screen 1280 pixels wide; cells stand apart more than
// the dots of one cell do.
constexpr int Pitch = 28;        // from one cell to the next
// Dots are drawn DotSize across, so a cell's two columns span DotStep + DotSize = 18 pixels, and
// each cell is centred in its 28-pixel pitch.
constexpr int DotSize = 8;
constexpr int DotStep = 10;      // centre to centre within a cell
constexpr int KeyWidth = 20;
constexpr int KeyHeight = 14;
constexpr int KeyGap = 8;        // between a routing key and its cell
constexpr int NumberHeight = 16;
constexpr int RowGap = 14;
// Four dot rows, from the top of the first to the bottom of the fourth: 3 * 10 + 8 = 38 pixels.
constexpr int CellHeight = 3 * DotStep + DotSize;
// One row of the line: key, gap, cell, 4 pixels, number, then the gap to the next row; 14 + 8 + 38
// + 4 + 16 + 14 = 94. The size hints subtract the last RowGap.
constexpr int RowHeight = KeyHeight + KeyGap + CellHeight + 4 + NumberHeight + RowGap;
constexpr int PreferredCellsPerRow = 40;
constexpr int ButtonWidth = 40;
constexpr int ButtonHeight = 30;
// How long a clicked routing key keeps the pressed colour before the flash timer clears it.
constexpr int FlashMs = 500;

const QColor Background(252, 252, 248);
const QColor RaisedDot(25, 25, 25);
const QColor LoweredDot(205, 205, 200);
const QColor KeyColour(0x88, 0xC5, 0x40);
const QColor PressedKeyColour(0xEF, 0x41, 0x36);
const QColor NumberColour(110, 110, 110);

// Dots 1-2-3-7 down the left column, 4-5-6-8 down the right.
QPoint dotOffset(int dot)
{
    // Column and row of dots 1 to 8, in that order; dots 7 and 8 take a fourth row.
    static const QPoint offsets[8] = {
        {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {0, 3}, {1, 3},
    };
    // dot must be 1 to 8, or the index leaves the table; dotCentre checks this before calling. Dot
    // 5 gives grid (1, 1) and so (14, 14) from the cell's origin.
    const QPoint grid = offsets[dot - 1];
    return QPoint(grid.x() * DotStep + DotSize / 2, grid.y() * DotStep + DotSize / 2);
}

QString hexName(quint32 value)
{
    // Lowercase hex without leading zeros, as the command button names carry it.
    return QString::number(value, 16);
}

} // namespace

BrailleLineView::BrailleLineView(QWidget *parent)
    : QWidget(parent)
{
    // The window, not the line, must keep keyboard focus, since typed keys are braille keys.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Each timeout flips the phase and repaints. setCells runs this timer only while some dot
    // blinks.
    m_blinkTimer.setInterval(BlinkIntervalMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkPhaseOn = !m_blinkPhaseOn;
        update();
    });
    // One shot: the key goes back to its normal colour FlashMs after the last flashRoutingKey,
    // since start() restarts the interval.
    m_flashTimer.setSingleShot(true);
    connect(&m_flashTimer, &QTimer::timeout, this, [this] {
        m_flashedKey = -1;
        update();
    });
}

BrailleLineView::~BrailleLineView() = default;

void BrailleLineView::setCellCount(int cells)
{
    // A negative count is taken as no cells.
    m_cellCount = qMax(0, cells);
    // Layouts ask sizeHint again, which depends on the count.
    updateGeometry();
    update();
}

void BrailleLineView::setCells(const QByteArray &raised, const QByteArray &blinking)
{
    m_raised = raised;
    m_blinking = blinking;
    // A new line starts in the on phase, as the host's own blinking does.
    m_blinkPhaseOn = true;
    // Every byte zero, or an empty array, means nothing blinks and the timer stops; otherwise it
    // runs.
    if (blinking.count('\0') == blinking.size())
        m_blinkTimer.stop();
    else
        m_blinkTimer.start();
    update();
}

QByteArray BrailleLineView::shownCells() const
{
    // Exactly m_cellCount bytes: cells past the end of m_raised are blank, and bytes past
    // m_cellCount are not shown.
    QByteArray cells(m_cellCount, '\0');
    for (int i = 0; i < m_cellCount; ++i) {
        quint8 dots = i < m_raised.size() ? quint8(m_raised.at(i)) : 0;
        // Blinking dots are added only in the on phase, so in the off phase only raised dots
        // remain.
        if (m_blinkPhaseOn && i < m_blinking.size())
            dots |= quint8(m_blinking.at(i));
        cells[i] = char(dots);
    }
    return cells;
}

int BrailleLineView::cellsPerRow() const
{
    // Whole pitches that fit between the margins; a width of 600 gives (600 - 20) / 28 = 20.
    const int fit = qMax(1, (width() - 2 * Margin) / Pitch);
    // At least 1, even with no cells, so rowCount and cellOrigin never divide by zero.
    return qMax(1, qMin(m_cellCount, fit));
}

int BrailleLineView::rowCount() const
{
    const int perRow = cellsPerRow();
    // Rounded up: 40 cells at 20 per row give 2 rows; no cells still give 1 row.
    return qMax(1, (m_cellCount + perRow - 1) / perRow);
}

QPoint BrailleLineView::cellOrigin(int cell) const
{
    const int perRow = cellsPerRow();
    const int row = cell / perRow;
    const int column = cell % perRow;
    // Cell 3 of its row at 20 per row: 10 + 3 * 28 + (28 - 18) / 2 = 99.
    const int left = Margin + column * Pitch + (Pitch - (DotStep + DotSize)) / 2;
    // The dots start below the row's routing key and its gap.
    const int top = Margin + row * RowHeight + KeyHeight + KeyGap;
    return QPoint(left, top);
}

QRect BrailleLineView::routingKeyRect(int cell) const
{
    // An empty rect, which contains no point, so mouse hit tests skip it.
    if (cell < 0 || cell >= m_cellCount)
        return QRect();
    const QPoint origin = cellOrigin(cell);
    const int centre = origin.x() + (DotStep + DotSize) / 2;
    // Centred over the cell's two dot columns, KeyGap above the first dot row.
    return QRect(centre - KeyWidth / 2, origin.y() - KeyGap - KeyHeight, KeyWidth, KeyHeight);
}

QPoint BrailleLineView::dotCentre(int cell, int dot) const
{
    // A null point for a cell or dot out of range.
    if (cell < 0 || cell >= m_cellCount || dot < 1 || dot > 8)
        return QPoint();
    return cellOrigin(cell) + dotOffset(dot);
}

void BrailleLineView::flashRoutingKey(int cell)
{
    // One key at a time: a new flash moves the colour to this key.
    m_flashedKey = cell;
    m_flashTimer.start(FlashMs);
    update();
}

QSize BrailleLineView::sizeHint() const
{
    // Up to 40 cells in one row; 80 cells give two rows, 20 + 40 * 28 = 1140 by 20 + 2 * 94 - 14 =
    // 194 pixels.
    const int perRow = qMax(1, qMin(m_cellCount, PreferredCellsPerRow));
    const int rows = qMax(1, (m_cellCount + perRow - 1) / perRow);
    return QSize(2 * Margin + perRow * Pitch, 2 * Margin + rows * RowHeight - RowGap);
}

QSize BrailleLineView::minimumSizeHint() const
{
    // Room for up to ten cells in one row.
    return QSize(2 * Margin + qMin(qMax(m_cellCount, 1), 10) * Pitch, 2 * Margin + RowHeight - RowGap);
}

void BrailleLineView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Fewer cells per row need more rows.
    const int needed = 2 * Margin + rowCount() * RowHeight - RowGap;
    if (minimumHeight() != needed)
        setMinimumHeight(needed);
}

void BrailleLineView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Background);

    // Taken once per paint, so every cell of one frame uses the same blink phase.
    const QByteArray shown = shownCells();
    QFont numberFont = font();
    numberFont.setPixelSize(11);
    painter.setFont(numberFont);
    for (int cell = 0; cell < m_cellCount; ++cell) {
        const QRect key = routingKeyRect(cell);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(cell == m_flashedKey ? PressedKeyColour : KeyColour);
        painter.drawRoundedRect(key, 5, 5);
        // Every tenth key has a larger mark, to count by.
        const int mark = (cell + 1) % 10 == 0 ? 5 : 2;
        painter.setBrush(Qt::black);
        painter.drawEllipse(key.center(), mark, mark);

        // shown holds m_cellCount bytes, so the index is in range.
        const quint8 dots = quint8(shown.at(cell));
        for (int dot = 1; dot <= 8; ++dot) {
            const QPoint centre = dotCentre(cell, dot);
            // Bit dot - 1 set: a filled dot; clear: a faint ring.
            if (dots & (1u << (dot - 1))) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(RaisedDot);
            } else {
                painter.setPen(QPen(LoweredDot, 1.2));
                painter.setBrush(Qt::NoBrush);
            }
            painter.drawEllipse(QPointF(centre), DotSize / 2.0, DotSize / 2.0);
        }

        const QPoint origin = cellOrigin(cell);
        // A box one pitch wide, centred under the cell, 4 pixels below its last dot row.
        const QRect number(origin.x() - Pitch / 2 + (DotStep + DotSize) / 2, origin.y() + CellHeight + 4,
                           Pitch, NumberHeight);
        painter.setPen(NumberColour);
        painter.drawText(number, Qt::AlignHCenter | Qt::AlignTop, QString::number(cell + 1));
    }
}

void BrailleLineView::mousePressEvent(QMouseEvent *event)
{
    // Only the left button presses routing keys; other buttons go to QWidget.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    for (int cell = 0; cell < m_cellCount; ++cell) {
        // A little slack around the key: it is small.
        if (routingKeyRect(cell).adjusted(-4, -4, 4, 4).contains(event->pos())) {
            flashRoutingKey(cell);
            // The key is lit before listeners hear of the click.
            emit routingKeyClicked(cell);
            return;
        }
    }
}

VirtualDeviceWindow::VirtualDeviceWindow(VirtualDevice *device, QWidget *parent)
    : QWidget(parent)
    , m_device(device)
    , m_family(VirtualDeviceKeys::familyOfModel(device->identity().model))
{
    const VirtualDeviceIdentity identity = device->identity();
    // The device name is taken as Latin-1 bytes.
    setWindowTitle(QStringLiteral("%1 (virtual device)").arg(QString::fromLatin1(identity.name)));
    setFocusPolicy(Qt::StrongFocus);

    m_lineView = new BrailleLineView(this);
    m_lineView->setObjectName(QStringLiteral("line"));
    m_lineView->setCellCount(identity.lineLength);
    connect(m_lineView, &BrailleLineView::routingKeyClicked, this, [this](int cell) {
        // Cell 0 of the view goes to the device as 1.
        m_device->sendRoutingKey(1, quint8(cell + 1));
    });

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    // Selectable by mouse, yet it never takes focus from the braille keyboard.
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setFocusPolicy(Qt::NoFocus);

    // Needs m_lineView and m_status made first, since it places both in the layout.
    buildKeys();

    // Each display change from the device goes straight to the view, blinking dots included.
    connect(device, &VirtualDevice::displayChanged, m_lineView, &BrailleLineView::setCells);
    connect(device, &VirtualDevice::frameReceived, this, &VirtualDeviceWindow::frameReceived);
    // Shows "no frame yet" until the host sends one.
    updateStatus();
    // A top-level window would open at two thirds of the screen: the whole
    // line in one row is wanted when the screen has room for it.
    resize(sizeHint().boundedTo(screen()->availableGeometry().size()));
    // Typed keys are the braille keyboard's as soon as the window is active.
    setFocus();
}

VirtualDeviceWindow::~VirtualDeviceWindow() = default;

QAbstractButton *VirtualDeviceWindow::addKeyButton(const VirtualDeviceKeys::Key &key)
{
    using VirtualDeviceKeys::Group;
    auto *button = new QPushButton(key.label, this);
    button->setToolTip(key.toolTip);
    // The keyboard belongs to the braille keys: space must not press a button.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(ButtonWidth, ButtonHeight);
    const quint32 value = key.value;
    // Function keys act on press alone and return early. Pan and command keys fall through to the
    // press-and-release connections below.
    switch (key.group) {
    case Group::Function:
        button->setObjectName(QStringLiteral("function%1").arg(value));
        connect(button, &QPushButton::pressed, this, [this, value] { m_device->sendFunctionKey(quint8(value)); });
        return button;
    case Group::PanLeft:
        button->setObjectName(QStringLiteral("panLeft"));
        // 2 * 94 / 3 = 62 pixels high, standing beside the line.
        button->setFixedHeight(2 * RowHeight / 3);
        break;
    case Group::PanRight:
        button->setObjectName(QStringLiteral("panRight"));
        button->setFixedHeight(2 * RowHeight / 3);
        break;
    default:
        // "command" plus the hex value, the name button() looks up.
        button->setObjectName(QStringLiteral("command") + hexName(value));
        break;
    }
    // Held while the mouse button is down, like the device's own key.
    connect(button, &QPushButton::pressed, this, [this, value] { m_device->sendCommandKeys(value); });
    // 0 tells the device that no command key is held.
    connect(button, &QPushButton::released, this, [this] { m_device->sendCommandKeys(0); });
    return button;
}

void VirtualDeviceWindow::buildKeys()
{
    using VirtualDeviceKeys::Group;
    // Left null when the family has no such key; the line row then leaves it out.
    QAbstractButton *panLeft = nullptr;
    QAbstractButton *panRight = nullptr;
    auto *commandRow = new QHBoxLayout;
    auto *thumbRow = new QHBoxLayout;
    auto *functionRow = new QHBoxLayout;
    auto *joystick = new QGridLayout;
    // Counts joystick keys in the order keysOf gives them.
    int direction = 0;
    for (const VirtualDeviceKeys::Key &key : VirtualDeviceKeys::keysOf(m_family)) {
        QAbstractButton *button = addKeyButton(key);
        switch (key.group) {
        case Group::PanLeft: panLeft = button; break;
        case Group::PanRight: panRight = button; break;
        case Group::Command: commandRow->addWidget(button); break;
        case Group::Thumb: thumbRow->addWidget(button); break;
        case Group::Function: functionRow->addWidget(button); break;
        case Group::Joystick: {
            // Up, down, right, left, then the centre: a cross.
            static const QPoint places[5] = {{1, 0}, {1, 2}, {2, 1}, {0, 1}, {1, 1}};
            // Any joystick key after the fifth is placed at the centre too.
            const QPoint place = places[qMin(direction++, 4)];
            joystick->addWidget(button, place.y(), place.x());
            break;
        }
        }
    }

    auto *help = new QPushButton(QStringLiteral("Help"), this);
    help->setObjectName(QStringLiteral("help"));
    // NoFocus like the key buttons, so space or Enter cannot press it.
    help->setFocusPolicy(Qt::NoFocus);
    help->setToolTip(QStringLiteral("The keyboard and the mouse (F1)"));
    connect(help, &QPushButton::clicked, this, &VirtualDeviceWindow::showHelp);
    functionRow->addSpacing(16);
    functionRow->addWidget(help);

    auto *lineRow = new QHBoxLayout;
    if (panLeft)
        lineRow->addWidget(panLeft, 0, Qt::AlignVCenter);
    // Stretch 1: the line takes the spare width, the pan keys keep theirs.
    lineRow->addWidget(m_lineView, 1);
    if (panRight)
        lineRow->addWidget(panRight, 0, Qt::AlignVCenter);

    auto *keysColumn = new QVBoxLayout;
    keysColumn->addLayout(commandRow);
    keysColumn->addLayout(thumbRow);
    keysColumn->addLayout(functionRow);
    // The stretch after each row keeps its buttons packed to the left.
    for (QHBoxLayout *row : {commandRow, thumbRow, functionRow})
        row->addStretch(1);

    auto *keysRow = new QHBoxLayout;
    keysRow->addLayout(keysColumn);
    keysRow->addStretch(1);
    keysRow->addLayout(joystick);

    // Installed on the window, which becomes the parent of every layout above.
    auto *outer = new QVBoxLayout(this);
    outer->addLayout(lineRow);
    outer->addLayout(keysRow);
    outer->addWidget(m_status);
}

QAbstractButton *VirtualDeviceWindow::button(const QString &objectName) const
{
    // Searches children recursively; null when no button has the name.
    return findChild<QAbstractButton *>(objectName);
}

void VirtualDeviceWindow::setLinkDescription(const QString &text)
{
    m_link = text;
    updateStatus();
}

void VirtualDeviceWindow::setHostConnected(bool connected)
{
    m_hostConnected = connected;
    updateStatus();
}

void VirtualDeviceWindow::frameReceived(const VirtualDeviceWire::HostFrame &frame)
{
    m_anyFrame = true;
    // Follows the latest frame only: a frame without a sequence byte sets it back to no.
    m_acknowledged = frame.sequence >= 0;
    m_lastFrameTime = QDateTime::currentDateTime();
    // Type and subtype shown as two characters split by a slash.
    m_lastFrameName = QStringLiteral("%1/%2").arg(QChar(frame.type)).arg(QChar(frame.subtype));
    updateStatus();
}

QString VirtualDeviceWindow::statusText() const
{
    const VirtualDeviceIdentity identity = m_device->identity();
    QStringList parts;
    // With neither link nor host: "no link, no host".
    QString link = m_link.isEmpty() ? QStringLiteral("no link") : m_link;
    link += m_hostConnected ? QStringLiteral(", host connected") : QStringLiteral(", no host");
    parts << link;
    parts << QStringLiteral("protocol %1, specific protocol %2")
                 .arg(QString::fromLatin1(identity.protocolVersion),
                      m_device->isSpecificProtocolOn() ? QStringLiteral("on") : QStringLiteral("off"));
    if (m_anyFrame) {
        parts << QStringLiteral("acknowledged framing: %1").arg(m_acknowledged ? QStringLiteral("yes") : QStringLiteral("no"));
        parts << QStringLiteral("last frame %1 at %2")
                     .arg(m_lastFrameName, m_lastFrameTime.toString(QStringLiteral("HH:mm:ss.zzz")));
    } else {
        // Until the first frame nothing is known of the host's framing.
        parts << QStringLiteral("acknowledged framing: not known yet") << QStringLiteral("no frame yet");
    }
    // The parts are joined on one line.
    return parts.join(QStringLiteral("  |  "));
}

void VirtualDeviceWindow::updateStatus()
{
    m_status->setText(statusText());
}

void VirtualDeviceWindow::showHelp()
{
    // Modeless; each F1 or Help click opens another box, deleted when closed.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Keys of the virtual device"),
                                VirtualDeviceKeys::keyboardHelpText(), QMessageBox::Close, this);
    box->setObjectName(QStringLiteral("helpBox"));
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void VirtualDeviceWindow::keyPressEvent(QKeyEvent *event)
{
    // Held keys repeat: ignoring repeats keeps one press per key, so a chord or a held arrow is
    // sent once.
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_F1) {
        showHelp();
    } else if (key == Qt::Key_Left || key == Qt::Key_Right) {
        // A second arrow while one is held is swallowed; only the first is sent.
        if (m_heldArrow == 0) {
            m_heldArrow = key;
            m_device->sendCommandKeys(key == Qt::Key_Left ? VirtualDeviceKeys::panLeftValue(m_family)
                                                          : VirtualDeviceKeys::panRightValue(m_family));
        }
    } else if (!m_chord.press(key)) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void VirtualDeviceWindow::keyReleaseEvent(QKeyEvent *event)
{
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    const int key = event->key();
    // Only the arrow that was sent is let go, with 0 for no command key.
    if (key == m_heldArrow) {
        m_heldArrow = 0;
        m_device->sendCommandKeys(0);
    } else if (VirtualDeviceKeys::chordBitOfKey(key) != 0) {
        // The chord goes to the host only when release gives a nonzero value.
        const quint16 chord = m_chord.release(key);
        if (chord != 0)
            m_device->sendBrailleKeys(chord);
    } else {
        // Keys that are neither the held arrow nor a chord key go to QWidget.
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
}

void VirtualDeviceWindow::focusOutEvent(QFocusEvent *event)
{
    // Keys let go elsewhere never come back here: a half-typed chord is dropped
    // and a held arrow let go, so that the host is not left with a key down.
    m_chord.clear();
    if (m_heldArrow != 0) {
        m_heldArrow = 0;
        m_device->sendCommandKeys(0);
    }
    QWidget::focusOutEvent(event);
}
