#include "desktopsession.h"

#include "reader/desktopreader.h"
#include "reader/readerline.h"

#include "Velotact/velotact.h"
#include "tools/virtualdevice/ptytransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QHash>
#include <QtTest/QtTest>

namespace {

// Generous: the machine is shared and slow, and applications start cold.
constexpr int Timeout = 20000;
// Raw command keys of the virtual device's family.
constexpr quint32 KeyPanRight = 0x80;
constexpr quint32 KeyPanLeft = 0x01;
constexpr uchar CursorDots = 0xC0; // dots 7 and 8

QString takeString(gchar *text)
{
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

struct Unref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref>;

bool hasState(AtspiAccessible *object, AtspiStateType state)
{
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

// The reader with the virtual device in process, as --virtual runs them.
struct Bench
{
    VirtualDevice device;
    PtyTransport pty;
    Velotact::Velotact host;
    DesktopReader reader{&host};
    QHash<uchar, QChar> characters;

    bool start()
    {
        VirtualDeviceIdentity identity;
        identity.lineLength = 40;
        device.setIdentity(identity);
        pty.attach(&device);
        if (!pty.open())
            return false;
        qputenv("VELOTACT_SERIAL_PORTS", pty.slavePath().toLocal8Bit());
        QObject::connect(&host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged, &host,
                         [this](BrailleDriver::BrailleDevice *record) {
                             if (record->deviceType() == BrailleDriver::DEVICE_UNKNOWN)
                                 return;
                             host.takeFocus(false);
                             reader.refresh();
                         });
        if (!reader.start())
            return false;
        host.loadTranslator(QLocale(QStringLiteral("en_US")));
        host.initialize();
        if (!host.selectPort(Velotact::CONNEXION_SERIAL, 1))
            return false;
        for (ushort c = 0x20; c < 0x7F; ++c) {
            const auto cells = host.brailleFromUnicode(QChar(c));
            if (cells.size() == 1 && !characters.contains(cells.at(0)))
                characters.insert(cells.at(0), QChar(c));
        }
        return true;
    }

    // The line on the device, read back through the braille table.
    QString line() const
    {
        QString text;
        for (char cell : device.raisedCells())
            text += characters.value(uchar(cell), QLatin1Char('?'));
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    }

    int cursor() const
    {
        const QByteArray blinking = device.blinkingCells();
        for (int i = 0; i < blinking.size(); ++i) {
            if (uchar(blinking.at(i)) == CursorDots)
                return i;
        }
        return -1;
    }

    void pan(quint32 key)
    {
        device.sendCommandKeys(key);
        device.sendCommandKeys(0);
    }
};

int caretOf(AtspiAccessible *object)
{
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    return text ? atspi_text_get_caret_offset(text.get(), nullptr) : -2;
}

QString textOf(AtspiAccessible *object)
{
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    return text ? takeString(atspi_text_get_text(text.get(), 0, -1, nullptr)) : QString();
}

bool setCaret(AtspiAccessible *object, int offset)
{
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    return text && atspi_text_set_caret_offset(text.get(), offset, nullptr);
}

// Focus reads wrong for a while after a request, and Qt takes one only once
// its window has the keyboard: ask again until the object says it has it.
bool grabFocus(AtspiAccessible *object)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < Timeout) {
        GPtr<AtspiComponent> component(atspi_accessible_get_component_iface(object));
        if (component)
            atspi_component_grab_focus(component.get(), nullptr);
        QTest::qWait(200);
        if (hasState(object, ATSPI_STATE_FOCUSED))
            return true;
    }
    return false;
}

} // namespace

class tst_Reader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // The line, without a bus.
    void lines_data();
    void lines();
    void lineSteps();
    void offsets_data();
    void offsets();
    void changes_data();
    void changes();
    void description_data();
    void description();

    // The program.
    void missingBus_data();
    void missingBus();

    // Real applications on a real accessibility bus.
    void application_data();
    void application();
    void checkBox();

