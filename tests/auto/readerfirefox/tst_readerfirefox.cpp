// SPDX-License-Identifier: LGPL-2.1-or-later
// The reader in Firefox ESR with caret browsing on: a page of the test's
// own, written to a fresh profile's directory, loaded anew for each case
// through the address bar, driven with keys as a user would.

#include "readertestkit.h"

#include <QtCore/QTemporaryDir>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace ReaderTest;
using Bench = ReaderTest::ReaderOnDevice;

namespace {

const QString Firefox = QStringLiteral("/usr/bin/firefox-esr");
const QString PageTitle = QStringLiteral("Velotact test page");

const char Page[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Velotact test page</title></head>
<body>
<h1>Shop</h1>
<p>Rain today, see <a href="forecast.html">the forecast</a> for more.</p>
<p><input type="checkbox" id="news"><label for="news">Subscribe to the newsletter</label></p>
<fieldset><legend>Size</legend>
<input type="radio" name="size" id="small"><label for="small">Small</label>
<input type="radio" name="size" id="medium" checked><label for="medium">Medium</label>
<input type="radio" name="size" id="large"><label for="large">Large</label>
</fieldset>
<p><label for="colour">Colour</label> <select id="colour"><option>Red</option><option>Green</option><option>Blue</option></select></p>
<p><label for="name">Name:</label> <input id="name" value="Ann"></p>
<p>Town <input aria-label="Town" value="Lyon"></p>
<p><button type="button">Send order</button></p>
<table>
<tr><th>Day</th><th>Weather</th></tr>
<tr><td>Monday</td><td>Rain</td></tr>
<tr><td>Tuesday</td><td>Sun</td></tr>
</table>
<p>The end.</p>
</body></html>
)";

const char Forecast[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Forecast</title></head>
<body><h1>Forecast</h1><p>Sun tomorrow.</p></body></html>
)";

// A fresh profile that starts quiet: no first-run pages, no updates, no
// telemetry, no network services; caret browsing on without its dialog.
const char Preferences[] = R"(user_pref("accessibility.browsewithcaret", true);
user_pref("accessibility.browsewithcaret_shortcut.enabled", false);
user_pref("accessibility.force_disabled", 0);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.startup.page", 0);
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.update.checkInstallTime", false);
user_pref("app.normandy.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.discovery.enabled", false);
user_pref("browser.translations.enable", false);
user_pref("browser.search.update", false);
user_pref("browser.region.network.url", "");
user_pref("toolkit.startup.max_resumed_crashes", -1);
user_pref("signon.rememberSignons", false);
user_pref("browser.urlbar.autoFill", false);
)";

// Types text on the X display at once, each character by its key, Shift
// held where the key's first level does not give it.
void typeText(const QString &text)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (const QChar c : text) {
        const KeySym symbol = c.unicode() < 0x100 ? KeySym(c.unicode()) : KeySym(0x01000000 | c.unicode());
        const KeyCode code = XKeysymToKeycode(display, symbol);
        if (!code)
            continue;
        const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
        if (shifted)
            XTestFakeKeyEvent(display, shift, True, 0);
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        if (shifted)
            XTestFakeKeyEvent(display, shift, False, 0);
        XSync(display, False);
    }
    XCloseDisplay(display);
}

// The page's lines as the caret goes down from its start.
const QStringList CaretLines = {
    QStringLiteral("Rain today, see the forecast for more."),
    QStringLiteral("< > Subscribe to the newsletter check box"),
    QStringLiteral("Size & y Small &=y Medium & y Large"),
    QStringLiteral("Colour Red"),
    QStringLiteral("Name: Ann"),
    QStringLiteral("Town Lyon"),
    QStringLiteral("Day Weather"),
    QStringLiteral("Monday Rain"),
    QStringLiteral("Tuesday Sun"),
    QStringLiteral("The end."),
};

bool writeFile(const QString &path, const char *contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == qint64(qstrlen(contents));
}

} // namespace

class tst_ReaderFirefox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void newPage_data();
    void newPage();
    void formControls_data();
    void formControls();
    void caretBrowsing();
    void tableRowHeader();
    void addressBar();

private:
    // Firefox started once, with its window given the keyboard.
    QString startFirefox();
    // The reader started, then the test page loaded anew: the line shows its
    // first block.
    QString openPage(Bench &bench);
    bool isActive() const
    {
        GPtr<AtspiAccessible> window(atspi_accessible_get_child_at_index(m_application.get(), 0, nullptr));
        return window && hasState(window.get(), ATSPI_STATE_ACTIVE);
    }
    QString pageUrl(int load) const
    {
        return QUrl::fromLocalFile(m_directory.filePath(QStringLiteral("page.html"))).toString()
                + QStringLiteral("?%1").arg(load);
    }
    // Firefox puts no caret on a page loaded from the address bar: put at the
    // page's start, as a click there would.
    void caretToStart(Bench &bench);
    // The line the reader sends, and the device's cells when it fits.
    void compareLine(Bench &bench, const QString &line);
    // Down pressed that many times from the page's start, each line checked.
    void walkDown(Bench &bench, int lines);

    SharedDesktop m_desktop;
    // Short: its path is typed into the address bar.
    QTemporaryDir m_directory{QDir::tempPath() + QStringLiteral("/velotact-XXXXXX")};
    QProcess *m_firefox = nullptr;
    GPtr<AtspiAccessible> m_application;
    int m_loads = 0;
};

