// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIRTUALDEVICE_H
#define VIRTUALDEVICE_H

#include "tools/virtualdevice/wire.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QTimer>

// What the device says about itself when the host asks "S"/"I".
struct VirtualDeviceIdentity
{
    int model = 14;                       // model number, sent as one byte
    QByteArray protocolVersion = "1.05a"; // "S"/"P"
    QByteArray name = "Virtual braille 32";
    QByteArray shortName = "VB32";
    QByteArray serialNumber = "VD-000001";
    QByteArray softwareVersion = "1.00";
    int lineLength = 32;                  // "S"/"G", one byte
    QByteArray options = QByteArray(1, '\0');
    QByteArray language = "FR";           // "S"/"L", sent only when listed in order
    QByteArray languageOptions = QByteArray(4, '\0'); // "S"/"l", likewise
    int maxFrameLength = 256;             // "S"/"M", two bytes, likewise
    // Subtypes of the "S" answers, in the order they are sent.
    QByteArray order = "PNHSWGTO";
};

// The device end of the protocol, free of any transport: host bytes come in
// through receiveFromHost(), device bytes leave through bytesToHost(). It
// lives in the thread that creates it and runs on that thread's event loop.
class VirtualDevice : public QObject
{
    Q_OBJECT
public:
    using HostFrame = VirtualDeviceWire::HostFrame;

    enum class KeyForm {
        Automatic, // wrapped in "1"/"K" while the specific protocol is on
        Plain,
        Wrapped
    };

    enum class FirmwareState {
        Idle,
        Receiving,     // lines arriving, "t"/"n" asks for the next
        AwaitingTotal, // end record seen, "t"/"c" sent
        Accepted,      // host total matched, "t"/"e" sent
        Rejected,      // host total differed, "t"/"o" sent
        EndedByHost,   // host sent "t"/"o"
        EndedByDevice  // the device gave up on request, "t"/"o" sent
    };
    Q_ENUM(FirmwareState)

    explicit VirtualDevice(QObject *parent = nullptr);
    ~VirtualDevice() override;

    // --- identity and answers
    void setIdentity(const VirtualDeviceIdentity &identity) { m_identity = identity; }
    VirtualDeviceIdentity identity() const { return m_identity; }
    // The "S" frames of an identification, in the identity's order.
    QList<QByteArray> identificationFrames() const;

    // --- what the host sent
    QList<HostFrame> receivedFrames() const { return m_received; }
    QList<HostFrame> takeReceivedFrames();
    void clearReceivedFrames() { m_received.clear(); }
    QList<HostFrame> framesOf(char type, char subtype) const;
    int countOf(char type, char subtype) const { return framesOf(type, subtype).size(); }
    quint64 discardedHostBytes() const { return m_reader.discardedBytes(); }

    // --- state the host has set
    bool isSpecificProtocolOn() const { return m_specificProtocol; }
    bool hasFocus() const { return m_focus; }                 // "R"/"B" on, "R"/"U" off
    QByteArray keyboardMode() const { return m_keyboardMode; } // last "K"/"U" payload
    QByteArray raisedCells() const { return m_raised; }        // last "B"/"C", first half
    QByteArray blinkingCells() const { return m_blinking; }    // last "B"/"C", second half
    QByteArray auxiliaryBytes() const { return m_auxiliary; }  // last "L"/"T"
    QList<QByteArray> linkTestEchoes() const { return m_linkTestEchoes; }

    // --- firmware transfer, device side
    FirmwareState firmwareState() const { return m_firmwareState; }
    QList<QByteArray> firmwareLines() const { return m_firmwareLines; }
    // Sum of the checksum bytes of the data and extended address records received.
    quint32 firmwareChecksumTotal() const { return m_firmwareTotal; }
    // After this many lines the device sends "t"/"o" instead of asking for more; -1 never.
    void setFirmwareGiveUpAfter(int lines) { m_firmwareGiveUpAfter = lines; }

