// SPDX-License-Identifier: LGPL-2.1-or-later
// The review of a window from the device's keys, against real applications
// under a window manager: a GTK 3 message dialog read line by line,
// gtk3-widget-factory's first page in screen order, a Qt 5 window, routing
// and activation in review.

#include "readertestkit.h"

#include "reader/review.h"

using namespace ReaderTest;
using Bench = ReaderTest::ReaderOnDevice;

namespace {

constexpr uchar FullCell = 0xFF;

QString inReview(const QString &line)
{
    return Review::modeMark() + line;
}

QString sourceFile(const char *path)
{
    return qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR") + QLatin1Char('/') + QLatin1String(path);
}

} // namespace

class tst_ReaderReview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void messageDialog();
    void dialogLine();
    void widgetFactory();
    void qtWindow();
    void routing();

private:
    // Starts a program, waits for its application (by name) and its window
    // (by title) and for the reader to show what has the focus there.
    QString start(Bench &bench, const QString &program, const QStringList &arguments, const QString &name,
                  const QString &title, const QStringList &targets);
    // The zenity question dialog whose message has three lines.
    QString startDialog(Bench &bench);
    // Enters review and reads the window's first lines downwards, each
    // compared with the one expected.
    void readLines(Bench &bench, const QStringList &expected);

    SharedDesktop m_desktop;
    QString m_unavailable;
    GPtr<AtspiAccessible> m_application;
    std::vector<GPtr<AtspiAccessible>> m_objects;
};

void tst_ReaderReview::initTestCase()
{
    const QString unavailable = m_desktop.check();
    if (!unavailable.isEmpty() && desktopRequired())
        QFAIL(qPrintable(unavailable));
    m_unavailable = m_desktop.session();
    QString why;
    if (m_unavailable.isEmpty() && !m_desktop->startWindowManager(&why))
        m_unavailable = why;
    if (!m_unavailable.isEmpty() && desktopRequired())
        QFAIL(qPrintable(m_unavailable));
}

void tst_ReaderReview::cleanup()
{
    m_objects.clear();
    m_application.reset();
    m_desktop.stopAll();
}

QString tst_ReaderReview::start(Bench &bench, const QString &program, const QStringList &arguments,
                                const QString &name, const QString &title, const QStringList &targets)
{
    QProcess *process = m_desktop->launch(program, arguments);
    if (process->state() != QProcess::Running)
        return QStringLiteral("%1 did not start").arg(program);
    m_application.reset(m_desktop->waitForApplication(name, Timeout));
    if (!m_application)
        return QStringLiteral("%1 did not appear on the accessibility bus").arg(name);
    for (const QString &target : targets) {
        GPtr<AtspiAccessible> object;
        if (!QTest::qWaitFor(
                    [&] { return (object.reset(DesktopSession::find(m_application.get(), target)), bool(object)); },
                    Timeout))
            return QStringLiteral("no %1 in %2").arg(target, name);
        m_objects.push_back(std::move(object));
    }
    if (!QTest::qWaitFor([&] { return DesktopSession::focusWindow(title); }, Timeout))
        return QStringLiteral("the window %1 did not come up").arg(title);
    if (!bench.start())
        return QStringLiteral("the reader did not start");
    // The window's title is flashed first; then the focus's line, on the
    // device once it is identified (keys before that are lost).
    if (!QTest::qWaitFor([&] { return !bench.reader.isFlashing() && !bench.line().isEmpty(); }, Timeout))
        return QStringLiteral("the device shows nothing");
    return QString();
}

QString tst_ReaderReview::startDialog(Bench &bench)
{
    const QString title = QStringLiteral("Review check");
    return start(bench, QStringLiteral("zenity"),
                 {QStringLiteral("--question"), QStringLiteral("--title=") + title,
                  QStringLiteral("--text=First line of the message\nSecond line\nThird line")},
                 QStringLiteral("zenity"), title, {QStringLiteral("push button:Yes")});
}

