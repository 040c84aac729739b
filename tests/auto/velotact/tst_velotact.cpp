/*
 * Drives the Velotact braille driver through its public API and its private state without any real
 * link. The Host fixture cuts the engine's outgoing messages off and records them as "type/subtype
 * payload" strings. It also feeds device answers by hand and records each notification the driver
 * raises as "type:value:id". Most tests bring the driver to a connected, identified and focused
 * state with Host::ready(), then call setText, setCells, notify or a user function. They compare
 * the recorded "B/C" display payloads, split into raised and blinking halves, with cells computed
 * by BrailleTable. TableDirectory points VELOTACT_DATA_DIR at temporary table files, and a message
 * handler counts relaunch log lines.
 */
#include "GenericDriver/protocol/brailletreatment.h"
#include "Velotact/brailledisplay.h"
#include "Velotact/braillesimulatordialog.h"
#include "Velotact/velotact.h"
#include "Velotact/velotact_p.h"
#include "platform/recordingkeyboardinjector.h"
#include "tests/auto/hosttranslatedline.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontDatabase>
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>

#include <memory>

using BrailleDriver::KeyboardInjector;
using BrailleDriver::RecordingKeyboardInjector;

using namespace Velotact;
using BrailleDriver::BrailleTreatment;
using BrailleDriver::ManagerTreatment;
using BrailleDriver::Message;

namespace {

// Characters from the Unicode braille block, used to build the cursor-mark string given to
// setText. setTextCells expects the position of Cursor in that string to come out as 0xC0 in the
// cell bytes: in the blinking half, or ORed into the raised half when the cursor does not blink.
const QChar Cursor(0x28C0);
const QChar NoMark(0x2800);
// Passed as a position or a cursor to mean that none is given, as in the "position without cursor"
// and "neither position nor cursor" rows.
constexpr uint None = NO_INDEX;

// 100 characters whose cells tell windows apart: "a" to "j", ten times over.
QString hundred()
{
    // 100 characters make whole 40-cell windows start at 0, 40 and 80, so the last window holds
    // only 20 characters. The repeating letters make any two windows' cells differ.
    QString text;
    for (int i = 0; i < 100; ++i)
        text += QLatin1Char(char('a' + i % 10));
    return text;
}

// Expected raised cells for a piece of text, computed by a fresh BrailleTable. Because init()
// resets the table setting, the expectation follows the same table the driver uses. The index
// array is filled by cellsForText but not read here. Callers pad the result with leftJustified to
// the 40-cell line length before comparing.
QByteArray cellsOf(const QString &text)
{
    BrailleTable table;
    QVarLengthArray<int, 256> index;
    const QVarLengthArray<uchar, 256> cells = table.cellsForText(text, index, false);
    return QByteArray(reinterpret_cast<const char *>(cells.constData()), cells.size());
}

// Number of log messages that carry the relaunch text. supervision() resets it to zero before
// installing countRelaunches, and then waits for it to reach exactly 1.
int relaunches = 0;
QtMessageHandler previousHandler = nullptr;

// Counts the relaunch log lines, then passes every message on to the handler that was installed
// before, so the test output is unchanged.
void countRelaunches(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("RELANCE DE L'IDENTIFICATION")))
        ++relaunches;
    previousHandler(type, context, message);
}

} // namespace

// A host object whose engine runs without a link: what the engine would send
// is caught and kept, device answers are fed by hand.
class Host
{
public:
    // The driver is owned through unique_ptr so that tests can destroy it early with reset() and
    // observe what happens on destruction.
    Host()
        : velotact(new Velotact::Velotact)
    {
        // d and engine are raw pointers into the driver. They are only valid while velotact lives,
        // and the engine pointer also becomes null inside the driver after quit().
        d = VelotactPrivate::get(velotact.get());
        engine = d->genericDriver.engine();
        // The messages stop here: nothing reaches a link, and they are ours.
        QObject::disconnect(engine, &BrailleTreatment::messageToSend, nullptr, nullptr);
        // The engine is the context object, so this connection ends with the engine. The message
        // is deleted after being recorded, so the handler takes ownership of each message sent.
        // Example: a display message becomes "B/C " followed by its payload.
        QObject::connect(engine, &BrailleTreatment::messageToSend, engine, [this](Message *message) {
            sent << QByteArray(1, char(message->type)) + '/' + char(message->subtype) + ' '
                            + message->payload();
            delete message;
        });
        // Each notification is kept as "type:value:id". For example, a pan right on content id 3
        // whose window moves to 40 shows up as "9:40:3", which is the form every expected list in
        // the tests uses.
        QObject::connect(velotact.get(), &Velotact::Velotact::brailleDeviceNotificationOccured, velotact.get(),
                         [this](quint32 type, quint64 value, quint32 id) {
            notifications << QStringLiteral("%1:%2:%3").arg(type).arg(value).arg(id);
        });
    }

    // Hands a message to the engine as if the device had sent it. The third Message argument is
    // always 0 here.
    void feed(char type, char subtype, const QByteArray &payload)
    {
        engine->receiveMessage(new Message(quint8(type), quint8(subtype), 0, payload));
    }

    // Simulates the link opening, then waits up to ten seconds until the engine has sent "S/I ".
    // The record is cleared afterwards, so later checks see only what follows the connection.
    void connectLink()
    {
        engine->onStateChanged(ManagerTreatment::LINK_OPENED, 3);
        QTRY_VERIFY_WITH_TIMEOUT(sent.contains("S/I "), 10000);
        sent.clear();
    }

    // Answers the identification in full, with the line length fed last as a single byte.
    // textNeedsAnIdentifiedDevice shows that text sent before these answers produces no display.
    // simulatorRecreatedOnCharacteristics feeds another 'G' later to change the length to 20.
    void identify(int length = 40)
    {
        feed('S', 'N', "Braille line");
        feed('S', 'H', "BL");
        feed('S', 'S', "SN-0042");
        feed('S', 'W', "1.2.3");
        feed('S', 'P', "2.10x");
        feed('S', 'T', QByteArray(1, char(BrailleDriver::NORVO_40)));
        feed('S', 'O', QByteArray("\x01\x02", 2));
        feed('S', 'G', QByteArray(1, char(length)));
    }

    // Connected, identified, focused, and nothing recorded yet.
    void ready(int length = 40)
    {
        connectLink();
        identify(length);
        velotact->takeFocus(false);
        sent.clear();
        notifications.clear();
    }

    // Only display messages count. The payload is kept without its "B/C " prefix.
    QList<QByteArray> displays() const
    {
        QList<QByteArray> found;
        for (const QByteArray &message : sent) {
            if (message.startsWith("B/C "))
                found << message.mid(4);
        }
        return found;
    }

    QByteArray lastRaised() const
    {
        // value() returns an empty array for index -1. With no display recorded, both halves are
        // therefore empty rather than an out-of-range access.
        const QByteArray payload = displays().value(displays().size() - 1);
        // A display payload holds twice the line length. The first half holds the raised dots, the
        // second the blinking ones: 40 + 40 = 80 bytes on a 40-cell line, as setTextCells checks.
        return payload.left(payload.size() / 2);
    }

