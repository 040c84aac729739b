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
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

#include <memory>

namespace Velotact {

// Port choices of selectPort().
enum CONNEXION_PORT {
    CONNEXION_AUTO = 0,     // USB HID first; on each failure to open, the serial ports, then USB again
    CONNEXION_SERIAL = 1,   // serial port COM<number>; number 0 scans COM1 to COM10
    CONNEXION_USB = 2       // the first USB HID device of the built-in list
};

// Display tests of brailleDisplayTest(); the device shows them on its line.
enum BRAILLE_DISPLAY_TEST_CMD {
    TEST_SINGLE_DOT = 0,    // one dot at a time
    TEST_CELL_COLUMNS = 1,  // one cell column at a time
    TEST_DOT_ROWS = 2,      // one row of dots at a time
    TEST_PAUSE_RESUME = 3,  // pauses the running test, or resumes the paused one
    TEST_NEXT_STEP = 4      // runs one step of the current test
};

// Movements of the braille line window, for doUserFunction(). The missing
// values are reserved and always refused.
enum BRAILLE_DISPLAY_FUNCTION {
    FUNCTION_REPORT_POSITION = 0,   // no movement; only reports the window (notifications 9 and 10)
    FUNCTION_LINE_START = 3,
    FUNCTION_PREVIOUS_WORD = 5,
    FUNCTION_CELL_LEFT = 6,
    FUNCTION_NEXT_WORD = 8,
    FUNCTION_CELL_RIGHT = 9,
    FUNCTION_PAN_RIGHT = 10,
    FUNCTION_PAN_LEFT = 11,
    FUNCTION_WORD_WRAP_ON = 12,     // windows end at word boundaries
    FUNCTION_WORD_WRAP_OFF = 13,
    FUNCTION_LAST_FULL_WINDOW = 15, // the last window that is full of cells
    FUNCTION_LINE_END = 16          // the last window
};

// The type argument of brailleDeviceNotificationOccured(type, value, id).
// Unless a line says otherwise, id is the id of the text on the line (the one
// given to setText). Key events arrive only between takeFocus() and
// lostFocus() while a device is connected.
enum NOTIFICATION_TYPE : quint32 {
    NOTIFY_ROUTING_KEY_OTHER = 0,   // routing key of a row the device does not name; value: key on the line, from 0
    NOTIFY_FUNCTION_KEY = 1,        // function key; value: its number
    NOTIFY_COMMAND = 2,             // command keys the driver does not act on; value: the held keys (VBD_COMMAND bits)
    // routing key of row 1; value: cell index in the whole text (window start + key), or,
    // on a line given with setCells(), the character index in its text of the cell under the key
    NOTIFY_ROUTING_ROW_1 = 3,
    NOTIFY_ROUTING_ROW_2 = 4,       // the same, row 2
    NOTIFY_ROUTING_ROW_3 = 5,       // the same, row 3
    NOTIFY_ROUTING_ROW_4 = 6,       // the same, row 4
    NOTIFY_BRAILLE_KEYS = 7,        // braille chord the driver does not use; value: key mask in bits 0-15, modifiers from bit 16
    NOTIFY_HOST_FUNCTION = 8,       // a function for the host to perform; value: a HOST_FUNCTION code
    NOTIFY_POSITION = 9,            // the window moved; value: its first cell
    NOTIFY_POSITION_BY_USER = 10,   // the window moved on a device key or doUserFunction(), after 9; value: its first cell
    NOTIFY_CTRL_PENDING = 11,       // Ctrl pressed while Ctrl is already pending; value: 0
    NOTIFY_SEND_INPUT = 12,         // keystrokes for the host to inject; value: address of the records, id: their count
    NOTIFY_LUMETRY = 13,            // the device's braille function switched; value: 1 on, 0 off; id: 0
    NOTIFY_WORD_WRAP = 14           // word wrap switched by a device key; value: 1 on, 0 off; id: 0
};

// Values of NOTIFY_HOST_FUNCTION. The host answers the four edge codes by
// putting the next or previous line of its document on the braille line
// with setText(); codes 7 to 41 come from device command keys and mean what
// the host makes them mean. A previous line (4, 6) is shown from its end
// when it comes from the host's handler of the notification or within half
// a second after it; a line sent later is not taken for an answer.
enum HOST_FUNCTION : quint32 {
    HOST_WORD_WRAP_UNCHANGED = 0,       // word wrap was already as a device key asked
    HOST_NEXT_LINE = 3,                 // pan right refused at the end of the text: show the next line
    HOST_PREVIOUS_LINE = 4,             // pan left refused at the start: show the previous line (shown from its end)
    HOST_NEXT_LINE_WORD_WRAP = 5,       // the same as 3, with word wrap on
    HOST_PREVIOUS_LINE_WORD_WRAP = 6,   // the same as 4, with word wrap on
    HOST_FUNCTION_FIRST = 7,            // first code of a host-defined function
    HOST_FUNCTION_LAST = 41             // last code of a host-defined function
};

// The position or cursor of setText() and setCells() when there is none.
constexpr uint NO_INDEX = 0xFFFFFFFF;

class VelotactPrivate;

// The object a host application (a screen reader, say) creates to drive one
// braille device: it shows the host's text on the braille line and reports
// what the user does on the device.
//
// It is a QWidget (it parents the on-screen simulator), so it needs a
// QApplication and must live in that application's thread; a console host
// without a display uses the "offscreen" platform (QT_QPA_PLATFORM=offscreen).
// Calling order: loadTranslator(), initialize(), selectPort(); once
// brailleDeviceCharacteristicsChanged() reports a device type other than 0,
// takeFocus(), then setText() as the host's text changes; quit() (or the
// destructor) at the end. Debug lines go to the logging categories "velotact.*".
class VELOTACT_EXPORT Velotact : public QWidget
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(Velotact)
public:
    // Registers the simulator font for this process; starts no link.
    explicit Velotact(QWidget *parent = nullptr);
    // Stops the driver (quit()) and releases the font.
    ~Velotact() override;

