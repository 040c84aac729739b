// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/brailleoutput.h"
#include "reader/desktopreader.h"

#include "Velotact/velotact.h"
#include "tests/auto/louisreference.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtTest/QtTest>

// Tests BrailleOutput's cell composition against two references: what a virtual braille device
// shows for the host's own setText, and liblouis's translation read through its Python binding.
// initTestCase builds a 40-cell VirtualDevice, reaches it over a PtyTransport whose slave path
// goes to Velotact through the environment, and waits for the device to be identified. sameAsText
// calls showOther before each frame, so the wait that follows sees a new frame. The other tests
// call compose, steadyDotsWithCursor or DesktopReader directly, with m_host's character table.
// unknownTableWarnsOnce swaps in a message handler that collects the reader's warnings.
Q_DECLARE_METATYPE(ReaderOptions::CursorDots)

namespace {

// Generous: the machine is shared and slow.
constexpr int Timeout = 20000;
// Cell count given to the virtual device; showOther fills exactly this many cells.
constexpr int LineLength = 40;
// Dot n is bit n-1, so dots 7 and 8 are Dot7 | Dot8: 0x40 | 0x80 = 0xC0.
constexpr uchar Dots78 = 0xC0;
constexpr uchar Dot8 = 0x80;
constexpr uchar Dot7 = 0x40;

// Table names go both to the liblouis reference and to ReaderOptions::contractedTable.
const QString English = QStringLiteral("en-ueb-g2.ctb");
const QString German = QStringLiteral("de-g2.ctb");

// An empty steady array leaves the line without marks; the cursor comes from showText.
ReaderLine::Shown lineWithCursor(const QString &text, int cursor, const QByteArray &steady = QByteArray())
{
    ReaderLine::Shown shown = ReaderLine::showText(text, cursor);
    shown.steadyDots = steady;
    return shown;
}

// Steady dots per character: 's' dots 7-8, '7', '8', 'x' dots 1 and 8,
// anything else none.
QByteArray dotsOf(const char *marks)
{
    // Example: "--sss-" yields six bytes 0, 0, 0xC0, 0xC0, 0xC0, 0, and 'x' yields 0x81, dots 1
    // and 8.
    QByteArray dots;
    for (const char *c = marks; *c; ++c)
        dots += *c == 's' ? char(Dots78) : *c == '7' ? char(Dot7) : *c == '8' ? char(Dot8) : *c == 'x' ? '\x81' : '\0';
    return dots;
}

// Steady dots under the characters [from, to).
QByteArray steadyOver(int from, int to, uchar dots)
{
    // The array ends at to, not at the line's end: steadyOver(4, 7, Dots78) is 7 bytes with 0xC0
    // at indices 4 to 6, so callers must not index past it.
    QByteArray steady(to, '\0');
    for (int i = from; i < to; ++i)
        steady[i] = char(dots);
    return steady;
}

} // namespace

class tst_BrailleOutput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sameAsText_data();
    void sameAsText();
    void routingOverSurrogates_data();
    void routingOverSurrogates();
    void tabs_data();
    void tabs();
    void marks_data();
    void marks();
    void contracted_data();
    void contracted();
    void cursorInSelection_data();
    void cursorInSelection();
    void unknownTableFallsBack();
    void unknownTableWarnsOnce();

private:
    // Gives compose the same table that setText uses, so their cells can match; the lambda
    // captures this and is only valid while m_host exists.
    BrailleOutput::CharacterCells libraryTable()
    {
        return [this](QChar c) { return m_host->brailleFromUnicode(c); };
    }
    // Shows a line of x and waits for it, so that the next frame compared is
    // a new one.
    bool showOther();
    // The raised cells showOther waits for; sameAsText then waits until the device shows anything
    // else.
    QByteArray m_other;

    // Members are destroyed in reverse order: the host goes first, then the transport, then the
    // device.
    std::unique_ptr<VirtualDevice> m_device;
    std::unique_ptr<PtyTransport> m_pty;
    std::unique_ptr<Velotact::Velotact> m_host;
};

