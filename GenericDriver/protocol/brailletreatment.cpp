// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/protocol/brailletreatment.h"

#include "GenericDriver/protocol/brailledisplay.h"
#include "GenericDriver/protocol/messageletters.h"
#include "GenericDriver/tables/braillekeytable.h"

#include <QtCore/QDate>
#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>
#include <QtCore/QLocale>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaObject>
#include <QtCore/QTextCodec>
#include <QtCore/QThread>
#include <QtCore/QTime>

namespace BrailleDriver {

namespace {

// Text answers stop at the first zero byte.
QString latin1Text(const QByteArray &payload)
{
    // A payload without a zero byte is taken whole; "AB\0C" gives "AB".
    const int end = payload.indexOf('\0');
    return QString::fromLatin1(end < 0 ? payload : payload.left(end));
}

// Reads four bytes, least significant first: 01 02 00 00 gives 0x0201 = 513. The caller must make
// sure offset + 3 is in range.
quint32 littleEndian32(const QByteArray &bytes, int offset)
{
    return quint32(quint8(bytes.at(offset))) | quint32(quint8(bytes.at(offset + 1))) << 8
            | quint32(quint8(bytes.at(offset + 2))) << 16 | quint32(quint8(bytes.at(offset + 3))) << 24;
}

// Looks the signature up in the parent's meta-object, so that each string-based connect below is
// only made when the parent declares a method of that name and kind.
bool parentHas(QObject *parent, const char *signature, QMetaMethod::MethodType kind)
{
    if (!parent)
        return false;
    const QMetaObject *meta = parent->metaObject();
    const int index = meta->indexOfMethod(QMetaObject::normalizedSignature(signature).constData());
    return index >= 0 && meta->method(index).methodType() == kind;
}

} // namespace

BrailleTreatment::BrailleTreatment(QObject *parent)
    : QObject(parent)
    , m_device(this)
    , m_keyGenerator(this)
    , m_lowLevelDriver(this)
{
    // Both lines and the key table are children of this object and are deleted with it.
    m_mainLine = new BrailleDisplay(this);
    m_keyTable = new BrailleKeyTable(this, QString(), QString());
    m_localMessageLine = new BrailleDisplay(this);

    // A single timeout ends a local message.
    m_displayTimer.setSingleShot(true);
    m_testTimer.setInterval(TestStepInterval);

    connect(&m_lowLevelDriver, &LowLevelDriver::messageReceived, this, &BrailleTreatment::receiveMessage);
    // The link learns each receive limit that treatMaxFrameLength() or forgetDevice() sets.
    connect(this, &BrailleTreatment::maxFrameLengthChanged, &m_lowLevelDriver, &LowLevelDriver::maxFrameLengthChanged);
    connect(&m_lowLevelDriver, &LowLevelDriver::stateChanged, this, &BrailleTreatment::onStateChanged);
    // A receiver that wants the messages for itself disconnects every
    // receiver of messageToSend first.
    connect(this, &BrailleTreatment::messageToSend, this, &BrailleTreatment::passToLink);
    connect(&m_lowLevelDriver, &LowLevelDriver::openPortFailed, this, &BrailleTreatment::openPortFailed);
    connect(&m_lowLevelDriver, &LowLevelDriver::portProblem, this, &BrailleTreatment::portProblem);
    connect(this, &BrailleTreatment::protocolWithAck, &m_lowLevelDriver, &LowLevelDriver::protocolWithAck);
    connect(this, &BrailleTreatment::testLink, &m_lowLevelDriver, &LowLevelDriver::testLink);
    connect(&m_displayTimer, &QTimer::timeout, this, &BrailleTreatment::onTimerDisplay);
    // The owner is normally the driver facade; anything else simply lacks these.
    if (parentHas(parent, "onNotificationOccured(quint32,quint64,quint32)", QMetaMethod::Slot)) {
        // The parent's type is not known here, so the connection goes through normalized
        // signatures.
        connect(this, SIGNAL(notificationOccured(quint32,quint64,quint32)),
                parent, SLOT(onNotificationOccured(quint32,quint64,quint32)));
    }
    if (parentHas(parent, "onKeyboardParametersChanged(bool,bool)", QMetaMethod::Slot)) {
        connect(this, SIGNAL(keyboardParametersChanged(bool,bool)),
                parent, SLOT(onKeyboardParametersChanged(bool,bool)));
    }
    if (parentHas(parent, "localMessageUpdated(QString,QByteArray,QByteArray)", QMetaMethod::Signal)) {
        connect(this, SIGNAL(localMessageUpdated(QString,QByteArray,QByteArray)),
                parent, SIGNAL(localMessageUpdated(QString,QByteArray,QByteArray)));
    }
    connect(&m_testTimer, &QTimer::timeout, this, &BrailleTreatment::onTimerTestNextStep);
    connect(&m_keyGenerator, &PCKeyGenerator::sendInputToDo, this, &BrailleTreatment::onSendInputToDo);

    // The three command key maps are built once, for the object's whole life.
    m_defaultKeyMap = defaultCommandKeyMap();
    m_quentaKeyMap = quentaCommandKeyMap();
    m_tivraKeyMap = tivraCommandKeyMap();
}

BrailleTreatment::~BrailleTreatment()
{
    // The timers stop first, so that no test step or display restore runs during teardown.
    m_testTimer.stop();
    m_displayTimer.stop();
    // A link thread must never outlive its driver object.
    m_linkSelected = false;
    // With the flag already cleared, anything emitted while the link stops is deleted by
    // passToLink() instead of being handed over.
    m_lowLevelDriver.quit();
}

void BrailleTreatment::send(char type, char subtype, const QByteArray &payload, bool marked,
                            bool neverSuperseded)
{
    // The short form of createMessage is used only for an empty, unmarked message; otherwise the
    // mark travels as 1 or 0. If creation fails, nothing is sent.
    Message *message = payload.isEmpty() && !marked
            ? m_lowLevelDriver.createMessage(quint8(type), quint8(subtype))
            : m_lowLevelDriver.createMessage(quint8(type), quint8(subtype), marked ? 1 : 0, payload);
    if (!message)
        return;
    // The flag is set before emission, so the link sees it when it takes the message.
    message->neverSuperseded = neverSuperseded;
    emit messageToSend(message);
}

void BrailleTreatment::passToLink(Message *message)
{
    // Takes ownership: without a selected link the message is deleted on return; otherwise
    // release() passes it to the link's signal.
    std::unique_ptr<Message> owned(message);
    if (owned && m_linkSelected)
        emit m_lowLevelDriver.messageToSend(owned.release());
}

void BrailleTreatment::notify(quint32 type, quint64 value)
{
    // The id is the main line's content id, or 0 when there is no main line.
    emit notificationOccured(type, value, m_mainLine ? quint32(m_mainLine->contentId()) : 0);
}

// --- Connection and identification -----------------------------------------

void BrailleTreatment::initialize()
{
    // Announces a disconnection and an empty record, so that the host starts from nothing.
    emit deviceDisconnected();
    m_device.clearCharacteristics();
    emit characteristicsChanged(&m_device);
}

bool BrailleTreatment::selectPort(COM_PORT port, int portNumber, QList<UsbIdSegment> *usbIds)
{
    // Only serial and USB are accepted; any other kind returns false and changes nothing.
    if (port != COM_SERIAL && port != COM_USB)
        return false;
    m_portKind = port;
    // The old link stops first; whatever is sent meanwhile reaches no link.
    m_linkSelected = false;
    // Its loss is never reported (it stops with the selection), and the next
    // device may be another one: nothing of this one may describe it.
    forgetDevice();
    m_linkState = ManagerTreatment::LINK_SEARCHING;
    // The link's answer becomes both the selection flag and the result.
    m_linkSelected = m_lowLevelDriver.selectPort(port, portNumber, usbIds);
    return m_linkSelected;
}

void BrailleTreatment::quit()
{
    // Incoming messages and state changes are cut before the link stops, so nothing reaches this
    // object after quit().
    disconnect(&m_lowLevelDriver, &LowLevelDriver::messageReceived, this, &BrailleTreatment::receiveMessage);
    disconnect(&m_lowLevelDriver, &LowLevelDriver::stateChanged, this, &BrailleTreatment::onStateChanged);
    m_linkSelected = false;
    m_lowLevelDriver.quit();
}

bool BrailleTreatment::isLinkStopped() const
{
    return true;
}

void BrailleTreatment::onStateChanged(int newState, int port)
{
    // The state is stored before anyone hears of the change, so that a host
    // refreshing from its connection handler is not silently dropped.
    m_linkState = newState;
    // Only opening and loss act here. On opening, identification waits IdentifyDelay (200 ms); the
    // timer is tied to this object, so it is dropped if the object goes away first.
    switch (newState) {
    case ManagerTreatment::LINK_OPENED:
        emit deviceConnected(port);
        QTimer::singleShot(IdentifyDelay, this, &BrailleTreatment::onIdentify);
        break;
    case ManagerTreatment::LINK_LOST:
        forgetDevice();
        emit deviceDisconnected();
        break;
    default:
        break;
    }
}

void BrailleTreatment::forgetDevice()
{
    // Characteristics go back to empty, so isDeviceFullCharacteristics() fails until the next
    // identification completes.
    m_device.clearCharacteristics();
    // The link's framing starts over too, with the default receive limit.
    m_maxFrameLength = DefaultMaxFrameLength;
}

void BrailleTreatment::onIdentify()
{
    // The delayed call can fire after the link is already lost again.
    if (!isLinkOpened())
        return;
    // Asks for identification, then for the device's display text with the payload "1".
    send(MessageType::State, StateSubtype::Identify);
    send(MessageType::DeviceText, DisplayRequestSubtype, QByteArray("1"));
}

void BrailleTreatment::treatIdentification(quint8 subtype, const QByteArray &payload)
{
    // Text fields go through latin1Text(). Length and type must be exactly one byte, read as
    // signed: 0x28 gives 40, 0xFF gives -1. Options take 1 to 32 bytes. A rejected payload or an
    // unknown subtype returns before completenessStep().
    switch (subtype) {
    case StateSubtype::ProtocolVersion:
        m_device.setDeviceProtocolVersion(latin1Text(payload));
        break;
    case StateSubtype::Name:
        m_device.setDeviceName(latin1Text(payload));
        break;
    case StateSubtype::ShortName:
        m_device.setDeviceShortName(latin1Text(payload));
        break;
    case StateSubtype::SerialNumber:
        m_device.setDeviceSerialNumber(latin1Text(payload));
        break;
    case StateSubtype::SoftwareVersion:
        m_device.setDeviceSoftwareVersion(latin1Text(payload));
        break;
    case StateSubtype::LineLength:
        if (payload.size() != 1)
            return;
        m_device.setDeviceLength(int(qint8(payload.at(0))));
        break;
    case StateSubtype::DeviceType:
        if (payload.size() != 1)
            return;
        m_device.setDeviceType(DEVICE_ID(qint8(payload.at(0))));
        break;
    case StateSubtype::Options:
        if (payload.isEmpty() || payload.size() > 32)
            return;
        m_device.setDeviceOptions(payload);
        break;
    default:
        return;
    }
    completenessStep();
}

void BrailleTreatment::completenessStep()
{
    // Nothing happens until the record is full. After that, every further identification field
    // repeats the emissions.
    if (!m_device.isDeviceFullCharacteristics())
        return;
    // The length is cut to 8 bits: 40 stays 40, 300 would become 44.
    m_mainLine->setLength(quint8(m_device.deviceLength()));
    m_localMessageLine->setLength(quint8(m_device.deviceLength()));
    emit protocolWithAck(m_device.isProtocolWithAckAllowed());
    emit characteristicsChanged(&m_device);
}

void BrailleTreatment::setSpecificProtocol(bool on)
{
    // Asking for the current state does nothing.
    if (on == m_device.deviceIsSpecificProtocol())
        return;
    m_device.setDeviceIsSpecificProtocol(on);
    // The request goes out only on an opened USB link to a device that allows it. The
    // acknowledgement is reset until the answer arrives; in any other case the flag falls back to
    // false.
    if (isLinkOpened() && m_device.isSpecificProtocolAllowed() && m_portKind == COM_USB) {
        m_device.setDeviceIsSpecificProtocolAck(false);
        send(MessageType::Request, RequestSubtype::SpecificProtocol, QByteArray(on ? "1" : "0"));
    } else {
        m_device.setDeviceIsSpecificProtocol(false);
    }
}

void BrailleTreatment::treatSpecificProtocolAnswer(const QByteArray &payload)
{
    if (payload.isEmpty())
        return;
    // Only '1' means on; any other first byte means off.
    const bool on = payload.at(0) == '1';
    m_device.setDeviceIsSpecificProtocolAck(on);
    emit deviceSpecificProtocolStateChanged(on);
}

void BrailleTreatment::setSpecificProtocolKeysAccepted(bool accepted)
{
    m_specificProtocolKeysAccepted = accepted;
}

void BrailleTreatment::takeFocus()
{
    send(MessageType::Request, RequestSubtype::TakeFocus);
}

void BrailleTreatment::releaseFocus()
{
    send(MessageType::Request, RequestSubtype::ReleaseFocus);
}

void BrailleTreatment::setOpticalBarOption(int flag, bool on)
{
    // Indexes outside 0 to 4 are ignored here and read as false below.
    if (flag >= 0 && flag < OpticalFlagCount)
        m_opticalFlags[flag] = on;
}

bool BrailleTreatment::opticalBarOption(int flag) const
{
    return flag >= 0 && flag < OpticalFlagCount && m_opticalFlags[flag];
}

// --- Incoming messages -------------------------------------------------------

void BrailleTreatment::receiveMessage(Message *message)
{
    // The message is deleted when this returns, whether or not a route took it.
    const std::unique_ptr<Message> owned(message);
    if (owned)
        dispatch(owned->type, owned->subtype, owned->payload());
}

struct BrailleTreatment::Route
{
    // Subtype 0 matches every subtype, so a specific route of the same type must come before it,
    // as the USB HID state route does for keys.
    static constexpr char AnySubtype = 0;
    char type;
    char subtype;
    void (*handle)(BrailleTreatment &engine, quint8 subtype, const QByteArray &payload);
};

const BrailleTreatment::Route *BrailleTreatment::findRoute(quint8 type, quint8 subtype)
{
    using Engine = BrailleTreatment;
    // One handler serves the eight identification subtypes; treatIdentification() tells them
    // apart.
    constexpr auto identification = [](Engine &e, quint8 s, const QByteArray &p) {
        e.treatIdentification(s, p);
    };
    // Under the specific protocol keys come wrapped only, the USB HID state excepted.
    static const Route routes[] = {
        {MessageType::WrappedKeys, MessageType::Keys, [](Engine &e, quint8, const QByteArray &p) {
             // The key subtype is the first payload byte and the rest is the key data. Wrapped
             // keys are dropped unless the specific protocol is acknowledged, and an empty payload
             // is dropped too.
             if (e.m_device.deviceIsSpecificProtocolAck() && !p.isEmpty())
                 e.treatKeys(quint8(p.at(0)), p.mid(1), true);
         }},
        {MessageType::Keys, KeySubtype::UsbHidState, [](Engine &e, quint8, const QByteArray &p) {
             e.treatKeyboardUsbHidState(p);
         }},
        {MessageType::Keys, Route::AnySubtype, [](Engine &e, quint8 s, const QByteArray &p) {
             // Plain keys are ignored while the specific protocol is acknowledged.
             if (!e.m_device.deviceIsSpecificProtocolAck())
                 e.treatKeys(s, p, false);
         }},
        {MessageType::State, StateSubtype::ProtocolVersion, identification},
        {MessageType::State, StateSubtype::Name, identification},
        {MessageType::State, StateSubtype::ShortName, identification},
        {MessageType::State, StateSubtype::SerialNumber, identification},
        {MessageType::State, StateSubtype::SoftwareVersion, identification},
        {MessageType::State, StateSubtype::LineLength, identification},
        {MessageType::State, StateSubtype::DeviceType, identification},
        {MessageType::State, StateSubtype::Options, identification},
        {MessageType::State, StateSubtype::Language, [](Engine &e, quint8, const QByteArray &p) {
             e.m_device.setDeviceLanguage(latin1Text(p));
         }},
        {MessageType::State, StateSubtype::LanguageOptions, [](Engine &e, quint8, const QByteArray &p) {
             // Language options must be 1 to 4 bytes.
             if (!p.isEmpty() && p.size() <= 4)
                 e.m_device.setDeviceLanguageOptions(p);
         }},
        {MessageType::State, StateSubtype::MaxFrameLength, [](Engine &e, quint8, const QByteArray &p) {
             e.treatMaxFrameLength(p);
         }},
        {MessageType::State, StateSubtype::Battery, [](Engine &e, quint8, const QByteArray &p) {
             e.treatBattery(p);
         }},
        {MessageType::State, StateSubtype::DateAndTime, [](Engine &e, quint8, const QByteArray &p) {
             e.treatDateAndTime(p);
         }},
        {MessageType::State, StateSubtype::OpticalValues, [](Engine &e, quint8, const QByteArray &p) {
             e.treatOpticalValue(p);
         }},
        {MessageType::Request, RequestSubtype::SpecificProtocol, [](Engine &e, quint8, const QByteArray &p) {
             e.treatSpecificProtocolAnswer(p);
         }},
        {MessageType::LinkTest, LinkTestSubtype, [](Engine &e, quint8, const QByteArray &p) {
             e.treatTestLink(p);
         }},
        {MessageType::DeviceText, DeviceTextSubtype, [](Engine &e, quint8, const QByteArray &p) {
             e.treatDisplayText(p);
         }},
        {MessageType::Transfer, Route::AnySubtype, [](Engine &e, quint8 s, const QByteArray &) {
             e.treatTransfer(s);
         }},
    };
    // Linear search where the first match wins; with no match, dispatch() drops the message.
    for (const Route &route : routes) {
        if (quint8(route.type) == type
                && (route.subtype == Route::AnySubtype || quint8(route.subtype) == subtype))
            return &route;
    }
    return nullptr;
}

void BrailleTreatment::dispatch(quint8 type, quint8 subtype, const QByteArray &payload)
{
    if (const Route *route = findRoute(type, subtype))
        route->handle(*this, subtype, payload);
}

void BrailleTreatment::treatMaxFrameLength(const QByteArray &payload)
{
    // Two bytes, high byte first: 01 00 gives 256.
    if (payload.size() != 2)
        return;
    m_maxFrameLength = quint8(payload.at(0)) * 256 + quint8(payload.at(1));
    emit maxFrameLengthChanged(m_maxFrameLength);
}

void BrailleTreatment::treatKeyboardUsbHidState(const QByteArray &payload)
{
    if (payload.size() != 1)
        return;
    // Any byte other than '0' means HID is on.
    emit deviceKeyboardUsbHidStateChanged(payload.at(0) != '0');
}

void BrailleTreatment::treatBattery(const QByteArray &payload)
{
    // The first byte is the state, and the rest is UTF-8 text up to the first zero byte. A payload
    // with only the state byte is ignored.
    if (payload.size() < 2)
        return;
    QByteArray value = payload.mid(1);
    const int end = value.indexOf('\0');
    if (end >= 0)
        value.truncate(end);
    emit deviceBatteryUpdated(quint8(payload.at(0)), QString::fromUtf8(value));
}

void BrailleTreatment::treatDateAndTime(const QByteArray &payload)
{
    QDate date;
    QTime time;
    // 24 bytes hold six 32-bit little-endian fields: year, month, day, hour, minute and second.
    // With any other size, the null date and time are still formatted and emitted.
    if (payload.size() == 24) {
        int fields[6];
        for (int i = 0; i < 6; ++i)
            fields[i] = int(littleEndian32(payload, 4 * i));
        date = QDate(fields[0], fields[1], fields[2]);
        time = QTime(fields[3], fields[4], fields[5]);
    }
    const QLocale locale = QLocale::system();
    emit deviceDateAndTimeChanged(locale.toString(date, QStringLiteral("d MMM yyyy "))
                                  + locale.toString(time, QStringLiteral("hh:mm:ss")));
}

void BrailleTreatment::treatOpticalValue(const QByteArray &payload)
{
    // An empty payload yields a header of column numbers 0 to 31, each right-aligned to width 2: "
    // 0  1  2 ... 31".
    if (payload.isEmpty()) {
        QStringList columns;
        for (int i = 0; i < 32; ++i)
            columns << QStringLiteral("%1").arg(i, 2);
        emit deviceOpticalValueReceived(columns.join(QLatin1Char(' ')));
        return;
    }
    // Bytes 0x0A 0xFF give "0a-ff". The next reading is requested at once, so values keep coming
    // while the device answers.
    const QString text = QString::fromLatin1(payload.toHex('-'));
    qCDebug(lcProtocol).noquote() << text;
    send(MessageType::State, StateSubtype::OpticalValues);
    emit deviceOpticalValueReceived(text);
}

void BrailleTreatment::treatTestLink(const QByteArray &payload)
{
    qCDebug(lcProtocol) << "BrailleTreatment::treatTestLink";
    // The host hears that the link test arrived, and the payload is echoed back unchanged.
    emit testLink(true);
    send(MessageType::LinkTest, LinkTestSubtype, payload);
}

void BrailleTreatment::treatDisplayText(const QByteArray &payload)
{
    // Falls back to fromLatin1(), which gives the same mapping, when the codec is unavailable.
    QTextCodec *codec = QTextCodec::codecForName("ISO8859-1");
    emit brailleDisplayChanged(codec ? codec->toUnicode(payload) : QString::fromLatin1(payload));
}

UINT BrailleTreatment::onSendInputToDo(UINT cInputs, LPINPUT pInputs, int cbSize)
{
    Q_UNUSED(cbSize);
    // The whole pointer travels in the 64-bit value; the host reads the list
    // during this call, before the generator frees it.
    emit notificationOccured(NOTIFY_SEND_INPUT, quint64(quintptr(pInputs)), quint32(cInputs));
    return cInputs;
}

// --- Display ----------------------------------------------------------------

void BrailleTreatment::refreshBrailleDisplay(uint contentId, const QString &dotsRaised,
                                             const QString &dotsBlinked, const QByteArray &auxiliary)
{
    // The cells are stored even when nothing can be sent, so that the end of a local message or a
    // later refresh can show them.
    m_mainLine->setCells(int(contentId), dotsRaised, dotsBlinked, auxiliary);
    displayStep(m_mainLine->raisedCells(), m_mainLine->blinkingCells(), m_mainLine->auxiliaryBytes());
}

void BrailleTreatment::displayStep(const QByteArray &raised, const QByteArray &blinking,
                                   const QByteArray &auxiliary, bool testStep)
{
    // Nothing is sent while a local message covers the line or the link is not open.
    if (m_localMessageShown || !isLinkOpened())
        return;
    const int length = qMax(0, m_device.deviceLength());
    // Layout: length raised bytes, then length blinking bytes. With length 40, blinking starts at
    // byte 40. A negative length gives an empty payload.
    QByteArray payload(2 * length, '\0');
    // The lines and the record can disagree on the length until identification
    // completes: each half is cut or padded on its own, so that blinking dots
    // never land among the raised ones.
    const int raisedCount = qMin(raised.size(), length);
    for (int i = 0; i < raisedCount; ++i)
        payload[i] = raised.at(i);
    const int blinkingCount = qMin(blinking.size(), length);
    for (int i = 0; i < blinkingCount; ++i)
        payload[length + i] = blinking.at(i);
    // The message is marked under the specific protocol; test steps are never superseded.
    send(MessageType::Cells, CellsSubtype, payload, m_device.deviceIsSpecificProtocol(), testStep);
    // Quenta devices take the auxiliary bytes in a second message, 50 ms later. The sleep blocks
    // the host thread, and it is left out of fuzzing builds.
    if (m_device.isQuentaDevice()) {
#ifndef VELOTACT_FUZZING
        QThread::msleep(50);
#endif
        send(MessageType::Auxiliary, AuxiliarySubtype, auxiliary, false, testStep);
    }
}

void BrailleTreatment::showLocalMessage(const QString &text)
{
    // Local messages always use content id 0.
    m_localMessageLine->setText(0, text);
    // Ends any message already shown, stopping its timer, so that the new one replaces it.
    onTimerDisplay();
    // This must run before the flag is set below; otherwise displayStep() would refuse to send.
    displayStep(m_localMessageLine->raisedCells(), m_localMessageLine->blinkingCells(),
                m_localMessageLine->auxiliaryBytes());
    emit localMessageUpdated(text, m_localMessageLine->raisedCells(), m_localMessageLine->blinkingCells());
    // The message stays for LocalMessageDuration (5000 ms) unless another one replaces it.
    m_displayTimer.start(LocalMessageDuration);
    m_localMessageShown = true;
}

void BrailleTreatment::onTimerDisplay()
{
    // Acts only while a message is shown, so a timeout after a replacement or a direct call does
    // nothing.
    if (!m_localMessageShown)
        return;
    m_displayTimer.stop();
    m_localMessageShown = false;
    // An empty text and empty cells tell the host that the message is gone.
    emit localMessageUpdated(QString(), QByteArray(), QByteArray());
    displayStep(m_mainLine->raisedCells(), m_mainLine->blinkingCells(),
                m_localMessageLine->auxiliaryBytes());
}

} // namespace BrailleDriver
