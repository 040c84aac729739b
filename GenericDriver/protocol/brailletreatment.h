// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef BRAILLETREATMENT_H
#define BRAILLETREATMENT_H

#include "GenericDriver/link/lowleveldriver.h"
#include "GenericDriver/link/managertreatment.h"
#include "GenericDriver/link/message.h"
#include "GenericDriver/protocol/brailledevice.h"
#include "GenericDriver/protocol/commandkeymaps.h"
#include "GenericDriver/tables/pckeygenerator.h"
#include "platform/wintypes.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>

namespace BrailleDriver {

class BrailleDisplay;
class BrailleKeyTable;

// The protocol engine: identifies the device, interprets what it sends, turns
// keys into commands and keystrokes, and builds what goes to the line.
// Lives in the host's thread; the link runs in threads of its own.
class BrailleTreatment : public QObject
{
    Q_OBJECT
public:
    // Notification types raised through notificationOccured().
    enum NotificationType : quint32 {
        NOTIFY_INTERACTIVE_KEY_OTHER = 0,
        NOTIFY_FUNCTION_KEY = 1,
        NOTIFY_COMMAND = 2,
        NOTIFY_INTERACTIVE_KEY_1 = 3,
        NOTIFY_INTERACTIVE_KEY_2 = 4,
        NOTIFY_INTERACTIVE_KEY_3 = 5,
        NOTIFY_INTERACTIVE_KEY_4 = 6,
        NOTIFY_BRAILLE_KEYS = 7,
        NOTIFY_CTRL_TWICE = 11,
        NOTIFY_SEND_INPUT = 12,
        NOTIFY_LUMETRY = 13
    };

    // Local message codes; also the modifier bits the keystroke generator answers.
    enum LocalMessage {
        LOCAL_SHIFT = 1,
        LOCAL_CTRL = 2,
        LOCAL_ALT = 4,
        LOCAL_WINDOW = 8,
        LOCAL_INSERT = 16,
        LOCAL_CAPS_LOCKED = 32,
        LOCAL_CAPS_UNLOCKED = 64,
        LOCAL_LUMETRY_ON = 128,
        LOCAL_LUMETRY_OFF = 256
    };

    static constexpr int LocalMessageDuration = 5000;
    static constexpr int IdentifyDelay = 200;
    static constexpr int DefaultMaxFrameLength = 128;
    static constexpr int TestStepInterval = 1000;
    static constexpr int OpticalFlagCount = 5;

    explicit BrailleTreatment(QObject *parent = nullptr);
    ~BrailleTreatment() override;

    void initialize();
    bool selectPort(COM_PORT port, int portNumber, QList<UsbIdSegment> *usbIds = nullptr);
    void quit();
    bool isLinkStopped() const;

    BrailleDevice *brailleDevice() { return &m_device; }
    int linkState() const { return m_linkState; }
    int maxFrameLength() const { return m_maxFrameLength; }

    void setSpecificProtocol(bool on);
    void setSpecificProtocolKeysAccepted(bool accepted);
    void takeFocus();
    void releaseFocus();

    void setBrailleKeyboardMode(BRAILLE_KEYBOARD_MODE mode);
    void loadKeyTables(const QString &kbr, const QString &fbr);
    int unicodeFromBraille(const QList<quint8> &cells, QChar &character);

    // Flag 0 enables optical event 5, flag 2 events 1 and 2, flag 3 events 3
    // and 4; flags 1 and 4 are kept for the host but change nothing here.
    void setOpticalBarOption(int flag, bool on);
    bool opticalBarOption(int flag) const;

    void refreshBrailleDisplay(uint contentId, const QString &dotsRaised,
                               const QString &dotsBlinked, const QByteArray &auxiliary);

    bool sendFirmware(const QList<QByteArray> &lines);

    void startSingleDotTest();
    void startDotRowsTest();
    void startColumnTest();
    void toggleTestPause();
    void runTestStep();

    VBD_COMMAND GenericCommandKeyTreatment(VBD_COMMAND command);

signals:
    void messageToSend(BrailleDriver::Message *message);
    void deviceConnected(int port);
    void deviceDisconnected();
    void characteristicsChanged(BrailleDriver::BrailleDevice *brailleDevice);
    void maxFrameLengthChanged(int frameLength);
    void protocolWithAck(bool isOutputProtocolWithAck);
    void testLink(bool isTestLink);
    void openPortFailed(int port);
    void portProblem(int port, const QString &path, const QString &reason);
    void transfertErrorOccured(int error);
    void transfertProgressBarChanged(int perCent, int transfertMode);
    void deviceDateAndTimeChanged(const QString &dateAndTime);
    void brailleDisplayChanged(const QString &display);
    void deviceOpticalValueReceived(const QString &textLine);
    void deviceBatteryUpdated(quint8 batteryState, const QString &batteryValue);
    void deviceSpecificProtocolStateChanged(bool isSpecificProtocol);
    void deviceKeyboardUsbHidStateChanged(bool isKeyboardUsbHid);
    void notificationOccured(quint32 type, quint64 value, quint32 id);
    void keyboardParametersChanged(bool lumetryInhibited, bool lumetryAppToggleInhibited);
    void localMessageUpdated(const QString &msg, const QByteArray &dotsRaised,
                             const QByteArray &dotsBlinked);

public slots:
    void onIdentify();
    void receiveMessage(BrailleDriver::Message *message);
    void onStateChanged(int newState, int port);
    void onKeyboardParametersChanged(bool lumetryInhibited, bool lumetryAppToggleInhibited);

private slots:
    // The first receiver of messageToSend(): the selected link takes the
    // message; without one it is released.
    void passToLink(BrailleDriver::Message *message);
    void onTimerTestNextStep();
    void onTimerDisplay();
    UINT onSendInputToDo(UINT cInputs, LPINPUT pInputs, int cbSize);

private:
    enum Test { TEST_NONE = 0, TEST_SINGLE_DOT = 1, TEST_DOT_ROWS = 2, TEST_COLUMNS = 3, TEST_PAUSED = 4 };

