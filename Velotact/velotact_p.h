#ifndef VELOTACT_P_H
#define VELOTACT_P_H

#include "GenericDriver/genericdriver.h"
#include "GenericDriver/protocol/brailledevice.h"
#include "Velotact/velotact.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QLocale>
#include <QtCore/QTimer>
#include <QtCore/QVector>

class BrailleSimulatorDialog;

namespace Velotact {

class BrailleDisplay;

// Base name (without extension) of the braille, input and command tables of
// a language, as in the source tree: the loaders look for it in the data
// directories.
QString brailleTableBaseName(const QLocale &locale);

class VelotactPrivate
{
    Q_DECLARE_PUBLIC(Velotact)
public:
    explicit VelotactPrivate(Velotact *q);
    virtual ~VelotactPrivate();

    static VelotactPrivate *get(Velotact *q) { return q->d_func(); }

    // Connects the driver and the line to the members below.
    void connectSignals();
    // A slot for connect(): calls member unless the private object is
    // already gone (signals may still come while the host object is destroyed).
    template <typename... Args>
    auto slot(void (VelotactPrivate::*member)(Args...))
    {
        Velotact *q = q_ptr;
        return [q, member](Args... args) {
            if (VelotactPrivate *d = get(q))
                (d->*member)(args...);
        };
    }

    // Reactions to the driver and the line.
    void onDeviceConnected(int port);
    void onDeviceDisconnected();
    void onCharacteristicsChanged(BrailleDriver::BrailleDevice *device);
    void onNotification(quint32 type, quint64 value, quint32 id);
    void onDisplayPosChanged(quint32 pos);
    void onDisplayPosChangedByUser(quint32 pos);
    void onLocalMessageUpdated(const QString &msg, const QByteArray &dotsRaised,
                               const QByteArray &dotsBlinked);
    void onOpenPortFailed(int port);
    void onSupervisionTimeout();

    // Replaces the on-screen simulator by a new one for the current line length.
    void createSimulator(bool flag);
    // Tells the driver how the device's braille keys should type.
    void applyBrailleKeyboardMode();

    // Sends the display's current window to the device and the simulator.
    void refreshDisplay();
    // Places the window on content just set (setText(), setCells()) and sends it.
    void showNewContent(uint position, uint cursor, bool blink);
    void sendCells(uint id, const QString &text, QByteArray cells, QByteArray blinkDots, bool blink);

    // Device keys the host object acts on before the host sees them; false
    // when the command is not one of them.
    bool handleCommand(quint64 command, quint32 id);
    void panOrAskHost(bool left, quint32 id);
    void setWordWrap(bool on, quint32 id);
    void switchKeyTables(bool arabic);
    void handleRoutingKey(quint32 type, quint64 key, quint32 id);

    Velotact *q_ptr;
    BrailleDriver::GenericDriver genericDriver;
    BrailleSimulatorDialog *simulator = nullptr;
    bool connected = false;
    BrailleDriver::BrailleDevice brailleDevice;
    BrailleDisplay *display = nullptr;
    bool brailleKeysToClient = false;
    bool usbHidKeyboard = true;
    bool hasFocus = false;
    // 0: USB HID tried last, 1: serial tried last, 3: a fixed port was chosen.
    int portAlternation = 3;
    QTimer supervisionTimer;
    int lastPort = -1;
    int lastPortNumber = -1;
    QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates);
    bool blinkEnabled = true;
    // How long, in milliseconds, after the host has been told of a refused
    // pan left the next line it sends still answers it.
    int panLeftAnswerWait = 500;
    // The end of that wait; it does not run out while the host is being told.
    QDeadlineTimer panLeftAnswerDeadline;
    // The connections quit() undoes: afterwards the device no longer reaches the host.
    QVector<QMetaObject::Connection> quitConnections;
    // True while quit() runs: hosts may call it again from the disconnection it raises.
    bool quitting = false;
    // The font file this object registered, empty when none: only a
    // registration of ours may be undone, another host object may share the font.
    QString fontPath;
};

} // namespace Velotact

#endif // VELOTACT_P_H