void tst_ReaderReview::readLines(Bench &bench, const QStringList &expected)
{
    bench.pan(KeyReview);
    QTRY_VERIFY_WITH_TIMEOUT(bench.reader.lineText().startsWith(Review::modeMark()), Timeout);
    bench.pan(KeyTopOfText);
    for (int i = 0; i < expected.size(); ++i) {
        if (i > 0)
            bench.pan(KeyNextLine);
        QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inReview(expected.at(i)), Timeout);
    }
}

// A dialog's message of three lines: review gives it line by line, for as
// long as one reads.
void tst_ReaderReview::messageDialog()
{
    REQUIRE_DESKTOP(m_unavailable);
    Bench bench;
    const QString why = startDialog(bench);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const QString focused = bench.reader.lineText();

    bench.pan(KeyReview);
    QTRY_VERIFY_WITH_TIMEOUT(bench.reader.lineText().startsWith(Review::modeMark()), Timeout);
    // The mode is felt: a full cell first on the device.
    const auto firstCell = [&bench] {
        const QByteArray cells = bench.device.raisedCells();
        return cells.isEmpty() ? uchar(0) : uchar(cells.at(0));
    };
    QTRY_COMPARE_WITH_TIMEOUT(firstCell(), FullCell, Timeout);
    bench.pan(KeyTopOfText);
    const QStringList lines{"First line of the message", "Second line", "Third line", "No push button Yes push button"};
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            bench.pan(KeyNextLine);
        QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inReview(lines.at(i)), Timeout);
    }
    // No time limit: the line stays long after a flash would have ended.
    QTest::qWait(2500);
    QCOMPARE(bench.reader.lineText(), inReview(lines.last()));
    // Past the last line nothing moves; up goes back; top and bottom; pan
    // at a line's ends goes to the next and previous line.
    bench.pan(KeyNextLine);
    QTest::qWait(300);
    QCOMPARE(bench.reader.lineText(), inReview(lines.last()));
    bench.pan(KeyPreviousLine);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inReview(lines.at(2)), Timeout);
    bench.pan(KeyTopOfText);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inReview(lines.first()), Timeout);
    bench.pan(KeyPanRight);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inReview(lines.at(1)), Timeout);
    bench.pan(KeyPanLeft);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inReview(lines.first()), Timeout);
    bench.pan(KeyBottomOfText);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inReview(lines.last()), Timeout);
    // The same command leaves: the focus's line again.
    bench.pan(KeyReview);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), focused, Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
}

// The read-row command on a dialog: its whole line (the one flashed on
// entering it), not cut at the device's 40 cells, with no time limit.
void tst_ReaderReview::dialogLine()
{
    REQUIRE_DESKTOP(m_unavailable);
    Bench bench;
    const QString why = startDialog(bench);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    bench.pan(KeyReadRow);
    const QString message = QStringLiteral("Review check dialog First line of the message Second line Third line");
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), message, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), message.left(40).trimmed(), Timeout);
    bench.pan(KeyPanRight);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), message.mid(40), Timeout);
    QTest::qWait(2500);
    QCOMPARE(bench.reader.lineText(), message);

    bench.host.lostFocus(false);
    bench.host.quit();
}

// gtk3-widget-factory's first page: its first lines in screen order, the
// header bar first, then the page row by row across its columns.
void tst_ReaderReview::widgetFactory()
{
    REQUIRE_DESKTOP(m_unavailable);
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gtk3-widget-factory"));
    if (program.isEmpty()) {
        if (desktopRequired())
            QFAIL("gtk3-widget-factory is not installed (Debian package gtk-3-examples)");
        QSKIP("gtk3-widget-factory is not installed (Debian package gtk-3-examples)");
    }
    Bench bench;
    const QString why = start(bench, program, {}, QStringLiteral("gtk3-widget-factory"),
                              QStringLiteral("gtk3-widget-factory"), {QStringLiteral("radio button:Page 1")});
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // The header bar; then the page's first rows across its columns (a
    // combo box with its entry, a toggle button, progress bars, a frame's
    // label, a table's headers and rows); thin bars stay on their row.
    readLines(bench, {"&=y Page 1 radio button & y Page 2 radio button & y Page 3 radio button & y Menu toggle button "
                      "Minimize push button Maximize push button Close push button",
                      "combo box comboboxentry text & y togglebutton toggle button 0.5 progress bar 0.5 progress bar "
                      "0.5 progress bar Inset Cool table column header Icon table column header Name table column "
                      "header Nick table column header",
                      "Andrea Cimi",
                      "combo box comboboxentry text & y togglebutton toggle button 0.6 level bar 2 level bar Otto "
                      "chaotic",
                      "50 slider Orville Redenbacher"});

    bench.host.lostFocus(false);
    bench.host.quit();
}