    // --- misbehaviour
    // Nothing is answered or acknowledged; frames are still logged.
    void setSilent(bool silent) { m_silent = silent; }
    bool isSilent() const { return m_silent; }
    // An identification sends at most this many frames; -1 sends them all.
    void setIdentificationFrameLimit(int frames) { m_identificationLimit = frames; }
    // The next count acknowledgements are not sent; -1 drops all of them.
    void dropAcknowledgements(int count = -1) { m_acksToDrop = count; }
    // "R"/"S" "1" is answered "0".
    void setSpecificProtocolRefused(bool refused) { m_refuseSpecific = refused; }
    // Optical values answered, one per "S"/"o" request, until the list runs out.
    void setOpticalValues(const QList<QByteArray> &values) { m_opticalValues = values; }
    // Asks the transport to hang up, as if the device were unplugged.
    void hangUp();

    // --- device-to-host messages
    void sendMessage(char type, char subtype, const QByteArray &payload = QByteArray());
    // Bytes as they are. With pieceSize > 0 they leave in pieces of that size,
    // gapMs apart, so that the host reads a frame in several parts.
    void sendRaw(const QByteArray &bytes, int pieceSize = 0, int gapMs = 0);
    void sendIdentification();
    void sendBrailleKeys(quint16 keys, KeyForm form = KeyForm::Automatic);
    // Two bytes when the raw value fits in 16 bits unless fourBytes is set.
    void sendCommandKeys(quint32 keys, bool fourBytes = false, KeyForm form = KeyForm::Automatic);
    void sendRoutingKey(quint8 kind, quint8 key, KeyForm form = KeyForm::Automatic);
    void sendFunctionKey(quint8 key, KeyForm form = KeyForm::Automatic);
    void sendOpticalEvent(quint32 event, KeyForm form = KeyForm::Automatic);
    // Any key message: kind is the subtype letter of the plain form ('B', 'C',
    // 'I', 'F', 'O'), payload the key's bytes. Every key above goes through it.
    void sendKey(char kind, const QByteArray &payload, KeyForm form = KeyForm::Automatic);
    void sendKeyboardUsbHidState(bool usbHid);
    void sendDateTime(int year, int month, int day, int hour, int minute, int second);
    void sendBattery(quint8 state, const QByteArray &text);
    void sendDisplayText(const QByteArray &latin1Text);
    void sendLinkTest(const QByteArray &payload);
    void sendOpticalValues(const QByteArray &values);
    void sendSpecificProtocolState(bool on);
    void sendFirmwareRequest(char subtype); // "t" with subtype n, c, e or o

public slots:
    void receiveFromHost(const QByteArray &bytes);

signals:
    void bytesToHost(const QByteArray &bytes);
    void frameReceived(const VirtualDeviceWire::HostFrame &frame);
    void displayChanged(const QByteArray &raised, const QByteArray &blinking);
    void firmwareStateChanged(VirtualDevice::FirmwareState state);
    void hangUpRequested();
    // A key left the device, kind and payload as given to sendKey().
    void keySent(char kind, const QByteArray &payload);

private:
    void handle(const HostFrame &frame);
    void handleFirmware(const HostFrame &frame);
    void setFirmwareState(FirmwareState state);
    void emitOrQueue(const QByteArray &bytes, int gapMs);
    void sendNextPiece();

    VirtualDeviceIdentity m_identity;
    VirtualDeviceWire::HostFrameReader m_reader;
    QList<HostFrame> m_received;

    bool m_specificProtocol = false;
    bool m_focus = false;
    QByteArray m_keyboardMode;
    QByteArray m_raised;
    QByteArray m_blinking;
    QByteArray m_auxiliary;
    QList<QByteArray> m_linkTestEchoes;
    QList<QByteArray> m_opticalValues;

    FirmwareState m_firmwareState = FirmwareState::Idle;
    QList<QByteArray> m_firmwareLines;
    quint32 m_firmwareTotal = 0;
    int m_firmwareGiveUpAfter = -1;

    bool m_silent = false;
    int m_identificationLimit = -1;
    int m_acksToDrop = 0;
    bool m_refuseSpecific = false;

    struct Piece { QByteArray bytes; int gapMs; };
    QList<Piece> m_pending;
    QTimer m_pieceTimer;
};

// Checksum byte of one Intel HEX line as the device counts it: the last byte
// of a well-formed data (00) or extended address (04) record, else 0.
quint8 virtualDeviceRecordChecksum(const QByteArray &line, int *recordType = nullptr);

#endif // VIRTUALDEVICE_H
