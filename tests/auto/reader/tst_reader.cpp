// SPDX-License-Identifier: LGPL-2.1-or-later
#include "readertestkit.h"

#include "reader/focustracker.h"

#include "tests/auto/louisreference.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>

#include <dbus/dbus.h>

#include <functional>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace ReaderTest;
using Bench = ReaderTest::ReaderOnDevice;

namespace {

QString gtkWindow()
{
    return qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR") + QStringLiteral("/tests/auto/reader/gtkwindow.py");
}

QString gtkWidgets()
{
    return qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR") + QStringLiteral("/tests/auto/reader/gtkwidgets.py");
}

QString qtWindow()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/reader-qt5-window");
}

} // namespace

class tst_Reader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // The program.
    void missingBus_data();
    void missingBus();

    // Real applications on a real accessibility bus.
    void application_data();
    void application();
    void checkBox();
    void gtkObjects_data();
    void gtkObjects();
    void gtkMoves_data();
    void gtkMoves();
    void dialog();
    void commands();
    void terminal();
    void routingOverWideCharacters();
    void fields_data();
    void fields();
    void fieldRouting();
    void tabsInText();
    void charactersOutsideTheFirstPlane_data();
    void charactersOutsideTheFirstPlane();

    // Contracted braille on a live entry.
    void contractedEntry_data();
    void contractedEntry();

    // Promised behaviours: the re-read, the program's keys, panning.
    void reReadCorrectsMissedChange();
    void caretMoveEndsPanning();
    void virtualDeviceCommands();
    void selectingBackwards();
    void forgedApplicationGone();

    // Many moves, no stale line.
    void randomWalk();

private:
    // The session, started once; an empty string when it runs, else why not.
    QString session();
    // Starts an application and finds its objects; empty when all is there.
    QString open(const QString &program, const QStringList &arguments, const QString &name,
                 const QStringList &targets, QProcess **process, GPtr<AtspiAccessible> *application,
                 std::vector<GPtr<AtspiAccessible>> *objects);
    // The GTK window's first entry, holding text and focused; empty when all
    // is there.
    QString openEntry(const QString &text, QProcess **process, GPtr<AtspiAccessible> *application,
                      GPtr<AtspiAccessible> *entry);
    // The GTK window of every kind of object, with its objects found.
    QString openWidgets(const QStringList &targets, QProcess **process, GPtr<AtspiAccessible> *application,
                        std::vector<GPtr<AtspiAccessible>> *objects);

    SharedDesktop m_desktop;
};

void tst_Reader::cleanup()
{
    m_desktop.stopAll();
}

QString tst_Reader::session()
{
    return m_desktop.session();
}

QString tst_Reader::open(const QString &program, const QStringList &arguments, const QString &name,
                         const QStringList &targets, QProcess **process, GPtr<AtspiAccessible> *application,
                         std::vector<GPtr<AtspiAccessible>> *objects)
{
    return m_desktop.open(program, arguments, name, targets, process, application, objects);
}

QString tst_Reader::openEntry(const QString &text, QProcess **process, GPtr<AtspiAccessible> *application,
                              GPtr<AtspiAccessible> *entry)
{
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString why = open(QStringLiteral("/usr/bin/python3"), {gtkWindow()}, QStringLiteral("reader-gtk3-window"),
                             {QStringLiteral("text:first")}, process, application, &objects);
    if (!why.isEmpty())
        return why;
    *entry = std::move(objects.at(0));
    if (!setTextOf(entry->get(), text)
            || !QTest::qWaitFor([&] { return textOf(entry->get()) == text; }, Timeout)) {
        return QStringLiteral("the entry did not take its text");
    }
    return grabFocus(entry->get()) ? QString() : QStringLiteral("the entry did not take the focus");
}

QString tst_Reader::openWidgets(const QStringList &targets, QProcess **process, GPtr<AtspiAccessible> *application,
                                std::vector<GPtr<AtspiAccessible>> *objects)
{
    return open(QStringLiteral("/usr/bin/python3"), {gtkWidgets()}, QStringLiteral("reader-gtk3-widgets"), targets,
                process, application, objects);
}

void tst_Reader::initTestCase()
{
    const QString unavailable = m_desktop.check();
    if (!unavailable.isEmpty() && desktopRequired())
        QFAIL(qPrintable(unavailable));
}

void tst_Reader::missingBus_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("sessionBus");
    QTest::addColumn<QString>("named"); // what to start

    const QString reader = QCoreApplication::applicationDirPath() + QStringLiteral("/velotact-reader");
    QTest::newRow("no session bus") << reader << "unix:path=/nonexistent/velotact-reader-test"
                                    << "dbus-run-session";
    // A fresh session bus on which no launcher runs.
    QTest::newRow("no launcher") << QStringLiteral("dbus-run-session -- ") + reader << QString()
                                 << "at-spi-bus-launcher";
}

void tst_Reader::missingBus()
{
    QFETCH(QString, program);
    QFETCH(QString, sessionBus);
    QFETCH(QString, named);
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
        QSKIP("dbus-run-session is missing (Debian package dbus)");

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!sessionBus.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);
    process.setProcessEnvironment(environment);
    QStringList arguments = QProcess::splitCommand(program) << QStringLiteral("--virtual");
    process.start(arguments.takeFirst(), arguments);
    QVERIFY(process.waitForFinished(Timeout));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    // One message of the reader's own, beside whatever Qt and D-Bus say.
    const QStringList said = QString::fromLocal8Bit(process.readAllStandardError())
            .split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^velotact-reader: ")));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.at(0).contains(QLatin1String("no accessibility bus")) && said.at(0).contains(named),
             qPrintable(said.at(0)));
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void tst_Reader::application_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");     // of the application on the bus
    QTest::addColumn<QString>("title");    // of its window
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("firstText");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("secondLine");
    QTest::addColumn<bool>("multiLine");

    const QString source = qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR");
    QTest::newRow("GTK 3 entries")
            << "/usr/bin/python3" << QStringList{source + QStringLiteral("/tests/auto/reader/gtkwindow.py")}
            << "reader-gtk3-window" << "reader-gtk3-window" << "text:first" << "GTK first entry"
            << "text:second" << "GTK second entry" << false;
    QTest::newRow("Qt 5 line edit and text edit")
            << QCoreApplication::applicationDirPath() + QStringLiteral("/reader-qt5-window") << QStringList()
            << "reader-qt5-window" << "reader-qt5-window" << "text:first" << "Qt line edit"
            << "text:second" << "First line of the text edit" << true;
    QTest::newRow("yad entry")
            << "yad" << QStringList{"--entry", "--title=reader-yad", "--text=Name",
                                    "--entry-text=yad entry text", "--button=OK:0", "--button=Cancel:1"}
            << "yad" << "reader-yad" << "text:" << "yad entry text" << "button:OK" << "OK push button" << false;
}