void tst_ReaderFirefox::initTestCase()
{
    QString unavailable = m_desktop.check();
    if (unavailable.isEmpty() && !QFileInfo::exists(Firefox))
        unavailable = QStringLiteral("firefox-esr is not installed (Debian package firefox-esr)");
    if (!unavailable.isEmpty() && desktopRequired())
        QFAIL(qPrintable(unavailable));
}

void tst_ReaderFirefox::cleanupTestCase()
{
    m_application.reset();
    m_desktop.stopAll();
}

QString tst_ReaderFirefox::startFirefox()
{
    if (m_firefox && m_firefox->state() == QProcess::Running && m_application)
        return QString();
    QString why = m_desktop.session();
    if (!why.isEmpty())
        return why;
    if (!QFileInfo::exists(Firefox))
        return QStringLiteral("firefox-esr is not installed (Debian package firefox-esr)");
    if (!m_desktop->startWindowManager(&why))
        return why;
    const QString profile = m_directory.filePath(QStringLiteral("profile"));
    if (!m_directory.isValid() || !QDir().mkpath(profile)
            || !writeFile(profile + QStringLiteral("/user.js"), Preferences)
            || !writeFile(m_directory.filePath(QStringLiteral("page.html")), Page)
            || !writeFile(m_directory.filePath(QStringLiteral("forecast.html")), Forecast)) {
        return QStringLiteral("cannot write the profile and the pages in %1").arg(m_directory.path());
    }
    m_firefox = m_desktop->launch(Firefox, {QStringLiteral("-profile"), profile, QStringLiteral("-no-remote"),
                                            QStringLiteral("about:blank")});
    if (m_firefox->state() != QProcess::Running)
        return QStringLiteral("firefox-esr did not start");
    m_application.reset(m_desktop->waitForApplication(QStringLiteral("Firefox"), Timeout));
    if (!m_application)
        return QStringLiteral("Firefox did not appear on the accessibility bus");
    return QString();
}

QString tst_ReaderFirefox::openPage(Bench &bench)
{
    const QString why = startFirefox();
    if (!why.isEmpty())
        return why;
    if (!bench.start())
        return QStringLiteral("the reader did not start");
    QElapsedTimer clock;
    clock.start();
    // Its first window is titled so until a page names it; it keeps the
    // keyboard from case to case (an X title with a page's name is not UTF-8).
    while (!isActive() && !DesktopSession::focusWindow(QStringLiteral("Mozilla Firefox"))) {
        if (clock.elapsed() > Timeout)
            return QStringLiteral("the Firefox window did not come up");
        QTest::qWait(100);
    }
    // A new address each time: a page loaded again could keep its caret.
    pressKeys(QStringLiteral("Control_L+l"));
    GPtr<AtspiAccessible> address;
    while (!(address.reset(DesktopSession::find(m_application.get(), QStringLiteral("text:"))), address)
           || !hasState(address.get(), ATSPI_STATE_FOCUSED)) {
        if (clock.elapsed() > 2 * Timeout)
            return QStringLiteral("the address bar did not take the focus");
        QTest::qWait(100);
    }
    const QString url = pageUrl(++m_loads);
    typeText(url);
    while (textOf(address.get()) != url) {
        if (clock.elapsed() > 3 * Timeout)
            return QStringLiteral("the address bar shows %1, not %2").arg(textOf(address.get()), url);
        QTest::qWait(100);
    }
    pressKeys(QStringLiteral("Return"));
    return QString();
}

void tst_ReaderFirefox::caretToStart(Bench &bench)
{
    GPtr<AtspiAccessible> heading;
    QTRY_VERIFY_WITH_TIMEOUT((heading.reset(DesktopSession::find(m_application.get(), QStringLiteral("heading:Shop"))),
                              heading),
                             Timeout);
    QVERIFY(setCaret(heading.get(), 0));
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 0, Timeout);
}

void tst_ReaderFirefox::compareLine(Bench &bench, const QString &line)
{
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText().trimmed(), line, Timeout);
    if (line.size() <= 40)
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), line, Timeout);
}

// A page that comes shows its text, whether typed in the address bar or
// reached by a link: the block that holds the caret, never the document's role.
void tst_ReaderFirefox::newPage_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("line");

    QTest::newRow("typed address") << "" << "Shop h1";
    QTest::newRow("link followed") << "Tab Return" << "Forecast h1";
}

