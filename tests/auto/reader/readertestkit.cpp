// SPDX-License-Identifier: LGPL-2.1-or-later
#include "readertestkit.h"

#include <QtCore/QElapsedTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace ReaderTest {

int caretOf(AtspiAccessible *object)
{
    // Returns -2 when the object has no text interface, a value that never equals cursor()'s -1,
    // so a comparison with it fails.
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    return text ? atspi_text_get_caret_offset(text.get(), nullptr) : -2;
}

QString textOf(AtspiAccessible *object)
{
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    // An end offset of -1 asks AT-SPI for the text up to its end.
    return text ? takeString(atspi_text_get_text(text.get(), 0, -1, nullptr)) : QString();
}

bool setCaret(AtspiAccessible *object, int offset)
{
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    return text && atspi_text_set_caret_offset(text.get(), offset, nullptr);
}

bool setTextOf(AtspiAccessible *object, const QString &contents)
{
    GPtr<AtspiEditableText> text(atspi_accessible_get_editable_text_iface(object));
    return text && atspi_editable_text_set_text_contents(text.get(), contents.toUtf8().constData(), nullptr);
}

bool doAction(AtspiAccessible *object, const char *name)
{
    GPtr<AtspiAction> action(atspi_accessible_get_action_iface(object));
    // A missing action interface gives a count of zero, so the call returns false. When several
    // actions share the name, only the first is done.
    const int count = action ? atspi_action_get_n_actions(action.get(), nullptr) : 0;
    for (int i = 0; i < count; ++i) {
        if (takeString(atspi_action_get_action_name(action.get(), i, nullptr)) == QLatin1String(name))
            return atspi_action_do_action(action.get(), i, nullptr);
    }
    return false;
}

// A key pressed on the X display, as the user would; "Alt_L+f" holds the
// keys before the last one down while it is pressed.
void pressKey(const char *keysym)
{
    // Each call opens its own display connection and presses nothing when there is no display.
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const QList<QByteArray> names = QByteArray(keysym).split('+');
    QVector<KeyCode> codes;
    for (const QByteArray &name : names) {
        // Empty names, as in "a++b", are skipped and give no key.
        if (!name.isEmpty())
            codes << XKeysymToKeycode(display, XStringToKeysym(name.constData()));
    }
    for (const KeyCode code : qAsConst(codes))
        XTestFakeKeyEvent(display, code, True, 0);
    // Released in reverse order, so modifiers stay down until the last key is up.
    for (int i = codes.size() - 1; i >= 0; --i)
        XTestFakeKeyEvent(display, codes.at(i), False, 0);
    // Closing the connection flushes the queued fake events to the server.
    XCloseDisplay(display);
}

// Keys by their names, space apart, each given time to be handled.
void pressKeys(const QString &keys)
{
    for (const QString &key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The wait comes before every key, the first included. An empty string presses nothing.
        QTest::qWait(300);
        pressKey(key.toLatin1().constData());
    }
}

QByteArray steady(const QString &marks)
{
    QByteArray dots;
    for (const QChar mark : marks)
        dots += mark == QLatin1Char('s') ? char(0xC0)
                : mark == QLatin1Char('8') ? char(0x80) : mark == QLatin1Char('7') ? char(0x40) : '\0';
    return dots;
}

// Focus reads wrong for a while after a request, and Qt takes one only once
// its window has the keyboard: ask again until the object says it has it.
bool grabFocus(AtspiAccessible *object)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < Timeout) {
        // The interface is fetched again on every pass, and a missing one just leaves the wait and
        // the state check.
        GPtr<AtspiComponent> component(atspi_accessible_get_component_iface(object));
        if (component)
            atspi_component_grab_focus(component.get(), nullptr);
        QTest::qWait(200);
        if (hasState(object, ATSPI_STATE_FOCUSED))
            return true;
    }
    return false;
}

// The 40-cell line is what the tests' two-window texts and 40-character windows assume.
bool ReaderOnDevice::start(const QString &locale)
{
    VirtualDeviceIdentity identity;
    identity.lineLength = 40;
    device.setIdentity(identity);
    pty.attach(&device);
    if (!pty.open())
        return false;
    // Set before the host initializes and selects serial port 1, so that selection comes after the
    // pseudo-terminal's path is in the environment.
    qputenv("VELOTACT_SERIAL_PORTS", pty.slavePath().toLocal8Bit());
    // Connected before the reader starts, so a device record that arrives early is not missed; an
    // unknown device type changes nothing.
    QObject::connect(&host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged, &host,
                     [this](BrailleDriver::BrailleDevice *record) {
                         if (record->deviceType() == BrailleDriver::DEVICE_UNKNOWN)
                             return;
                         host.takeFocus(false);
                         reader.refresh();
                     });
    if (!reader.start())
        return false;
    host.loadTranslator(QLocale(locale));
    host.initialize();
    if (!host.selectPort(Velotact::CONNEXION_SERIAL, 1))
        return false;
    // Builds the reverse table from printable ASCII. Only characters of exactly one cell are kept,
    // and when two characters share a cell the lower code point wins, because the loop runs upward
    // and never overwrites.
    for (ushort c = 0x20; c < 0x7F; ++c) {
        const auto cells = host.brailleFromUnicode(QChar(c));
        if (cells.size() == 1 && !characters.contains(cells.at(0)))
            characters.insert(cells.at(0), QChar(c));
    }
    return true;
}

