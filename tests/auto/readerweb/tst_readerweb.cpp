// SPDX-License-Identifier: LGPL-2.1-or-later
#include "readertestkit.h"

using namespace ReaderTest;
using Bench = ReaderTest::ReaderOnDevice;

namespace {

const QString PageName = QStringLiteral("reader-web-page");
const QString ParagraphLine = QStringLiteral("Rain today, see the forecast for more.");
// "the forecast" under link dots, after "Rain today, see ".
const QString ParagraphLinks = QStringLiteral("                ssssssssssss");

QString source(const char *file)
{
    return qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR") + QStringLiteral("/tests/auto/readerweb/")
            + QLatin1String(file);
}

} // namespace

class tst_ReaderWeb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // A page in the web engine.
    void caretAndFocus_data();
    void caretAndFocus();
    void panningThroughBlocks();
    void routing_data();
    void routing();

private:
    // The reader started, then the page opened with the caret at its start.
    QString openPage(Bench &bench, GPtr<AtspiAccessible> *application);
    // From the page's start, keys pressed until the line shows line.
    void goTo(Bench &bench, const QString &keys, const QString &line);

    SharedDesktop m_desktop;
};

void tst_ReaderWeb::initTestCase()
{
    const QString unavailable = m_desktop.check();
    if (!unavailable.isEmpty() && desktopRequired())
        QFAIL(qPrintable(unavailable));
}

void tst_ReaderWeb::cleanup()
{
    m_desktop.stopAll();
}

QString tst_ReaderWeb::openPage(Bench &bench, GPtr<AtspiAccessible> *application)
{
    const QString why = m_desktop.session();
    if (!why.isEmpty())
        return why;
    // The reader first: the engine puts the caret on the page's start as its
    // window takes the keyboard, once.
    if (!bench.start())
        return QStringLiteral("the reader did not start");
    QProcess *process = nullptr;
    std::vector<GPtr<AtspiAccessible>> objects;
    const QString opened = m_desktop.open(QStringLiteral("/usr/bin/python3"), {source("webpage.py"), source("page.html")},
                                          PageName, {QStringLiteral("heading:Weather"), QStringLiteral("entry:Town")},
                                          &process, application, &objects);
    if (!opened.isEmpty())
        return opened;
    // Where the focus and that first caret event come in the other order (a
    // slow machine), the caret is put on the page's start as a user would.
    // A caret already there moves no caret: over a character and back.
    if (!QTest::qWaitFor([&] { return bench.line() == QLatin1String("Weather h1"); }, 3000)) {
        setCaret(objects.at(0).get(), 1);
        QTest::qWait(300);
        setCaret(objects.at(0).get(), 0);
    }
    return QString();
}

void tst_ReaderWeb::goTo(Bench &bench, const QString &keys, const QString &line)
{
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Weather h1"), Timeout);
    pressKeys(keys);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), line, Timeout);
}

void tst_ReaderWeb::caretAndFocus_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("steady"); // as steady() reads it

    QTest::newRow("caret on a heading") << "" << "Weather h1" << 0 << "";
    QTest::newRow("caret on a paragraph with a link") << "Down" << ParagraphLine << 0 << ParagraphLinks;
    QTest::newRow("caret inside the link") << "Down Right Right Right Right Right Right Right Right Right Right "
                                              "Right Right Right Right Right Right Right Right"
                                           << ParagraphLine << 18 << ParagraphLinks;
    QTest::newRow("caret on the next heading") << "Down Down" << "Sign up h2" << 0 << "";
    QTest::newRow("caret before a field") << "Down Down Down" << "Town Lyon" << 0 << "";
    QTest::newRow("focused link") << "Tab" << "the forecast link" << -1 << "ssssssssssss";
    // The engine selects a field's text as the field takes the focus; the
    // capital's own cell has dot 7 already.
    QTest::newRow("focused field") << "Tab Tab" << "Town Lyon" << 9 << "     8sss";
}