void tst_ReaderFirefox::newPage()
{
    QFETCH(QString, keys);
    QFETCH(QString, line);

    Bench bench;
    REQUIRE_DESKTOP(openPage(bench));
    compareLine(bench, QStringLiteral("Shop h1"));
    caretToStart(bench);
    pressKeys(keys);
    compareLine(bench, line);
}

// A focused control shows as itself, as in GTK and Qt: its state, its
// value, its label and its role; a change shows at once.
void tst_ReaderFirefox::formControls_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("cursor");

    QTest::newRow("link") << "Tab" << "the forecast link" << -1;
    QTest::newRow("check box") << "Tab Tab" << "< > Subscribe to the newsletter check box" << -1;
    QTest::newRow("check box checked with space")
            << "Tab Tab space" << "<x> Subscribe to the newsletter check box" << -1;
    QTest::newRow("radio button") << "Tab Tab Tab" << "&=y Medium radio button" << -1;
    QTest::newRow("next radio button") << "Tab Tab Tab Right" << "&=y Large radio button" << -1;
    QTest::newRow("combo box") << "Tab Tab Tab Tab" << "Colour Red combo box" << 7;
    QTest::newRow("combo box, next item") << "Tab Tab Tab Tab Down" << "Colour Green combo box" << 7;
    // Firefox selects a field's text as it takes the focus, the caret at its end.
    QTest::newRow("field with its label") << "Tab Tab Tab Tab Tab" << "Name: Ann" << 9;
    QTest::newRow("field named by the page") << "Tab Tab Tab Tab Tab Tab" << "Town Lyon" << 9;
    QTest::newRow("push button") << "Tab Tab Tab Tab Tab Tab Tab" << "Send order push button" << -1;
}

void tst_ReaderFirefox::formControls()
{
    QFETCH(QString, keys);
    QFETCH(QString, line);
    QFETCH(int, cursor);

    Bench bench;
    REQUIRE_DESKTOP(openPage(bench));
    compareLine(bench, QStringLiteral("Shop h1"));
    caretToStart(bench);
    pressKeys(keys);
    compareLine(bench, line);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), cursor, Timeout);
    // The caret that Firefox puts on the control must not take the line away.
    QTest::qWait(1000);
    QCOMPARE(bench.reader.lineText().trimmed(), line);
}

// The caret through the page's blocks, a line at a time: a control in a
// block shows inline with its state, a table row shows its cells. The check
// box is focused as the caret comes onto it (Firefox's own doing): it shows
// as the focused control.
void tst_ReaderFirefox::caretBrowsing()
{
    Bench bench;
    REQUIRE_DESKTOP(openPage(bench));
    compareLine(bench, QStringLiteral("Shop h1"));
    caretToStart(bench);
    walkDown(bench, CaretLines.size());
}

void tst_ReaderFirefox::walkDown(Bench &bench, int lines)
{
    for (int i = 0; i < lines; ++i) {
        pressKeys(QStringLiteral("Down"));
        compareLine(bench, CaretLines.at(i));
    }
}

// The device's read-row command on a page's table: the caret's cell with
// its column header.
void tst_ReaderFirefox::tableRowHeader()
{
    Bench bench;
    REQUIRE_DESKTOP(openPage(bench));
    compareLine(bench, QStringLiteral("Shop h1"));
    caretToStart(bench);
    walkDown(bench, CaretLines.indexOf(QStringLiteral("Monday Rain")) + 1);
    bench.pan(KeyReadRow);
    compareLine(bench, QStringLiteral("Day column header Monday"));
    pressKeys(QStringLiteral("Down"));
    compareLine(bench, QStringLiteral("Tuesday Sun"));
}

// The address bar is a field with a name and no label: the name is shown
// before the address.
void tst_ReaderFirefox::addressBar()
{
    Bench bench;
    REQUIRE_DESKTOP(openPage(bench));
    compareLine(bench, QStringLiteral("Shop h1"));
    caretToStart(bench);
    pressKeys(QStringLiteral("Control_L+l"));
    GPtr<AtspiAccessible> address;
    QTRY_VERIFY_WITH_TIMEOUT((address.reset(DesktopSession::find(m_application.get(), QStringLiteral("text:"))),
                              address && hasState(address.get(), ATSPI_STATE_FOCUSED)),
                             Timeout);
    // Firefox renames it once it knows its search engine.
    QTRY_COMPARE_WITH_TIMEOUT(bench.reader.lineText().trimmed(),
                              Atspi::nameOf(address.get()) + QLatin1Char(' ') + pageUrl(m_loads), Timeout);
    QVERIFY(!Atspi::nameOf(address.get()).isEmpty());
}

QTEST_MAIN(tst_ReaderFirefox)
#include "tst_readerfirefox.moc"