    // What became of a braille chord.
    enum class ChordOutcome { Nothing, LocalMessageShown, TypedOrSent, ForHost };

    // Where an incoming message goes: the first route of its type and subtype.
    struct Route;
    static const Route *findRoute(quint8 type, quint8 subtype);

    bool isLinkOpened() const { return m_linkState == ManagerTreatment::LINK_OPENED; }

    // Outgoing messages.
    void send(char type, char subtype, const QByteArray &payload = QByteArray(), bool marked = false,
              bool neverSuperseded = false);

    // Identification and state.
    void dispatch(quint8 type, quint8 subtype, const QByteArray &payload);
    void treatIdentification(quint8 subtype, const QByteArray &payload);
    void completenessStep();
    // Clears the record and what the link learnt from it.
    void forgetDevice();
    void treatSpecificProtocolAnswer(const QByteArray &payload);
    void treatMaxFrameLength(const QByteArray &payload);

    // Incoming messages other than keys.
    void treatBattery(const QByteArray &payload);
    void treatDateAndTime(const QByteArray &payload);
    void treatOpticalValue(const QByteArray &payload);
    void treatTestLink(const QByteArray &payload);
    void treatDisplayText(const QByteArray &payload);
    void treatKeyboardUsbHidState(const QByteArray &payload);

    // Keys.
    // Plain keys have the key subtype as their subtype; wrapped ones carry it
    // as the first payload byte.
    void treatKeys(quint8 subtype, const QByteArray &payload, bool wrapped);
    bool keyPreambleDropsKey(const QByteArray &payload);
    void treatBrailleKeys(const QByteArray &payload, bool wrapped);
    void treatCommandKeys(const QByteArray &payload, bool wrapped);
    void treatInteractiveKey(const QByteArray &payload, bool wrapped);
    void treatFunctionKey(const QByteArray &payload);
    void treatOpticalKey(const QByteArray &payload);
    ChordOutcome brailleInput(quint16 keys);
    int lookUpCommandKeys(int raw);
    bool treatDriverCommand(int command);
    void tivraCommandPath(int raw);
    void pressKeys(std::initializer_list<int> codes);
    void toggleLatch(int code);
    void showLocalMessageFor(int code);
    void notify(quint32 type, quint64 value);

    // Display.
    // A test step must reach the device even when the next one follows at once.
    void displayStep(const QByteArray &raised, const QByteArray &blinking, const QByteArray &auxiliary,
                     bool testStep = false);
    void showLocalMessage(const QString &text);

    // Firmware transfer.
    void sendFirmwareStep();
    void treatTransfer(quint8 subtype);

    // Display tests.
    void startTest(int test);
    bool runOneTestStep(int test);
    void endTest();
    bool isTestActive() const { return m_currentTest != TEST_NONE; }

    int m_portKind = -1;
    BrailleDevice m_device;
    PCKeyGenerator m_keyGenerator;
    bool m_localMessageShown = false;
    CommandKeyMap m_defaultKeyMap;
    CommandKeyMap m_quentaKeyMap;
    CommandKeyMap m_tivraKeyMap;
    BrailleKeyTable *m_keyTable = nullptr;
    bool m_lumetryInhibited = false;
    QTimer m_displayTimer;
    BrailleDisplay *m_mainLine = nullptr;
    BrailleDisplay *m_localMessageLine = nullptr;
    int m_pendingCommand = 0;
    bool m_combinationUnderWay = false;
    int m_quentaPrefix = 0;
    LowLevelDriver m_lowLevelDriver;
    // A link thread runs: it owns every message we send.
    bool m_linkSelected = false;
    int m_linkState = ManagerTreatment::LINK_SEARCHING;
    bool m_specificProtocolKeysAccepted = false;
    bool m_opticalFlags[OpticalFlagCount] = {};
    int m_maxFrameLength = DefaultMaxFrameLength;

    QList<QByteArray> m_firmwareLines;
    int m_firmwareIndex = 0;
    bool m_firmwareFirst = true;
    int m_firmwareLastPercent = 0;
    int m_transfertMode = 0;
    quint32 m_checksumTotal = 0;

    QTimer m_testTimer;
    int m_currentTest = TEST_NONE;
    int m_selectedTest = TEST_NONE;
    int m_testStep = 0;
};

} // namespace BrailleDriver

#endif // BRAILLETREATMENT_H