    // Resets the driver: the host receives brailleDeviceDisconnected() and a
    // cleared record (device type 0, 32 cells). Call before selectPort().
    void initialize();
    // Opens a link (see CONNEXION_PORT). A connected device is released first,
    // which blocks the calling thread for one second. False only when the
    // port kind is refused or the driver is stopped; a port that cannot be
    // opened is retried by the driver, not reported here.
    bool selectPort(CONNEXION_PORT port, int number);
    // Puts a line of text on the braille line and sends it to the device.
    // id is the host's name for this text (it comes back in notifications);
    // attributes holds, per character, the dots to blink (for example dots
    // 7-8 under the cursor), written as characters of the braille table;
    // position and cursor are character indexes, NO_INDEX for none: the
    // window shows the cursor (a cursor just after the last character shows
    // with the end of the text), else the position; when neither is in the
    // text, the window stays if neither was given and it still shows some of
    // the text, else it shows the start. blink false shows the attributes
    // steady. Ignored until a device is identified.
    void setText(uint id, const QString &text, const QString &attributes, uint position,
                 uint cursor, bool blink);
    // Puts cells the host translated itself (contracted braille, say) on the
    // braille line in place of text for the line's table, and sends them.
    // text is the line they come from; cells holds one byte per cell (bit
    // n-1 for dot n); cellToCharacter gives, for each cell, the index in text
    // of the character it comes from: a character may give several cells,
    // and several characters one cell (the first of them is named). blinkDots
    // holds the dots that blink in each cell, padded with none when shorter.
    // position, cursor and blink as for setText(); a character without a
    // cell of its own counts as being in the cell of the nearest character
    // before it. Panning, word wrap and word steps work on these cells as on
    // translated text, and routing notifications (3 to 6) for this line
    // carry the character index of the cell under the key instead of the
    // cell index. False, with nothing changed or sent, until a device is
    // identified, or when the map and the cells differ in length, an index
    // lies outside text, or blinkDots is longer than cells.
    bool setCells(uint id, const QString &text, const QByteArray &cells,
                  const QVector<int> &cellToCharacter, const QByteArray &blinkDots,
                  uint position, uint cursor, bool blink);
    // Moves the window to the cell of a character index and sends the line.
    void setPosition(uint position);
    // Deletes the on-screen simulator and creates a new one (announced by
    // simulatorRemoved() and simulatorAdded()); showing it is up to the host.
    void redrawVirtualDevice(bool flag);
    // The cells the current braille table gives a character; empty after quit().
    QVarLengthArray<uchar, 256> brailleFromUnicode(QChar character);
    // The index in the text last given to setText() or setCells() of the
    // character a cell belongs to: routing notifications (3 to 6) of a
    // setText() line and position notifications (9, 10) carry cell indexes,
    // and a character can take several cells. -1 for a cell beyond the text.
    int characterIndexOfCell(quint64 cell);
    // Reads a character from braille cells through the input key table of
    // the language: answers how many of the cells spelled it, -1 when they
    // spell none.
    int unicodeFromBraille(const QList<uchar> &cells, QChar &character);
    // Starts, pauses or steps a display test on the device.
    void brailleDisplayTest(BRAILLE_DISPLAY_TEST_CMD command);
    // Moves the window on the host's own line (see BRAILLE_DISPLAY_FUNCTION)
    // and raises notifications 9 and 10. It does not refresh the device: call
    // setPosition() or setText() to show the new window. False when the
    // movement is refused or unknown.
    bool doUserFunction(BRAILLE_DISPLAY_FUNCTION function);
    // With takeFocus(false): braille chords not bound to commands reach the
    // host's window as Unicode braille patterns instead of typed characters.
    void setBrailleKeysToClient(bool toClient);
    // lumetryInhibited: braille chords stop giving PC commands other than
    // space, Enter, Backspace and the modifier keys. lumetryAppToggleInhibited:
    // the driver types no application-switching shortcut.
    void setKeyboardParameter(bool lumetryInhibited, bool lumetryAppToggleInhibited);
    // Options of the device's optical bar, bits 0 to 4; higher bits are ignored.
    void setOpticalBarSettings(uchar settings);
    // The host takes the braille line: device keys now reach it as
    // notifications. usbHidKeyboard true lets the device type as a USB
    // keyboard; false has the driver type the chords on the PC.
    void takeFocus(bool usbHidKeyboard);
    // The host gives the braille line back to the device; key events stop
    // reaching it. usbHidKeyboard true lets the device go on typing as a USB
    // keyboard.
    void lostFocus(bool usbHidKeyboard);
    // Starts a firmware update from the lines of an Intel HEX image; progress
    // and errors come through transfertProgressBarChanged() and
    // transfertErrorOccured(). False when the transfer cannot start.
    bool sendFirmware(QList<QByteArray> lines);

public Q_SLOTS:
    // Chooses the braille table and the key tables of a language, for
    // example QLocale::system(). They are looked up under BrailleTables/ in
    // $VELOTACT_DATA_DIR, Velotact/ beside the program, <prefix>/share/velotact
    // and the XDG data directories, never in the working directory; the
    // built-in French tables stand in for a missing one.
    // The driver's own messages follow the system locale, not this one.
    void loadTranslator(const QLocale &locale);

public:
    // Stops the link and the driver; brailleDeviceDisconnected() follows.
    // The object cannot be started again: destroy it.
    void quit();

Q_SIGNALS:
    // The simulator dialog (a QDialog) is about to be deleted.
    void simulatorRemoved(void *ptr);
    // A new simulator dialog (a QDialog, not shown) exists.
    void simulatorAdded(void *ptr);
    // A link opened; port is the COM number, 0 for USB. Not identified yet.
    void brailleDeviceConnected(int port);
    void brailleDeviceDisconnected();
    // The device's characteristics; the record is the host object's own,
    // overwritten by the next report: copy what you keep. Device type 0
    // means not identified.
    void brailleDeviceCharacteristicsChanged(BrailleDriver::BrailleDevice *brailleDevice);
    // A device event; type is a NOTIFICATION_TYPE, which says what value and id carry.
    void brailleDeviceNotificationOccured(quint32 type, quint64 value, quint32 id);
    // Firmware transfer progress, in per cent.
    void transfertProgressBarChanged(int value, int transfertMode);
    // The firmware transfer failed.
    void transfertErrorOccured(int error);
    // A port does not open: its path and why (empty once it opens; USB is port 0).
    void portProblem(int port, const QString &path, const QString &reason);

private:
    std::unique_ptr<VelotactPrivate> d_ptr;
};

} // namespace Velotact

#endif // VELOTACT_H