    QByteArray lastBlinking() const
    {
        const QByteArray payload = displays().value(displays().size() - 1);
        return payload.mid(payload.size() / 2);
    }

    void notify(quint32 type, quint64 value, quint32 id = 7)
    {
        // Emits the engine's own signal, so the driver reacts exactly as it would to a device
        // event. The default id 7 is why most expected notifications end in ":7".
        emit engine->notificationOccured(type, value, id);
    }

    std::unique_ptr<Velotact::Velotact> velotact;
    VelotactPrivate *d = nullptr;
    BrailleTreatment *engine = nullptr;
    QList<QByteArray> sent;
    QStringList notifications;
};

// A data directory of its own with BrailleTables/ in it, named by
// $VELOTACT_DATA_DIR (searched first) until the fixture goes.
class TableDirectory
{
public:
    // Valid only if the temporary directory exists and its BrailleTables subdirectory could be
    // made. Tests check this before writing files.
    TableDirectory() { m_made = m_dir.isValid() && QDir(m_dir.path()).mkpath(QStringLiteral("BrailleTables")); }
    bool isValid() const { return m_made; }
    // Succeeds only if the file opens and the whole of contents is written. An empty contents, as
    // for the .fbr file, still counts as success.
    bool write(const QString &name, const QByteArray &contents)
    {
        QFile file(m_dir.filePath(QStringLiteral("BrailleTables/") + name));
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    }
    // The previous value and whether the variable was set at all are saved before it is replaced.
    // Tests must call this before constructing Host, since the tables are read from the directory
    // the variable names.
    bool enter()
    {
        m_wasSet = qEnvironmentVariableIsSet("VELOTACT_DATA_DIR");
        m_previous = qgetenv("VELOTACT_DATA_DIR");
        m_entered = qputenv("VELOTACT_DATA_DIR", m_dir.path().toLocal8Bit());
        return m_entered;
    }
    // The environment is restored only if enter() succeeded: the old value is put back if there
    // was one, otherwise the variable is removed. Declared before Host in the tests, the directory
    // outlives the driver.
    ~TableDirectory()
    {
        if (m_entered && m_wasSet)
            qputenv("VELOTACT_DATA_DIR", m_previous);
        else if (m_entered)
            qunsetenv("VELOTACT_DATA_DIR");
    }

private:
    QTemporaryDir m_dir;
    bool m_made = false;
    bool m_entered = false;
    bool m_wasSet = false;
    QByteArray m_previous;
};

class tst_Velotact : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void textNeedsAnIdentifiedDevice();
    void setTextCells_data();
    void setTextCells();
    void setTextWindow_data();
    void setTextWindow();
    void newLineAfterALongOne_data();
    void newLineAfterALongOne();
    void characterIndexOfCell_data();
    void characterIndexOfCell();
    void setCells_data();
    void setCells();
    void setCellsRefused_data();
    void setCellsRefused();
    void routingOnAHostTranslatedLine_data();
    void routingOnAHostTranslatedLine();
    void hostTranslatedLinePans();
    void panLeftAtStartShowsTheEndOfTheNextText_data();
    void panLeftAtStartShowsTheEndOfTheNextText();
    void refusedPanLeftLeftUnanswered_data();
    void refusedPanLeftLeftUnanswered();
    void notifications_data();
    void notifications();
    void userFunctionsMoveTheHostLineOnly();
    void keyboardModes_data();
    void keyboardModes();
    void displayTests_data();
    void displayTests();
    void tableNames_data();
    void tableNames();
    void loadTranslatorLoadsTheLanguageTables();
    void arabicKeyTableSwitch();
    void simulatorFontRegisteredWhileTheObjectLives();
    void selectPortAlternation_data();
    void selectPortAlternation();
    void supervision();
    void simulatorRecreatedOnCharacteristics();
    void localMessagesMirroredInTheSimulator();
    void quitStopsEverything();
    void quitFromTheDisconnection_data();
    void quitFromTheDisconnection();
    void transferReportsReachTheHost();

private:
    // One recording injector is shared by every test. initTestCase installs it and cleanupTestCase
    // uninstalls it, so no key reaches the real system keyboard.
    const std::shared_ptr<RecordingKeyboardInjector> m_injector = std::make_shared<RecordingKeyboardInjector>();
};

void tst_Velotact::initTestCase()
{
    KeyboardInjector::install(m_injector);
    // No serial port exists for these tests: a port selection opens nothing.
    qputenv("VELOTACT_SERIAL_PORTS", "");
}

void tst_Velotact::cleanupTestCase()
{
    KeyboardInjector::install(nullptr);
}

// Runs before each test function, so every test starts from the same BrailleTable setting,
// whatever table an earlier test loaded.
void tst_Velotact::init()
{
    BrailleTable().setBrailleTable(QString());
}

void tst_Velotact::textNeedsAnIdentifiedDevice()
{
    Host host;
    host.connectLink();
    // The link is open but not identified, so setText has to send nothing.
    host.velotact->setText(1, QStringLiteral("abc"), QString(), 0, None, true);
    QVERIFY(host.displays().isEmpty());

    host.identify();
    host.velotact->setText(1, QStringLiteral("abc"), QString(), 0, None, true);
    QCOMPARE(host.displays().size(), 1);
    // After identification the same call produces a display. The three cells of "abc" are followed
    // by 37 empty ones to fill the 40 cells fed by identify().
    QCOMPARE(host.lastRaised(), QByteArray("\x01\x03\x09") + QByteArray(37, '\0'));
}

void tst_Velotact::setTextCells_data()
{
    QTest::addColumn<bool>("blink");
    QTest::addColumn<QByteArray>("raised");
    QTest::addColumn<QByteArray>("blinking");

    // With blink set, the cursor mark stays out of the raised cells and appears only in the
    // blinking half. Without it, the mark is ORed into the raised cell at index 2 (0x09 | 0xC0 =
    // 0xC9) and the blinking half stays empty.
    QTest::newRow("blinking cursor") << true << QByteArray("\x01\x03\x09", 3) << QByteArray("\x00\x00\xC0", 3);
    QTest::newRow("steady cursor") << false << QByteArray("\x01\x03\xC9", 3) << QByteArray("\x00\x00\x00", 3);
}

void tst_Velotact::setTextCells()
{
    QFETCH(bool, blink);
    QFETCH(QByteArray, raised);
    QFETCH(QByteArray, blinking);

    Host host;
    host.ready();
    // The cursor-mark string holds one character per text character, with Cursor at index 2
    // matching the cursor argument 2.
    host.velotact->setText(4, QStringLiteral("abc"), QString(NoMark) + NoMark + Cursor, 0, 2, blink);
    QCOMPARE(host.displays().size(), 1);
    QCOMPARE(host.displays().at(0).size(), 80);
    QCOMPARE(host.lastRaised(), raised + QByteArray(37, '\0'));
    QCOMPARE(host.lastBlinking(), blinking + QByteArray(37, '\0'));

    // The simulator shows what the device shows.
    auto *braille = host.d->simulator->findChild<QLineEdit *>(QStringLiteral("lineEditBraille"));
    auto *text = host.d->simulator->findChild<QLineEdit *>(QStringLiteral("lineEditText"));
    QVERIFY(braille && text);
    QCOMPARE(text->text(), QStringLiteral("abc").leftJustified(40));
    // The simulator's braille field shows the raised cells as U+2800 plus the cell value, so its
    // third character carries the steady cursor mark. The text field is padded to the 40-cell
    // length.
    QCOMPARE(braille->text().left(3), QString(QChar(0x2801)) + QChar(0x2803) + QChar(0x28C9));
}

