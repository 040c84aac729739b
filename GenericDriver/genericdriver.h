// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef GENERICDRIVER_H
#define GENERICDRIVER_H

#include "GenericDriver/link/lowleveldriver.h"
#include "GenericDriver/protocol/brailledevice.h"

#include <QtCore/QByteArray>
#include <QtCore/QChar>
#include <QtCore/QList>
#include <QtCore/QLocale>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

namespace BrailleDriver {

class BrailleTreatment;
class GenericDriverPrivate;

// The one object through which the host side drives the protocol engine: it
// owns the engine, passes its signals on and forwards every request to it.
// After quit() there is no engine and every request does nothing.
class GenericDriver : public QObject
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(GenericDriver)
public:
    explicit GenericDriver(QObject *parent = nullptr);
    ~GenericDriver() override;

    void initialize();
    void quit();
    bool selectPort(BrailleDriver::COM_PORT port, int portNumber,
                    QList<BrailleDriver::UsbIdSegment> *usbIds = nullptr);
    bool sendFirmware(const QList<QByteArray> &lines);
    void refreshBrailleDisplay(uint id, const QString &dotsRaised, const QString &dotsBlinked);
    void setBrailleKeyboardMode(BrailleDriver::BRAILLE_KEYBOARD_MODE mode);
    void loadKeyTables(const QString &inputTable, const QString &commandTable);
    void setSpecificProtocolKeysAccepted(bool accepted);
    void setKeyboardParameter(bool lumetryInhibited, bool lumetryAppToggleInhibited);
    // Bits 0 to 4 set the five optical bar options; higher bits are ignored.
    void setOpticalBarSettings(uchar settings);
    void setSpecificProtocol(bool on);
    void takeFocus();
    void releaseFocus();
    void startSingleDotTest();
    void startDotRowsTest();
    void startColumnTest();
    void toggleTestPause();
    void runTestStep();
    int unicodeFromBraille(const QList<uchar> &cells, QChar &character);

    // Null once quit() has run.
    BrailleTreatment *engine() const;
    // Line length of the last characteristics passed on.
    int lineLength() const;

signals:
    void openPortFailed(int port);
    void notificationOccured(quint32 type, quint64 value, quint32 id);
    void characteristicsChanged(BrailleDriver::BrailleDevice *brailleDevice);
    void deviceConnected(int port);
    void deviceDisconnected();
    void keyboardParametersChanged(bool lumetryInhibited, bool lumetryAppToggleInhibited);
    void deviceSpecificProtocolStateChanged(bool isSpecificProtocol);
    void deviceKeyboardUsbHidStateChanged(bool isKeyboardUsbHid);
    void deviceDateAndTimeChanged(const QString &dateAndTime);
    void deviceBatteryUpdated(quint8 batteryState, const QString &batteryValue);
    void brailleDisplayChanged(const QString &display);
    void localMessageUpdated(const QString &msg, const QByteArray &dotsRaised,
                             const QByteArray &dotsBlinked);
    void deviceOpticalValueReceived(const QString &textLine);
    void transfertErrorOccured(int error);
    void transfertProgressBarChanged(int perCent, int transfertMode);
    // Why a port does not open: path and the system's reason, raised when the
    // reason changes; an empty reason once it opens. USB uses port 0.
    void portProblem(int port, const QString &path, const QString &reason);

public slots:
    void loadTranslator(QLocale locale);
    void onNotificationOccured(quint32 type, quint64 value, quint32 id);
    void onCharacteristicsChanged(BrailleDriver::BrailleDevice *brailleDevice);
    void onKeyboardParametersChanged(bool lumetryInhibited, bool lumetryAppToggleInhibited);

private:
    std::unique_ptr<GenericDriverPrivate> d_ptr;
};

} // namespace BrailleDriver

#endif // GENERICDRIVER_H
