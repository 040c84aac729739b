// SPDX-License-Identifier: LGPL-2.1-or-later
// The reader against a Qt 5 window on a real accessibility bus: each kind of
// object reached with keys as a user reaches it, and moves inside lists,
// trees, tables and combo boxes, compared on the virtual device's line.

#include "readertestkit.h"

using namespace ReaderTest;

namespace {

QString qtWidgets()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/reader-qt5-widgets");
}

const QString WindowName = QStringLiteral("reader-qt5-widgets");

} // namespace

class tst_ReaderQt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void objects_data();
    void objects();
    void moves_data();
    void moves();
    void menu();

private:
    // The window as it started, the keyboard on its check box, and the
    // reader showing it; empty when so, else why not.
    QString startOnCheckBox(ReaderOnDevice &bench);

    SharedDesktop m_desktop;
    QProcess *m_process = nullptr;
    GPtr<AtspiAccessible> m_application;
    std::vector<GPtr<AtspiAccessible>> m_objects;
    QString m_unavailable;
};

void tst_ReaderQt::initTestCase()
{
    const QString unavailable = m_desktop.check();
    if (!unavailable.isEmpty() && desktopRequired())
        QFAIL(qPrintable(unavailable));
    m_unavailable = m_desktop.session();
    if (!m_unavailable.isEmpty())
        return;
    // One program for every case: a start costs seconds, and each start is
    // one more chance for the toolkit to miss the bus.
    m_unavailable = m_desktop.open(qtWidgets(), {}, WindowName, {QStringLiteral("check box:Bold")}, &m_process,
                                   &m_application, &m_objects);
    if (!m_unavailable.isEmpty() && desktopRequired())
        QFAIL(qPrintable(m_unavailable));
}

void tst_ReaderQt::cleanupTestCase()
{
    m_desktop.stopAll();
}

QString tst_ReaderQt::startOnCheckBox(ReaderOnDevice &bench)
{
    if (!m_process || m_process->state() != QProcess::Running)
        return QStringLiteral("the Qt window is gone");
    m_process->write("reset\n");
    m_process->waitForBytesWritten(Timeout);
    if (!QTest::qWaitFor([] { return DesktopSession::focusWindow(WindowName); }, Timeout))
        return QStringLiteral("the Qt window did not come up");
    AtspiAccessible *bold = m_objects.at(0).get();
    if (!QTest::qWaitFor([bold] { return hasState(bold, ATSPI_STATE_FOCUSED); }, Timeout))
        return QStringLiteral("the check box did not take the focus");
    if (!bench.start())
        return QStringLiteral("the reader did not start");
    // Each table cell alone: whole rows are readerapps' to check.
    bench.setOptions([](ReaderOptions &options) { options.wholeRows = false; });
    if (!QTest::qWaitFor([&bench] { return bench.line() == QLatin1String("<x> Bold check box"); }, Timeout))
        return QStringLiteral("the reader shows \"%1\", not the check box").arg(bench.line());
    return QString();
}

void tst_ReaderQt::objects_data()
{
    QTest::addColumn<QString>("keys"); // from the check box, which has the focus
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("cursor");

    QTest::newRow("check box") << "" << "<x> Bold check box" << -1;
    QTest::newRow("combo box by its label, cursor on the value") << "Tab" << "Color Red combo box" << 6;
    QTest::newRow("list item") << "Tab Tab" << "Apple" << -1;
    // Qt 5 tells no tree level; a tree of one column shows no header.
    QTest::newRow("tree item") << "Tab Tab Tab" << "Fruit expanded" << -1;
    QTest::newRow("table cell under its header") << "Tab Tab Tab Tab" << "Name column header Ann" << -1;
    QTest::newRow("slider") << "Tab Tab Tab Tab Tab" << "Level 3 slider" << -1;
}

// Each kind of object of the window, reached with keys from its check box.
void tst_ReaderQt::objects()
{
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    QFETCH(int, cursor);

    REQUIRE_DESKTOP(m_unavailable);
    ReaderOnDevice bench;
    const QString why = startOnCheckBox(bench);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    pressKeys(keys);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), shown, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), cursor, Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
}

void tst_ReaderQt::moves_data()
{
    QTest::addColumn<QString>("reach"); // the keys from the check box to the object
    QTest::addColumn<QStringList>("keys"); // then one move at a time
    QTest::addColumn<QStringList>("lines"); // the line after each move

    QTest::newRow("through a list") << "Tab Tab" << QStringList{"Down", "Down", "Up"}
                                    << QStringList{"Pear", "Plum", "Pear"};
    QTest::newRow("down a tree") << "Tab Tab Tab" << QStringList{"Down", "Down", "Down", "Up"}
                                 << QStringList{"Apple", "Pear", "Vegetables collapsed", "Pear"};
    QTest::newRow("along a table row and down") << "Tab Tab Tab Tab" << QStringList{"Right", "Down", "Left"}
                                                << QStringList{"Role column header Analyst",
                                                               "Role column header Builder",
                                                               "Name column header Bob"};
    QTest::newRow("through a combo box") << "Tab" << QStringList{"Down", "Down", "Up"}
                                         << QStringList{"Color Green combo box", "Color Blue combo box",
                                                        "Color Green combo box"};
    QTest::newRow("along a slider") << "Tab Tab Tab Tab Tab" << QStringList{"Right", "End"}
                                    << QStringList{"Level 4 slider", "Level 10 slider"};
}

// Moves inside an object that keeps the focus: each shows the new item.
void tst_ReaderQt::moves()
{
    QFETCH(QString, reach);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, lines);
    QCOMPARE(keys.size(), lines.size());

    REQUIRE_DESKTOP(m_unavailable);
    ReaderOnDevice bench;
    const QString why = startOnCheckBox(bench);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    pressKeys(reach);
    QTRY_VERIFY_WITH_TIMEOUT(bench.line() != QLatin1String("<x> Bold check box"), Timeout);
    for (int i = 0; i < keys.size(); ++i) {
        pressKeys(keys.at(i));
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), lines.at(i), Timeout);
    }

    bench.host.lostFocus(false);
    bench.host.quit();
}

// The menu bar's menu opened with its mnemonic: the menu bar's item as a
// menu with its mnemonic, then the menu's first action with its shortcut.
void tst_ReaderQt::menu()
{
    REQUIRE_DESKTOP(m_unavailable);
    ReaderOnDevice bench;
    const QString why = startOnCheckBox(bench);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // The menu closes again on its own in this session, too soon to read on:
    // the lines sent are what is checked.
    QSignalSpy lines(&bench.reader, &DesktopReader::lineChanged);
    pressKeys(QStringLiteral("Alt_L+f"));
    const auto seen = [&lines] {
        QStringList texts;
        for (const QList<QVariant> &line : qAsConst(lines))
            texts << line.at(0).toString();
        return texts;
    };
    QTRY_VERIFY_WITH_TIMEOUT(seen().contains(QLatin1String("New Ctrl+N")), Timeout);
    QCOMPARE(seen().mid(0, 2), QStringList({"File Alt+F menu", "New Ctrl+N"}));

    bench.host.lostFocus(false);
    bench.host.quit();
}

QTEST_MAIN(tst_ReaderQt)
#include "tst_readerqt.moc"