void tst_Velotact::setTextWindow_data()
{
    QTest::addColumn<uint>("position");
    QTest::addColumn<uint>("cursor");
    QTest::addColumn<int>("start");

    // On a 40-cell line, windows start at multiples of 40. Cursor 85 gives 85 / 40 = 2 and so 80;
    // cursor 39 gives 0. The position decides only when there is no cursor. With neither, the
    // previous window at 20 stays. Cursor 100 is the caret just after the last character and lands
    // in the window at 80. Cursor 101 is past the text, so the position 10 is used. When both are
    // past the text, the window goes back to 0.
    QTest::newRow("cursor in cell 85") << 10u << 85u << 80;
    QTest::newRow("cursor in cell 39") << 50u << 39u << 0;
    QTest::newRow("position without cursor") << 50u << None << 50;
    QTest::newRow("neither position nor cursor") << None << None << 20;
    QTest::newRow("caret after the last character") << 10u << 100u << 80;
    QTest::newRow("cursor beyond the text: the position") << 10u << 101u << 10;
    QTest::newRow("cursor and position beyond the text: the start") << 100u << 101u << 0;
}

void tst_Velotact::setTextWindow()
{
    QFETCH(uint, position);
    QFETCH(uint, cursor);
    QFETCH(int, start);

    Host host;
    host.ready();
    // The first setText sets up a window at 20 with content id 3. The notifications it caused are
    // cleared, so only those of the second call are checked.
    host.velotact->setPosition(0);
    host.velotact->setText(3, hundred(), QString(), 20, None, true);
    host.notifications.clear();

    host.velotact->setText(5, hundred(), QString(), position, cursor, true);
    QCOMPARE(host.lastRaised(), cellsOf(hundred().mid(start, 40)).leftJustified(40, '\0'));
    // A window move is reported once as "9:start:id" with the new content id 5. When the window
    // stays at 20, nothing is reported.
    if (start != 20)
        QCOMPARE(host.notifications, QStringList(QStringLiteral("9:%1:5").arg(start)));
    else
        QVERIFY(host.notifications.isEmpty());
}

void tst_Velotact::newLineAfterALongOne_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("position");
    QTest::addColumn<uint>("cursor");
    QTest::addColumn<int>("start");

    // After hundred() with its cursor in cell 90 (the window at 80).
    const QString hello = QStringLiteral("hello");
    // The old window at 80 lies past the end of "hello", so every "hello" row must come back to 0.
    // The last row has 70 characters with the caret at 70, so 70 / 40 = 1 and the window starts at
    // 40.
    QTest::newRow("caret after the last character") << hello << 0u << 5u << 0;
    QTest::newRow("cursor beyond the text") << hello << 0u << 9u << 0;
    QTest::newRow("position beyond the text") << hello << 9u << None << 0;
    QTest::newRow("cursor and position beyond the text") << hello << 9u << 9u << 0;
    QTest::newRow("neither, the old window beyond the text") << hello << None << None << 0;
    QTest::newRow("caret after the last of 70 characters") << hundred().left(70) << 0u << 70u << 40;
}

void tst_Velotact::newLineAfterALongOne()
{
    QFETCH(QString, text);
    QFETCH(uint, position);
    QFETCH(uint, cursor);
    QFETCH(int, start);

    Host host;
    host.ready();
    // Cursor 90 puts the long line's window at 80, showing its last 20 characters padded with
    // empty cells.
    host.velotact->setText(3, hundred(), QString(), 0, 90, true);
    QCOMPARE(host.lastRaised(), cellsOf(hundred().mid(80)).leftJustified(40, '\0'));
    host.notifications.clear();

    host.velotact->setText(5, text, QString(), position, cursor, true);
    QCOMPARE(host.lastRaised(), cellsOf(text.mid(start, 40)).leftJustified(40, '\0'));
    // Each row changes the window from 80, so each one reports the new start with content id 5.
    QCOMPARE(host.notifications, QStringList(QStringLiteral("9:%1:5").arg(start)));
}

void tst_Velotact::characterIndexOfCell_data()
{
    QTest::addColumn<quint64>("cell");
    QTest::addColumn<int>("character");

    // "ΑΑab ": each capital alpha takes two cells in the Polish table.
    QTest::newRow("first cell of a two-cell character") << quint64(0) << 0;
    QTest::newRow("second cell of a two-cell character") << quint64(1) << 0;
    QTest::newRow("second two-cell character") << quint64(3) << 1;
    QTest::newRow("one-cell character after them") << quint64(4) << 2;
    QTest::newRow("the blank after the text") << quint64(6) << 4;
    QTest::newRow("beyond the text") << quint64(7) << -1;
    QTest::newRow("beyond any line") << (quint64(1) << 40) << -1;
}

void tst_Velotact::characterIndexOfCell()
{
    QFETCH(quint64, cell);
    QFETCH(int, character);

    Host host;
    host.velotact->loadTranslator(QLocale(QLocale::Polish));
    // Checks that the Polish table really gives two cells for capital alpha, so the
    // cell-to-character expectations below hold.
    QCOMPARE(host.velotact->brailleFromUnicode(QChar(0x391)).size(), 2);
    host.ready();
    host.velotact->setText(1, QStringLiteral("\u0391\u0391ab "), QString(), 0, None, true);
    QCOMPARE(host.velotact->characterIndexOfCell(cell), character);
}

void tst_Velotact::setCells_data()
{
    QTest::addColumn<bool>("blink");
    QTest::addColumn<QByteArray>("raised");
    QTest::addColumn<QByteArray>("blinking");

    // The cursor mark under cell 13, the contraction of "er".
    const QByteArray cells = contractedLine().cells;
    // The steady row ORs the mark into cell 13 of the raised cells. The blinking row keeps the
    // raised cells as they are and puts 0xC0 at 13 in an otherwise empty 21-byte blinking half. 21
    // is the number of cells in contractedLine().
    QByteArray steady = cells;
    steady[13] = char(uchar(steady.at(13)) | 0xC0);
    QByteArray mark(21, '\0');
    mark[13] = char(0xC0);
    QTest::newRow("blinking cursor") << true << cells << mark;
    QTest::newRow("steady cursor") << false << steady << QByteArray(21, '\0');
}

