#ifndef VELOTACT_H
#define VELOTACT_H

#include "GenericDriver/protocol/brailledevice.h"
#include "Velotact/velotact_global.h"

#include <QtCore/QByteArray>
#include <QtCore/QChar>
#include <QtCore/QList>
#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>
#include <QtWidgets/QWidget>

#include <memory>

namespace Velotact {

// Port choices of selectPort(). CONNEXION_AUTO tries USB HID first and then
// alternates with the serial ports until one opens.
enum CONNEXION_PORT {
    CONNEXION_AUTO = 0,
    CONNEXION_SERIAL = 1,
    CONNEXION_USB = 2
};

enum BRAILLE_DISPLAY_TEST_CMD {
    TEST_SINGLE_DOT = 0,
    TEST_CELL_COLUMNS = 1,
    TEST_DOT_ROWS = 2,
    TEST_PAUSE_RESUME = 3,
    TEST_NEXT_STEP = 4
};

// Movements of the braille line window. The missing values are reserved and
// always refused.
enum BRAILLE_DISPLAY_FUNCTION {
    FUNCTION_REPORT_POSITION = 0,
    FUNCTION_LINE_START = 3,
    FUNCTION_PREVIOUS_WORD = 5,
    FUNCTION_CELL_LEFT = 6,
    FUNCTION_NEXT_WORD = 8,
    FUNCTION_CELL_RIGHT = 9,
    FUNCTION_PAN_RIGHT = 10,
    FUNCTION_PAN_LEFT = 11,
    FUNCTION_WORD_WRAP_ON = 12,
    FUNCTION_WORD_WRAP_OFF = 13,
    FUNCTION_LAST_FULL_WINDOW = 15,
    FUNCTION_LINE_END = 16
};

class VelotactPrivate;

// The object a host application creates to drive one braille device: it
// shows the host's text on the braille line and reports what the user does
// on the device. Create it in the GUI thread, then call loadTranslator(),
// initialize() and selectPort(); once brailleDeviceCharacteristicsChanged()
// reports an identified device, call takeFocus() and setText().
class VELOTACT_EXPORT Velotact : public QWidget
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(Velotact)
public:
    explicit Velotact(QWidget *parent = nullptr);
    ~Velotact() override;

    void initialize();
    bool selectPort(CONNEXION_PORT port, int number);
    // position and cursor are character indexes; 0xFFFFFFFF means none.
    void setText(uint id, const QString &text, const QString &attributes, uint position,
                 uint cursor, bool blink);
    void setPosition(uint position);
    void redrawVirtualDevice(bool flag);
    QVarLengthArray<uchar, 256> brailleFromUnicode(QChar character);
    int unicodeFromBraille(const QList<uchar> &cells, QChar &character);
    void brailleDisplayTest(BRAILLE_DISPLAY_TEST_CMD command);
    bool doUserFunction(BRAILLE_DISPLAY_FUNCTION function);
    void setBrailleKeysToClient(bool toClient);
    void setKeyboardParameter(bool lumetryInhibited, bool lumetryAppToggleInhibited);
    void setOpticalBarSettings(uchar settings);
    void takeFocus(bool usbHidKeyboard);
    void lostFocus(bool usbHidKeyboard);
    bool sendFirmware(QList<QByteArray> lines);

public Q_SLOTS:
    void loadTranslator(const QLocale &locale);

public:
    void quit();

Q_SIGNALS:
    void simulatorRemoved(void *ptr);
    void simulatorAdded(void *ptr);
    void brailleDeviceConnected(int port);
    void brailleDeviceDisconnected();
    void brailleDeviceCharacteristicsChanged(BrailleDriver::BrailleDevice *brailleDevice);
    void brailleDeviceNotificationOccured(quint32 type, quint64 value, quint32 id);
    void transfertProgressBarChanged(int value, int transfertMode);
    void transfertErrorOccured(int error);
    // A port does not open: its path and why (empty once it opens; USB is port 0).
    void portProblem(int port, const QString &path, const QString &reason);

private:
    QString constructBrailleTableName(const QLocale &locale);
    void createBrailleSimulatorDialog(bool flag);
    void refreshBrailleDisplay(uint id, const QString &text, const QByteArray &cells,
                               QByteArray &blinkDots, bool blink);
    void setBrailleKeyboard(VelotactPrivate *d);

private Q_SLOTS:
    void onBrailleDeviceConnected(int port);
    void onBrailleDeviceDisconnected();
    void onBrailleDeviceCharacteristicsChanged(BrailleDriver::BrailleDevice *brailleDevice);
    void onBrailleDeviceNotificationOccured(quint32 type, quint64 value, quint32 id);
    void onDisplayPosChanged(quint32 pos);
    void onDisplayPosChangedByUser(quint32 pos);
    void onDeviceKeyboardUsbHidStateChanged(bool isUsbHid);
    void onLocalMessageUpdated(const QString &msg, const QByteArray &dotsRaised,
                               const QByteArray &dotsBlinked);
    void onOpenPortFailed(int port);
    void onTimeout();

private:
    std::unique_ptr<VelotactPrivate> d_ptr;
};

} // namespace Velotact

#endif // VELOTACT_H