private:
    QString m_unavailable;
    std::unique_ptr<DesktopSession> m_session;
};

void tst_Reader::initTestCase()
{
    m_unavailable = DesktopSession::unavailableReason();
}

void tst_Reader::lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("cursor");

    QTest::newRow("caret inside one line") << "hello world" << 4 << "hello world " << 4;
    QTest::newRow("caret at the end sits on the blank") << "hello" << 5 << "hello " << 5;
    QTest::newRow("empty text") << "" << 0 << " " << 0;
    QTest::newRow("middle line") << "one\ntwo\nthree" << 5 << "two " << 1;
    QTest::newRow("caret on a line break ends its line") << "one\ntwo" << 3 << "one " << 3;
    QTest::newRow("caret after a final break") << "one\n" << 4 << " " << 0;
    QTest::newRow("carriage return and line feed") << "one\r\ntwo" << 6 << "two " << 1;
    QTest::newRow("paragraph separator") << QStringLiteral("one\u2029two") << 5 << "two " << 1;
}

void tst_Reader::lines()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, shown);
    QFETCH(int, cursor);

    const ReaderLine::Shown line = ReaderLine::showLine(text, ReaderLine::lineAt(text, caret), caret);
    QCOMPARE(line.text, shown);
    QCOMPARE(line.cursor, cursor);
    QCOMPARE(line.attributes, QString(cursor, ReaderLine::NoDots) + ReaderLine::CursorDots);
}

// Panning from line to line, the caret staying where it is.
void tst_Reader::lineSteps()
{
    const QString text = QStringLiteral("first\r\nsecond\n\nlast");
    ReaderLine::Range line = ReaderLine::lineAt(text, 2);
    QStringList seen{ReaderLine::showLine(text, line, 2).text};
    while (ReaderLine::nextLine(text, line)) {
        const ReaderLine::Shown shown = ReaderLine::showLine(text, line, 2);
        QCOMPARE(shown.cursor, -1);
        QVERIFY(shown.attributes.isEmpty());
        seen << shown.text;
    }
    QCOMPARE(seen, QStringList({"first ", "second ", " ", "last "}));
    QStringList back;
    do {
        back.prepend(ReaderLine::showLine(text, line, 2).text);
    } while (ReaderLine::previousLine(text, line));
    QCOMPARE(back, seen);
    QCOMPARE(line, ReaderLine::lineAt(text, 0));
}

void tst_Reader::offsets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("index");

    QTest::newRow("plain") << "abc" << 2 << 2;
    QTest::newRow("after a character outside the first plane") << QStringLiteral("a\U0001F600b") << 2 << 3;
    QTest::newRow("end after such a character") << QStringLiteral("a\U0001F600b") << 3 << 4;
    QTest::newRow("beyond the end is the end") << "abc" << 9 << 3;
}

void tst_Reader::offsets()
{
    QFETCH(QString, text);
    QFETCH(int, offset);
    QFETCH(int, index);

    QCOMPARE(ReaderLine::indexOfOffset(text, offset), index);
    QCOMPARE(ReaderLine::offsetOfIndex(text, index), qMin(offset, int(text.toUcs4().size())));
}

void tst_Reader::changes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("insert");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("result");

    QTest::newRow("insert in the middle") << "helo" << true << 3 << 1 << "l" << true << "hello";
    QTest::newRow("insert at the end") << "hell" << true << 4 << 1 << "o" << true << "hello";
    QTest::newRow("insert after a wide character")
            << QStringLiteral("\U0001F600b") << true << 1 << 1 << "a" << true << QStringLiteral("\U0001F600ab");
    QTest::newRow("insert past the end has drifted") << "ab" << true << 3 << 1 << "c" << false << "ab";
    QTest::newRow("delete with its text") << "hello" << false << 1 << 3 << "ell" << true << "ho";
    QTest::newRow("delete without text") << "hello" << false << 0 << 5 << "" << true << "";
    QTest::newRow("delete of other text has drifted") << "hello" << false << 1 << 3 << "xyz" << false << "hello";
    QTest::newRow("delete past the end has drifted") << "hi" << false << 1 << 3 << "" << false << "hi";
}