// The tests' Qt 5 window: a line edit, a text edit of three lines, labelled
// fields and a spin box, one above the other.
void tst_ReaderReview::qtWindow()
{
    REQUIRE_DESKTOP(m_unavailable);
    Bench bench;
    const QString why = start(bench, QCoreApplication::applicationDirPath() + QStringLiteral("/reader-qt5-window"),
                              {}, QStringLiteral("reader-qt5-window"), QStringLiteral("reader-qt5-window"),
                              {QStringLiteral("text:first")});
    QVERIFY2(why.isEmpty(), qPrintable(why));
    readLines(bench, {"Qt line edit first text", "First line of the text edit", "Second line", "Third line",
                      "File name:", "notes.txt File name: text"});

    bench.host.lostFocus(false);
    bench.host.quit();
}

// Routing in review: over a label nothing happens (the log says why), the
// activate command clicks the line's check box and the line follows its
// state, routing over the check box gives it the focus, which leaves the
// review.
void tst_ReaderReview::routing()
{
    REQUIRE_DESKTOP(m_unavailable);
    Bench bench;
    const QString why = start(bench, QStringLiteral("/usr/bin/python3"), {sourceFile("tests/auto/reader/gtkwindow.py")},
                              QStringLiteral("reader-gtk3-window"), QStringLiteral("reader-gtk3-window"),
                              {QStringLiteral("text:first"), QStringLiteral("check:Bold")});
    QVERIFY2(why.isEmpty(), qPrintable(why));
    AtspiAccessible *first = m_objects.at(0).get();
    AtspiAccessible *bold = m_objects.at(1).get();
    QVERIFY(grabFocus(first));
    QTRY_VERIFY_WITH_TIMEOUT(bench.reader.lineText().startsWith(QLatin1String("GTK first entry")), Timeout);

    // Review starts on the focus's line.
    bench.pan(KeyReview);
    QTRY_VERIFY_WITH_TIMEOUT(bench.reader.lineText().startsWith(Review::modeMark() + QStringLiteral("GTK first entry")),
                             Timeout);
    bench.pan(KeyNextLine);
    bench.pan(KeyNextLine);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inReview(QStringLiteral("< > Bold check box")), Timeout);
    bench.pan(KeyActivate);
    QTRY_VERIFY_WITH_TIMEOUT(hasState(bold, ATSPI_STATE_CHECKED), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inReview(QStringLiteral("<x> Bold check box")), Timeout);

    bench.pan(KeyNextLine);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inReview(QStringLiteral("Name:")), Timeout);
    // Keys are numbered from 1; the mark and its blank take two cells.
    bench.device.sendRoutingKey(1, 3);
    QTest::qWait(1000);
    QCOMPARE(bench.reader.lineText(), inReview(QStringLiteral("Name:")));
    QVERIFY(hasState(first, ATSPI_STATE_FOCUSED));

    bench.pan(KeyPreviousLine);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inReview(QStringLiteral("<x> Bold check box")), Timeout);
    bench.device.sendRoutingKey(1, 7);
    QTRY_VERIFY_WITH_TIMEOUT(hasState(bold, ATSPI_STATE_FOCUSED), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("<x> Bold check box"), Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
}

QTEST_MAIN(tst_ReaderReview)
#include "tst_readerreview.moc"