QString ReaderOnDevice::line()
{
    const QString shown = reader.lineText();
    const QByteArray steadyDots = reader.lineSteadyDots();
    const QByteArray raised = device.raisedCells();
    QString text;
    for (int i = 0; i < raised.size(); ++i) {
        const uchar cell = uchar(raised.at(i));
        // A cell the reverse table lacks reads as '?'.
        QChar c = characters.value(cell, QLatin1Char('?'));
        if (i < shown.size() && i < steadyDots.size() && steadyDots.at(i)) {
            const auto own = host.brailleFromUnicode(shown.at(i));
            // Example: a character whose own cell is 0x01, with steady dots 0xC0, shows 0xC1 on
            // the device. 0x01 | 0xC0 == 0xC1, so that cell reads as the reader's character and
            // not as '?' or some other character.
            if (own.size() == 1 && uchar(own.at(0) | uchar(steadyDots.at(i))) == cell)
                c = shown.at(i);
        }
        text += c;
    }
    // The blanks the reader puts after the text are dropped, so the result compares with a field's
    // text as it stands.
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

int ReaderOnDevice::cursor() const
{
    const QByteArray blinking = device.blinkingCells();
    for (int i = 0; i < blinking.size(); ++i) {
        // Only an exact match counts: a blinking cell with other dots is not the cursor. The first
        // match wins.
        if (uchar(blinking.at(i)) == CursorDots)
            return i;
    }
    return -1;
}

QByteArray ReaderOnDevice::steadyOnDevice()
{
    const QString shown = reader.lineText();
    const QByteArray raised = device.raisedCells();
    QByteArray dots;
    for (int i = 0; i < shown.size() && i < raised.size(); ++i) {
        const auto own = host.brailleFromUnicode(shown.at(i));
        // Dots the device raised beyond the character's own cell. A character of several cells
        // gives zero here.
        dots += own.size() == 1 ? char(uchar(raised.at(i)) & ~uchar(own.at(0))) : '\0';
    }
    while (dots.endsWith('\0'))
        dots.chop(1);
    return dots;
}

void ReaderOnDevice::setOptions(void (*change)(ReaderOptions &))
{
    ReaderOptions options;
    // Starts from default options, so each call replaces every option, not only the ones the
    // callback sets.
    change(options);
    reader.setOptions(options);
}

void ReaderOnDevice::pan(quint32 key)
{
    device.sendCommandKeys(key);
    // The zero releases all keys, so the next pan is a new press and not a held key.
    device.sendCommandKeys(0);
}

int ReaderOnDevice::cellsOf(const QString &text)
{
    int cells = 0;
    for (const QChar c : text)
        cells += int(host.brailleFromUnicode(c).size());
    return cells;
}

QString SharedDesktop::check()
{
    // Stored, so session() gives the same reason and never starts a session after a failed check.
    m_unavailable = DesktopSession::unavailableReason();
    return m_unavailable;
}

QString SharedDesktop::session()
{
    if (!m_unavailable.isEmpty())
        return m_unavailable;
    // A failed start keeps its reason in m_unavailable, and the early return above then stops any
    // second attempt.
    if (!m_session) {
        m_session = std::make_unique<DesktopSession>();
        QString why;
        if (!m_session->start(&why)) {
            m_unavailable = why;
            return why;
        }
    }
    return QString();
}

void SharedDesktop::stopAll()
{
    if (m_session)
        m_session->stopAll();
}

// Needs session() to have succeeded first: m_session is dereferenced without a check.
QString SharedDesktop::open(const QString &program, const QStringList &arguments, const QString &name,
                            const QStringList &targets, QProcess **process, GPtr<AtspiAccessible> *application,
                            std::vector<GPtr<AtspiAccessible>> *objects)
{
    *process = m_session->launch(program, arguments);
    if ((*process)->state() != QProcess::Running)
        return QStringLiteral("%1 did not start").arg(program);
    application->reset(m_session->waitForApplication(name, Timeout));
    if (!*application)
        return QStringLiteral("%1 did not appear on the accessibility bus").arg(name);
    // Objects come back in the order of targets, and each target waits up to Timeout on its own.
    // After a failure the vector holds only the objects found before it.
    objects->clear();
    for (const QString &target : targets) {
        GPtr<AtspiAccessible> object;
        QElapsedTimer clock;
        clock.start();
        // The comma expression searches again on each pass, then tests what the search found.
        while (!(object.reset(DesktopSession::find(application->get(), target)), object)
               && clock.elapsed() < Timeout) {
            QTest::qWait(100);
        }
        if (!object)
            return QStringLiteral("no %1 in %2").arg(target, name);
        objects->push_back(std::move(object));
    }
    QElapsedTimer clock;
    clock.start();
    while (!DesktopSession::focusWindow(name)) {
        if (clock.elapsed() > Timeout)
            return QStringLiteral("the window %1 did not come up").arg(name);
        QTest::qWait(100);
    }
    return QString();
}

} // namespace ReaderTest
