// SPDX-License-Identifier: LGPL-2.1-or-later
// The reader against real applications under a window manager: fields of
// editable combo boxes, table rows, names made of icons and hidden
// children, a toolkit whose objects do not answer (GTK 4.8) and a window
// without accessibility (xterm), compared on the virtual device's line.

#include "readertestkit.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>

using namespace ReaderTest;

namespace {

QString source(const QString &path)
{
    return qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR") + QLatin1Char('/') + path;
}

const QString FormsName = QStringLiteral("reader-gtk3-forms");

// Every line the reader sent, in order.
QStringList linesOf(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &line : spy)
        lines << line.at(0).toString();
    return lines;
}

} // namespace

class tst_ReaderApps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void editableComboBox();
    void mousepadSearch();
    void zenityEntry();
    void tableRows_data();
    void tableRows();
    void zenityList();
    void qtTableRows();
    void names_data();
    void names();
    void qtTabPage();
    void gtk4WidgetFactory();
    void xtermAfterTerminal();

private:
    // Starts an application that needs no object found, waits for its
    // window and gives it the keyboard; empty when so, else why not.
    QString launch(const QString &program, const QStringList &arguments, const QString &title,
                   QProcess **process);
    // The reader on the forms window, the focus in the editable combo
    // box's entry; empty when so, else why not.
    QString openForms(ReaderOnDevice &bench);

    SharedDesktop m_desktop;
    QString m_unavailable;
};

void tst_ReaderApps::initTestCase()
{
    const QString unavailable = m_desktop.check();
    if (!unavailable.isEmpty() && desktopRequired())
        QFAIL(qPrintable(unavailable));
    m_unavailable = m_desktop.session();
}

void tst_ReaderApps::cleanup()
{
    m_desktop.stopAll();
}

QString tst_ReaderApps::launch(const QString &program, const QStringList &arguments, const QString &title,
                               QProcess **process)
{
    QString why;
    // The active window is the window manager's to tell.
    if (!m_desktop->startWindowManager(&why))
        return why;
    if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable())
        return QStringLiteral("%1 is not installed").arg(program);
    *process = m_desktop->launch(program, arguments);
    if ((*process)->state() != QProcess::Running)
        return QStringLiteral("%1 did not start").arg(program);
    if (!QTest::qWaitFor([&title] { return DesktopSession::focusWindow(title); }, Timeout))
        return QStringLiteral("no window %1").arg(title);
    return QString();
}

QString tst_ReaderApps::openForms(ReaderOnDevice &bench)
{
    QString why;
    if (!m_desktop->startWindowManager(&why))
        return why;
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    why = m_desktop.open(QStringLiteral("/usr/bin/python3"), {source(QStringLiteral("tests/auto/readerapps/gtkforms.py"))},
                         FormsName, {QStringLiteral("text:")}, &process, &application, &objects);
    if (!why.isEmpty())
        return why;
    if (!QTest::qWaitFor([&] { return hasState(objects.at(0).get(), ATSPI_STATE_FOCUSED); }, Timeout))
        return QStringLiteral("the combo box's entry did not take the focus");
    return bench.start() ? QString() : QStringLiteral("the reader did not start");
}

