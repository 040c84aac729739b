// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIRTUALDEVICEWINDOW_H
#define VIRTUALDEVICEWINDOW_H

#include "tools/virtualdevice/devicekeys.h"
#include "tools/virtualdevice/wire.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

class QAbstractButton;
class QLabel;
class VirtualDevice;

// The braille line drawn large: a routing key above each cell, the cells with
// raised dots filled and lowered dots as faint rings, the cell numbers below.
// Rows wrap when the widget is narrower than the line.
class BrailleLineView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int BlinkIntervalMs = 1000;

    explicit BrailleLineView(QWidget *parent = nullptr);
    ~BrailleLineView() override;

    void setCellCount(int cells);
    int cellCount() const { return m_cellCount; }

    // One byte per cell, bit n-1 for dot n. Blinking dots are drawn for one
    // interval and hidden for the next, starting drawn.
    void setCells(const QByteArray &raised, const QByteArray &blinking);
    QByteArray raisedCells() const { return m_raised; }
    QByteArray blinkingCells() const { return m_blinking; }
    bool isBlinkPhaseOn() const { return m_blinkPhaseOn; }
    // The dots drawn now, cell by cell: raised, and blinking ones in their on phase.
    QByteArray shownCells() const;

    // Places in widget coordinates; cells count from 0, dots from 1 to 8.
    QRect routingKeyRect(int cell) const;
    QPoint dotCentre(int cell, int dot) const;

    // Lights a routing key for a moment, as a pressed key.
    void flashRoutingKey(int cell);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void routingKeyClicked(int cell);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int cellsPerRow() const;
    int rowCount() const;
    QPoint cellOrigin(int cell) const;

    int m_cellCount = 0;
    QByteArray m_raised;
    QByteArray m_blinking;
    bool m_blinkPhaseOn = true;
    QTimer m_blinkTimer;
    int m_flashedKey = -1;
    QTimer m_flashTimer;
};

// The virtual device as a window: its line, its routing keys, its command and
// function keys as buttons, the PC keyboard as its braille keyboard, and a
// status line. Keys go to the host through the device.
class VirtualDeviceWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VirtualDeviceWindow(VirtualDevice *device, QWidget *parent = nullptr);
    ~VirtualDeviceWindow() override;

    BrailleLineView *lineView() const { return m_lineView; }
    // The button of a key of keysOf(): object name "panLeft", "panRight",
    // "function<N>" or "command<hex raw value>".
    QAbstractButton *button(const QString &objectName) const;
    QString statusText() const;

public slots:
    // How the host reaches the device, for example "serial /dev/pts/4".
    void setLinkDescription(const QString &text);
    void setHostConnected(bool connected);
    void showHelp();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void buildKeys();
    QAbstractButton *addKeyButton(const VirtualDeviceKeys::Key &key);
    void frameReceived(const VirtualDeviceWire::HostFrame &frame);
    void updateStatus();

    VirtualDevice *m_device;
    VirtualDeviceKeys::Family m_family;
    BrailleLineView *m_lineView = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_keyArea = nullptr;
    VirtualDeviceKeys::ChordBuilder m_chord;
    // The arrow held on the PC keyboard (a Qt::Key), 0 for none.
    int m_heldArrow = 0;

    QString m_link;
    bool m_hostConnected = false;
    bool m_acknowledged = false;
    bool m_anyFrame = false;
    QDateTime m_lastFrameTime;
    QString m_lastFrameName;
};

#endif // VIRTUALDEVICEWINDOW_H
