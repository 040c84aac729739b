/*
 * Drives a braille line for a host. Velotact forwards calls to VelotactPrivate, which owns the
 * generic driver, the device description, the BrailleDisplay that windows the current line and an
 * optional on-screen simulator. Host content enters through setText or setCells, and
 * showNewContent and sendCells push the visible cells to both the device and the simulator. Driver
 * and display signals return through connectSignals. Command keys there become host function
 * codes, are handled locally (panning, word wrap, key tables) or are passed on unchanged. setText
 * and setCells do nothing until the device type is known, and quit() cuts the connections in
 * quitConnections before the display is deleted later.
 */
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

// Relative path looked up through dataFileCandidates in the constructor; the first file that
// exists and registers becomes the private font.
const QString FontPath = QStringLiteral("Velotact/dorazovuzu.ttf");
// Delay after a connection before onSupervisionTimeout checks whether the device has identified
// itself.
constexpr int SupervisionInterval = 5000;
// Milliseconds selectPort blocks the calling thread after releasing focus on a connected device.
constexpr int ReleasePause = 1000;

// The engine's notifications reach the host unchanged: one numbering for both.
using Engine = BrailleDriver::BrailleTreatment;
constexpr bool same(quint32 a, quint32 b)
{
    return a == b;
}
// Compile-time check that the public notification values equal the engine's, so onNotification can
// forward types without translating them.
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

using BrailleDriver::VBD_KEY_1, BrailleDriver::VBD_KEY_2, BrailleDriver::VBD_KEY_3, BrailleDriver::VBD_KEY_4,
    BrailleDriver::VBD_KEY_5, BrailleDriver::VBD_KEY_6, BrailleDriver::VBD_KEY_7, BrailleDriver::VBD_KEY_8,
    BrailleDriver::VBD_THUMB_1, BrailleDriver::VBD_THUMB_2, BrailleDriver::VBD_THUMB_3, BrailleDriver::VBD_THUMB_4,
    BrailleDriver::VBD_UP, BrailleDriver::VBD_DOWN, BrailleDriver::VBD_RIGHT, BrailleDriver::VBD_LEFT;

// Command keys that become host function codes.
struct HostFunction
{
    quint32 command;
    quint32 code;
};

// hostFunctionCode matches the whole key combination exactly, so a combination with an extra key
// held finds no entry.
constexpr HostFunction HostFunctions[] = {
    {VBD_KEY_7 | VBD_THUMB_2, 7},
    {VBD_THUMB_1 | VBD_UP, 8},
    {VBD_THUMB_1 | VBD_DOWN, 9},
    {VBD_THUMB_1 | VBD_LEFT, 10},
    {VBD_THUMB_1 | VBD_RIGHT, 11},
    {VBD_KEY_1 | VBD_THUMB_1, 12},
    {VBD_KEY_8 | VBD_THUMB_1, 13},
    {VBD_KEY_2 | VBD_THUMB_1, 14},
    {VBD_KEY_7 | VBD_THUMB_1, 15},
    {VBD_THUMB_4 | VBD_RIGHT, 16},
    {VBD_THUMB_4 | VBD_UP, 17},
    {VBD_THUMB_4 | VBD_LEFT, 18},
    {VBD_THUMB_4 | VBD_DOWN, 19},
    {VBD_KEY_8 | VBD_THUMB_4, 20},
    {VBD_KEY_1 | VBD_THUMB_4, 21},
    {VBD_KEY_7 | VBD_THUMB_4, 22},
    {VBD_KEY_2 | VBD_THUMB_4, 23},
    {VBD_KEY_3 | VBD_THUMB_4, 24},
    {VBD_KEY_6 | VBD_THUMB_4, 25},
    {VBD_KEY_5 | VBD_THUMB_4, 26},
    {VBD_KEY_4 | VBD_THUMB_4, 27},
    {VBD_THUMB_3 | VBD_DOWN, 28},
    {VBD_THUMB_3 | VBD_UP, 29},
    {VBD_THUMB_3 | VBD_RIGHT, 30},
    {VBD_THUMB_3 | VBD_LEFT, 31},
    {VBD_KEY_3 | VBD_THUMB_3, 32},
    {VBD_KEY_6 | VBD_THUMB_3, 33},
    {VBD_KEY_5 | VBD_THUMB_3, 34},
    {VBD_KEY_4 | VBD_THUMB_3, 35},
    {VBD_KEY_8 | VBD_THUMB_3, 36},
    {VBD_KEY_1 | VBD_THUMB_3, 37},
    {VBD_KEY_7 | VBD_THUMB_3, 38},
    {VBD_KEY_2 | VBD_THUMB_3, 39},
    {VBD_KEY_5 | VBD_THUMB_2, 40},
    {VBD_KEY_4 | VBD_THUMB_2, 41},
};

