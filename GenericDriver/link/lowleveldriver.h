// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LOWLEVELDRIVER_H
#define LOWLEVELDRIVER_H

#include "GenericDriver/link/message.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>

#include <memory>

namespace BrailleDriver {

enum COM_PORT {
    COM_SERIAL = 0,
    COM_USB = 1
};

// A range of USB devices: vendorId with the product ids
// firstProductId <= id < firstProductId + productIdCount.
struct UsbIdSegment
{
    unsigned int vendorId = 0;
    unsigned int firstProductId = 0;
    unsigned int productIdCount = 0;
};

class LowLevelDriverPrivate;

// The protocol engine's handle on the device link: starts and stops the link
// thread of the chosen transport and relays messages and link events between
// the engine's thread and the link thread.
class LowLevelDriver : public QObject
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(LowLevelDriver)
public:
    explicit LowLevelDriver(QObject *parent = nullptr);
    ~LowLevelDriver() override;

    // True when a link thread was started; whether a device answers comes
    // later through stateChanged() and openPortFailed().
    bool selectPort(BrailleDriver::COM_PORT port, int portNumber,
                    QList<BrailleDriver::UsbIdSegment> *deviceList = nullptr);
    // Returns with no link selected.
    void quit();

    // The longest payload a frame can carry: its 16-bit length field also
    // counts the type, subtype, length bytes and the marker byte.
    static int maxPayloadLength(bool marked);

    // Null when memory is exhausted, or when the payload is longer than a
    // frame can carry (it is never cut).
    Message *createMessage(quint8 type, quint8 subtype);
    Message *createMessage(quint8 type, quint8 subtype, quint8 marker, const QByteArray &payload);

signals:
    void messageReceived(BrailleDriver::Message *message);
    void stateChanged(int newState, int port);
    void quitOccured();
    void maxFrameLengthChanged(int frameLength);
    void openPortFailed(int port);
    // Taken by the selected link; with none selected it reaches nobody and
    // the message stays the emitter's.
    void messageToSend(BrailleDriver::Message *message);
    void protocolWithAck(bool isOutputProtocolWithAck);
    void testLink(bool isTestLink);
    // Why a port does not open (see ManagerTreatment::portProblem); also
    // raised at once when a fixed COM port cannot be selected.
    void portProblem(int port, const QString &path, const QString &reason);

private:
    std::unique_ptr<LowLevelDriverPrivate> d_ptr;
};

} // namespace BrailleDriver

#endif // LOWLEVELDRIVER_H