void tst_Velotact::setCells()
{
    QFETCH(bool, blink);
    QFETCH(QByteArray, raised);
    QFETCH(QByteArray, blinking);

    Host host;
    host.ready();
    const HostTranslatedLine line = contractedLine();
    // blinkDots has 14 bytes, fewer than the 21 cells. The two rows still expect the mark's 0xC0
    // at index 13 only, in the blinking half or ORed into the raised cells. Cursor 17 is a
    // character index in the line's text.
    QByteArray blinkDots(14, '\0');
    blinkDots[13] = char(0xC0);
    QVERIFY(host.velotact->setCells(4, line.text, line.cells, line.cellToCharacter, blinkDots, 0, 17, blink));
    QCOMPARE(host.displays().size(), 1);
    QCOMPARE(host.lastRaised().toHex(' '), (raised + QByteArray(19, '\0')).toHex(' '));
    QCOMPARE(host.lastBlinking().toHex(' '), (blinking + QByteArray(19, '\0')).toHex(' '));
    // After setCells, characterIndexOfCell must return the host's own map entry for each cell, and
    // -1 for cell 21, one past the last.
    for (int cell = 0; cell < line.cells.size(); ++cell)
        QCOMPARE(host.velotact->characterIndexOfCell(quint64(cell)), line.cellToCharacter.at(cell));
    QCOMPARE(host.velotact->characterIndexOfCell(21), -1);
}

void tst_Velotact::setCellsRefused_data()
{
    QTest::addColumn<bool>("identified");
    QTest::addColumn<QList<int>>("map");
    QTest::addColumn<int>("blinkDots");

    const QList<int> map = contractedLine().cellToCharacter.toList();
    // Each row breaks one rule that setCells checks. The device is not identified; the map has one
    // entry fewer than the cells; the last entry (25) is beyond the text; or there are 22 blink
    // bytes for 21 cells.
    QTest::newRow("device not identified") << false << map << 0;
    QTest::newRow("map shorter than the cells") << true << map.mid(1) << 0;
    QTest::newRow("index beyond the text") << true << map.mid(0, 20) + QList<int>{25} << 0;
    QTest::newRow("blink dots beyond the cells") << true << map << 22;
}

void tst_Velotact::setCellsRefused()
{
    QFETCH(bool, identified);
    QFETCH(QList<int>, map);
    QFETCH(int, blinkDots);

    Host host;
    if (identified)
        host.ready();
    else
        host.connectLink();
    const HostTranslatedLine line = contractedLine();
    // A refused line returns false, sends no display, and leaves no cell map behind:
    // characterIndexOfCell(0) is -1.
    QVERIFY(!host.velotact->setCells(4, line.text, line.cells, map.toVector(), QByteArray(blinkDots, '\0'), 0,
                                     None, true));
    QVERIFY(host.displays().isEmpty());
    QCOMPARE(host.velotact->characterIndexOfCell(0), -1);
}

void tst_Velotact::routingOnAHostTranslatedLine_data()
{
    QTest::addColumn<uint>("position");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<quint64>("key");
    QTest::addColumn<QStringList>("raised");

    // contractedLine() on a 10-cell line; the engine's id is 7.
    QTest::newRow("second cell of a two-cell character") << 0u << 3u << quint64(1) << QStringList("3:0:7");
    QTest::newRow("a contraction of three characters") << 0u << 3u << quint64(5) << QStringList("3:4:7");
    QTest::newRow("a contraction inside a word, row 2") << 13u << 4u << quint64(3) << QStringList("4:16:7");
    QTest::newRow("the character after it") << 13u << 3u << quint64(4) << QStringList("3:18:7");
    QTest::newRow("beyond the content") << 24u << 3u << quint64(1) << QStringList();
    QTest::newRow("other routing kind: the key itself") << 13u << 0u << quint64(3) << QStringList("0:3:7");
}

void tst_Velotact::routingOnAHostTranslatedLine()
{
    QFETCH(uint, position);
    QFETCH(quint32, type);
    QFETCH(quint64, key);
    QFETCH(QStringList, raised);

    Host host;
    host.ready(10);
    const HostTranslatedLine line = contractedLine();
    QVERIFY(host.velotact->setCells(3, line.text, line.cells, line.cellToCharacter, QByteArray(), position,
                                    None, true));
    host.notifications.clear();
    // notify() uses the default id 7, so every expected string ends in ":7".
    host.notify(type, key);
    QCOMPARE(host.notifications, raised);
}

void tst_Velotact::hostTranslatedLinePans()
{
    Host host;
    host.ready(10);
    const HostTranslatedLine line = contractedLine();
    // Pans move through the cell windows 0, 10 and 20 of the 21 cells on the 10-cell line.
    QVERIFY(host.velotact->setCells(3, line.text, line.cells, line.cellToCharacter, QByteArray(), 0, None, true));
    QCOMPARE(host.lastRaised(), line.cells.left(10));
    host.notifications.clear();

    host.notify(2, 0x0080); // pan right
    // A pan right moves the window to 10 and reports it twice with the content id 3. Cell 10, the
    // window's first cell, then maps to character 13.
    QCOMPARE(host.notifications, QStringList({"9:10:3", "10:10:3"}));
    QCOMPARE(host.lastRaised(), line.cells.mid(10, 10));
    QCOMPARE(host.velotact->characterIndexOfCell(10), 13);

    // At the last window the host is asked for the next line.
    host.notify(2, 0x0080);
    host.notifications.clear();
    host.notify(2, 0x0080);
    // Once at the window at 20, a further pan right only asks the host, with id 7, and leaves the
    // display at that last window padded to 10 cells.
    QCOMPARE(host.notifications, QStringList("8:3:7"));
    QCOMPARE(host.lastRaised(), line.cells.mid(20).leftJustified(10, '\0'));
}

void tst_Velotact::panLeftAtStartShowsTheEndOfTheNextText_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<int>("start");

    // After a pan left is refused at the start, new content with a non-zero id is shown from its
    // last window: 100 characters on 40 cells give 80. Content id 0 does not get this treatment
    // and starts from its cursor at 0.
    QTest::newRow("new content") << 8u << 80;
    QTest::newRow("content id 0") << 0u << 0;
}

void tst_Velotact::panLeftAtStartShowsTheEndOfTheNextText()
{
    QFETCH(uint, id);
    QFETCH(int, start);

    Host host;
    host.ready();
    host.velotact->setText(7, QStringLiteral("first line"), QString(), 0, None, true);
    host.sent.clear();
    host.notifications.clear();

    // At window 0 a pan left cannot move, so it is passed to the host and nothing is displayed.
    host.notify(2, 0x0001);
    QCOMPARE(host.notifications, QStringList("8:4:7"));
    QVERIFY(host.displays().isEmpty());

    host.notifications.clear();
    host.velotact->setText(id, hundred(), QString(), 0, 0, true);
    QCOMPARE(host.lastRaised(), cellsOf(hundred().mid(start, 40)).leftJustified(40, '\0'));
    if (id != 0)
        QCOMPARE(host.notifications, QStringList({QStringLiteral("9:80:%1").arg(id), QStringLiteral("10:80:%1").arg(id)}));
    else
        QVERIFY(host.notifications.isEmpty());

    // Consumed: the next text follows its cursor again.
    host.velotact->setText(id, hundred(), QString(), 0, 45, true);
    QCOMPARE(host.lastRaised(), cellsOf(hundred().mid(40, 40)));
}