// For each application: the focused field at start-up with the cursor at its
// caret, a routing key moving the caret, a chord typed into the field, the
// focus moved to the other object, and panning to the next line.
void tst_Reader::application()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QString, first);
    QFETCH(QString, firstText);
    QFETCH(QString, second);
    QFETCH(QString, secondLine);
    QFETCH(bool, multiLine);

    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(QStringLiteral("%1 is missing").arg(program)));
    REQUIRE_DESKTOP(session());

    QProcess *process = m_desktop->launch(program, arguments);
    QCOMPARE(process->state(), QProcess::Running);
    GPtr<AtspiAccessible> application(m_desktop->waitForApplication(name, Timeout));
    QVERIFY2(application, "the application did not appear on the accessibility bus");
    GPtr<AtspiAccessible> firstObject;
    GPtr<AtspiAccessible> secondObject;
    QTRY_VERIFY_WITH_TIMEOUT((firstObject.reset(DesktopSession::find(application.get(), first)), firstObject)
                                     && (secondObject.reset(DesktopSession::find(application.get(), second)),
                                         secondObject),
                             Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(DesktopSession::focusWindow(title), Timeout);
    QVERIFY(grabFocus(firstObject.get()));

    // Started now, the reader looks up what has the focus.
    Bench bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), firstText, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), caretOf(firstObject.get()), Timeout);

    // Routing key 4 stands for the fourth character.
    bench.device.sendRoutingKey(1, 4);
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(firstObject.get()), 3, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 3, Timeout);

    // A chord goes through the library's keystrokes into the application.
    const auto x = bench.host.brailleFromUnicode(QLatin1Char('x'));
    QCOMPARE(x.size(), 1);
    bench.device.sendBrailleKeys(x.at(0));
    const QString typed = QString(firstText).insert(3, QLatin1Char('x'));
    QTRY_COMPARE_WITH_TIMEOUT(textOf(firstObject.get()), typed, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), typed, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 4, Timeout);

    // Focus moved by the test shows the other object.
    QVERIFY(grabFocus(secondObject.get()));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), secondLine, Timeout);
    if (second.startsWith(QLatin1String("text:")))
        QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), caretOf(secondObject.get()), Timeout);
    else
        QCOMPARE(bench.cursor(), -1);

    if (multiLine) {
        QVERIFY(setCaret(secondObject.get(), 0));
        QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 0, Timeout);
        QCOMPARE(bench.line(), QStringLiteral("First line of the text edit"));
        // The line is shorter than the device: pan right asks for the next.
        bench.pan(KeyPanRight);
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Second line"), Timeout);
        QCOMPARE(bench.cursor(), -1);
        bench.pan(KeyPanRight);
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Third line"), Timeout);
        bench.pan(KeyPanLeft);
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Second line"), Timeout);
        bench.pan(KeyPanLeft);
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("First line of the text edit"), Timeout);
        QCOMPARE(bench.cursor(), 0);
        QCOMPARE(caretOf(secondObject.get()), 0);
    }

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// An object without text shows its role, name and state, and a new state at once.
void tst_Reader::checkBox()
{
    REQUIRE_DESKTOP(session());
    const QString source = qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR");
    QProcess *process = m_desktop->launch(QStringLiteral("/usr/bin/python3"),
                                          {source + QStringLiteral("/tests/auto/reader/gtkwindow.py")});
    GPtr<AtspiAccessible> application(m_desktop->waitForApplication(QStringLiteral("reader-gtk3-window"), Timeout));
    QVERIFY2(application, "the application did not appear on the accessibility bus");
    GPtr<AtspiAccessible> check;
    QTRY_VERIFY_WITH_TIMEOUT(
            (check.reset(DesktopSession::find(application.get(), QStringLiteral("check:Bold"))), check), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(DesktopSession::focusWindow(QStringLiteral("reader-gtk3-window")), Timeout);

    Bench bench;
    QVERIFY(bench.start());
    QVERIFY(grabFocus(check.get()));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("< > Bold check box"), Timeout);
    QCOMPARE(bench.cursor(), -1);

    GPtr<AtspiAction> action(atspi_accessible_get_action_iface(check.get()));
    QVERIFY(action);
    QVERIFY(atspi_action_do_action(action.get(), 0, nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("<x> Bold check box"), Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

void tst_Reader::gtkObjects_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("keys"); // pressed once the target has the focus
    QTest::addColumn<bool>("attributes"); // marked
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("steady"); // as steady() reads it

    QTest::newRow("check box") << "check box:Bold" << "" << false << "<x> Bold check box" << -1 << "";
    QTest::newRow("radio button") << "radio button:Small" << "" << false << "& y Small radio button" << -1 << "";
    QTest::newRow("radio button selected") << "radio button:Large" << "" << false << "&=y Large radio button" << -1
                                           << "";
    QTest::newRow("toggle button") << "toggle button:Mute" << "" << false << "& y Mute toggle button" << -1 << "";
    QTest::newRow("switch") << "toggle button:Wireless" << "" << false << "& y Wireless toggle button" << -1 << "";
    QTest::newRow("list box row") << "list item:" << "" << false << "Apple red" << -1 << "";
    QTest::newRow("table cell") << "table cell:Ann" << "" << false << "Name column header Ann" << -1 << "";
    QTest::newRow("scale") << "slider:Level" << "" << false << "Level 3 slider" << -1 << "";
    QTest::newRow("menu") << "check box:Bold" << "F10" << false << "File menu" << -1 << "";
    QTest::newRow("menu item with its shortcut") << "check box:Bold" << "F10 Down" << false << "New Ctrl+N" << -1
                                                 << "";
    QTest::newRow("check menu item") << "check box:Bold" << "F10 Down Down" << false << "<x> Wrap" << -1 << "";
    QTest::newRow("radio menu item selected") << "check box:Bold" << "F10 Down Down Down" << false << "&=y Left"
                                              << -1 << "";
    QTest::newRow("radio menu item") << "check box:Bold" << "F10 Down Down Down Down" << false << "& y Right" << -1
                                     << "";
    QTest::newRow("submenu") << "check box:Bold" << "F10 Down Down Down Down Down" << false
                             << "Recent menu" << -1 << "";
    QTest::newRow("submenu item") << "check box:Bold" << "F10 Down Down Down Down Down Right" << false
                                  << "notes.txt" << -1 << "";
    QTest::newRow("tree item expanded") << "table cell:Fruit" << "" << false << "Fruit expanded LEVEL 1" << -1
                                        << "";
    QTest::newRow("text view: selection steady, caret blinking") << "text:Notes" << "" << false
                                                                  << "Plain and bold words " << 5 << "sssss---------------";
    QTest::newRow("text view: bold marked") << "text:Notes" << "" << true << "Plain and bold words " << 5
                                            << "sssss-----8888------";
    // GTK ends a selection at its end: the caret stays.
    QTest::newRow("text view: selection gone") << "text:Notes" << "Right" << true << "Plain and bold words " << 5
                                               << "----------8888------";
}

// Each kind of object of a GTK 3 window, focused through the bus or reached
// with keys from there.
void tst_Reader::gtkObjects()
{
    QFETCH(QString, target);
    QFETCH(QString, keys);
    QFETCH(bool, attributes);
    QFETCH(QString, shown);
    QFETCH(int, cursor);
    QFETCH(QString, steady);

    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString why = openWidgets({target}, &process, &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    Bench bench;
    QVERIFY(bench.start());
    // A table cell alone, as each shows: whole rows are readerapps' to check.
    if (attributes) {
        bench.setOptions([](ReaderOptions &options) {
            options.markAttributes = true;
            options.wholeRows = false;
        });
    } else {
        bench.setOptions([](ReaderOptions &options) { options.wholeRows = false; });
    }
    QVERIFY(grabFocus(objects.at(0).get()));
    pressKeys(keys);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), shown, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), cursor, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineSteadyDots(), ::steady(steady), Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

void tst_Reader::gtkMoves_data()
{
    QTest::addColumn<QString>("target"); // given the focus first
    QTest::addColumn<QString>("reach"); // then these keys reach the object
    QTest::addColumn<QString>("first"); // its line
    QTest::addColumn<QStringList>("keys"); // then one move at a time
    QTest::addColumn<QStringList>("lines"); // the line after each move

    // A table cell given the focus from the bus presents its window, which
    // without a window manager takes the X keyboard off it, and the first
    // arrow key after is lost: tables and trees are reached with Tab, as a
    // user reaches them. Tab goes through the list box's rows, then the
    // combo box, the table, the scale and the tree.
    QTest::newRow("down a table column") << "list item:" << "Tab Tab Tab" << "Active column header <x>"
                                         << QStringList{"Down", "Up"}
                                         << QStringList{"Active column header < >", "Active column header <x>"};
    QTest::newRow("down a tree, opening and closing")
            << "list item:" << "Tab Tab Tab Tab Tab" << "Fruit expanded LEVEL 1"
            << QStringList{"Down", "Down", "Down", "KP_Add", "Down", "BackSpace", "minus"}
            << QStringList{"Apple LEVEL 2", "Pear LEVEL 2", "Vegetables collapsed LEVEL 1",
                           "Vegetables expanded LEVEL 1", "Leek LEVEL 2", "Vegetables expanded LEVEL 1",
                           "Vegetables collapsed LEVEL 1"};
    QTest::newRow("through a list box") << "list item:" << "" << "Apple red" << QStringList{"Down", "Up"}
                                        << QStringList{"Pear green", "Apple red"};
    // The combo box refuses the focus from the bus: Tab from the list box,
    // whose rows Tab goes through first.
    QTest::newRow("through a combo box") << "list item:" << "Tab Tab" << "Color Red combo box"
                                         << QStringList{"Down", "Down", "Up"}
                                         << QStringList{"Color Green combo box", "Color Blue combo box",
                                                        "Color Green combo box"};
}

// Moves inside an object that keeps the focus, with keys on the X display:
// each shows the new item.
void tst_Reader::gtkMoves()
{
    QFETCH(QString, target);
    QFETCH(QString, reach);
    QFETCH(QString, first);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, lines);
    QCOMPARE(keys.size(), lines.size());

    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString why = openWidgets({target}, &process, &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    Bench bench;
    QVERIFY(bench.start());
    // Each cell alone, as the rows say: whole rows are readerapps' to check.
    bench.setOptions([](ReaderOptions &options) { options.wholeRows = false; });
    QVERIFY(grabFocus(objects.at(0).get()));
    pressKeys(reach);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), first, Timeout);
    for (int i = 0; i < keys.size(); ++i) {
        pressKeys(keys.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), lines.at(i), Timeout);
    }

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// A dialog that appears shows itself (name, role, its loose text) for a
// moment, then its focused control; going back to the window shows the
// window's title first.
void tst_Reader::dialog()
{
    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString why = openWidgets({QStringLiteral("push button:Close")}, &process, &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    AtspiAccessible *close = objects.at(0).get();

    Bench bench;
    QVERIFY(bench.start());
    // Long enough to be seen on a slow machine, short enough to wait for.
    bench.setOptions([](ReaderOptions &options) { options.flashMs = 1000; });
    QVERIFY(grabFocus(close));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Close push button"), Timeout);

    QSignalSpy lines(&bench.reader, &DesktopReader::lineChanged);
    GPtr<AtspiAction> action(atspi_accessible_get_action_iface(close));
    QVERIFY(action);
    QVERIFY(atspi_action_do_action(action.get(), 0, nullptr));
    // Without a window manager the dialog gets the keyboard from us.
    QTRY_VERIFY_WITH_TIMEOUT(DesktopSession::focusWindow(QStringLiteral("Unsaved notes")), Timeout);
    const QString dialogLine = QStringLiteral("Question alert Save changes? They will be lost otherwise.");
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("Cancel push button"), Timeout);
    QStringList seen;
    for (const QList<QVariant> &line : qAsConst(lines))
        seen << line.at(0).toString();
    QCOMPARE(seen, QStringList({dialogLine, QStringLiteral("Cancel push button")}));

    lines.clear();
    pressKey("Escape");
    QTRY_VERIFY_WITH_TIMEOUT(DesktopSession::focusWindow(QStringLiteral("reader-gtk3-widgets")), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("Close push button"), Timeout);
    seen.clear();
    for (const QList<QVariant> &line : qAsConst(lines))
        seen << line.at(0).toString();
    QCOMPARE(seen, QStringList({QStringLiteral("reader-gtk3-widgets"), QStringLiteral("Close push button")}));

    // The same flash for the reader's own messages.
    bench.reader.flash(QStringLiteral("settings reloaded"), 500);
    QCOMPARE(bench.reader.lineText(), QStringLiteral("settings reloaded"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("Close push button"), Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// The reader's commands on device keys: the whole row, short role names,
// top and bottom of a text, attribute marks, activating the focused object,
// and a routing key over an object without text.
void tst_Reader::commands()
{
    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString why = openWidgets({QStringLiteral("table cell:Ann"), QStringLiteral("text:Notes"),
                                     QStringLiteral("check box:Bold")},
                                    &process, &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    Bench bench;
    QVERIFY(bench.start());
    // The cell alone first, so that the row command has something to add.
    bench.setOptions([](ReaderOptions &options) { options.wholeRows = false; });
    QVERIFY(grabFocus(objects.at(0).get()));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Name column header Ann"), Timeout);
    bench.pan(KeyReadRow);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("<x> Ann Analyst"), Timeout);
    bench.pan(KeyShortRoles);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Name colhdr Ann"), Timeout);
    bench.pan(KeyShortRoles);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Name column header Ann"), Timeout);

    QVERIFY(grabFocus(objects.at(1).get()));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Plain and bold words"), Timeout);
    QCOMPARE(bench.cursor(), 5);
    bench.pan(KeyBottomOfText);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Last line"), Timeout);
    QCOMPARE(bench.cursor(), -1);
    bench.pan(KeyTopOfText);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Plain and bold words"), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 5, Timeout);
    bench.pan(KeyAttributes);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineSteadyDots(), steady("sssss-----8888------"), Timeout);
    bench.pan(KeyAttributes);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineSteadyDots(), steady("sssss---------------"), Timeout);

    AtspiAccessible *check = objects.at(2).get();
    QVERIFY(grabFocus(check));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("<x> Bold check box"), Timeout);
    bench.pan(KeyActivate);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("< > Bold check box"), Timeout);
    // Keys are numbered from 1: any key over the line clicks.
    bench.device.sendRoutingKey(1, 3);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("<x> Bold check box"), Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// A shell in a VTE terminal: the caret's line without a role, and what the