void tst_BrailleOutput::initTestCase()
{
    m_device = std::make_unique<VirtualDevice>();
    VirtualDeviceIdentity identity;
    identity.lineLength = LineLength;
    m_device->setIdentity(identity);
    m_pty = std::make_unique<PtyTransport>();
    m_pty->attach(m_device.get());
    QVERIFY(m_pty->open());
    // Set before m_host is constructed and initialized; it carries the pty's slave path.
    qputenv("VELOTACT_SERIAL_PORTS", m_pty->slavePath().toLocal8Bit());
    m_host = std::make_unique<Velotact::Velotact>();
    bool identified = false;
    // Connected before initialize and selectPort, so the characteristics signal raised during
    // identification is not missed.
    connect(m_host.get(), &Velotact::Velotact::brailleDeviceCharacteristicsChanged, this,
            [&identified](BrailleDriver::BrailleDevice *record) {
                identified = record->deviceType() != BrailleDriver::DEVICE_UNKNOWN;
            });
    // Polish: its table gives a Greek capital several cells.
    m_host->loadTranslator(QLocale(QStringLiteral("pl_PL")));
    m_host->initialize();
    QVERIFY(m_host->selectPort(Velotact::CONNEXION_SERIAL, 1));
    // Identification is asynchronous; this waits up to Timeout for a known device type.
    QTRY_VERIFY_WITH_TIMEOUT(identified, Timeout);
    m_host->takeFocus(false);
    // python3-louis is a build dependency (./run installs it): its absence fails.
    Contracted::Line probe;
    // A one-letter translation only probes that the Python binding runs; the contracted test
    // relies on it.
    QVERIFY2(LouisReference::reference(English, QStringLiteral("a"), -1, probe),
             "liblouis's Python binding (python3-louis) is missing");
}

void tst_BrailleOutput::cleanupTestCase()
{
    // initTestCase can fail before the host exists, hence the check.
    if (m_host)
        m_host->quit();
}

bool tst_BrailleOutput::showOther()
{
    m_host->setText(1, QString(LineLength, QLatin1Char('x')), QString(), 0, Velotact::NO_INDEX, true);
    // The device should show x's first cell in every one of the 40 positions; value(0) takes that
    // first cell.
    m_other = QByteArray(1, char(m_host->brailleFromUnicode(QLatin1Char('x')).value(0))).repeated(LineLength);
    // qWaitFor returns false on timeout, so every caller wraps this in QVERIFY.
    return QTest::qWaitFor([&] { return m_device->raisedCells() == m_other; }, Timeout);
}

void tst_BrailleOutput::sameAsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");

    QTest::newRow("plain, cursor inside") << "hello world " << 4;
    QTest::newRow("capitals and digits") << "Room 12B " << 8;
    QTest::newRow("Greek capitals take several cells") << QStringLiteral("\u0391\u0391ab ") << 2;
    QTest::newRow("outside the first plane") << QStringLiteral("a\U0001F600bc ") << 3;
    QTest::newRow("a character no table holds") << QStringLiteral("a\u0378b ") << 1;
    QTest::newRow("braille patterns pass through") << QStringLiteral("\u2801\u2803 ") << 0;
    QTest::newRow("no cursor") << "status bar" << -1;
    // The cursor equals the text's length, one past the last character.
    QTest::newRow("cursor after the last character") << "OK" << 2;
    QTest::newRow("empty line, cursor on the blank") << " " << 0;
}