// Command keys the host object handles itself.
enum LineCommand : quint32 {
    COMMAND_PAN_LEFT = VBD_KEY_1,
    COMMAND_PAN_RIGHT = VBD_KEY_8,
    COMMAND_WORD_WRAP_OFF = VBD_KEY_1 | VBD_THUMB_2,
    COMMAND_WORD_WRAP_ON = VBD_KEY_8 | VBD_THUMB_2,
    COMMAND_ARABIC_KEYS = VBD_KEY_1 | VBD_KEY_2,
    COMMAND_ENGLISH_KEYS = VBD_KEY_7 | VBD_KEY_8,
    // handleCommand treats this as an upper bound: it handles no command value greater than this
    // one.
    COMMAND_LAST_MAPPED = VBD_THUMB_4 | VBD_LEFT
};

// Linear search; -1 means the command is no host function. Entries are 32-bit, so a command using
// higher bits never matches.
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
    // Automatic selection starts on USB, and onOpenPortFailed then alternates between serial and
    // USB.
    return port == CONNEXION_AUTO || port == CONNEXION_USB ? BrailleDriver::COM_USB
                                                           : BrailleDriver::COM_SERIAL;
}

// The one line a user sees when the tables of the chosen language are
// nowhere: the loaders below fall back to the built-in French ones quietly.
void warnIfTablesMissing(const QLocale &locale, const QString &base)
{
    QStringList missing;
    QStringList places;
    // For each of the three table files, records whether any candidate path is a file and collects
    // every candidate directory once, so the warning names every place searched.
    for (const QLatin1String extension : {QLatin1String(".dbr"), QLatin1String(".kbr"), QLatin1String(".fbr")}) {
        const QStringList candidates = BrailleDriver::dataFileCandidates(base + extension);
        bool found = false;
        for (const QString &candidate : candidates) {
            // The loop goes on after a hit so that the list of places stays complete.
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

// Maps each dot byte to its Unicode braille pattern: 0x07 gives U+2807.
QString braillePatterns(const QByteArray &cells)
{
    QString patterns(cells.size(), Qt::Uninitialized);
    for (int i = 0; i < cells.size(); ++i)
        patterns[i] = QChar(0x2800 + uchar(cells.at(i)));
    return patterns;
}

} // namespace

// Returns a base name without extension; callers add .dbr, .kbr or .fbr. Only the language counts,
// not the country. Both Norwegian forms share one table, and any unlisted language gets
// dotwave-us.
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
    // Resends the display's current window with the blink setting of the last content shown.
    sendCells(display->id(), display->currentText(), display->currentCells(),
              display->currentBlinkDots(), blinkEnabled);
}

void VelotactPrivate::sendCells(uint id, const QString &text, QByteArray cells, QByteArray blinkDots,
                                bool blink)
{
    // display is null after quit(), and handlers can still reach sendCells then.
    if (!display)
        return;
    // With blinking off, blink dots join the raised dots: cell 0x01 with blink 0x08 becomes 0x09
    // with blink 0. Bytes past the shorter array keep their values.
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
    // The device gets both arrays as braille pattern strings, the same bytes the simulator got.
    genericDriver.refreshBrailleDisplay(id, braillePatterns(cells), braillePatterns(blinkDots));
}

void VelotactPrivate::showNewContent(uint position, uint cursor, bool blink)
{
    // Only a line sent while the host hears of a refused pan left, or soon
    // after, answers it. A host may leave the pan unanswered (nothing comes
    // before the line); what it sends later is new content of its own.
    const bool answer = display->panLeftAtStart() && !panLeftAnswerDeadline.hasExpired();
    // Any new content clears the pending flag, whether or not it answers the pan.
    display->setPanLeftAtStart(false);
    if (!answer) {
        display->placeNewContent(position, cursor);
    } else if (display->id() != 0) {
        // The previous line: show its end. Content 0 says there is none, and
        // the window stays at the start.
        display->doUserFunction(FUNCTION_LINE_END);
    }
    // Remembered so that refreshDisplay resends later windows with the same blink setting.
    blinkEnabled = blink;
    sendCells(display->id(), display->currentText(), display->currentCells(), display->currentBlinkDots(), blink);
}

bool VelotactPrivate::handleCommand(quint64 command, quint32 id)
{
    Q_Q(Velotact);
    if (command > COMMAND_LAST_MAPPED)
        return false;
    // Host function codes are checked first, so a combination in HostFunctions never reaches the
    // local commands.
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
    // The display first tries the pan itself. When it can move within the line, it redraws and the
    // host hears nothing; otherwise code holds the host function to send.
    if (display->deviceFunction(left ? FUNCTION_PAN_LEFT : FUNCTION_PAN_RIGHT, code)) {
        refreshDisplay();
        return;
    }
    // Held at Forever while the notification is emitted, so a host that answers from inside its
    // slot is within the window; afterwards it shrinks to panLeftAnswerWait.
    panLeftAnswerDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
    emit q->brailleDeviceNotificationOccured(NOTIFY_HOST_FUNCTION, quint64(code), id);
    // A host that answers from a later turn of its event loop has a moment more.
    panLeftAnswerDeadline.setRemainingTime(panLeftAnswerWait, Qt::PreciseTimer);
}

void VelotactPrivate::setWordWrap(bool on, quint32 id)
{
    Q_Q(Velotact);
    int code = 0;
    // When the display refuses the change, the host is told HOST_WORD_WRAP_UNCHANGED and nothing
    // is redrawn.
    if (!display->deviceFunction(on ? FUNCTION_WORD_WRAP_ON : FUNCTION_WORD_WRAP_OFF, code)) {
        emit q->brailleDeviceNotificationOccured(NOTIFY_HOST_FUNCTION, HOST_WORD_WRAP_UNCHANGED, id);
        return;
    }
    // Sent with id 0 rather than the key's id.
    emit q->brailleDeviceNotificationOccured(NOTIFY_WORD_WRAP, on ? 1 : 0, 0);
    // The host may have stopped everything on that notification.
    if (display)
        refreshDisplay();
}

void VelotactPrivate::switchKeyTables(bool arabic)
{
    // Key tables switch only under an Arabic locale, between the dotwave-ar and dotwave-us tables;
    // in any other locale the command only redraws.
    if (locale.language() == QLocale::Arabic) {
        const QLocale keys = arabic ? QLocale(QLocale::Arabic, QLocale::Egypt)
                                    : QLocale(QLocale::English, QLocale::UnitedStates);
        const QString base = brailleTableBaseName(keys);
        genericDriver.loadKeyTables(base + QLatin1String(".kbr"), base + QLatin1String(".fbr"));
    }
    refreshDisplay();
}

void VelotactPrivate::handleRoutingKey(quint32 type, quint64 key, quint32 id)
{
    Q_Q(Velotact);
    // A key value above the uint range counts as no cell, and so does a key outside the line;
    // either way the line is only redrawn.
    const int cell = key > std::numeric_limits<uint>::max() ? -1 : display->cellOfRoutingKey(uint(key));
    if (cell < 0) {
        refreshDisplay();
        return;
    }
    // Highlights the pressed key's number, not the cell it maps to.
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

    // Created before connectSignals, whose connections use the display.
    d->display = new BrailleDisplay(this, QString());
    d->connectSignals();
}

Velotact::~Velotact()
{
    // Unregisters the font the constructor registered, if one was found.
    if (!d_ptr->fontPath.isEmpty())
        BrailleDriver::removePrivateFont(d_ptr->fontPath);
    // quit() runs while the private data still exists, so the connections are cut and the display
    // is queued for deletion first.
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
    // With a device connected, focus and the specific protocol are released before switching
    // ports.
    if (d->connected) {
        d->genericDriver.setSpecificProtocol(false);
        d->genericDriver.releaseFocus();
        // Lets the release reach the device before its link is torn down.
        QThread::msleep(ReleasePause);
    }
    d->brailleDevice.setDeviceType(BrailleDriver::DEVICE_UNKNOWN);
    // 3 matches no case in onOpenPortFailed, so a failed explicit port is not retried. Automatic
    // selection sets 0, so its failures alternate between serial and USB.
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
    // Host content is dropped until the device is identified.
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
    // Cells the display rejects leave the content and the screen unchanged.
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
    Q_D(Velotact);
    if (d)
        d->createSimulator(flag);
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
    // A cell beyond int range gives -1.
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
    // Applied at once only while focused; otherwise takeFocus applies it later.
    if (d->hasFocus)
        d->applyBrailleKeyboardMode();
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
    d->applyBrailleKeyboardMode();
    d->genericDriver.setSpecificProtocol(true);
    d->genericDriver.takeFocus();
}

void Velotact::lostFocus(bool usbHidKeyboard)
{
    Q_D(Velotact);
    if (!d)
        return;
    d->hasFocus = false;
    // Without focus, the braille keys either act as a USB HID keyboard or only send notifications.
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
    const QString base = brailleTableBaseName(locale);
    warnIfTablesMissing(locale, base);
    // The key tables and the display's cell table come from the same base name.
    d->genericDriver.loadKeyTables(base + QLatin1String(".kbr"), base + QLatin1String(".fbr"));
    if (d->display)
        d->display->table().setBrailleTable(base);
}

void Velotact::quit()
{
    Q_D(Velotact);
    // The quitting flag stops a second, reentrant quit() while one is running.
    if (!d || d->quitting)
        return;
    d->quitting = true;
    d->genericDriver.quit();
    // Only the display and device connections in quitConnections are cut; port problem, transfer
    // and supervision connections stay.
    for (const QMetaObject::Connection &connection : qAsConst(d->quitConnections))
        QObject::disconnect(connection);
    d->quitConnections.clear();
    if (d->display) {
        BrailleDisplay *display = d->display;
        d->display = nullptr;
        // quit() may be reached from one of the line's own signals.
        display->deleteLater();
    }
    d->quitting = false;
}

void VelotactPrivate::createSimulator(bool flag)
{
    Q_Q(Velotact);
    // Removal is announced before deletion, so listeners can drop their pointer.
    if (simulator) {
        emit q->simulatorRemoved(simulator);
        delete simulator;
        simulator = nullptr;
    }
    // The device length is cut to uchar, and the dialog turns 0 or any length above 80 into 80.
    simulator = new BrailleSimulatorDialog(uchar(brailleDevice.deviceLength()), q,
                                           Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint, flag);
    simulator->setObjectName(QStringLiteral("screenBrailleDialog"));
    emit q->simulatorAdded(simulator);
}

void VelotactPrivate::applyBrailleKeyboardMode()
{
    using namespace BrailleDriver;
    // A USB HID keyboard wins; otherwise brailleKeysToClient chooses patterns over typed
    // characters.
    BRAILLE_KEYBOARD_MODE mode = KEYBOARD_USB_HID;
    if (!usbHidKeyboard)
        mode = brailleKeysToClient ? KEYBOARD_BRAILLE_PATTERNS : KEYBOARD_TYPED_CHARACTERS;
    genericDriver.setBrailleKeyboardMode(mode);
}

// --- Reactions to the device ------------------------------------------------

void VelotactPrivate::connectSignals()
{
    Q_Q(Velotact);
    using BrailleDriver::GenericDriver;
    GenericDriver *driver = &genericDriver;
    QObject::connect(&supervisionTimer, &QTimer::timeout, q, slot(&VelotactPrivate::onSupervisionTimeout));
    QObject::connect(driver, &GenericDriver::openPortFailed, q, slot(&VelotactPrivate::onOpenPortFailed));
    QObject::connect(driver, &GenericDriver::portProblem, q, &Velotact::portProblem);
    QObject::connect(driver, &GenericDriver::transfertErrorOccured, q, &Velotact::transfertErrorOccured);
    QObject::connect(driver, &GenericDriver::transfertProgressBarChanged, q, &Velotact::transfertProgressBarChanged);
    // These are the connections quit() cuts; the ones above last as long as the object.
    quitConnections = {
        QObject::connect(display, &BrailleDisplay::displayPosChanged, q,
                         slot(&VelotactPrivate::onDisplayPosChanged)),
        QObject::connect(display, &BrailleDisplay::displayPosChangedByUser, q,
                         slot(&VelotactPrivate::onDisplayPosChangedByUser)),
        QObject::connect(driver, &GenericDriver::deviceConnected, q, slot(&VelotactPrivate::onDeviceConnected)),
        QObject::connect(driver, &GenericDriver::deviceDisconnected, q,
                         slot(&VelotactPrivate::onDeviceDisconnected)),
        QObject::connect(driver, &GenericDriver::characteristicsChanged, q,
                         slot(&VelotactPrivate::onCharacteristicsChanged)),
        QObject::connect(driver, &GenericDriver::notificationOccured, q, slot(&VelotactPrivate::onNotification)),
        QObject::connect(driver, &GenericDriver::localMessageUpdated, q,
                         slot(&VelotactPrivate::onLocalMessageUpdated)),
    };
}

void VelotactPrivate::onDeviceConnected(int port)
{
    Q_Q(Velotact);
    supervisionTimer.setInterval(SupervisionInterval);
    // onCharacteristicsChanged stops this timer; if it fires first, onSupervisionTimeout selects
    // the last port again.
    supervisionTimer.start();
    connected = true;
    emit q->brailleDeviceConnected(port);
}

void VelotactPrivate::onDeviceDisconnected()
{
    Q_Q(Velotact);
    connected = false;
    brailleDevice.clearCharacteristics();
    emit q->brailleDeviceDisconnected();
}

void VelotactPrivate::onCharacteristicsChanged(BrailleDriver::BrailleDevice *device)
{
    Q_Q(Velotact);
    if (!device)
        return;
    supervisionTimer.stop();
    brailleDevice = *device;
    if (display)
        display->setLineLength(uchar(qBound(1, device->deviceLength(), 255)));
    // Every change of characteristics replaces the simulator with one sized to the new length.
    createSimulator(true);
    emit q->brailleDeviceCharacteristicsChanged(&brailleDevice);
}

void VelotactPrivate::onNotification(quint32 type, quint64 value, quint32 id)
{
    Q_Q(Velotact);
    // Notifications are dropped without a display, focus or connection.
    if (!display || !hasFocus || !connected)
        return;
    // Commands handleCommand does not take are forwarded unchanged below.
    if (type == NOTIFY_COMMAND && handleCommand(value, id))
        return;
    if (type >= NOTIFY_ROUTING_ROW_1 && type <= NOTIFY_ROUTING_ROW_4) {
        handleRoutingKey(type, value, id);
        return;
    }
    // A function key is highlighted and then forwarded like any other notification.
    if (type == NOTIFY_FUNCTION_KEY && simulator)
        simulator->showFunctionKey(int(value));
    emit q->brailleDeviceNotificationOccured(type, value, id);
}

void VelotactPrivate::onDisplayPosChanged(quint32 pos)
{
    Q_Q(Velotact);
    if (display)
        emit q->brailleDeviceNotificationOccured(NOTIFY_POSITION, pos, display->id());
}

void VelotactPrivate::onDisplayPosChangedByUser(quint32 pos)
{
    Q_Q(Velotact);
    if (display)
        emit q->brailleDeviceNotificationOccured(NOTIFY_POSITION_BY_USER, pos, display->id());
}

void VelotactPrivate::onLocalMessageUpdated(const QString &msg, const QByteArray &dotsRaised,
                                            const QByteArray &dotsBlinked)
{
    if (!simulator)
        return;
    // An empty message ends the local message, and the line's content is redrawn.
    if (msg.isEmpty()) {
        if (display)
            refreshDisplay();
        return;
    }
    simulator->setText(msg);
    simulator->setDots(dotsRaised, dotsBlinked);
}

void VelotactPrivate::onOpenPortFailed(int port)
{
    Q_UNUSED(port);
    // 0 and 1 alternate: after USB fails, serial port 0 is tried, and after serial fails, USB with
    // number -1. Any other value, such as the 3 selectPort sets for an explicit port, stops there.
    switch (portAlternation) {
    case 0:
        supervisionTimer.stop();
        portAlternation = 1;
        genericDriver.selectPort(BrailleDriver::COM_SERIAL, 0, nullptr);
        break;
    case 1:
        supervisionTimer.stop();
        portAlternation = 0;
        genericDriver.selectPort(BrailleDriver::COM_USB, -1, nullptr);
        break;
    default:
        break;
    }
}

void VelotactPrivate::onSupervisionTimeout()
{
    Q_Q(Velotact);
    supervisionTimer.stop();
    // With no identified device, the last selection is repeated through selectPort, which also
    // resets the alternation.
    if (brailleDevice.deviceType() == BrailleDriver::DEVICE_UNKNOWN) {
        qCDebug(BrailleDriver::lcHost) << "HIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHIHI !!!!!!!!!!!!!!!!!!!!!!!!! RELANCE DE L'IDENTIFICATION";
        q->selectPort(CONNEXION_PORT(lastPort), lastPortNumber);
    }
}

} // namespace Velotact