void tst_Velotact::refusedPanLeftLeftUnanswered_data()
{
    QTest::addColumn<bool>("wordWrap");
    // "while told": from inside the host's handler of the notification;
    // "after": once it returned.
    QTest::addColumn<QString>("sent");
    // How long after its notification a line still answers the pan.
    QTest::addColumn<int>("answerWait");
    QTest::addColumn<int>("start");

    // answerWait is how long after the notification a new text still counts as the answer to the
    // pan left. A text set inside the handler always answers. With 600000 ms a later text answers
    // too. With 0 a later text does not answer and starts at 0. Word wrap only changes the value
    // of the host request.
    QTest::newRow("answered while told") << false << "while told" << 0 << 80;
    QTest::newRow("answered after, in time") << false << "after" << 600000 << 80;
    QTest::newRow("not answered") << false << "after" << 0 << 0;
    QTest::newRow("not answered, word wrap") << true << "after" << 0 << 0;
}

void tst_Velotact::refusedPanLeftLeftUnanswered()
{
    // A host shows an object without text and refuses a pan left on it (a
    // button: no previous line), then the user moves to a long text with its
    // caret at 0. That text is no answer: it must start at its beginning,
    // the cursor shown.
    QFETCH(bool, wordWrap);
    QFETCH(QString, sent);
    QFETCH(int, answerWait);
    QFETCH(int, start);

    Host host;
    host.ready();
    // Changed directly in the private object, so the "in time" and "not answered" cases do not
    // depend on real timing.
    host.d->panLeftAnswerWait = answerWait;
    host.velotact->setText(7, QStringLiteral("OK button"), QString(), 0, None, true);
    if (wordWrap)
        host.velotact->doUserFunction(FUNCTION_WORD_WRAP_ON);
    const QString cursorMark = QString(Cursor);
    const auto showText = [&] { host.velotact->setText(8, hundred(), cursorMark, 0, 0, true); };
    if (sent == QLatin1String("while told")) {
        // The connection is made before the notification, so showText runs while the driver is
        // still inside its emission of the pan-left request.
        QObject::connect(host.velotact.get(), &Velotact::Velotact::brailleDeviceNotificationOccured,
                         host.velotact.get(), [&](quint32 type, quint64 value) {
            const bool previousLine = value == HOST_PREVIOUS_LINE || value == HOST_PREVIOUS_LINE_WORD_WRAP;
            if (type == NOTIFY_HOST_FUNCTION && previousLine)
                showText();
        });
    }
    host.sent.clear();
    host.notifications.clear();

    host.notify(2, 0x0001);
    // The first notification must be the host request: value 4, or 6 with word wrap on.
    QCOMPARE(host.notifications.value(0), QStringLiteral("8:%1:7").arg(wordWrap ? 6 : 4));
    if (sent == QLatin1String("after"))
        showText();
    QCOMPARE(host.lastRaised(), cellsOf(hundred().mid(start, 40)).leftJustified(40, '\0'));
    // When the text is shown from its start, its cursor at 0 must blink in cell 0. When the end of
    // the text is shown, cell 0 has no blinking mark.
    QCOMPARE(host.lastBlinking().at(0), start == 0 ? char(0xC0) : char(0));

    // Either way the pan is over: the next line follows its cursor.
    host.velotact->setText(9, hundred(), QString(), 0, 45, true);
    QCOMPARE(host.lastRaised(), cellsOf(hundred().mid(40, 40)));
}

void tst_Velotact::notifications_data()
{
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("wordWrap");
    QTest::addColumn<int>("start");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QStringList>("raised");
    // -1: no refresh; otherwise the window start of the refresh.
    QTest::addColumn<int>("refreshedFrom");

    // The content is hundred() on a 40-cell line; the engine's id is 7, the
    // content's 3.
    QTest::newRow("mapped command") << true << true << false << 0 << 2u << quint64(0x0480)
                                    << QStringList("8:36:7") << -1;
    QTest::newRow("mapped command, no focus") << false << true << false << 0 << 2u << quint64(0x0480)
                                              << QStringList() << -1;
    QTest::newRow("mapped command, not connected") << true << false << false << 0 << 2u << quint64(0x0480)
                                                   << QStringList() << -1;
    QTest::newRow("last mapped command") << true << true << false << 0 << 2u << quint64(0x8800)
                                         << QStringList("8:18:7") << -1;
    QTest::newRow("unmapped command") << true << true << false << 0 << 2u << quint64(0x0100)
                                      << QStringList("2:256:7") << -1;
    QTest::newRow("above the tables") << true << true << false << 0 << 2u << quint64(0x8801)
                                      << QStringList("2:34817:7") << -1;
    QTest::newRow("high bits set") << true << true << false << 0 << 2u << ((quint64(1) << 32) + 0x0480)
                                   << QStringList("2:4294968448:7") << -1;
    QTest::newRow("pan right") << true << true << false << 0 << 2u << quint64(0x0080)
                               << QStringList({"9:40:3", "10:40:3"}) << 40;
    QTest::newRow("pan right at the end") << true << true << false << 80 << 2u << quint64(0x0080)
                                          << QStringList("8:3:7") << -1;
    QTest::newRow("pan right at the end, word wrap") << true << true << true << 80 << 2u << quint64(0x0080)
                                                     << QStringList("8:5:7") << -1;
    QTest::newRow("pan left") << true << true << false << 40 << 2u << quint64(0x0001)
                              << QStringList({"9:0:3", "10:0:3"}) << 0;
    QTest::newRow("pan left at the start, word wrap") << true << true << true << 0 << 2u << quint64(0x0001)
                                                      << QStringList("8:6:7") << -1;
    QTest::newRow("word wrap on") << true << true << false << 40 << 2u << quint64(0x0280)
                                  << QStringList("14:1:0") << 40;
    QTest::newRow("word wrap on, already on") << true << true << true << 40 << 2u << quint64(0x0280)
                                              << QStringList("8:0:7") << -1;
    QTest::newRow("word wrap off") << true << true << true << 40 << 2u << quint64(0x0201)
                                   << QStringList("14:0:0") << 40;
    QTest::newRow("word wrap off, already off") << true << true << false << 40 << 2u << quint64(0x0201)
                                                << QStringList("8:0:7") << -1;
    QTest::newRow("Arabic keys outside Arabic") << true << true << false << 40 << 2u << quint64(0x0003)
                                                << QStringList() << 40;
    QTest::newRow("English keys outside Arabic") << true << true << false << 40 << 2u << quint64(0x00C0)
                                                 << QStringList() << 40;
    QTest::newRow("routing key, row 2") << true << true << false << 40 << 4u << quint64(5)
                                        << QStringList("4:45:7") << -1;
    QTest::newRow("routing key, row 1") << true << true << false << 0 << 3u << quint64(0)
                                        << QStringList("3:0:7") << -1;
    QTest::newRow("routing key beyond the content") << true << true << false << 80 << 3u << quint64(25)
                                                    << QStringList() << 80;
    QTest::newRow("routing key numbered 0") << true << true << false << 40 << 3u << quint64(0xFFFFFFFF)
                                            << QStringList() << 40;
    QTest::newRow("routing key, no focus") << false << true << false << 40 << 3u << quint64(5)
                                           << QStringList() << -1;
    QTest::newRow("other routing kind") << true << true << false << 40 << 0u << quint64(5)
                                        << QStringList("0:5:7") << -1;
    QTest::newRow("function key") << true << true << false << 0 << 1u << quint64(5)
                                  << QStringList("1:5:7") << -1;
    QTest::newRow("braille chord") << true << true << false << 0 << 7u << quint64(0x13)
                                   << QStringList("7:19:7") << -1;
    QTest::newRow("keystrokes, no focus") << false << true << false << 0 << 12u << quint64(0x1234)
                                          << QStringList() << -1;
    QTest::newRow("keystrokes") << true << true << false << 0 << 12u << quint64(0x1234)
                                << QStringList("12:4660:7") << -1;
}