// Without a contracted table the line is, cell for cell and dot for dot,
// what setText shows, and routing maps each cell to the same character.
void tst_BrailleOutput::sameAsText()
{
    QFETCH(QString, text);
    QFETCH(int, cursor);
    const ReaderLine::Shown shown = lineWithCursor(text, cursor);

    // Without a distinct frame shown first, the wait below could match a frame left by an earlier
    // row.
    QVERIFY(showOther());
    m_host->setText(2, shown.text, shown.attributes, 0, Velotact::NO_INDEX, true);
    QVERIFY(QTest::qWaitFor([&] { return m_device->raisedCells() != m_other; }, Timeout));
    const QByteArray raised = m_device->raisedCells();
    const QByteArray blinking = m_device->blinkingCells();
    QVector<int> characters;
    // The walk stops at the first cell whose character index is negative, the end of the mapped
    // cells.
    for (int cell = 0; m_host->characterIndexOfCell(cell) >= 0; ++cell)
        characters << m_host->characterIndexOfCell(cell);

    // Except where setText routes the second cell of a character of two
    // UTF-16 units to its low surrogate, between the halves.
    for (int &c : characters) {
        // Example "a\U0001F600bc ": units are a=0, high=1, low=2, and setText routes cell 2 to 2;
        // this turns it into 1, which is what compose gives, so the comparison below can hold.
        if (c > 0 && shown.text.at(c).isLowSurrogate() && shown.text.at(c - 1).isHighSurrogate())
            --c;
    }

    // Default options name no contracted table, so compose works from the library table alone.
    const BrailleOutput::Cells cells = BrailleOutput::compose(shown, ReaderOptions(), libraryTable());
    QCOMPARE(cells.cellToCharacter, characters);
    QVERIFY(showOther());
    // setCells must reproduce the frame that setText drew; the raised and blinking bytes saved
    // above are the reference.
    QVERIFY(m_host->setCells(3, cells.text, cells.cells, cells.cellToCharacter, cells.blinkDots, 0, Velotact::NO_INDEX,
                             true));
    // The frame arrives asynchronously; blinking is compared once the raised cells match.
    QTRY_COMPARE_WITH_TIMEOUT(m_device->raisedCells(), raised, Timeout);
    QCOMPARE(m_device->blinkingCells(), blinking);
}

void tst_BrailleOutput::routingOverSurrogates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("character");

    // The library's table shows each unit of an emoji as a cell of dot 8.
    const QString emoji = QStringLiteral("a\U0001F600bc ");
    // In "a\U0001F600bc " the emoji fills units 1 and 2, both routing to 1, and 'b' at unit 3 is
    // cell 3.
    QTest::newRow("emoji, first cell") << emoji << 1 << 1;
    QTest::newRow("emoji, second cell") << emoji << 2 << 1;
    QTest::newRow("the character after the emoji") << emoji << 3 << 3;
    // Units 0-1 and 2-3 are the two emoji; cell 3 is the low half of the second, so it routes to
    // 2.
    QTest::newRow("second of two emoji, second cell") << QStringLiteral("\U0001F600\U0001F601 ") << 3 << 2;
    // Unpaired surrogates are not merged: each routes to its own index.
    QTest::newRow("a lone low surrogate is a character")
            << QLatin1String("a") + QChar(0xDC00) + QLatin1String("b ") << 1 << 1;
    QTest::newRow("a lone high surrogate is a character")
            << QString(QChar(0xD83D)) + QLatin1String("ab ") << 1 << 1;
}

// Every cell of a character of two UTF-16 units routes to the character, so
// that the caret never lands between the halves.
void tst_BrailleOutput::routingOverSurrogates()
{
    QFETCH(QString, text);
    QFETCH(int, cell);
    QFETCH(int, character);

    const BrailleOutput::Cells cells = BrailleOutput::compose(lineWithCursor(text, 0), ReaderOptions(), libraryTable());
    // One cell per unit in this table.
    QCOMPARE(cells.cellToCharacter.size(), text.size());
    QCOMPARE(cells.cellToCharacter.at(cell), character);
}

void tst_BrailleOutput::tabs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("cursorCell");
    QTest::addColumn<QVector<int>>("characters"); // of each cell

    // "a\tb ": a is cell 0, the tab cells 1 to 4, b cell 5, the blank cell 6; a cursor on the tab
    // lands on its first cell, a cursor on b on cell 5.
    QTest::newRow("cursor on the tab") << "a\tb " << 1 << 1 << QVector<int>{0, 1, 1, 1, 1, 2, 3};
    QTest::newRow("cursor after the tab") << "a\tb " << 2 << 5 << QVector<int>{0, 1, 1, 1, 1, 2, 3};
    // Two tabs take cells 0 to 7, x cell 8, and the cursor on the final blank (character 3) cell
    // 9.
    QTest::newRow("two tabs, cursor at the end")
            << "\t\tx " << 3 << 9 << QVector<int>{0, 0, 0, 0, 1, 1, 1, 1, 2, 3};
}