// program writes shown without a key press from the user.
void tst_Reader::terminal()
{
    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString why = open(QStringLiteral("/usr/bin/python3"),
                             {qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR")
                              + QStringLiteral("/tests/auto/reader/terminal.py")},
                             QStringLiteral("reader-vte-terminal"), {QStringLiteral("terminal:Shell")}, &process,
                             &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    AtspiAccessible *shell = objects.at(0).get();

    Bench bench;
    QVERIFY(bench.start());
    QVERIFY(grabFocus(shell));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("$"), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 2, Timeout);

    // The output comes a second after the last key.
    pressKeys(QStringLiteral("s l e e p space 1 semicolon space e c h o space h e l l o"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("$ sleep 1; echo hello"), Timeout);
    pressKeys(QStringLiteral("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(textOf(shell).contains(QLatin1String("\nhello\n$ ")), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("$"), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 2, Timeout);
    bench.pan(KeyPanLeft);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("hello"), Timeout);
    QCOMPARE(bench.cursor(), -1);
    // The bottom of the screen is its last row with text, not the empty
    // rows below the prompt.
    bench.pan(KeyTopOfText);
    QTRY_VERIFY_WITH_TIMEOUT(bench.line() != QLatin1String("hello"), Timeout);
    bench.pan(KeyBottomOfText);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("$"), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 2, Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// A character of several cells before the caret: routing keys count cells,
// the reader moves the caret by characters, and the blank cell after the
// line puts the caret at its end.
void tst_Reader::routingOverWideCharacters()
{
    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString why = open(QStringLiteral("/usr/bin/python3"), {gtkWindow()}, QStringLiteral("reader-gtk3-window"),
                             {QStringLiteral("text:first")}, &process, &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    AtspiAccessible *entry = objects.at(0).get();
    const QString text = QStringLiteral("\u0391\u0391ab");
    QVERIFY(setTextOf(entry, text));
    QVERIFY(grabFocus(entry));

    Bench bench;
    QVERIFY(bench.start(QStringLiteral("pl_PL")));
    QTRY_VERIFY_WITH_TIMEOUT(bench.cursor() >= 0, Timeout);
    const int alphaCells = bench.cellsOf(text.left(2));
    QVERIFY2(alphaCells > 2, "the table gives the capital alpha one cell: the case shows nothing");

    struct Case { int key; int caret; };
    // Keys are numbered from 1.
    for (const Case &c : {Case{alphaCells + 1, 2}, Case{alphaCells + 2, 3}, Case{alphaCells + 3, 4},
                          Case{1, 0}}) {
        bench.device.sendRoutingKey(1, quint8(c.key));
        QTRY_COMPARE_WITH_TIMEOUT(caretOf(entry), c.caret, Timeout);
    }

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

void tst_Reader::fields_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name"); // of the application and its window
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("start"); // its line
    QTest::addColumn<QStringList>("keys"); // one step each
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QVector<int>>("before"); // cells before the text's; -1: no cursor

    QTest::newRow("GTK 3") << "/usr/bin/python3" << "reader-gtk3-window" << "check:Bold" << "< > Bold check box"
                           << QStringList{"Tab", "Tab", "Tab", "Tab", "Up", "Up"}
                           << QStringList{"Name: Ann ", "City:  text", "Street  Type a street text",
                                          "Level 50 spin button", "Level 51 spin button", "Level 52 spin button"}
                           << QVector<int>{6, 6, 7, -1, -1, -1};
    QTest::newRow("Qt 5") << "reader-qt5-window" << "reader-qt5-window" << "text:File name:"
                          << "File name: notes.txt " << QStringList{"", "Tab", "Tab", "Tab", "Up", "Up"}
                          << QStringList{"File name: notes.txt ", "Folder:  text", " Type a street text",
                                         "Level 50 spin button", "Level 51 spin button", "Level 52 spin button"}
                          << QVector<int>{11, 8, 0, -1, -1, -1};
}

// A form's fields with Tab, as a user goes through them: each shows its
// label before its text and the cursor under the caret, an empty one its
// role and placeholder, a spin button its label, value and role, and Up
// on it the next value and no line between.
void tst_Reader::fields()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    QFETCH(QString, target);
    QFETCH(QString, start);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, lines);
    QFETCH(QVector<int>, before);
    QCOMPARE(lines.size(), keys.size());
    QCOMPARE(before.size(), keys.size());

    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    const bool python = program.endsWith(QLatin1String("python3"));
    const QString why = open(python ? program : qtWindow(), python ? QStringList{gtkWindow()} : QStringList(), name,
                             {target}, &process, &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    Bench bench;
    QVERIFY(bench.start());
    QVERIFY(grabFocus(objects.at(0).get()));
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), start, Timeout);
    QSignalSpy seen(&bench.reader, &DesktopReader::lineChanged);
    QString previous = start;
    for (int i = 0; i < keys.size(); ++i) {
        seen.clear();
        pressKeys(keys.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), lines.at(i), Timeout);
        if (before.at(i) < 0) {
            QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), -1, Timeout);
        } else {
            GPtr<AtspiAccessible> focused(FocusTracker::findFocused());
            QVERIFY(focused);
            QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), before.at(i) + caretOf(focused.get()), Timeout);
        }
        // Nothing between one line and the next: no blank, no bare value.
        for (const QList<QVariant> &line : qAsConst(seen)) {
            const QString text = line.at(0).toString();
            QVERIFY2(text == lines.at(i) || text == previous, qPrintable(text));
        }
        previous = lines.at(i);
    }

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// Routing keys over a field's line: over the label the caret goes to the
// text's start, over the text to that character; typing into an empty
// field shows what was typed after the label.
void tst_Reader::fieldRouting()
{
    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString why = open(QStringLiteral("/usr/bin/python3"), {gtkWindow()}, QStringLiteral("reader-gtk3-window"),
                             {QStringLiteral("check:Bold")}, &process, &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    Bench bench;
    QVERIFY(bench.start());
    QVERIFY(grabFocus(objects.at(0).get()));
    pressKeys(QStringLiteral("Tab"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("Name: Ann "), Timeout);
    GPtr<AtspiAccessible> entry(FocusTracker::findFocused());
    QVERIFY(entry);

    // Keys are numbered from 1: key 9 is over the second "n" of "Name: Ann ".
    bench.device.sendRoutingKey(1, 9);
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(entry.get()), 2, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 8, Timeout);
    bench.device.sendRoutingKey(1, 2);
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(entry.get()), 0, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 6, Timeout);
    // The blank after the text: its end.
    bench.device.sendRoutingKey(1, 10);
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(entry.get()), 3, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 9, Timeout);

    pressKeys(QStringLiteral("Tab"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("City:  text"), Timeout);
    pressKeys(QStringLiteral("x"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("City: x "), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 7, Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// A tab is four blank cells, all routing to it: the cursor and the keys
// after it stay on their characters.
void tst_Reader::tabsInText()
{
    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    GPtr<AtspiAccessible> entry;
    const QString why = openEntry(QStringLiteral("a\tb"), &process, &application, &entry);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    Bench bench;
    QVERIFY(bench.start());
    QVERIFY(setCaret(entry.get(), 2));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("a    b"), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 5, Timeout);

    struct Case { int key; int caret; int cell; };
    // Keys are numbered from 1: keys 2 to 5 are the tab's cells.
    for (const Case &c : {Case{4, 1, 1}, Case{6, 2, 5}, Case{5, 1, 1}, Case{7, 3, 6}}) {
        bench.device.sendRoutingKey(1, quint8(c.key));
        QTRY_COMPARE_WITH_TIMEOUT(caretOf(entry.get()), c.caret, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), c.cell, Timeout);
    }

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

void tst_Reader::charactersOutsideTheFirstPlane_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("wideUnits"); // the offsets one such character takes

    QTest::newRow("GTK 3 counts characters") << "/usr/bin/python3" << QStringList{gtkWindow()}
                                             << "reader-gtk3-window" << 1;
    QTest::newRow("Qt 5 counts UTF-16 units") << qtWindow() << QStringList() << "reader-qt5-window" << 2;
}

// An emoji before the caret: the cursor cell, routing and an insertion land
// where the application has them.
void tst_Reader::charactersOutsideTheFirstPlane()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QFETCH(int, wideUnits);

    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString why = open(program, arguments, name, {QStringLiteral("text:first")}, &process, &application,
                             &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    AtspiAccessible *field = objects.at(0).get();
    const QString text = QStringLiteral("a\U0001F600bc");
    QVERIFY(setTextOf(field, text));
    QTRY_COMPARE_WITH_TIMEOUT(textOf(field), text, Timeout);
    QVERIFY(grabFocus(field));
    // Offsets of b and c in the application's unit.
    const int b = 1 + wideUnits;
    const int c = b + 1;
    QVERIFY(setCaret(field, c));

    Bench bench;
    QVERIFY(bench.start());
    QSignalSpy lines(&bench.reader, &DesktopReader::lineChanged);
    const int cellOfC = bench.cellsOf(text.left(text.indexOf(QLatin1Char('c'))));
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), cellOfC, Timeout);

    // Keys are numbered from 1. The emoji shows as two cells (dot 8 each):
    // its second cell puts the caret before it too, never between its halves.
    bench.device.sendRoutingKey(1, quint8(bench.cellsOf(text.left(3))));
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(field), 1, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 1, Timeout);

    // The key over b, then the blank after the line.
    bench.device.sendRoutingKey(1, quint8(cellOfC));
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(field), b, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), cellOfC - 1, Timeout);
    bench.device.sendRoutingKey(1, quint8(bench.cellsOf(text) + 1));
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(field), c + 1, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), bench.cellsOf(text), Timeout);

    // Inserted before c: no line on the way shows the x elsewhere, not even
    // before the later re-read. (Qt 5 replaces the whole text: an empty line
    // may pass.)
    QVERIFY(setCaret(field, c));
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), cellOfC, Timeout);
    lines.clear();
    const QString inserted = QStringLiteral("a\U0001F600bxc");
    // Typed, as the toolkits report a key press: an insertion at the caret.
    const auto x = bench.host.brailleFromUnicode(QLatin1Char('x'));
    QCOMPARE(x.size(), 1);
    bench.device.sendBrailleKeys(x.at(0));
    QTRY_COMPARE_WITH_TIMEOUT(textOf(field), inserted, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), inserted + QLatin1Char(' '), Timeout);
    for (const QList<QVariant> &line : qAsConst(lines)) {
        const QString shown = line.at(0).toString();
        QVERIFY2(!shown.contains(QLatin1Char('x')) || shown == inserted + QLatin1Char(' '), qPrintable(shown));
    }

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