void tst_Velotact::notifications()
{
    QFETCH(bool, focused);
    QFETCH(bool, connected);
    QFETCH(bool, wordWrap);
    QFETCH(int, start);
    QFETCH(quint32, type);
    QFETCH(quint64, value);
    QFETCH(QStringList, raised);
    QFETCH(int, refreshedFrom);

    Host host;
    host.ready();
    // The content id is 3 and the window starts at the row's start, so the pan and routing values
    // in the table are relative to that window.
    host.velotact->setText(3, hundred(), QString(), quint32(start), None, true);
    if (wordWrap)
        host.velotact->doUserFunction(FUNCTION_WORD_WRAP_ON);
    if (!focused)
        host.velotact->lostFocus(false);
    // Only the private flag is cleared. The link itself is not touched, so the row isolates the
    // driver's check of that flag.
    if (!connected)
        host.d->connected = false;
    host.sent.clear();
    host.notifications.clear();

    host.notify(type, value);
    QCOMPARE(host.notifications, raised);
    // Rows with -1 must not send a display. Any other row must send exactly one display, showing
    // the window that starts at refreshedFrom.
    if (refreshedFrom < 0) {
        QVERIFY(host.displays().isEmpty());
    } else {
        QCOMPARE(host.displays().size(), 1);
        QCOMPARE(host.lastRaised(), cellsOf(hundred().mid(refreshedFrom, 40)).leftJustified(40, '\0'));
    }
}

void tst_Velotact::userFunctionsMoveTheHostLineOnly()
{
    Host host;
    host.ready();
    host.velotact->setText(3, hundred(), QString(), 0, None, true);
    // Without focus, the user function must still move the host's window and report it, but must
    // not send a display.
    host.velotact->lostFocus(false);
    host.sent.clear();
    host.notifications.clear();

    QVERIFY(host.velotact->doUserFunction(FUNCTION_PAN_RIGHT));
    QCOMPARE(host.notifications, QStringList({"9:40:3", "10:40:3"}));
    QVERIFY(host.displays().isEmpty());
    // An unknown function number returns false and raises no further notification.
    QVERIFY(!host.velotact->doUserFunction(BRAILLE_DISPLAY_FUNCTION(7)));
    QCOMPARE(host.notifications.size(), 2);

    // The next refresh shows the window the host moved.
    host.velotact->setPosition(40);
    QCOMPARE(host.lastRaised(), cellsOf(hundred().mid(40, 40)));
}

void tst_Velotact::keyboardModes_data()
{
    QTest::addColumn<bool>("usbHidKeyboard");
    QTest::addColumn<bool>("keysToClient");
    QTest::addColumn<int>("focusedMode");
    QTest::addColumn<int>("unfocusedMode");

    // Each row lists the value of deviceKeyboardMode expected after takeFocus and after lostFocus.
    // With the USB keyboard the mode is 0 both ways. Otherwise the focused mode depends on
    // keysToClient, and the unfocused mode is the notifications-only value set at the start.
    QTest::newRow("USB keyboard") << true << false << 0 << 0;
    QTest::newRow("USB keyboard, keys to client") << true << true << 0 << 0;
    QTest::newRow("typed characters") << false << false << 1 << 4;
    QTest::newRow("braille patterns to the client") << false << true << 3 << 4;
}

void tst_Velotact::keyboardModes()
{
    QFETCH(bool, usbHidKeyboard);
    QFETCH(bool, keysToClient);
    QFETCH(int, focusedMode);
    QFETCH(int, unfocusedMode);

    Host host;
    host.connectLink();
    host.identify();
    // The device record belongs to the engine. Its mode is set here so that the check below sees
    // whether setBrailleKeysToClient touched it while unfocused.
    BrailleDriver::BrailleDevice *record = host.engine->brailleDevice();
    record->setDeviceKeyboardMode(BrailleDriver::KEYBOARD_NOTIFICATIONS_ONLY);

    // Not focused: the choice is only stored.
    host.velotact->setBrailleKeysToClient(keysToClient);
    QCOMPARE(int(record->deviceKeyboardMode()), 4);

    host.velotact->takeFocus(usbHidKeyboard);
    QCOMPARE(int(record->deviceKeyboardMode()), focusedMode);
    // Taking focus must send an "R/B " message, and losing it must end with "R/U ".
    QVERIFY(host.sent.contains("R/B "));

    // Focused: a new choice takes effect at once.
    host.velotact->setBrailleKeysToClient(!keysToClient);
    // Only without the USB keyboard does the new keysToClient choice change the focused mode at
    // once.
    if (!usbHidKeyboard)
        QCOMPARE(int(record->deviceKeyboardMode()), keysToClient ? 1 : 3);

    host.velotact->lostFocus(usbHidKeyboard);
    QCOMPARE(int(record->deviceKeyboardMode()), unfocusedMode);
    QCOMPARE(host.sent.last(), QByteArray("R/U "));
}

void tst_Velotact::displayTests_data()
{
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<QByteArray>("firstCells");

    // Each row runs a sequence of test commands and checks the first two raised cells of the last
    // display. An unknown command sends no display, so lastRaised() is empty.
    QTest::newRow("single dot") << QList<int>{TEST_SINGLE_DOT} << QByteArray("\x01\x00", 2);
    QTest::newRow("cell columns") << QList<int>{TEST_CELL_COLUMNS} << QByteArray("\x47\x00", 2);
    QTest::newRow("dot rows, next step") << QList<int>{TEST_DOT_ROWS, TEST_NEXT_STEP} << QByteArray("\x09\x09");
    QTest::newRow("unknown command") << QList<int>{5} << QByteArray();
}

void tst_Velotact::displayTests()
{
    QFETCH(QList<int>, commands);
    QFETCH(QByteArray, firstCells);

    Host host;
    host.ready();
    for (int command : commands)
        host.velotact->brailleDisplayTest(BRAILLE_DISPLAY_TEST_CMD(command));
    QCOMPARE(host.lastRaised().left(2), firstCells);
    // The pause/resume command ends the test run before the Host goes away.
    host.velotact->brailleDisplayTest(TEST_PAUSE_RESUME);
}

void tst_Velotact::tableNames_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("base");

    // Both Norwegian forms share one table. Italian and English fall back to the US tables. Only
    // French uses a base name without the dotwave prefix.
    QTest::newRow("Swedish") << QLocale(QLocale::Swedish) << "dotwave-sw";
    QTest::newRow("Norwegian Bokmal") << QLocale(QLocale::NorwegianBokmal) << "dotwave-no";
    QTest::newRow("Norwegian Nynorsk") << QLocale(QLocale::NorwegianNynorsk) << "dotwave-no";
    QTest::newRow("Dutch") << QLocale(QLocale::Dutch) << "dotwave-nl";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Austria) << "dotwave-de";
    QTest::newRow("Polish") << QLocale(QLocale::Polish) << "dotwave-pl";
    QTest::newRow("French") << QLocale(QLocale::French, QLocale::Canada) << "French2017";
    QTest::newRow("Arabic") << QLocale(QLocale::Arabic, QLocale::Egypt) << "dotwave-ar";
    QTest::newRow("Italian") << QLocale(QLocale::Italian) << "dotwave-us";
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "dotwave-us";
}