// A tab shows as four blank cells, every one of them routing to the tab, so
// that the cursor and the keys after it stay on their characters.
void tst_BrailleOutput::tabs()
{
    QFETCH(QString, text);
    QFETCH(int, cursor);
    const BrailleOutput::Cells cells =
            BrailleOutput::compose(lineWithCursor(text, cursor), ReaderOptions(), libraryTable());
    QTEST(cells.cursorCell, "cursorCell");
    QTEST(cells.cellToCharacter, "characters");
    // Every cell that routes to a tab must have no dots raised.
    for (int cell = 0; cell < cells.cells.size(); ++cell) {
        if (text.at(cells.cellToCharacter.at(cell)) == QLatin1Char('\t'))
            QCOMPARE(uchar(cells.cells.at(cell)), uchar(0));
    }
}

void tst_BrailleOutput::marks_data()
{
    QTest::addColumn<ReaderOptions::CursorDots>("style");
    QTest::addColumn<bool>("blinks");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<uchar>("cursorDots");

    using Style = ReaderOptions::CursorDots;
    // Cursor 5 is the 'e' inside the selected "def" at 4 to 6; cursor 1 is the 'b' carrying dot 7.
    QTest::newRow("dots 7-8 blinking, cursor in the selection") << Style::Dots78 << true << 5 << Dots78;
    QTest::newRow("dots 7-8 blinking, cursor outside it") << Style::Dots78 << true << 1 << Dots78;
    QTest::newRow("dot 8 blinking") << Style::Dot8 << true << 5 << Dot8;
    QTest::newRow("dots 7-8 steady") << Style::Dots78 << false << 1 << Dots78;
    QTest::newRow("no cursor dots") << Style::None << true << 5 << uchar(0);
}

// Steady marks (a selection over "def", dot 7 under "b") and the cursor
// coexist: the marks stay in the cells, the cursor blinks apart from them.
void tst_BrailleOutput::marks()
{
    QFETCH(ReaderOptions::CursorDots, style);
    QFETCH(bool, blinks);
    QFETCH(int, cursor);
    QFETCH(uchar, cursorDots);

    const QString text = QStringLiteral("abc def ");
    // Seven bytes cover "abc def" only, so the final blank at index 7 has no steady byte, which
    // the size check below allows.
    QByteArray steady = steadyOver(4, 7, Dots78);
    steady[1] = char(Dot7);
    ReaderOptions options;
    options.cursorDots = style;
    options.cursorBlinks = blinks;
    const BrailleOutput::Cells cells = BrailleOutput::compose(lineWithCursor(text, cursor, steady), options, libraryTable());

    QCOMPARE(cells.cells.size(), text.size());
    QCOMPARE(cells.cursorCell, cursor);
    for (int i = 0; i < text.size(); ++i) {
        // Expected cell: the library's cell ORed with any steady dots, plus the cursor dots only
        // when the cursor does not blink.
        uchar expected = m_host->brailleFromUnicode(text.at(i)).value(0);
        if (i < steady.size())
            expected |= uchar(steady.at(i));
        if (i == cursor && !blinks)
            expected |= cursorDots;
        QCOMPARE(uchar(cells.cells.at(i)), expected);
        // Blinking dots appear only at the cursor, and only when it blinks.
        QCOMPARE(uchar(cells.blinkDots.at(i)), i == cursor && blinks ? cursorDots : uchar(0));
    }
}

void tst_BrailleOutput::contracted_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");

    const QString english = QStringLiteral("the cat and the dog were with me ");
    const QString german = QStringLiteral("Der Hund und die Katze schlafen immer ");
    QTest::newRow("English, cursor on a word") << English << english << english.indexOf(QLatin1String("with"));
    QTest::newRow("English, cursor at the end") << English << english << english.size() - 1;
    QTest::newRow("English, no cursor") << English << english << -1;
    // The cursor sits two characters into "Katze".
    QTest::newRow("German, cursor on a word") << German << german << german.indexOf(QLatin1String("Katze")) + 2;
    QTest::newRow("German, cursor at the start") << German << german << 0;
}