void tst_Reader::contractedEntry_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caretWord"); // the word the caret starts on
    QTest::addColumn<QString>("routedWord"); // a contracted word routed to

    QTest::newRow("English") << "en-ueb-g2.ctb" << "the cat and the dog were with me" << "were" << "with";
    QTest::newRow("German") << "de-g2.ctb" << "Der Hund und die Katze schlafen immer" << "schlafen" << "und";
}

// The entry's line is liblouis's own translation, the cursor where its
// position map puts it, the word under the cursor uncontracted; a routing key
// on a contracted word's cell puts the caret on the word's first character.
void tst_Reader::contractedEntry()
{
    QFETCH(QString, table);
    QFETCH(QString, text);
    QFETCH(QString, caretWord);
    QFETCH(QString, routedWord);

    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    GPtr<AtspiAccessible> object;
    const QString why = openEntry(text, &process, &application, &object);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    AtspiAccessible *entry = object.get();
    // Inside the word, not at its start: the whole word is uncontracted.
    const int caret = text.indexOf(QLatin1Char(' ') + caretWord) + 2;
    QVERIFY(setCaret(entry, caret));

    Bench bench;
    ReaderOptions options;
    options.contractedTable = table;
    bench.reader.setOptions(options);
    QVERIFY(bench.start());

    // The line as the reader gives it: the text and the blank after it.
    const QString line = text + QLatin1Char(' ');
    Contracted::Line expected;
    QVERIFY(LouisReference::reference(table, line, caret, expected));
    Contracted::Line contractedEverywhere;
    QVERIFY(LouisReference::reference(table, line, -1, contractedEverywhere));
    QVERIFY2(expected.cells != contractedEverywhere.cells, "the word under the cursor is not uncontracted");
    QVERIFY2(expected.cells.size() < text.size(), "the table contracts nothing in this line");
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.raisedCells().left(expected.cells.size()), expected.cells, Timeout);
    QCOMPARE(bench.cursor(), expected.cursorCell);

    // The routed word is contracted on the line now: its first cell stands
    // for several characters.
    const int routed = text.indexOf(QLatin1Char(' ') + routedWord + QLatin1Char(' ')) + 1;
    const int cell = expected.characterToCell.at(routed);
    QVERIFY(cell + 1 < expected.cellToCharacter.size());
    QVERIFY2(expected.cellToCharacter.at(cell + 1) > routed + 1, "the routed word is not contracted");
    // Keys are numbered from 1.
    bench.device.sendRoutingKey(1, quint8(cell + 1));
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(entry), routed, Timeout);

    // The caret's new word is uncontracted in its turn.
    Contracted::Line after;
    QVERIFY(LouisReference::reference(table, line, routed, after));
    QTRY_COMPARE_WITH_TIMEOUT(bench.device.raisedCells().left(after.cells.size()), after.cells, Timeout);
    QCOMPARE(bench.cursor(), after.cursorCell);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// The application changes its text once without an event, then once with