// The entry of an editable combo box (GTK 3) is a field: the combo box's
// label, then the entry's caret line; empty, the combo box's role.
void tst_ReaderApps::editableComboBox()
{
    REQUIRE_DESKTOP(m_unavailable);
    ReaderOnDevice bench;
    const QString why = openForms(bench);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("Find:  combo box"), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 6, Timeout);
    pressKeys(QStringLiteral("a l"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("Find: al "), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 8, Timeout);
    pressKeys(QStringLiteral("Left"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 7, Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
}

// mousepad's search bar (Ctrl+F): an editable combo box without a label;
// what is typed shows.
void tst_ReaderApps::mousepadSearch()
{
    REQUIRE_DESKTOP(m_unavailable);
    QProcess *process = nullptr;
    QString why;
    QVERIFY2(m_desktop->startWindowManager(&why), qPrintable(why));
    REQUIRE_DESKTOP(QStandardPaths::findExecutable(QStringLiteral("mousepad")).isEmpty()
                        ? QStringLiteral("mousepad is not installed (Debian package mousepad)")
                        : QString());
    process = m_desktop->launch(QStringLiteral("mousepad"), {QStringLiteral("--disable-server")});
    GPtr<AtspiAccessible> application(m_desktop->waitForApplication(QStringLiteral("mousepad"), Timeout));
    QVERIFY2(application, "mousepad did not appear on the accessibility bus");
    GPtr<AtspiAccessible> editor;
    QTRY_VERIFY_WITH_TIMEOUT((editor.reset(DesktopSession::find(application.get(), QStringLiteral("text:"))), editor)
                                     && hasState(editor.get(), ATSPI_STATE_FOCUSED),
                             Timeout);

    ReaderOnDevice bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral(" "), Timeout);
    pressKeys(QStringLiteral("Control_L+f"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral(" combo box"), Timeout);
    pressKeys(QStringLiteral("a b"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("ab "), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 2, Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// zenity --entry: its prompt labels the field.
void tst_ReaderApps::zenityEntry()
{
    REQUIRE_DESKTOP(m_unavailable);
    QProcess *process = nullptr;
    const QString why = launch(QStringLiteral("zenity"),
                               {QStringLiteral("--entry"), QStringLiteral("--title=Rename"),
                                QStringLiteral("--text=New name for the file:"),
                                QStringLiteral("--entry-text=report.odt")},
                               QStringLiteral("Rename"), &process);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    ReaderOnDevice bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("New name for the file: report.odt "), Timeout);
    pressKeys(QStringLiteral("End BackSpace BackSpace BackSpace BackSpace"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("New name for the file: report "), Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

void tst_ReaderApps::tableRows_data()
{
    QTest::addColumn<bool>("wholeRows");
    QTest::addColumn<QStringList>("lines"); // reaching the table, then each Down

    // The icon column's cells give no description: "icon" says what they are.
    QTest::newRow("whole rows") << true
                                << QStringList{"Cool <x> Otto chaotic icon", "Cool < > Ann calm icon",
                                               "Cool <x> Bob icon"};
    QTest::newRow("the cell alone") << false
                                    << QStringList{"Cool column header <x>", "Cool column header < >",
                                                   "Cool column header <x>"};
}

// A GTK 3 tree view moved through by rows, from the editable combo box.
void tst_ReaderApps::tableRows()
{
    QFETCH(bool, wholeRows);
    QFETCH(QStringList, lines);

    REQUIRE_DESKTOP(m_unavailable);
    ReaderOnDevice bench;
    const QString why = openForms(bench);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    if (!wholeRows)
        bench.setOptions([](ReaderOptions &options) { options.wholeRows = false; });
    QTRY_VERIFY_WITH_TIMEOUT(!bench.reader.lineText().isEmpty(), Timeout);
    // The entry, then the combo box's button, then the table.
    pressKeys(QStringLiteral("Tab Tab"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), lines.at(0), Timeout);
    for (int i = 1; i < lines.size(); ++i) {
        pressKeys(QStringLiteral("Down"));
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), lines.at(i), Timeout);
    }

    bench.host.lostFocus(false);
    bench.host.quit();
}

// zenity --list: the table has the focus and no cursor row at first; the
// first Down gives it one (GTK may pass the first row), through the table's
// own events.
void tst_ReaderApps::zenityList()
{
    REQUIRE_DESKTOP(m_unavailable);
    QProcess *process = nullptr;
    const QString why = launch(QStringLiteral("zenity"),
                               {QStringLiteral("--list"), QStringLiteral("--title=Pick"), QStringLiteral("--column=Name"),
                                QStringLiteral("--column=Mood"), QStringLiteral("Otto"), QStringLiteral("chaotic"),
                                QStringLiteral("Ann"), QStringLiteral("calm")},
                               QStringLiteral("Pick"), &process);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    ReaderOnDevice bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("table"), Timeout);
    const QStringList rows{QStringLiteral("Name Otto chaotic"), QStringLiteral("Name Ann calm")};
    pressKeys(QStringLiteral("Down"));
    QTRY_VERIFY2_WITH_TIMEOUT(rows.contains(bench.line()), qPrintable(bench.line()), Timeout);
    pressKeys(QStringLiteral("Home"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), rows.at(0), Timeout);
    pressKeys(QStringLiteral("Down"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), rows.at(1), Timeout);
    pressKeys(QStringLiteral("Up"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), rows.at(0), Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// A Qt 5 table (the Qt widgets window of readerqt): a row on reaching it
// and on each new row, the cell alone along the row.
void tst_ReaderApps::qtTableRows()
{
    REQUIRE_DESKTOP(m_unavailable);
    QString why;
    QVERIFY2(m_desktop->startWindowManager(&why), qPrintable(why));
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    why = m_desktop.open(QCoreApplication::applicationDirPath() + QStringLiteral("/reader-qt5-widgets"), {},
                         QStringLiteral("reader-qt5-widgets"), {QStringLiteral("check box:Bold")}, &process,
                         &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    AtspiAccessible *bold = objects.at(0).get();
    QTRY_VERIFY_WITH_TIMEOUT(hasState(bold, ATSPI_STATE_FOCUSED), Timeout);
    ReaderOnDevice bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("<x> Bold check box"), Timeout);
    pressKeys(QStringLiteral("Tab Tab Tab Tab"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Name Ann Analyst"), Timeout);
    const QStringList keys{QStringLiteral("Right"), QStringLiteral("Down"), QStringLiteral("Left")};
    const QStringList lines{QStringLiteral("Role column header Analyst"), QStringLiteral("Role Builder Bob"),
                            QStringLiteral("Name column header Bob")};
    for (int i = 0; i < keys.size(); ++i) {
        pressKeys(keys.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), lines.at(i), Timeout);
    }

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

void tst_ReaderApps::names_data()
{
    QTest::addColumn<QString>("keys"); // from the editable combo box's entry
    QTest::addColumn<QString>("shown");

    // A list row whose hidden spinner GTK names "Spinner"; Tab goes through
    // the list's rows.
    QTest::newRow("row with a hidden spinner") << "Tab Tab Tab" << "Home";
    QTest::newRow("next row") << "Tab Tab Tab Down" << "Desktop";
    // A combo box whose item shows an icon, named after the icon's theme name.
    QTest::newRow("combo box of icons and texts") << "Tab Tab Tab Tab Tab" << "Andrea combo box";
}

// Names made of what the user does not see.
void tst_ReaderApps::names()
{
    QFETCH(QString, keys);
    QFETCH(QString, shown);

    REQUIRE_DESKTOP(m_unavailable);
    ReaderOnDevice bench;
    const QString why = openForms(bench);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(!bench.reader.lineText().isEmpty(), Timeout);
    pressKeys(keys);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), shown, Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
}

// A Qt 5 tab widget's page that takes the focus is a filler without a
// name: it shows as its tab's page. Qt 5 makes a checkable push button a
// check box.
void tst_ReaderApps::qtTabPage()
{
    REQUIRE_DESKTOP(m_unavailable);
    QString why;
    QVERIFY2(m_desktop->startWindowManager(&why), qPrintable(why));
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    why = m_desktop.open(QCoreApplication::applicationDirPath() + QStringLiteral("/reader-qt5-tabs"), {},
                         QStringLiteral("reader-qt5-tabs"), {QStringLiteral("check box:Bold")}, &process,
                         &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(hasState(objects.at(0).get(), ATSPI_STATE_FOCUSED), Timeout);
    ReaderOnDevice bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("<x> Bold check box"), Timeout);
    const QStringList keys{QStringLiteral("Tab"), QStringLiteral("Right"), QStringLiteral("Tab")};
    const QStringList lines{QStringLiteral("General page tab list"), QStringLiteral("Fonts page tab"),
                            QStringLiteral("Fonts page")};
    for (int i = 0; i < keys.size(); ++i) {
        pressKeys(keys.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), lines.at(i), Timeout);
    }

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// gtk4-widget-factory (GTK 4.8) Tabbed through: its objects do not answer,
// so no line shows a bus error's words or a class name, and the window says
// it cannot be read.
void tst_ReaderApps::gtk4WidgetFactory()
{
    REQUIRE_DESKTOP(m_unavailable);
    REQUIRE_DESKTOP(QStandardPaths::findExecutable(QStringLiteral("gtk4-widget-factory")).isEmpty()
                        ? QStringLiteral("gtk4-widget-factory is not installed (Debian package gtk-4-examples)")
                        : QString());
    ReaderOnDevice bench;
    QVERIFY(bench.start());
    QSignalSpy seen(&bench.reader, &DesktopReader::lineChanged);
    QProcess *process = nullptr;
    const QString why = launch(QStringLiteral("gtk4-widget-factory"), {}, QStringLiteral("GTK Widget Factory"),
                               &process);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    for (int i = 0; i < 8; ++i)
        pressKeys(QStringLiteral("Tab"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("GTK Widget Factory no accessibility"), Timeout);
    static const QRegularExpression ClassName(QStringLiteral("\\bGtk[A-Z]"));
    for (const QString &line : linesOf(seen)) {
        QVERIFY2(!line.contains(QLatin1String("invalid")), qPrintable(line));
        QVERIFY2(!line.contains(ClassName), qPrintable(line));
    }

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// xterm, which has no accessibility, focused after a VTE terminal: its title
// and "no accessibility", not the terminal's prompt; back in the terminal,
// its prompt again.
void tst_ReaderApps::xtermAfterTerminal()
{
    REQUIRE_DESKTOP(m_unavailable);
    REQUIRE_DESKTOP(QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()
                        ? QStringLiteral("xterm is not installed (Debian package xterm)")
                        : QString());
    QString why;
    QVERIFY2(m_desktop->startWindowManager(&why), qPrintable(why));
    QProcess *terminal = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    why = m_desktop.open(QStringLiteral("/usr/bin/python3"), {source(QStringLiteral("tests/auto/reader/terminal.py"))},
                         QStringLiteral("reader-vte-terminal"), {QStringLiteral("terminal:Shell")}, &terminal,
                         &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    ReaderOnDevice bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("$"), Timeout);

    QProcess *xterm = nullptr;
    why = launch(QStringLiteral("xterm"), {QStringLiteral("-T"), QStringLiteral("plain xterm")},
                 QStringLiteral("plain xterm"), &xterm);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("plain xterm no accessibility"), Timeout);
    pressKeys(QStringLiteral("e c h o"));
    QTest::qWait(500);
    QCOMPARE(bench.line(), QStringLiteral("plain xterm no accessibility"));

    QVERIFY(DesktopSession::focusWindow(QStringLiteral("reader-vte-terminal")));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("$"), Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
}

QTEST_MAIN(tst_ReaderApps)
#include "tst_readerapps.moc"