// Contracted lines are liblouis's own translation, cursor and routing map
// included; a selection lands on the cells of its word.
void tst_BrailleOutput::contracted()
{
    QFETCH(QString, table);
    QFETCH(QString, text);
    QFETCH(int, cursor);

    Contracted::Line expected;
    // The reference is liblouis's translation of the same line and cursor.
    QVERIFY(LouisReference::reference(table, text, cursor, expected));
    QCOMPARE(expected.error, Contracted::Error::None);

    // indexOf finds the first "und", inside "Hund" at index 5, so characters 5 to 7 are selected;
    // the English line has none and gets no steady dots.
    const int selected = text.indexOf(QLatin1String("und"));
    const QByteArray steady = selected < 0 ? QByteArray() : steadyOver(selected, selected + 3, Dots78);
    ReaderOptions options;
    options.contractedTable = table;
    const BrailleOutput::Cells cells = BrailleOutput::compose(lineWithCursor(text, cursor, steady), options, libraryTable());

    QVERIFY(cells.contractedOk);
    QCOMPARE(cells.cellToCharacter, expected.cellToCharacter);
    QCOMPARE(cells.cursorCell, expected.cursorCell);
    for (int k = 0; k < cells.cells.size(); ++k) {
        // A cell is marked when a character it stands for is selected.
        const int first = cells.cellToCharacter.at(k);
        // The last cell runs to the end of the text.
        const int next = k + 1 < cells.cells.size() ? cells.cellToCharacter.at(k + 1) : text.size();
        // Cell k covers characters [first, max(next, first + 1)); qMax keeps that range at least
        // one character when the next cell starts at the same character. It is marked when that
        // range overlaps [selected, selected + 3): for example first 4, next 8 overlaps [5, 8).
        const bool inSelection = selected >= 0 && first < selected + 3 && qMax(next, first + 1) > selected;
        QCOMPARE(uchar(cells.cells.at(k)), uchar(uchar(expected.cells.at(k)) | (inSelection ? Dots78 : 0)));
        // Default options are expected to blink dots 7-8 at the cursor cell only.
        QCOMPARE(uchar(cells.blinkDots.at(k)), k == expected.cursorCell ? Dots78 : uchar(0));
    }
}

void tst_BrailleOutput::cursorInSelection_data()
{
    QTest::addColumn<ReaderOptions::CursorDots>("style");
    QTest::addColumn<bool>("blinks");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QByteArray>("marks");
    QTest::addColumn<QByteArray>("selection");
    QTest::addColumn<QByteArray>("steady");

    using Style = ReaderOptions::CursorDots;
    // Characters 2 to 4 carry dots 7-8 as a selection.
    const QByteArray selection = dotsOf("--sss-");
    // Cursor 2 clears the selection's dots at position 2 only; cursor 3 clears them at 3, giving
    // "--s-s-"; cursor 5, after the selection, leaves it whole.
    QTest::newRow("cursor at the start of a selection made backwards")
            << Style::Dots78 << true << 2 << QByteArray() << selection << dotsOf("---ss-");
    QTest::newRow("cursor inside the selection") << Style::Dots78 << true << 3 << QByteArray() << selection
                                                 << dotsOf("--s-s-");
    QTest::newRow("cursor after a selection made forwards") << Style::Dots78 << true << 5 << QByteArray()
                                                            << selection << selection;
    // A dot 8 cursor clears only dot 8 at its character, so 0xC0 becomes 0x40.
    QTest::newRow("dot 8 cursor: dot 7 stays") << Style::Dot8 << true << 3 << QByteArray() << selection
                                               << dotsOf("--s7s-");
    QTest::newRow("selection on dots 1 and 8: dot 1 stays")
            << Style::Dots78 << true << 3 << QByteArray() << dotsOf("--xxx-") << QByteArray("\0\0\x81\x01\x81\0", 6);
    QTest::newRow("steady cursor: the selection stays") << Style::Dots78 << false << 3 << QByteArray() << selection
                                                        << selection;
    QTest::newRow("no cursor dots: the selection stays") << Style::None << true << 3 << QByteArray() << selection
                                                         << selection;
    // Marks that are not a selection are kept under the cursor.
    QTest::newRow("a link under the cursor stays") << Style::Dots78 << true << 1 << dotsOf("sss---") << QByteArray()
                                                   << dotsOf("sss---");
    // The bold mark's dot 8 stays at the cursor even though the selection's dots there are
    // cleared.
    QTest::newRow("bold under the cursor in the selection")
            << Style::Dots78 << true << 3 << dotsOf("---8--") << selection << dotsOf("--s8s-");
    // When nothing remains, the expected result is an empty array, not six zero bytes.
    QTest::newRow("only the cursor's character selected: nothing left")
            << Style::Dots78 << true << 3 << QByteArray() << dotsOf("---s--") << QByteArray();
    QTest::newRow("no marks") << Style::Dots78 << true << 3 << QByteArray() << QByteArray() << QByteArray();
}