// one: the copy drifts and shows a wrong line, which the later re-read
// replaces with the application's text.
void tst_Reader::reReadCorrectsMissedChange()
{
    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString script = qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR")
            + QStringLiteral("/tests/auto/reader/gtkdrift.py");
    const QString why = open(QStringLiteral("/usr/bin/python3"), {script}, QStringLiteral("reader-gtk3-drift"),
                             {QStringLiteral("text:drift")}, &process, &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    AtspiAccessible *entry = objects.at(0).get();
    QVERIFY(grabFocus(entry));

    Bench bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), QStringLiteral("drift here "), Timeout);
    QSignalSpy lines(&bench.reader, &DesktopReader::lineChanged);
    QVERIFY(doAction(entry, "activate"));
    const QString final = QStringLiteral("xdrift here unseen");
    QTRY_COMPARE_WITH_TIMEOUT(textOf(entry), final, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText(), final + QLatin1Char(' '), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), final, Timeout);
    // The drift happened: the line the event alone gave was shown first.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first().at(0).toString(), QStringLiteral("xdrift here "));

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// Panned away from the caret's window, the line comes back to it when the
// caret moves.
void tst_Reader::caretMoveEndsPanning()
{
    REQUIRE_DESKTOP(session());
    // Longer than the 40 cells: two windows.
    const QString text = QStringLiteral("first window of the line, then further on the second window");
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    GPtr<AtspiAccessible> object;
    const QString why = openEntry(text, &process, &application, &object);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    AtspiAccessible *entry = object.get();
    QVERIFY(setCaret(entry, 2));

    Bench bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 2, Timeout);
    const QString firstWindow = bench.line();
    QVERIFY2(text.startsWith(firstWindow) && firstWindow.size() < text.size(), qPrintable(firstWindow));

    bench.pan(KeyPanRight);
    QTRY_VERIFY_WITH_TIMEOUT(bench.line() != firstWindow, Timeout);
    QVERIFY2(text.endsWith(bench.line()), qPrintable(bench.line()));
    QCOMPARE(bench.cursor(), -1);

    QVERIFY(setCaret(entry, 5));
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 5, Timeout);
    QCOMPARE(bench.line(), firstWindow);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// velotact-reader --virtual: its keys typed on its standard input, the