void tst_Velotact::tableNames()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, base);
    QCOMPARE(brailleTableBaseName(locale), QStringLiteral("Velotact/BrailleTables/") + base);
}

void tst_Velotact::loadTranslatorLoadsTheLanguageTables()
{
    TableDirectory tables;
    QVERIFY(tables.isValid());
    // "a" gets dots 1-8 in the braille table; cell dot 1 types "z".
    QVERIFY(tables.write(QStringLiteral("dotwave-no.dbr"), "97=18\r\n"));
    QVERIFY(tables.write(QStringLiteral("dotwave-no.kbr"), "\\122=1\r\n"));
    QVERIFY(tables.write(QStringLiteral("dotwave-no.fbr"), ""));

    // Must run before Host is constructed, so the driver searches this temporary directory first.
    QVERIFY(tables.enter());

    Host host;
    QChar typed;
    QCOMPARE(host.velotact->unicodeFromBraille({0x01}, typed), 1);
    QCOMPARE(typed, QLatin1Char('a'));

    host.velotact->loadTranslator(QLocale(QLocale::NorwegianNynorsk));
    QCOMPARE(host.velotact->brailleFromUnicode(QLatin1Char('a')).size(), 1);
    // The new .dbr table gives 'a' the single cell 0x81, and the new .kbr table makes dot 1 type
    // 'z'.
    QCOMPARE(host.velotact->brailleFromUnicode(QLatin1Char('a'))[0], uchar(0x81));
    QCOMPARE(host.velotact->unicodeFromBraille({0x01}, typed), 1);
    QCOMPARE(typed, QLatin1Char('z'));

    // Italian has no file here: the program's US tables replace these.
    host.velotact->loadTranslator(QLocale(QLocale::Italian));
    QCOMPARE(host.velotact->brailleFromUnicode(QLatin1Char('a'))[0], uchar(0x01));
    QCOMPARE(host.velotact->unicodeFromBraille({0x01}, typed), 1);
    QCOMPARE(typed, QLatin1Char('a'));
}

void tst_Velotact::arabicKeyTableSwitch()
{
    TableDirectory tables;
    QVERIFY(tables.isValid());
    // Cell dot 1 types an alef with the Arabic tables, "z" with the English ones.
    QVERIFY(tables.write(QStringLiteral("dotwave-ar.kbr"), "\\1575=1\r\n"));
    QVERIFY(tables.write(QStringLiteral("dotwave-us.kbr"), "\\122=1\r\n"));
    QVERIFY(tables.enter());

    Host host;
    host.velotact->loadTranslator(QLocale(QLocale::Arabic, QLocale::Egypt));
    host.ready();
    QChar typed;
    QCOMPARE(host.velotact->unicodeFromBraille({0x01}, typed), 1);
    QCOMPARE(typed, QChar(0x0627));

    // 0x00C0 switches typing to the English key table and 0x0003 back to the Arabic one. Neither
    // switch raises a host notification, and each one refreshes the display once, hence two
    // displays.
    host.notify(2, 0x00C0);
    QCOMPARE(host.velotact->unicodeFromBraille({0x01}, typed), 1);
    QCOMPARE(typed, QLatin1Char('z'));
    host.notify(2, 0x0003);
    QCOMPARE(host.velotact->unicodeFromBraille({0x01}, typed), 1);
    QCOMPARE(typed, QChar(0x0627));
    QVERIFY(host.notifications.isEmpty());
    QCOMPARE(host.displays().size(), 2);
}

void tst_Velotact::simulatorFontRegisteredWhileTheObjectLives()
{
    // The test needs the font file next to the test program and is skipped without it.
    if (!QFile::exists(QCoreApplication::applicationDirPath() + QLatin1String("/Velotact/dorazovuzu.ttf")))
        QSKIP("the simulator font is not beside the test program");
    const QString family = QStringLiteral("dorazovuzu");
    // The family must be absent before any driver exists; otherwise the checks below could not
    // tell whose registration is present.
    QVERIFY(!QFontDatabase().families().contains(family));
    {
        Velotact::Velotact host;
        QVERIFY(QFontDatabase().families().contains(family));
    }
    QVERIFY(!QFontDatabase().families().contains(family));

    // An object takes away its own registration only, never another's.
    auto first = std::make_unique<Velotact::Velotact>();
    {
        Velotact::Velotact second;
        QVERIFY(QFontDatabase().families().contains(family));
        first.reset();
        QVERIFY(QFontDatabase().families().contains(family));
    }
    QVERIFY(!QFontDatabase().families().contains(family));
}

void tst_Velotact::selectPortAlternation_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QList<int>>("states");

    // Alternation after the selection, then after each failure to open.
    QTest::newRow("automatic") << int(CONNEXION_AUTO) << QList<int>{0, 1, 0, 1};
    QTest::newRow("serial") << int(CONNEXION_SERIAL) << QList<int>{3, 3};
    QTest::newRow("USB") << int(CONNEXION_USB) << QList<int>{3, 3};
    QTest::newRow("other value") << 5 << QList<int>{3, 3};
}

void tst_Velotact::selectPortAlternation()
{
    QFETCH(int, port);
    QFETCH(QList<int>, states);

    Host host;
    host.velotact->selectPort(CONNEXION_PORT(port), 6);
    QCOMPARE(host.d->lastPort, port);
    QCOMPARE(host.d->lastPortNumber, 6);
    QCOMPARE(host.d->portAlternation, states.at(0));
    for (int i = 1; i < states.size(); ++i) {
        // The supervision timer is restarted before each failure. After the failure it must be
        // stopped for the automatic choice and still running for the other choices.
        host.d->supervisionTimer.start(5000);
        emit host.engine->openPortFailed(i % 2);
        QCOMPARE(host.d->portAlternation, states.at(i));
        QCOMPARE(host.d->supervisionTimer.isActive(), states.at(0) == 3);
    }
    // The host's own choice is what a re-identification goes back to.
    QCOMPARE(host.d->lastPort, port);
}

void tst_Velotact::supervision()
{
    Host host;
    host.velotact->selectPort(CONNEXION_SERIAL, 7);

    // Identified in time: the timer stops.
    host.connectLink();
    // Opening the link starts a 5-second supervision timer, and the completed identification stops
    // it.
    QVERIFY(host.d->supervisionTimer.isActive());
    QCOMPARE(host.d->supervisionTimer.interval(), 5000);
    host.identify();
    QVERIFY(!host.d->supervisionTimer.isActive());

    // Two connections in a row and no characteristics: one re-selection.
    emit host.engine->deviceDisconnected();
    // Two connections follow each other with no identification, so supervision must relaunch the
    // identification exactly once.
    emit host.engine->deviceConnected(7);
    emit host.engine->deviceConnected(7);
    host.sent.clear();
    relaunches = 0;
    // The scope guard puts the previous handler back when the test returns, even if a comparison
    // fails first. The wait allows up to 15 seconds for the relaunch.
    previousHandler = qInstallMessageHandler(countRelaunches);
    const auto restore = qScopeGuard([] { qInstallMessageHandler(previousHandler); });
    QTRY_COMPARE_WITH_TIMEOUT(relaunches, 1, 15000);
    QVERIFY(!host.d->supervisionTimer.isActive());
    // Re-selecting a connected device gives the line back first.
    QVERIFY(host.sent.contains("R/U "));
    QCOMPARE(host.d->lastPort, int(CONNEXION_SERIAL));
    QCOMPARE(host.d->lastPortNumber, 7);
}