// The caret through a page's blocks, and the focus on its link and field.
void tst_ReaderWeb::caretAndFocus()
{
    QFETCH(QString, keys);
    QFETCH(QString, line);
    QFETCH(int, cursor);
    QFETCH(QString, steady);

    Bench bench;
    GPtr<AtspiAccessible> application;
    REQUIRE_DESKTOP(openPage(bench, &application));
    goTo(bench, keys, line);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), cursor, Timeout);
    QCOMPARE(bench.steadyOnDevice(), ReaderTest::steady(steady));
}

// Panning past a block's end shows the next block, and back; the cursor
// stays with the block that holds the caret.
void tst_ReaderWeb::panningThroughBlocks()
{
    Bench bench;
    GPtr<AtspiAccessible> application;
    REQUIRE_DESKTOP(openPage(bench, &application));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Weather h1"), Timeout);

    struct Step
    {
        quint32 key;
        const char *line;
        int cursor;
        // Steady dots as steady() reads them, checked on a line's first
        // window only (the kit reads cells from the line's start).
        const char *steady = nullptr;
    };
    const Step steps[] = {
        {KeyPanRight, "Rain today, see the forecast for more.", -1, "                ssssssssssss"},
        {KeyPanRight, "Sign up h2", -1, ""},
        {KeyPanRight, "Town Lyon", -1, ""},
        // A block wider than the line is panned through first.
        {KeyPanRight, "Tomorrow brings sun in the morning and l", -1},
        {KeyPanRight, "ight rain by the evening.", -1},
        // A heading that holds only a link: one block, the link under link
        // dots (the capital's own cell has dot 7 already).
        {KeyPanRight, "Later days h2", -1, "8sssssssss"},
        // The page's last block: the line stays.
        {KeyPanRight, "Later days h2", -1, "8sssssssss"},
        {KeyPanLeft, "ight rain by the evening.", -1},
        {KeyPanLeft, "Tomorrow brings sun in the morning and l", -1},
        {KeyPanLeft, "Town Lyon", -1},
        {KeyPanLeft, "Sign up h2", -1},
        {KeyPanLeft, "Rain today, see the forecast for more.", -1, "                ssssssssssss"},
        {KeyPanLeft, "Weather h1", 0},
    };
    QString before = bench.line();
    for (const Step &step : steps) {
        bench.pan(step.key);
        // A line that should not change is given time to change wrongly.
        if (before == QLatin1String(step.line))
            QTest::qWait(1000);
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QString::fromLatin1(step.line), Timeout);
        if (step.steady)
            QCOMPARE(bench.steadyOnDevice(), ReaderTest::steady(QLatin1String(step.steady)));
        before = bench.line();
        QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), step.cursor, Timeout);
    }
}

void tst_ReaderWeb::routing_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("key"); // routing keys count from 1
    QTest::addColumn<bool>("follows");
    QTest::addColumn<int>("cursor"); // where the caret goes when the link is not followed

    QTest::newRow("over the link in a paragraph") << "Down" << ParagraphLine << 21 << true << -1;
    QTest::newRow("over a focused link") << "Tab" << "the forecast link" << 1 << true << -1;
    QTest::newRow("over a paragraph's text") << "Down" << ParagraphLine << 6 << false << 5;
}

// A routing key over a link follows it; over text it moves the caret.
void tst_ReaderWeb::routing()
{
    QFETCH(QString, keys);
    QFETCH(QString, line);
    QFETCH(int, key);
    QFETCH(bool, follows);
    QFETCH(int, cursor);

    Bench bench;
    GPtr<AtspiAccessible> application;
    REQUIRE_DESKTOP(openPage(bench, &application));
    goTo(bench, keys, line);
    if (QTest::currentTestFailed())
        return;
    bench.device.sendRoutingKey(1, quint8(key));
    const QString target = QStringLiteral("document web:reader-web-forecast");
    if (follows) {
        QTRY_VERIFY_WITH_TIMEOUT(GPtr<AtspiAccessible>(DesktopSession::find(application.get(), target)), Timeout);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), cursor, Timeout);
    QCOMPARE(bench.line(), line);
    QVERIFY(!GPtr<AtspiAccessible>(DesktopSession::find(application.get(), target)));
}

QTEST_MAIN(tst_ReaderWeb)
#include "tst_readerweb.moc"