// device's lines read from its standard output.
void tst_Reader::virtualDeviceCommands()
{
    REQUIRE_DESKTOP(session());
    const QString text = QStringLiteral("typed through the keys of the virtual device, over two windows");
    QProcess *window = nullptr;
    GPtr<AtspiAccessible> application;
    GPtr<AtspiAccessible> object;
    const QString why = openEntry(text, &window, &application, &object);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    AtspiAccessible *entry = object.get();
    QVERIFY(setCaret(entry, 0));

    // The program's table, for the lines expected.
    Velotact::Velotact table;
    table.loadTranslator(QLocale(QStringLiteral("en_US")));
    const auto cellsOf = [&table](const QString &shown) {
        QString line;
        for (const QChar c : shown) {
            for (uchar cell : table.brailleFromUnicode(c))
                line += QChar(0x2800 + cell);
        }
        return line;
    };

    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velotact-reader"),
                 {QStringLiteral("--virtual"), QStringLiteral("--locale"), QStringLiteral("en_US")});
    QVERIFY(reader.waitForStarted(Timeout));
    // Waits for a printed line that passes the check.
    QStringList printed;
    const auto waitForLine = [&](const std::function<bool(const QString &)> &check) {
        return QTest::qWaitFor([&] {
            while (reader.canReadLine()) {
                printed << QString::fromUtf8(reader.readLine()).trimmed();
                if (check(printed.last()))
                    return true;
            }
            return false;
        }, Timeout);
    };
    const auto is = [](const QString &expected) { return [expected](const QString &line) { return line == expected; }; };
    const QString firstWindow = cellsOf(text.left(40));
    const QString allCells = cellsOf(text);
    QVERIFY2(waitForLine(is(firstWindow)), qPrintable(printed.join(QLatin1Char('\n'))));

    reader.write("right\n");
    const auto secondWindow = [&](const QString &line) {
        QString shown = line;
        while (shown.endsWith(QChar(0x2800)))
            shown.chop(1);
        return !shown.isEmpty() && shown != firstWindow && allCells.endsWith(shown);
    };
    QVERIFY2(waitForLine(secondWindow), qPrintable(printed.join(QLatin1Char('\n'))));
    reader.write("left\n");
    QVERIFY2(waitForLine(is(firstWindow)), qPrintable(printed.join(QLatin1Char('\n'))));

    reader.write("route 4\n");
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(entry), 3, Timeout);
    reader.write("type ab\n");
    const QString typed = QString(text).insert(3, QStringLiteral("ab"));
    QTRY_COMPARE_WITH_TIMEOUT(textOf(entry), typed, Timeout);
    QVERIFY2(waitForLine(is(cellsOf(typed.left(40)))), qPrintable(printed.join(QLatin1Char('\n'))));

    reader.terminate();
    QVERIFY(reader.waitForFinished(Timeout));
    m_desktop->stop(window);
}