void tst_Velotact::simulatorRecreatedOnCharacteristics()
{
    Host host;
    QList<void *> removed;
    QList<void *> added;
    QObject::connect(host.velotact.get(), &Velotact::Velotact::simulatorRemoved, [&](void *p) { removed << p; });
    QObject::connect(host.velotact.get(), &Velotact::Velotact::simulatorAdded, [&](void *p) {
        added << p;
        QCOMPARE(static_cast<QObject *>(p)->objectName(), QStringLiteral("screenBrailleDialog"));
    });
    QSignalSpy characteristics(host.velotact.get(), &Velotact::Velotact::brailleDeviceCharacteristicsChanged);

    host.connectLink();
    host.identify(40);
    // identify() may change the characteristics more than once. Each change adds one simulator and
    // removes the previous one, so one more simulator has been added than removed.
    QVERIFY(characteristics.count() >= 1);
    QCOMPARE(added.size(), characteristics.count());
    QCOMPARE(removed.size(), added.size() - 1);
    void *firstAdded = added.last();
    QPointer<QObject> first = static_cast<QObject *>(firstAdded);
    // The current simulator is a child of the driver, and the signal carries the driver's own
    // device record with the 40-cell length.
    QCOMPARE(first->parent(), host.velotact.get());

    auto *record = characteristics.last().at(0).value<BrailleDriver::BrailleDevice *>();
    QCOMPARE(record, &host.d->brailleDevice);
    QCOMPARE(record->deviceLength(), 40);
    QCOMPARE(int(host.d->display->lineLength()), 40);

    // A new length answer replaces the simulator: the old one is removed and deleted, which makes
    // the QPointer null, and the display takes the new 20-cell length.
    host.feed('S', 'G', QByteArray(1, char(20)));
    QCOMPARE(removed.last(), firstAdded);
    QVERIFY(first.isNull());
    QCOMPARE(added.size(), removed.size() + 1);
    QCOMPARE(int(host.d->display->lineLength()), 20);
}

void tst_Velotact::localMessagesMirroredInTheSimulator()
{
    Host host;
    host.ready();
    host.velotact->setText(3, QStringLiteral("abc"), QString(), 0, None, true);
    auto *text = host.d->simulator->findChild<QLineEdit *>(QStringLiteral("lineEditText"));
    QVERIFY(text);
    host.sent.clear();

    // A local message from the engine replaces the simulator's text without sending anything to
    // the device.
    emit host.engine->localMessageUpdated(QStringLiteral("Shift..."), QByteArray(40, '\x01'), QByteArray(40, '\0'));
    QCOMPARE(text->text(), QStringLiteral("Shift..."));
    QVERIFY(host.displays().isEmpty());

    // An empty local message restores the host's line in the simulator and sends exactly one
    // display.
    emit host.engine->localMessageUpdated(QString(), QByteArray(), QByteArray());
    QCOMPARE(text->text(), QStringLiteral("abc").leftJustified(40));
    QCOMPARE(host.displays().size(), 1);

    // Without a simulator the engine alone restores the line.
    delete host.d->simulator;
    host.d->simulator = nullptr;
    host.sent.clear();
    emit host.engine->localMessageUpdated(QString(), QByteArray(), QByteArray());
    // With no simulator, the driver itself sends no display for the empty local message.
    QVERIFY(host.displays().isEmpty());
}

void tst_Velotact::quitStopsEverything()
{
    Host host;
    host.ready();
    QSignalSpy disconnected(host.velotact.get(), &Velotact::Velotact::brailleDeviceDisconnected);
    // quit() must report the disconnection once and release the engine, which leaves the driver's
    // engine pointer null.
    host.velotact->quit();
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!host.d->genericDriver.engine());

    // After quit(), each call must do nothing or fail. A second quit and the destruction must not
    // report the disconnection again, and no display is sent.
    host.velotact->setText(3, QStringLiteral("abc"), QString(), 0, None, true);
    QVERIFY(!host.velotact->doUserFunction(FUNCTION_REPORT_POSITION));
    QCOMPARE(host.velotact->brailleFromUnicode(QLatin1Char('a')).size(), 0);
    QVERIFY(!host.velotact->selectPort(CONNEXION_SERIAL, 1));
    host.velotact->quit();
    host.velotact.reset();
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(host.displays().isEmpty());
}

void tst_Velotact::quitFromTheDisconnection_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<int>("heard");

    QTest::newRow("quit") << "quit" << 1;
    QTest::newRow("destruction") << "destruction" << 1;
    // The loss itself, then the host's quit.
    QTest::newRow("link lost") << "link lost" << 2;
}

void tst_Velotact::quitFromTheDisconnection()
{
    // A host may stop the driver as soon as it hears that the device is gone.
    QFETCH(QString, trigger);
    QFETCH(int, heard);

    Host host;
    host.ready();
    Velotact::Velotact *velotact = host.velotact.get();
    int disconnections = 0;
    // The handler calls quit() again from inside the disconnection signal, to test re-entry. Quit
    // and destruction must be heard once. A lost link must be heard twice: once for the loss and
    // once for the quit the handler asked for.
    QObject::connect(velotact, &Velotact::Velotact::brailleDeviceDisconnected, velotact, [&disconnections, velotact] {
        // Bounded, so that a loop fails the comparison instead of the stack.
        if (++disconnections < 10)
            velotact->quit();
    });
    if (trigger == QLatin1String("quit"))
        velotact->quit();
    else if (trigger == QLatin1String("destruction"))
        host.velotact.reset();
    else
        host.engine->onStateChanged(ManagerTreatment::LINK_LOST, -1);
    QCOMPARE(disconnections, heard);
}

void tst_Velotact::transferReportsReachTheHost()
{
    Host host;
    // The driver must forward the engine's transfer progress and error signals once each, with the
    // progress arguments unchanged.
    QSignalSpy progress(host.velotact.get(), &Velotact::Velotact::transfertProgressBarChanged);
    QSignalSpy errors(host.velotact.get(), &Velotact::Velotact::transfertErrorOccured);
    emit host.engine->transfertProgressBarChanged(25, 1);
    emit host.engine->transfertErrorOccured(0);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.at(0).at(0).toInt(), 25);
    QCOMPARE(progress.at(0).at(1).toInt(), 1);
    QCOMPARE(errors.count(), 1);

    // A firmware transfer needs a connected device of the right family.
    QVERIFY(!host.velotact->sendFirmware({":00000001FF"}));
}

QTEST_MAIN(tst_Velotact)
#include "tst_velotact.moc"
