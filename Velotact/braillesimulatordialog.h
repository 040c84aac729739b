// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef BRAILLESIMULATORDIALOG_H
#define BRAILLESIMULATORDIALOG_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>

class QAbstractButton;
class QCloseEvent;
class QLineEdit;
class QVBoxLayout;

// On-screen picture of the device's braille line: a row of routing keys, the
// cells in a braille font with blinking dots that really blink, and the text
// they stand for. Read-only: the dialog never takes focus or input.
class BrailleSimulatorDialog : public QDialog
{
    Q_OBJECT
public:
    BrailleSimulatorDialog(uchar lineCells, QWidget *parent = nullptr,
                           Qt::WindowFlags flags = Qt::WindowFlags(), bool flag = false);
    ~BrailleSimulatorDialog() override;

    void setupUi(uchar cells, QWidget *widget, bool flag);
    void setText(const QString &text);
    // One byte per cell, bit n-1 for dot n.
    void setDots(const QByteArray &dotsRaised, const QByteArray &dotsBlinked);
    void showRoutingKey(int key);
    void showFunctionKey(int key);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void slot_update();
    void on_GreenButtonRestoredFromRed();
    void on_GreenButtonRestoredFromBlue();

private:
    void showBlinkPhase(bool on);
    void setKeyImage(int key, const QString &colour);

    QVBoxLayout *verticalLayout = nullptr;
    QVBoxLayout *verticalLayoutDisplay = nullptr;
    QList<QAbstractButton *> keyButtons;
    QLineEdit *lineEditBraille = nullptr;
    QLineEdit *lineEditText = nullptr;
    uint lineCells = 0;
    QByteArray dotsRaised;
    QByteArray dotsBlinked;
    bool blinkPhaseOn = false;
    QTimer *blinkTimer = nullptr;
    int redKey = -1;
    QTimer redTimer;
    int blueKey = -1;
    QTimer blueTimer;

    friend class tst_BrailleSimulatorDialog;
};

#endif // BRAILLESIMULATORDIALOG_H