// A selection grown backwards with the keyboard: the cursor follows the
// caret, where GTK 3's caret event names the selection's other end; in its
// cell the selection's dots 7-8 are left to the blinking cursor.
void tst_Reader::selectingBackwards()
{
    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    GPtr<AtspiAccessible> object;
    const QString why = openEntry(QStringLiteral("abcdefgh"), &process, &application, &object);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    AtspiAccessible *entry = object.get();
    QVERIFY(setCaret(entry, 5));

    Bench bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 5, Timeout);
    pressKeys(QStringLiteral("Shift_L+Left Shift_L+Left Shift_L+Left"));
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(entry), 2, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineSteadyDots(), ::steady(QStringLiteral("---ss---")), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 2, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.steadyOnDevice(), ::steady(QStringLiteral("---ss")), Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// Any peer on the accessibility bus can send the bus's own signal straight
// to the reader: one saying that the focused application left, while it
// runs, leaves the line alone.
void tst_Reader::forgedApplicationGone()
{
    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    GPtr<AtspiAccessible> entry;
    const QString why = openEntry(QStringLiteral("GTK first entry"), &process, &application, &entry);
    QVERIFY2(why.isEmpty(), qPrintable(why));

    Bench bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("GTK first entry"), Timeout);
    QSignalSpy lines(&bench.reader, &DesktopReader::lineChanged);

    const QDBusReply<QString> address = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress")));
    QVERIFY2(address.isValid(), qPrintable(address.error().message()));
    DBusError error;
    dbus_error_init(&error);
    const auto freeError = qScopeGuard([&error] { dbus_error_free(&error); });
    DBusConnection *peer = dbus_connection_open_private(address.value().toUtf8().constData(), &error);
    QVERIFY2(peer, error.message);
    const auto closePeer = qScopeGuard([peer] {
        dbus_connection_close(peer);
        dbus_connection_unref(peer);
    });
    dbus_connection_set_exit_on_disconnect(peer, false);
    QVERIFY2(dbus_bus_register(peer, &error), error.message);

    const char *readerName = dbus_bus_get_unique_name(atspi_get_a11y_bus());
    const char *applicationName = reinterpret_cast<AtspiObject *>(application.get())->app->bus_name;
    const char *noOwner = "";
    DBusMessage *forged = dbus_message_new_signal(DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameOwnerChanged");
    QVERIFY(dbus_message_set_destination(forged, readerName));
    QVERIFY(dbus_message_append_args(forged, DBUS_TYPE_STRING, &applicationName, DBUS_TYPE_STRING, &applicationName,
                                     DBUS_TYPE_STRING, &noOwner, DBUS_TYPE_INVALID));
    QVERIFY(dbus_connection_send(peer, forged, nullptr));
    dbus_message_unref(forged);
    // Answered by the reader's connection once it has passed the signal on.
    DBusMessage *ping = dbus_message_new_method_call(readerName, "/", DBUS_INTERFACE_PEER, "Ping");
    DBusPendingCall *pending = nullptr;
    QVERIFY(dbus_connection_send_with_reply(peer, ping, &pending, Timeout) && pending);
    dbus_message_unref(ping);
    const auto freePending = qScopeGuard([pending] { dbus_pending_call_unref(pending); });
    QTRY_VERIFY_WITH_TIMEOUT((dbus_connection_read_write_dispatch(peer, 0), dbus_pending_call_get_completed(pending)),
                             Timeout);
    // What the signal set off has run by now.
    QTest::qWait(1000);
    for (const QList<QVariant> &line : qAsConst(lines))
        QVERIFY2(!line.at(0).toString().startsWith(QLatin1String("no focus")), "the line was blanked");
    QCOMPARE(bench.line(), QStringLiteral("GTK first entry"));

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

// Focus, caret and selection moves at random over a window; once a move has
// reached the application, the device must show the object AT-SPI says is
// focused: an entry's text with the cursor at its caret (selected cells may
// carry steady dots 7-8), the check box by its name and state.
void tst_Reader::randomWalk()
{
    REQUIRE_DESKTOP(session());
    QProcess *process = nullptr;
    GPtr<AtspiAccessible> application;
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString why = open(QStringLiteral("/usr/bin/python3"), {gtkWindow()}, QStringLiteral("reader-gtk3-window"),
                             {QStringLiteral("text:first"), QStringLiteral("text:second"),
                              QStringLiteral("check:Bold")},
                             &process, &application, &objects);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(grabFocus(objects.at(0).get()));

    Bench bench;
    QVERIFY(bench.start());
    QTRY_VERIFY_WITH_TIMEOUT(bench.cursor() >= 0, Timeout);

    constexpr int Moves = 500;
    constexpr uchar Marks = 0xC0;
    // Another walk: VELOTACT_WALK_SEED.
    const quint32 seed = qEnvironmentVariableIsSet("VELOTACT_WALK_SEED")
            ? quint32(qEnvironmentVariableIntValue("VELOTACT_WALK_SEED")) : 24u;
    QRandomGenerator random(seed);
    const auto focused = [&]() -> AtspiAccessible * {
        for (const auto &object : objects) {
            if (hasState(object.get(), ATSPI_STATE_FOCUSED))
                return object.get();
        }
        return nullptr;
    };
    // Empty when the device shows the object, else what it shows.
    const auto mismatch = [&](AtspiAccessible *object) -> QString {
        const QByteArray raised = bench.device.raisedCells();
        if (object == objects.at(2).get()) {
            const QString mark = hasState(object, ATSPI_STATE_CHECKED) ? QStringLiteral("<x>") : QStringLiteral("< >");
            const QString line = bench.line();
            return line.startsWith(mark) && line.contains(QLatin1String("Bold")) ? QString() : line;
        }
        const QString text = textOf(object);
        GPtr<AtspiText> iface(atspi_accessible_get_text_iface(object));
        int from = 0, to = 0;
        if (atspi_text_get_n_selections(iface.get(), nullptr) > 0) {
            AtspiRange *range = atspi_text_get_selection(iface.get(), 0, nullptr);
            from = range->start_offset;
            to = range->end_offset;
            g_free(range);
        }
        QByteArray expected;
        for (const QChar c : text + QLatin1Char(' ')) {
            for (uchar cell : bench.host.brailleFromUnicode(c))
                expected.append(char(cell));
        }
        // Offsets to cells.
        from = bench.cellsOf(text.left(from));
        to = bench.cellsOf(text.left(to));
        bool same = raised.size() >= expected.size();
        for (int i = 0; same && i < expected.size(); ++i) {
            const uchar mask = i >= from && i < to ? uchar(~Marks) : uchar(0xFF);
            same = (uchar(raised.at(i)) & mask) == (uchar(expected.at(i)) & mask);
        }
        const int caret = caretOf(object);
        if (same && bench.cursor() == bench.cellsOf(text.left(caret)))
            return QString();
        return QStringLiteral("%1, cursor %2 (caret %3, selection %4-%5)")
                .arg(bench.line()).arg(bench.cursor()).arg(caret).arg(from).arg(to);
    };

    for (int move = 0; move < Moves; ++move) {
        AtspiAccessible *current = focused();
        QVERIFY2(current, "nothing in the window has the focus");
        const bool onText = current != objects.at(2).get();
        QString what;
        switch (random.bounded(onText ? 3 : 2)) {
        case 0: {
            AtspiAccessible *target = objects.at(random.bounded(int(objects.size()))).get();
            what = QStringLiteral("focus");
            QVERIFY(grabFocus(target));
            break;
        }
        case 1:
            if (onText) {
                const int caret = random.bounded(textOf(current).size() + 1);
                what = QStringLiteral("caret to %1").arg(caret);
                QVERIFY(setCaret(current, caret));
                QTRY_COMPARE_WITH_TIMEOUT(caretOf(current), caret, Timeout);
            } else {
                what = QStringLiteral("check box toggled");
                const bool checked = hasState(current, ATSPI_STATE_CHECKED);
                QVERIFY(doAction(current, "click"));
                QTRY_VERIFY_WITH_TIMEOUT(hasState(current, ATSPI_STATE_CHECKED) != checked, Timeout);
            }
            break;
        default: {
            const int length = textOf(current).size();
            const int start = random.bounded(length);
            const int end = start + 1 + random.bounded(length - start);
            what = QStringLiteral("selection %1-%2").arg(start).arg(end);
            GPtr<AtspiText> iface(atspi_accessible_get_text_iface(current));
            QVERIFY(atspi_text_set_selection(iface.get(), 0, start, end, nullptr)
                    || atspi_text_add_selection(iface.get(), start, end, nullptr));
            break;
        }
        }
        AtspiAccessible *now = focused();
        QVERIFY2(now, qPrintable(what));
        // The line follows within a frame or two; a generous bound for a
        // loaded machine, and a line still wrong after it is stale.
        QVERIFY2(QTest::qWaitFor([&] { return mismatch(now).isEmpty(); }, 10000),
                 qPrintable(QStringLiteral("stale line after move %1 of %2 (%3, seed %4): %5")
                                    .arg(move).arg(Moves).arg(what).arg(seed).arg(mismatch(now))));
    }

    bench.host.lostFocus(false);
    bench.host.quit();
    m_desktop->stop(process);
}

QTEST_MAIN(tst_Reader)
#include "tst_reader.moc"