void tst_Reader::changes()
{
    QFETCH(QString, text);
    QFETCH(bool, insert);
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(QString, data);

    const bool applied = insert ? ReaderLine::applyInsert(text, offset, data)
                                : ReaderLine::applyDelete(text, offset, length, data);
    QTEST(applied, "applied");
    QTEST(text, "result");
}

void tst_Reader::description_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("shown");

    QTest::newRow("button") << "push button" << "OK" << QStringList() << "push button OK";
    QTest::newRow("check box") << "check box" << "Bold" << QStringList{"checked"} << "check box Bold checked";
    QTest::newRow("no name") << "panel" << "  " << QStringList() << "panel";
    QTest::newRow("name over lines") << "label" << "two\n lines" << QStringList() << "label two lines";
}

void tst_Reader::description()
{
    QFETCH(QString, role);
    QFETCH(QString, name);
    QFETCH(QStringList, states);
    QTEST(ReaderLine::describe(role, name, states), "shown");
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
            << "yad" << "reader-yad" << "text:" << "yad entry text" << "button:OK" << "push button OK" << false;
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

    if (!m_unavailable.isEmpty())
        QSKIP(qPrintable(m_unavailable));
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP(qPrintable(QStringLiteral("%1 is missing").arg(program)));
    if (!m_session) {
        m_session = std::make_unique<DesktopSession>();
        QString why;
        QVERIFY2(m_session->start(&why), qPrintable(why));
    }

    QProcess *process = m_session->launch(program, arguments);
    QCOMPARE(process->state(), QProcess::Running);
    GPtr<AtspiAccessible> application(m_session->waitForApplication(name, Timeout));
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
#ifdef VELOTACT_NO_KEYSTROKES
    QSKIP("The library is built without keystroke injection (no X11): nothing can be typed");
#endif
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
    m_session->stop(process);
}

// An object without text shows its role, name and state, and a new state at once.
void tst_Reader::checkBox()
{
    if (!m_unavailable.isEmpty())
        QSKIP(qPrintable(m_unavailable));
    if (!m_session) {
        m_session = std::make_unique<DesktopSession>();
        QString why;
        QVERIFY2(m_session->start(&why), qPrintable(why));
    }
    const QString source = qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR");
    QProcess *process = m_session->launch(QStringLiteral("/usr/bin/python3"),
                                          {source + QStringLiteral("/tests/auto/reader/gtkwindow.py")});
    GPtr<AtspiAccessible> application(m_session->waitForApplication(QStringLiteral("reader-gtk3-window"), Timeout));
    QVERIFY2(application, "the application did not appear on the accessibility bus");
    GPtr<AtspiAccessible> check;
    QTRY_VERIFY_WITH_TIMEOUT(
            (check.reset(DesktopSession::find(application.get(), QStringLiteral("check:Bold"))), check), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(DesktopSession::focusWindow(QStringLiteral("reader-gtk3-window")), Timeout);

    Bench bench;
    QVERIFY(bench.start());
    QVERIFY(grabFocus(check.get()));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("check box Bold not checked"), Timeout);
    QCOMPARE(bench.cursor(), -1);

    GPtr<AtspiAction> action(atspi_accessible_get_action_iface(check.get()));
    QVERIFY(action);
    QVERIFY(atspi_action_do_action(action.get(), 0, nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(bench.line(), QStringLiteral("check box Bold checked"), Timeout);

    bench.host.lostFocus(false);
    bench.host.quit();
    m_session->stop(process);
}

QTEST_MAIN(tst_Reader)
#include "tst_reader.moc"
