#include "Velotact/velotact.h"
#include "Velotact/velotact_p.h"

#include "Velotact/brailledisplay.h"
#include "Velotact/braillesimulatordialog.h"
#include "platform/fontregistry.h"
#include "GenericDriver/datadirectories.h"

#include "GenericDriver/logcategories.h"
#include "GenericDriver/protocol/brailletreatment.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include <limits>

namespace Velotact {

namespace {

const QString FontPath = QStringLiteral("Velotact/dorazovuzu.ttf");
constexpr int SupervisionInterval = 5000;
constexpr int ReleasePause = 1000;

// The engine's notifications reach the host unchanged: one numbering for both.
using Engine = BrailleDriver::BrailleTreatment;
constexpr bool same(quint32 a, quint32 b)
{
    return a == b;
}
static_assert(same(NOTIFY_ROUTING_KEY_OTHER, Engine::NOTIFY_INTERACTIVE_KEY_OTHER)
              && same(NOTIFY_FUNCTION_KEY, Engine::NOTIFY_FUNCTION_KEY)
              && same(NOTIFY_COMMAND, Engine::NOTIFY_COMMAND)
              && same(NOTIFY_ROUTING_ROW_1, Engine::NOTIFY_INTERACTIVE_KEY_1)
              && same(NOTIFY_ROUTING_ROW_2, Engine::NOTIFY_INTERACTIVE_KEY_2)
              && same(NOTIFY_ROUTING_ROW_3, Engine::NOTIFY_INTERACTIVE_KEY_3)
              && same(NOTIFY_ROUTING_ROW_4, Engine::NOTIFY_INTERACTIVE_KEY_4)
              && same(NOTIFY_BRAILLE_KEYS, Engine::NOTIFY_BRAILLE_KEYS)
              && same(NOTIFY_CTRL_PENDING, Engine::NOTIFY_CTRL_TWICE)
              && same(NOTIFY_SEND_INPUT, Engine::NOTIFY_SEND_INPUT)
              && same(NOTIFY_LUMETRY, Engine::NOTIFY_LUMETRY),
              "the public notification types name the engine's");

// Command keys that become host function codes.
struct HostFunction
{
    quint32 command;
    quint32 code;
};

constexpr HostFunction HostFunctions[] = {
    {0x0101, 12}, {0x0102, 14}, {0x0140, 15}, {0x0180, 13}, {0x0208, 41}, {0x0210, 40},
    {0x0240, 7},  {0x0401, 37}, {0x0402, 39}, {0x0404, 32}, {0x0408, 35}, {0x0410, 34},
    {0x0420, 33}, {0x0440, 38}, {0x0480, 36}, {0x0801, 21}, {0x0802, 23}, {0x0804, 24},
    {0x0808, 27}, {0x0810, 26}, {0x0820, 25}, {0x0840, 22}, {0x0880, 20}, {0x1100, 8},
    {0x1400, 29}, {0x1800, 17}, {0x2100, 9},  {0x2400, 28}, {0x2800, 19}, {0x4100, 11},
    {0x4400, 30}, {0x4800, 16}, {0x8100, 10}, {0x8400, 31}, {0x8800, 18},
};

// Command keys the host object handles itself.
enum LineCommand : quint32 {
    COMMAND_PAN_LEFT = 0x0001,
    COMMAND_PAN_RIGHT = 0x0080,
    COMMAND_WORD_WRAP_OFF = 0x0201,
    COMMAND_WORD_WRAP_ON = 0x0280,
    COMMAND_ARABIC_KEYS = 0x0003,
    COMMAND_ENGLISH_KEYS = 0x00C0,
    COMMAND_LAST_MAPPED = 0x8800
};

int hostFunctionCode(quint64 command)
{
    for (const HostFunction &entry : HostFunctions) {
        if (entry.command == command)
            return int(entry.code);
    }
    return -1;
}

BrailleDriver::COM_PORT portKind(CONNEXION_PORT port)
{
    return port == CONNEXION_AUTO || port == CONNEXION_USB ? BrailleDriver::COM_USB
                                                           : BrailleDriver::COM_SERIAL;
}

// The one line a user sees when the tables of the chosen language are
// nowhere: the loaders below fall back to the built-in French ones quietly.
void warnIfTablesMissing(const QLocale &locale, const QString &base)
{
    QStringList missing;
    QStringList places;
    for (const QLatin1String extension : {QLatin1String(".dbr"), QLatin1String(".kbr"), QLatin1String(".fbr")}) {
        const QStringList candidates = BrailleDriver::dataFileCandidates(base + extension);
        bool found = false;
        for (const QString &candidate : candidates) {
            found = found || QFileInfo(candidate).isFile();
            const QString place = QFileInfo(candidate).path();
            if (!places.contains(place))
                places << place;
        }
        if (!found)
            missing << QFileInfo(base + extension).fileName();
    }
    if (missing.isEmpty())
        return;
    qCWarning(BrailleDriver::lcTables).noquote()
        << "no braille tables for locale" << locale.name() << "(" + missing.join(QLatin1String(", ")) + ")"
        << "in" << places.join(QLatin1String(", ")) << "- the built-in French tables are used";
}

QString braillePatterns(const QByteArray &cells)
{
    QString patterns(cells.size(), Qt::Uninitialized);
    for (int i = 0; i < cells.size(); ++i)
        patterns[i] = QChar(0x2800 + uchar(cells.at(i)));
    return patterns;
}

} // namespace

QString brailleTableBaseName(const QLocale &locale)
{
    QString name;
    switch (locale.language()) {
    case QLocale::Swedish:
        name = QStringLiteral("dotwave-sw");
        break;
    case QLocale::NorwegianBokmal:
    case QLocale::NorwegianNynorsk:
        name = QStringLiteral("dotwave-no");
        break;
    case QLocale::Dutch:
        name = QStringLiteral("dotwave-nl");
        break;
    case QLocale::German:
        name = QStringLiteral("dotwave-de");
        break;
    case QLocale::Polish:
        name = QStringLiteral("dotwave-pl");
        break;
    case QLocale::French:
        name = QStringLiteral("French2017");
        break;
    case QLocale::Arabic:
        name = QStringLiteral("dotwave-ar");
        break;
    default:
        name = QStringLiteral("dotwave-us");
        break;
    }
    return QStringLiteral("Velotact/BrailleTables/") + name;
}

VelotactPrivate::VelotactPrivate(Velotact *q)
    : q_ptr(q)
    , brailleDevice(q)
{
}

VelotactPrivate::~VelotactPrivate() = default;

void VelotactPrivate::refreshDisplay()
{
    sendCells(display->id(), display->currentText(), display->currentCells(),
              display->currentBlinkDots(), blinkEnabled);
}

void VelotactPrivate::sendCells(uint id, const QString &text, QByteArray cells, QByteArray blinkDots,
                                bool blink)
{
    if (!display)
        return;
    if (!blink) {
        // Steady attributes: their dots join the raised ones and nothing blinks.
        const int common = qMin(cells.size(), blinkDots.size());
        for (int i = 0; i < common; ++i) {
            cells[i] = char(uchar(cells.at(i)) | uchar(blinkDots.at(i)));
            blinkDots[i] = 0;
        }
    }
    // The simulator shows what the device shows, steady dots included.
    if (simulator) {
        simulator->setText(text);
        simulator->setDots(cells, blinkDots);
    }
    genericDriver.refreshBrailleDisplay(id, braillePatterns(cells), braillePatterns(blinkDots));
}

void VelotactPrivate::showNewContent(uint position, uint cursor, bool blink)
{
    Q_Q(Velotact);
    // Only a line sent while the host hears of a refused pan left, or soon
    // after, answers it. A host may leave the pan unanswered (nothing comes
    // before the line); what it sends later is new content of its own.
    const bool answer = display->panLeftAtStart() && !panLeftAnswerDeadline.hasExpired();
    display->setPanLeftAtStart(false);
    if (!answer) {
        display->placeNewContent(position, cursor);
    } else if (display->id() != 0) {
        // The previous line: show its end. Content 0 says there is none, and
        // the window stays at the start.
        display->doUserFunction(FUNCTION_LINE_END);
    }
    blinkEnabled = blink;
    QByteArray blinkDots = display->currentBlinkDots();
    q->refreshBrailleDisplay(display->id(), display->currentText(), display->currentCells(), blinkDots, blink);
}

bool VelotactPrivate::handleCommand(quint64 command, quint32 id)
{
    Q_Q(Velotact);
    if (command > COMMAND_LAST_MAPPED)
        return false;
    const int hostCode = hostFunctionCode(command);
    if (hostCode >= 0) {
        emit q->brailleDeviceNotificationOccured(NOTIFY_HOST_FUNCTION, quint64(hostCode), id);
        return true;
    }
    switch (command) {
    case COMMAND_PAN_LEFT:
    case COMMAND_PAN_RIGHT:
        panOrAskHost(command == COMMAND_PAN_LEFT, id);
        return true;
    case COMMAND_WORD_WRAP_OFF:
    case COMMAND_WORD_WRAP_ON:
        setWordWrap(command == COMMAND_WORD_WRAP_ON, id);
        return true;
    case COMMAND_ARABIC_KEYS:
    case COMMAND_ENGLISH_KEYS:
        switchKeyTables(command == COMMAND_ARABIC_KEYS);
        return true;
    default:
        return false;
    }
}

void VelotactPrivate::panOrAskHost(bool left, quint32 id)
{
    Q_Q(Velotact);
    int code = 0;
    if (display->deviceFunction(left ? FUNCTION_PAN_LEFT : FUNCTION_PAN_RIGHT, code)) {
        refreshDisplay();
        return;
    }
    panLeftAnswerDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    emit q->brailleDeviceNotificationOccured(NOTIFY_HOST_FUNCTION, quint64(code), id);
    // A host that answers from a later turn of its event loop has a moment more.
    panLeftAnswerDeadline.setRemainingTime(panLeftAnswerWait, Qt::PreciseTimer);
}

void VelotactPrivate::setWordWrap(bool on, quint32 id)
{
    Q_Q(Velotact);
    int code = 0;
    if (!display->deviceFunction(on ? FUNCTION_WORD_WRAP_ON : FUNCTION_WORD_WRAP_OFF, code)) {
        emit q->brailleDeviceNotificationOccured(NOTIFY_HOST_FUNCTION, HOST_WORD_WRAP_UNCHANGED, id);
        return;
    }
    emit q->brailleDeviceNotificationOccured(NOTIFY_WORD_WRAP, on ? 1 : 0, 0);
    // The host may have stopped everything on that notification.
    if (display)
        refreshDisplay();
}

void VelotactPrivate::switchKeyTables(bool arabic)
{
    Q_Q(Velotact);
    if (locale.language() == QLocale::Arabic) {
        const QLocale keys = arabic ? QLocale(QLocale::Arabic, QLocale::Egypt)
                                    : QLocale(QLocale::English, QLocale::UnitedStates);
        const QString base = q->constructBrailleTableName(keys);
        genericDriver.loadKeyTables(base + QLatin1String(".kbr"), base + QLatin1String(".fbr"));
    }
    refreshDisplay();
}

void VelotactPrivate::handleRoutingKey(quint32 type, quint64 key, quint32 id)
{
    Q_Q(Velotact);
    const int cell = key > std::numeric_limits<uint>::max() ? -1 : display->cellOfRoutingKey(uint(key));
    if (cell < 0) {
        refreshDisplay();
        return;
    }
    if (simulator)
        simulator->showRoutingKey(int(key));
    // A host that translated the line itself knows its characters, not our cells.
    const int reported = display->isHostTranslated() ? display->charIndexOfCell(cell) : cell;
    emit q->brailleDeviceNotificationOccured(type, quint64(reported), id);
}

Velotact::Velotact(QWidget *parent)
    : QWidget(parent)
    , d_ptr(new VelotactPrivate(this))
{
    Q_D(Velotact);
    const QStringList fontFiles = BrailleDriver::dataFileCandidates(FontPath);
    for (const QString &file : fontFiles) {
        if (QFile::exists(file) && BrailleDriver::addPrivateFont(file)) {
            d->fontPath = file;
            break;
        }
    }

    d->display = new BrailleDisplay(this, QString());
    connect(d->display, &BrailleDisplay::displayPosChanged, this, &Velotact::onDisplayPosChanged);
    connect(d->display, &BrailleDisplay::displayPosChangedByUser, this, &Velotact::onDisplayPosChangedByUser);

    using BrailleDriver::GenericDriver;
    GenericDriver *driver = &d->genericDriver;
    connect(driver, &GenericDriver::openPortFailed, this, &Velotact::onOpenPortFailed);
    connect(driver, &GenericDriver::portProblem, this, &Velotact::portProblem);
    connect(driver, &GenericDriver::deviceConnected, this, &Velotact::onBrailleDeviceConnected);
    connect(driver, &GenericDriver::deviceDisconnected, this, &Velotact::onBrailleDeviceDisconnected);
    connect(driver, &GenericDriver::characteristicsChanged, this, &Velotact::onBrailleDeviceCharacteristicsChanged);
    connect(driver, &GenericDriver::notificationOccured, this, &Velotact::onBrailleDeviceNotificationOccured);
    connect(driver, &GenericDriver::deviceKeyboardUsbHidStateChanged,
            this, &Velotact::onDeviceKeyboardUsbHidStateChanged);
    connect(driver, &GenericDriver::localMessageUpdated, this, &Velotact::onLocalMessageUpdated);
    connect(driver, &GenericDriver::transfertErrorOccured, this, &Velotact::transfertErrorOccured);
    connect(driver, &GenericDriver::transfertProgressBarChanged, this, &Velotact::transfertProgressBarChanged);
}

Velotact::~Velotact()
{
    if (!d_ptr->fontPath.isEmpty())
        BrailleDriver::removePrivateFont(d_ptr->fontPath);
    quit();
    d_ptr.reset();
}

void Velotact::initialize()
{
    Q_D(Velotact);
    if (d)
        d->genericDriver.initialize();
}

bool Velotact::selectPort(CONNEXION_PORT port, int number)
{
    Q_D(Velotact);
    if (!d)
        return false;
    if (d->connected) {
        d->genericDriver.setSpecificProtocol(false);
        d->genericDriver.releaseFocus();
        // Lets the release reach the device before its link is torn down.
        QThread::msleep(ReleasePause);
    }
    d->brailleDevice.setDeviceType(BrailleDriver::DEVICE_UNKNOWN);
    d->portAlternation = 3;
    d->genericDriver.setSpecificProtocolKeysAccepted(true);
    if (port == CONNEXION_AUTO)
        d->portAlternation = 0;
    d->lastPort = port;
    d->lastPortNumber = number;
    return d->genericDriver.selectPort(portKind(port), number, nullptr);
}

void Velotact::setText(uint id, const QString &text, const QString &attributes, uint position,
                       uint cursor, bool blink)
{
    Q_D(Velotact);
    if (!d || d->brailleDevice.deviceType() == BrailleDriver::DEVICE_UNKNOWN || !d->display)
        return;
    d->display->setContent(id, text, attributes, false);
    d->showNewContent(position, cursor, blink);
}

bool Velotact::setCells(uint id, const QString &text, const QByteArray &cells,
                        const QVector<int> &cellToCharacter, const QByteArray &blinkDots,
                        uint position, uint cursor, bool blink)
{
    Q_D(Velotact);
    if (!d || d->brailleDevice.deviceType() == BrailleDriver::DEVICE_UNKNOWN || !d->display)
        return false;
    if (!d->display->setCells(id, text, cells, cellToCharacter, blinkDots))
        return false;
    d->showNewContent(position, cursor, blink);
    return true;
}

void Velotact::setPosition(uint position)
{
    Q_D(Velotact);
    if (!d || !d->display)
        return;
    d->display->showPosition(position);
    d->refreshDisplay();
}

void Velotact::redrawVirtualDevice(bool flag)
{
    if (d_func())
        createBrailleSimulatorDialog(flag);
}

QVarLengthArray<uchar, 256> Velotact::brailleFromUnicode(QChar character)
{
    Q_D(Velotact);
    if (!d || !d->display)
        return QVarLengthArray<uchar, 256>();
    return d->display->table().cellsForChar(character);
}

int Velotact::characterIndexOfCell(quint64 cell)
{
    Q_D(Velotact);
    if (!d || !d->display || cell > quint64(std::numeric_limits<int>::max()))
        return -1;
    return d->display->charIndexOfCell(int(cell));
}

int Velotact::unicodeFromBraille(const QList<uchar> &cells, QChar &character)
{
    Q_D(Velotact);
    return d ? d->genericDriver.unicodeFromBraille(cells, character) : -1;
}

void Velotact::brailleDisplayTest(BRAILLE_DISPLAY_TEST_CMD command)
{
    Q_D(Velotact);
    if (!d)
        return;
    switch (command) {
    case TEST_SINGLE_DOT:
        d->genericDriver.startSingleDotTest();
        break;
    case TEST_CELL_COLUMNS:
        d->genericDriver.startColumnTest();
        break;
    case TEST_DOT_ROWS:
        d->genericDriver.startDotRowsTest();
        break;
    case TEST_PAUSE_RESUME:
        d->genericDriver.toggleTestPause();
        break;
    case TEST_NEXT_STEP:
        d->genericDriver.runTestStep();
        break;
    }
}

bool Velotact::doUserFunction(BRAILLE_DISPLAY_FUNCTION function)
{
    Q_D(Velotact);
    return d && d->display ? d->display->doUserFunction(function) : false;
}

void Velotact::setBrailleKeysToClient(bool toClient)
{
    Q_D(Velotact);
    if (!d)
        return;
    d->brailleKeysToClient = toClient;
    if (d->hasFocus)
        setBrailleKeyboard(d);
}

void Velotact::setKeyboardParameter(bool lumetryInhibited, bool lumetryAppToggleInhibited)
{
    Q_D(Velotact);
    if (d)
        d->genericDriver.setKeyboardParameter(lumetryInhibited, lumetryAppToggleInhibited);
}

void Velotact::setOpticalBarSettings(uchar settings)
{
    Q_D(Velotact);
    if (d)
        d->genericDriver.setOpticalBarSettings(settings);
}

void Velotact::takeFocus(bool usbHidKeyboard)
{
    Q_D(Velotact);
    if (!d)
        return;
    d->hasFocus = true;
    d->usbHidKeyboard = usbHidKeyboard;
    setBrailleKeyboard(d);
    d->genericDriver.setSpecificProtocol(true);
    d->genericDriver.takeFocus();
}

void Velotact::lostFocus(bool usbHidKeyboard)
{
    Q_D(Velotact);
    if (!d)
        return;
    d->hasFocus = false;
    d->genericDriver.setBrailleKeyboardMode(usbHidKeyboard ? BrailleDriver::KEYBOARD_USB_HID
                                                           : BrailleDriver::KEYBOARD_NOTIFICATIONS_ONLY);
    d->genericDriver.setSpecificProtocol(false);
    d->genericDriver.releaseFocus();
}

bool Velotact::sendFirmware(QList<QByteArray> lines)
{
    Q_D(Velotact);
    return d ? d->genericDriver.sendFirmware(lines) : false;
}

void Velotact::loadTranslator(const QLocale &locale)
{
    Q_D(Velotact);
    if (!d)
        return;
    d->locale = locale;
    const QString base = constructBrailleTableName(locale);
    warnIfTablesMissing(locale, base);
    d->genericDriver.loadKeyTables(base + QLatin1String(".kbr"), base + QLatin1String(".fbr"));
    if (d->display)
        d->display->table().setBrailleTable(base);
}

void Velotact::quit()
{
    Q_D(Velotact);
    if (!d || d->quitting)
        return;
    d->quitting = true;
    using BrailleDriver::GenericDriver;
    GenericDriver *driver = &d->genericDriver;
    driver->quit();
    disconnect(driver, &GenericDriver::deviceConnected, this, &Velotact::onBrailleDeviceConnected);
    disconnect(driver, &GenericDriver::deviceDisconnected, this, &Velotact::onBrailleDeviceDisconnected);
    disconnect(driver, &GenericDriver::characteristicsChanged, this, &Velotact::onBrailleDeviceCharacteristicsChanged);
    disconnect(driver, &GenericDriver::notificationOccured, this, &Velotact::onBrailleDeviceNotificationOccured);
    disconnect(driver, &GenericDriver::deviceKeyboardUsbHidStateChanged,
               this, &Velotact::onDeviceKeyboardUsbHidStateChanged);
    disconnect(driver, &GenericDriver::localMessageUpdated, this, &Velotact::onLocalMessageUpdated);
    if (d->display) {
        BrailleDisplay *display = d->display;
        d->display = nullptr;
        disconnect(display, &BrailleDisplay::displayPosChanged, this, &Velotact::onDisplayPosChanged);
        disconnect(display, &BrailleDisplay::displayPosChangedByUser, this, &Velotact::onDisplayPosChangedByUser);
        // quit() may be reached from one of the line's own signals.
        display->deleteLater();
    }
    d->quitting = false;
}

QString Velotact::constructBrailleTableName(const QLocale &locale)
{
    return brailleTableBaseName(locale);
}

void Velotact::createBrailleSimulatorDialog(bool flag)
{
    Q_D(Velotact);
    if (d->simulator) {
        emit simulatorRemoved(d->simulator);
        delete d->simulator;
        d->simulator = nullptr;
    }
    d->simulator = new BrailleSimulatorDialog(uchar(d->brailleDevice.deviceLength()), this,
                                              Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint,
                                              flag);
    d->simulator->setObjectName(QStringLiteral("screenBrailleDialog"));
    emit simulatorAdded(d->simulator);
}

void Velotact::refreshBrailleDisplay(uint id, const QString &text, const QByteArray &cells,
                                     QByteArray &blinkDots, bool blink)
{
    // Leaves blinkDots as it was: the steady-attribute merge works on a copy.
    Q_D(Velotact);
    if (d)
        d->sendCells(id, text, cells, blinkDots, blink);
}

void Velotact::setBrailleKeyboard(VelotactPrivate *d)
{
    using namespace BrailleDriver;
    BRAILLE_KEYBOARD_MODE mode = KEYBOARD_USB_HID;
    if (!d->usbHidKeyboard)
        mode = d->brailleKeysToClient ? KEYBOARD_BRAILLE_PATTERNS : KEYBOARD_TYPED_CHARACTERS;
    d->genericDriver.setBrailleKeyboardMode(mode);
}

// --- Reactions to the device ------------------------------------------------

void Velotact::onBrailleDeviceConnected(int port)
{
    Q_D(Velotact);
    if (!d)
        return;
    d->supervisionTimer.setInterval(SupervisionInterval);
    connect(&d->supervisionTimer, &QTimer::timeout, this, &Velotact::onTimeout, Qt::UniqueConnection);
    d->supervisionTimer.start();
    d->connected = true;
    emit brailleDeviceConnected(port);
}

void Velotact::onBrailleDeviceDisconnected()
{
    Q_D(Velotact);
    if (!d)
        return;
    d->connected = false;
    d->brailleDevice.clearCharacteristics();
    emit brailleDeviceDisconnected();
}

void Velotact::onBrailleDeviceCharacteristicsChanged(BrailleDriver::BrailleDevice *brailleDevice)
{
    Q_D(Velotact);
    if (!d || !brailleDevice)
        return;
    d->supervisionTimer.stop();
    d->brailleDevice = *brailleDevice;
    if (d->display)
        d->display->setLineLength(uchar(qBound(1, brailleDevice->deviceLength(), 255)));
    createBrailleSimulatorDialog(true);
    emit brailleDeviceCharacteristicsChanged(&d->brailleDevice);
}

void Velotact::onBrailleDeviceNotificationOccured(quint32 type, quint64 value, quint32 id)
{
    Q_D(Velotact);
    if (!d || !d->display || !d->hasFocus || !d->connected)
        return;
    if (type == NOTIFY_COMMAND && d->handleCommand(value, id))
        return;
    if (type >= NOTIFY_ROUTING_ROW_1 && type <= NOTIFY_ROUTING_ROW_4) {
        d->handleRoutingKey(type, value, id);
        return;
    }
    if (type == NOTIFY_FUNCTION_KEY && d->simulator)
        d->simulator->showFunctionKey(int(value));
    emit brailleDeviceNotificationOccured(type, value, id);
}

void Velotact::onDisplayPosChanged(quint32 pos)
{
    Q_D(Velotact);
    if (d && d->display)
        emit brailleDeviceNotificationOccured(NOTIFY_POSITION, pos, d->display->id());
}

void Velotact::onDisplayPosChangedByUser(quint32 pos)
{
    Q_D(Velotact);
    if (d && d->display)
        emit brailleDeviceNotificationOccured(NOTIFY_POSITION_BY_USER, pos, d->display->id());
}

void Velotact::onDeviceKeyboardUsbHidStateChanged(bool isUsbHid)
{
    Q_UNUSED(isUsbHid);
}

void Velotact::onLocalMessageUpdated(const QString &msg, const QByteArray &dotsRaised,
                                     const QByteArray &dotsBlinked)
{
    Q_D(Velotact);
    if (!d || !d->simulator)
        return;
    if (msg.isEmpty()) {
        if (d->display)
            d->refreshDisplay();
        return;
    }
    d->simulator->setText(msg);
    d->simulator->setDots(dotsRaised, dotsBlinked);
}

void Velotact::onOpenPortFailed(int port)
{
    Q_UNUSED(port);
    Q_D(Velotact);
    if (!d)
        return;
    switch (d->portAlternation) {
    case 0:
        d->supervisionTimer.stop();
        d->portAlternation = 1;
        d->genericDriver.selectPort(BrailleDriver::COM_SERIAL, 0, nullptr);
        break;
    case 1:
        d->supervisionTimer.stop();
        d->portAlternation = 0;
        d->genericDriver.selectPort(BrailleDriver::COM_USB, -1, nullptr);
        break;
    default:
        break;
    }
}

void Velotact::onTimeout()
{
    Q_D(Velotact);
    if (!d)
        return;
    d->supervisionTimer.stop();
    if (d->brailleDevice.deviceType() == BrailleDriver::DEVICE_UNKNOWN) {
        qCDebug(BrailleDriver::lcHost) << "HIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHI !!!!!!!!!!!!!!!!!!!!!!!!! RELANCE DE L'IDENTIFICATION";
        selectPort(CONNEXION_PORT(d->lastPort), d->lastPortNumber);
    }
}

} // namespace Velotact
