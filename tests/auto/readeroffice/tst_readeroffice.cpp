// SPDX-License-Identifier: LGPL-2.1-or-later
// The reader in LibreOffice Writer (SAL_USE_VCLPLUGIN=gtk3) on a letter of
// three paragraphs, driven with keys under openbox as a user would: Writer
// is started once with a fresh profile, each case starts its own reader.

#include "readertestkit.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <signal.h>

using namespace ReaderTest;
using Bench = ReaderTest::ReaderOnDevice;

namespace {

const QString First = QStringLiteral("First paragraph of the letter.");
// Wider than the device's 40 cells: two windows.
const QString Second = QStringLiteral("Second paragraph, longer than one line of the braille display.");
const QString Third = QStringLiteral("Third and last.");
const QString Title = QStringLiteral("letter.fodt - LibreOffice Writer");

const char Letter[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\"\n"
        " office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
        "<office:body><office:text>\n"
        "<text:p>%1</text:p>\n"
        "<text:p>%2</text:p>\n"
        "<text:p>%3</text:p>\n"
        "</office:text></office:body></office:document>\n";

// A fresh profile would open the tip of the day over the document.
const char Settings[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"\n"
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Misc\">\n"
        "<prop oor:name=\"ShowTipOfTheDay\" oor:op=\"fuse\"><value>false</value></prop>\n"
        "<prop oor:name=\"FirstRun\" oor:op=\"fuse\"><value>false</value></prop>\n"
        "</item>\n"
        "</oor:items>\n";

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

class tst_ReaderOffice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void startsOnTheCaret();
    void caretAfterWindows_data();
    void caretAfterWindows();
    void panningThroughParagraphs();
    void topAndBottom();
    void fieldLabels_data();
    void fieldLabels();

private:
    // Writer with the letter, started once; empty when it runs.
    QString openWriter();
    // The caret at the letter's start, the reader on the first paragraph
    // (reached the way any reader reaches it: a paragraph taking the focus).
    void onFirstParagraph(Bench &bench);

    SharedDesktop m_desktop;
    QTemporaryDir m_dir;
    GPtr<AtspiAccessible> m_application;
    std::vector<GPtr<AtspiAccessible>> m_paragraphs;
    QString m_unavailable;
};

void tst_ReaderOffice::initTestCase()
{
    const QString unavailable = m_desktop.check();
    if (!unavailable.isEmpty() && desktopRequired())
        QFAIL(qPrintable(unavailable));
}

void tst_ReaderOffice::cleanupTestCase()
{
    // The launcher's child is Writer itself: it outlives the launcher.
    if (m_application) {
        const guint pid = atspi_accessible_get_process_id(m_application.get(), nullptr);
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
    }
    m_desktop.stopAll();
}

// A case that failed may leave a dialog or a menu open.
void tst_ReaderOffice::cleanup()
{
    if (!m_application || !QTest::currentTestFailed())
        return;
    pressKeys(QStringLiteral("Escape Escape"));
    QTest::qWait(1000);
    const QString letter[] = {First, Second, Third};
    for (size_t i = 0; i < m_paragraphs.size(); ++i) {
        if (textOf(m_paragraphs.at(i).get()) != letter[i])
            setTextOf(m_paragraphs.at(i).get(), letter[i]);
    }
    pressKeys(QStringLiteral("Control_L+Home"));
}

QString tst_ReaderOffice::openWriter()
{
    if (m_application || !m_unavailable.isEmpty())
        return m_unavailable;
    m_unavailable = m_desktop.session();
    if (!m_unavailable.isEmpty())
        return m_unavailable;
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        return m_unavailable = QStringLiteral("soffice is not installed (Debian: libreoffice-writer libreoffice-gtk3)");
    if (!m_desktop->startWindowManager(&m_unavailable))
        return m_unavailable;
    const QString profile = m_dir.path() + QStringLiteral("/profile");
    const QString letter = m_dir.path() + QStringLiteral("/letter.fodt");
    if (!QDir().mkpath(profile + QStringLiteral("/user"))
            || !writeFile(profile + QStringLiteral("/user/registrymodifications.xcu"), Settings)
            || !writeFile(letter, QString::fromLatin1(Letter).arg(First, Second, Third).toUtf8())) {
        return m_unavailable = QStringLiteral("cannot write the letter and profile in %1").arg(m_dir.path());
    }
    qputenv("SAL_USE_VCLPLUGIN", "gtk3");
    QProcess *process = m_desktop->launch(
            QStringLiteral("soffice"),
            {QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
             QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(), letter});
    if (process->state() != QProcess::Running)
        return m_unavailable = QStringLiteral("soffice did not start");
    // A cold start takes a while.
    m_application.reset(m_desktop->waitForApplication(QStringLiteral("soffice"), 3 * Timeout));
    if (!m_application)
        return m_unavailable = QStringLiteral("Writer did not appear on the accessibility bus");
    GPtr<AtspiAccessible> document;
    QElapsedTimer clock;
    clock.start();
    while (!(document.reset(DesktopSession::find(m_application.get(), QStringLiteral("document text:"))), document)
           || atspi_accessible_get_child_count(document.get(), nullptr) < 3) {
        if (clock.elapsed() > 3 * Timeout)
            return m_unavailable = QStringLiteral("the letter did not open in Writer");
        QTest::qWait(200);
    }
    for (int i = 0; i < 3; ++i)
        m_paragraphs.emplace_back(atspi_accessible_get_child_at_index(document.get(), i, nullptr));
    clock.restart();
    while (!DesktopSession::focusWindow(Title)) {
        if (clock.elapsed() > Timeout)
            return m_unavailable = QStringLiteral("the window %1 did not come up").arg(Title);
        QTest::qWait(200);
    }
    QTest::qWait(1000);
    return QString();
}

void tst_ReaderOffice::onFirstParagraph(Bench &bench)
{
    pressKeys(QStringLiteral("Control_L+Home Down Up"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), First, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 0, Timeout);
}

// A reader started while the caret is in a paragraph shows it at once, and
// what is typed there.
void tst_ReaderOffice::startsOnTheCaret()
{
    REQUIRE_DESKTOP(openWriter());
    pressKeys(QStringLiteral("Control_L+Home Right Right"));
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(m_paragraphs.at(0).get()), 2, Timeout);
    Bench bench;
    QVERIFY(bench.start());
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), First, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 2, Timeout);
    pressKeys(QStringLiteral("x"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Fixrst paragraph of the letter."), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 3, Timeout);
    pressKeys(QStringLiteral("BackSpace"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), First, Timeout);
}

void tst_ReaderOffice::caretAfterWindows_data()
{
    QTest::addColumn<QString>("open");

    QTest::newRow("menu bar") << "F10";
    QTest::newRow("Find and Replace") << "Control_L+h";
    QTest::newRow("Options") << "Alt_L+F12";
    QTest::newRow("Save dialog") << "Control_L+Shift_L+s";
}

// Back from a menu or a dialog, Writer gives the focus to its root pane
// while its caret and text stay in the paragraph: the paragraph is shown,
// and typing, the arrows and routing keys work on it.
void tst_ReaderOffice::caretAfterWindows()
{
    QFETCH(QString, open);

    REQUIRE_DESKTOP(openWriter());
    Bench bench;
    QVERIFY(bench.start());
    onFirstParagraph(bench);
    if (QTest::currentTestFailed())
        return;
    pressKeys(QStringLiteral("Right"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 1, Timeout);
    pressKeys(open);
    QTRY_VERIFY_WITH_TIMEOUT(bench.line() != First, Timeout);
    // The window's controls are up before it takes the keys.
    QTest::qWait(1500);
    pressKeys(QStringLiteral("Escape"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), First, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 1, Timeout);
    pressKeys(QStringLiteral("Right x"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("Fixrst paragraph of the letter."), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 3, Timeout);
    pressKeys(QStringLiteral("BackSpace"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), First, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 2, Timeout);
    // Routing keys count from 1.
    bench.device.sendRoutingKey(1, 7);
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(m_paragraphs.at(0).get()), 6, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 6, Timeout);
}

// Panning past a paragraph's end shows the next paragraph, before its start
// the previous one; a routing key there puts the caret in it.
void tst_ReaderOffice::panningThroughParagraphs()
{
    REQUIRE_DESKTOP(openWriter());
    Bench bench;
    QVERIFY(bench.start());
    onFirstParagraph(bench);
    if (QTest::currentTestFailed())
        return;

    struct Step
    {
        quint32 key;
        QString line;
        int cursor;
    };
    const Step steps[] = {
        {KeyPanRight, Second.left(40), -1},
        {KeyPanRight, Second.mid(40), -1},
        {KeyPanRight, Third, -1},
        // The letter's last paragraph: the line stays.
        {KeyPanRight, Third, -1},
        {KeyPanLeft, Second.mid(40), -1},
        {KeyPanLeft, Second.left(40), -1},
        {KeyPanLeft, First, 0},
        // Its first: the line stays.
        {KeyPanLeft, First, 0},
        {KeyPanRight, Second.left(40), -1},
        {KeyPanRight, Second.mid(40), -1},
        {KeyPanRight, Third, -1},
    };
    QString before = bench.line();
    for (const Step &step : steps) {
        bench.pan(step.key);
        // A line that should not change is given time to change wrongly.
        if (before == step.line)
            QTest::qWait(1000);
        QTRY_COMPARE_WITH_TIMEOUT(bench.line(), step.line, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), step.cursor, Timeout);
        before = bench.line();
    }
    // The caret has stayed in the first paragraph all along.
    QCOMPARE(caretOf(m_paragraphs.at(0).get()), 0);
    bench.device.sendRoutingKey(1, 7);
    QTRY_COMPARE_WITH_TIMEOUT(caretOf(m_paragraphs.at(2).get()), 6, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), Third, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 6, Timeout);
}