// Inside a selection the cursor's dots are the selection's too (dots 7-8 by
// default): the character under a blinking cursor leaves them to it, so that
// the cursor can be felt there.
void tst_BrailleOutput::cursorInSelection()
{
    QFETCH(ReaderOptions::CursorDots, style);
    QFETCH(bool, blinks);
    QFETCH(int, cursor);
    QFETCH(QByteArray, marks);
    QFETCH(QByteArray, selection);
    ReaderOptions options;
    options.cursorDots = style;
    options.cursorBlinks = blinks;

    // Marks and selection are passed apart, because only the selection yields its dots to the
    // cursor.
    QTEST(BrailleOutput::steadyDotsWithCursor(marks, selection, cursor, options), "steady");
}

void tst_BrailleOutput::unknownTableFallsBack()
{
    ReaderOptions options;
    options.contractedTable = QStringLiteral("no-such-table.ctb");
    const ReaderLine::Shown shown = lineWithCursor(QStringLiteral("the cat "), 2);
    // Composes the same line with the missing table and with default options, to compare the two.
    const BrailleOutput::Cells cells = BrailleOutput::compose(shown, options, libraryTable());
    const BrailleOutput::Cells plain = BrailleOutput::compose(shown, ReaderOptions(), libraryTable());
    QVERIFY(!cells.contractedOk);
    QCOMPARE(cells.cells, plain.cells);
    QCOMPARE(cells.cellToCharacter, plain.cellToCharacter);
    // Without contraction each character here is one cell, so cursor character 2 is cell 2.
    QCOMPARE(cells.cursorCell, 2);
}

namespace {

// A plain function can be a message handler but cannot capture, so the warnings are kept here.
QStringList readerWarnings;

void keepReaderWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Every other message is dropped and not passed on while this handler is installed.
    if (type == QtWarningMsg && QLatin1String(context.category) == QLatin1String("velotact.reader"))
        readerWarnings << message;
}

} // namespace

// The reader says once that a table is missing, however often it is set.
void tst_BrailleOutput::unknownTableWarnsOnce()
{
    DesktopReader reader(m_host.get());
    ReaderOptions options;
    options.contractedTable = QStringLiteral("no-such-table.ctb");
    readerWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepReaderWarnings);
    // Setting the missing table twice, then a known one, then the missing one again must still
    // give one warning.
    reader.setOptions(options);
    reader.setOptions(options);
    ReaderOptions known = options;
    known.contractedTable = English;
    reader.setOptions(known);
    reader.setOptions(options);
    // Restored before the checks, so failures are reported through the usual handler.
    qInstallMessageHandler(previous);
    QCOMPARE(readerWarnings.size(), 1);
    // The warning must name the table; on failure the message itself is printed.
    QVERIFY2(readerWarnings.first().contains(options.contractedTable), qPrintable(readerWarnings.first()));
}

// The moc include is needed because tst_BrailleOutput has Q_OBJECT and is declared in this source
// file.
QTEST_MAIN(tst_BrailleOutput)
#include "tst_brailleoutput.moc"