// Top and bottom of the text are the document's first and last paragraph.
void tst_ReaderOffice::topAndBottom()
{
    REQUIRE_DESKTOP(openWriter());
    Bench bench;
    QVERIFY(bench.start());
    onFirstParagraph(bench);
    if (QTest::currentTestFailed())
        return;
    pressKeys(QStringLiteral("Down"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), Second.left(40), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 0, Timeout);
    bench.pan(KeyBottomOfText);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), Third, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), -1, Timeout);
    bench.pan(KeyTopOfText);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), First, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), -1, Timeout);
    // Panning from there comes back to the caret's paragraph.
    bench.pan(KeyPanRight);
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), Second.left(40), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(bench.cursor(), 0, Timeout);
}

void tst_ReaderOffice::fieldLabels_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("line");

    // Tools > Options opens on User Data, the focus in the tree of pages.
    QTest::newRow("Options, User Data: Company") << "Alt_L+F12 Tab" << "Company:  text";
    // The field of a combo box that takes what is typed.
    QTest::newRow("Find and Replace: Find") << "Control_L+h" << "Find:  text";
}

// A field in Writer's dialogs shows its label.
void tst_ReaderOffice::fieldLabels()
{
    QFETCH(QString, keys);
    QFETCH(QString, line);

    REQUIRE_DESKTOP(openWriter());
    Bench bench;
    QVERIFY(bench.start());
    onFirstParagraph(bench);
    if (QTest::currentTestFailed())
        return;
    const QStringList pressed = keys.split(QLatin1Char(' '));
    pressKeys(pressed.first());
    QTRY_VERIFY_WITH_TIMEOUT(bench.line() != First, Timeout);
    QTest::qWait(1500);
    pressKeys(pressed.mid(1).join(QLatin1Char(' ')));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), line, Timeout);
    pressKeys(QStringLiteral("Escape"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), First, Timeout);
}

QTEST_MAIN(tst_ReaderOffice)
#include "tst_readeroffice.moc"
