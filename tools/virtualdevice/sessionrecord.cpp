// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/virtualdevice/sessionrecord.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cctype>
#include <cmath>

namespace {

// Parse rejects any file whose first non-blank line does not carry exactly this value under
// "format".
const QString Format = QStringLiteral("velotact-virtualdevice session");
// Only this version is read back; a header with another version, or with none (toInt() gives 0),
// fails in parse().
constexpr int Version = 1;

// Pairs a key kind letter with the name written for it in a session file.
struct KeyKindName
{
    char kind;
    const char *name;
};

// Shared by nameOfKeyKind() and keyKindOfName(), so a kind is written and read under the same
// name.
constexpr KeyKindName KeyKindNames[] = {
    {'B', "braille"}, {'C', "command"}, {'I', "routing"}, {'F', "function"}, {'O', "optical"},
};

QString nameOfKeyKind(char kind)
{
    for (const KeyKindName &entry : KeyKindNames) {
        if (entry.kind == kind)
            return QLatin1String(entry.name);
    }
    // A letter missing from the table is written as itself, e.g. 'X' as "X"; keyKindOfName() gives
    // 0 for that name, so parse() reports it as an unknown kind.
    return QString(QLatin1Char(kind));
}

char keyKindOfName(const QString &name)
{
    for (const KeyKindName &entry : KeyKindNames) {
        if (name == QLatin1String(entry.name))
            return entry.kind;
    }
    // 0 means the name is unknown, so no table entry may use 0 as its letter.
    return 0;
}

QByteArray compactLine(const QJsonObject &object)
{
    // Compact output holds no newline, so each object stays on one line and parse() can split the
    // text at '\n'.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// One Latin-1 character of a JSON string, as type and subtype are written.
bool letterOf(const QJsonValue &value, quint8 *letter)
{
    const QString text = value.toString();
    // Exactly one character up to U+00FF: "B" gives 0x42, while "", "SB" or a non-string
    // (toString() gives "") fail.
    if (text.size() != 1 || text.at(0).unicode() > 0xFF)
        return false;
    *letter = quint8(text.at(0).unicode());
    return true;
}

// Accepts only a string of hexadecimal digits of even length: "0103" gives the bytes 01 03, "013"
// or "0g" fail, and "" gives an empty payload.
bool hexOf(const QJsonValue &value, QByteArray *bytes)
{
    if (!value.isString())
        return false;
    const QByteArray text = value.toString().toLatin1();
    for (const char c : text) {
        // Every character is checked before fromHex(), so none can be passed over without failing
        // the line.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    if (text.size() % 2 != 0)
        return false;
    *bytes = QByteArray::fromHex(text);
    return true;
}

QString describeEvent(const SessionEvent &event)
{
    // Same layout as the received line in SessionReplay::receiveFrame(), so recorded and received
    // frames line up in a report.
    return QStringLiteral("(%1 ms) %2").arg(event.atMs).arg(describeHostFrame(event.frame));
}

} // namespace

QString describeHostFrame(const VirtualDeviceWire::HostFrame &frame)
{
    QString text = QStringLiteral("%1/%2").arg(QChar(frame.type)).arg(QChar(frame.subtype));
    if (frame.marked)
        text += QStringLiteral(" marked");
    if (frame.sequence >= 0)
        text += QStringLiteral(" seq %1").arg(frame.sequence, 2, 16, QLatin1Char('0'));
    // A B/C payload is cells then blink mask of equal size; each byte shows as the Braille pattern
    // U+2800 plus its value. Payload 01 03 00 00 gives "⠁⠃" with no blink part, since every mask
    // byte is 0. With an odd size the last byte is not shown.
    if (frame.type == 'B' && frame.subtype == 'C') {
        const int half = frame.payload.size() / 2;
        QString cells;
        QString blinking;
        bool blinks = false;
        for (int i = 0; i < half; ++i) {
            cells += QChar(0x2800 + quint8(frame.payload.at(i)));
            blinking += QChar(0x2800 + quint8(frame.payload.at(half + i)));
            blinks = blinks || frame.payload.at(half + i) != 0;
        }
        text += QStringLiteral(" ") + cells;
        return blinks ? text + QStringLiteral(" blink ") + blinking : text;
    }
    if (!frame.payload.isEmpty())
        text += QStringLiteral(" ") + QString::fromLatin1(frame.payload.toHex(' '));
    return text;
}

bool isSameFrame(const VirtualDeviceWire::HostFrame &a, const VirtualDeviceWire::HostFrame &b)
{
    // Sequence numbers count only as present (0 or more) or absent (negative).
    return a.type == b.type && a.subtype == b.subtype && a.marked == b.marked
        && a.payload == b.payload && (a.sequence >= 0) == (b.sequence >= 0);
}

QByteArray SessionRecord::headerLine(const SessionHeader &header)
{
    QJsonObject object;
    object.insert(QStringLiteral("format"), Format);
    object.insert(QStringLiteral("version"), Version);
    // Parse reads any link other than "usb" as serial.
    object.insert(QStringLiteral("link"), header.usb ? QStringLiteral("usb") : QStringLiteral("serial"));
    object.insert(QStringLiteral("model"), header.model);
    object.insert(QStringLiteral("length"), header.lineLength);
    object.insert(QStringLiteral("protocol"), QString::fromLatin1(header.protocolVersion));
    object.insert(QStringLiteral("name"), QString::fromLatin1(header.name));
    return compactLine(object);
}

QByteArray SessionRecord::eventLine(const SessionEvent &event)
{
    QJsonObject object;
    // Written as a double, the type JSON numbers have; whole milliseconds up to MaxAtMs are held
    // exactly.
    object.insert(QStringLiteral("at_ms"), double(event.atMs));
    if (event.kind == SessionEvent::Kind::Frame) {
        QJsonObject frame;
        frame.insert(QStringLiteral("type"), QString(QChar(event.frame.type)));
        frame.insert(QStringLiteral("subtype"), QString(QChar(event.frame.subtype)));
        frame.insert(QStringLiteral("marked"), event.frame.marked);
        // Left out when negative; parse() reads an absent sequence back as -1.
        if (event.frame.sequence >= 0)
            frame.insert(QStringLiteral("sequence"), event.frame.sequence);
        // Only type, subtype, marker, sequence and payload are written; raw bytes are not.
        frame.insert(QStringLiteral("payload"), QString::fromLatin1(event.frame.payload.toHex()));
        object.insert(QStringLiteral("frame"), frame);
    } else {
        QJsonObject key;
        key.insert(QStringLiteral("kind"), nameOfKeyKind(event.key));
        key.insert(QStringLiteral("payload"), QString::fromLatin1(event.keyPayload.toHex()));
        object.insert(QStringLiteral("key"), key);
    }
    return compactLine(object);
}

bool SessionRecord::parse(const QByteArray &text, SessionRecord *record, QString *error)
{
    SessionRecord result;
    bool headerSeen = false;
    // Lines are trimmed, so CRLF endings and blank lines are accepted.
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        // Line numbers start at 1 and count blank lines too, so they match an editor's.
        auto fail = [&](const QString &why) {
            if (error)
                *error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return false;
        };
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        // Either the JSON error, or valid JSON that is not an object, such as an array.
        if (!document.isObject())
            return fail(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                    : QStringLiteral("not a JSON object"));
        const QJsonObject object = document.object();
        // The first non-blank line is taken as the header; each line after it must be an event.
        if (!headerSeen) {
            if (object.value(QStringLiteral("format")).toString() != Format)
                return fail(QStringLiteral("not a session of the virtual device"));
            if (object.value(QStringLiteral("version")).toInt() != Version)
                return fail(QStringLiteral("version %1 is not known").arg(object.value(QStringLiteral("version")).toInt()));
            SessionHeader &header = result.header;
            // Missing header fields are read as false, 0 or empty.
            header.usb = object.value(QStringLiteral("link")).toString() == QLatin1String("usb");
            header.model = object.value(QStringLiteral("model")).toInt();
            header.lineLength = object.value(QStringLiteral("length")).toInt();
            header.protocolVersion = object.value(QStringLiteral("protocol")).toString().toLatin1();
            header.name = object.value(QStringLiteral("name")).toString().toLatin1();
            headerSeen = true;
            continue;
        }
        SessionEvent event;
        const QJsonValue at = object.value(QStringLiteral("at_ms"));
        // at_ms must be a JSON number; a string such as "212" fails.
        if (!at.isDouble())
            return fail(QStringLiteral("no time (at_ms)"));
        const double atMs = at.toDouble();
        // Written negated so that anything outside 0 to MaxAtMs fails too; -1, 1.5 and 86400001
        // are all refused.
        if (!(atMs >= 0 && atMs <= double(MaxAtMs)) || atMs != std::floor(atMs))
            return fail(QStringLiteral("time (at_ms) %1 is not a whole number of milliseconds from 0 to %2")
                            .arg(QString::number(atMs, 'g', 15)).arg(MaxAtMs));
        event.atMs = qint64(atMs);
        // Checked before "key", so a line holding both is read as a frame.
        if (object.contains(QStringLiteral("frame"))) {
            const QJsonObject frame = object.value(QStringLiteral("frame")).toObject();
            event.kind = SessionEvent::Kind::Frame;
            if (!letterOf(frame.value(QStringLiteral("type")), &event.frame.type)
                || !letterOf(frame.value(QStringLiteral("subtype")), &event.frame.subtype))
                return fail(QStringLiteral("a frame needs a type and a subtype of one character each"));
            if (!hexOf(frame.value(QStringLiteral("payload")), &event.frame.payload))
                return fail(QStringLiteral("a frame's payload must be hexadecimal"));
            event.frame.marked = frame.value(QStringLiteral("marked")).toBool();
            // An absent marker reads as false; an absent sequence as -1, i.e. none.
            event.frame.sequence = frame.value(QStringLiteral("sequence")).toInt(-1);
        } else if (object.contains(QStringLiteral("key"))) {
            const QJsonObject key = object.value(QStringLiteral("key")).toObject();
            event.kind = SessionEvent::Kind::Key;
            event.key = keyKindOfName(key.value(QStringLiteral("kind")).toString());
            if (event.key == 0)
                return fail(QStringLiteral("key kind \"%1\" is not known").arg(key.value(QStringLiteral("kind")).toString()));
            if (!hexOf(key.value(QStringLiteral("payload")), &event.keyPayload))
                return fail(QStringLiteral("a key's payload must be hexadecimal"));
        } else {
            return fail(QStringLiteral("neither a frame nor a key"));
        }
        // Events keep file order; times are not checked to increase.
        result.events.append(event);
    }
    // Also reached for empty text or text of blank lines only.
    if (!headerSeen) {
        if (error)
            *error = QStringLiteral("empty: no header line");
        return false;
    }
    *record = result;
    return true;
}

bool SessionRecord::load(const QString &path, SessionRecord *record, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QString why;
    if (!parse(file.readAll(), record, &why)) {
        // Parse errors carry the path in front of the line number.
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

SessionRecorder::SessionRecorder(VirtualDevice *device, QObject *parent)
    : QObject(parent)
{
    // Each frame and key is written as the device reports it, timed by write().
    connect(device, &VirtualDevice::frameReceived, this, [this](const VirtualDeviceWire::HostFrame &frame) {
        SessionEvent event;
        event.kind = SessionEvent::Kind::Frame;
        event.frame = frame;
        // Raw bytes are not recorded, matching what eventLine() writes.
        event.frame.raw.clear();
        write(event);
    });
    connect(device, &VirtualDevice::keySent, this, [this](char kind, const QByteArray &payload) {
        SessionEvent event;
        event.kind = SessionEvent::Kind::Key;
        event.key = kind;
        event.keyPayload = payload;
        write(event);
    });
}

SessionRecorder::~SessionRecorder() = default;

bool SessionRecorder::open(const QString &path, const SessionHeader &header)
{
    m_file.setFileName(path);
    // An existing file at the path is replaced.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_errorString = QStringLiteral("%1: %2").arg(path, m_file.errorString());
        return false;
    }
    m_file.write(SessionRecord::headerLine(header));
    // The header is flushed at once, so even a session with no events reads back.
    m_file.flush();
    return true;
}

void SessionRecorder::start()
{
    // Only the first call starts the clock; later calls leave it running.
    if (!m_clock.isValid())
        m_clock.start();
}

void SessionRecorder::write(const SessionEvent &event)
{
    // Events before a successful open() are dropped.
    if (!m_file.isOpen())
        return;
    SessionEvent timed = event;
    // Events before start() get 0.
    timed.atMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    m_file.write(SessionRecord::eventLine(timed));
    m_file.flush();
}

SessionReplay::SessionReplay(VirtualDevice *device, const SessionRecord &record, QObject *parent)
    : QObject(parent)
    , m_device(device)
{
    // Frames and keys are kept apart; each key records how many frames came before it. Frame, key,
    // frame, key gives keys waiting for 1 and 2 frames.
    for (const SessionEvent &event : record.events) {
        if (event.kind == SessionEvent::Kind::Frame)
            m_frames.append(event);
        else
            m_keys.append({event.atMs, m_frames.size(), event.key, event.keyPayload});
    }
    m_keyTimer.setSingleShot(true);
    m_quietTimer.setSingleShot(true);
    m_stallTimer.setSingleShot(true);
    connect(&m_keyTimer, &QTimer::timeout, this, &SessionReplay::pressDueKeys);
    connect(&m_stallTimer, &QTimer::timeout, this, &SessionReplay::stalled);
    // Reached only after every frame matched and no extra frame came during the quiet period.
    connect(&m_quietTimer, &QTimer::timeout, this, [this] {
        finish(true, QStringLiteral("replay: %1 frames and %2 keys as recorded")
                         .arg(m_frames.size()).arg(m_keys.size()));
    });
    connect(device, &VirtualDevice::frameReceived, this, &SessionReplay::receiveFrame);
}

SessionReplay::~SessionReplay() = default;

void SessionReplay::start()
{
    // Repeated calls, including those from receiveFrame(), leave the clock and timers alone.
    if (m_started)
        return;
    m_started = true;
    m_clock.start();
    m_stallTimer.start(m_stallTimeoutMs);
    pressDueKeys();
}

void SessionReplay::receiveFrame(const VirtualDeviceWire::HostFrame &frame)
{
    if (m_finished)
        return;
    // A frame that comes before start() starts the clock.
    start();
    const int number = m_framesReceived + 1;
    const QString received = QStringLiteral("(%1 ms) %2").arg(m_clock.elapsed()).arg(describeHostFrame(frame));
    // Every recorded frame is in already, so any further frame differs, including one in the quiet
    // period.
    if (m_framesReceived >= m_frames.size()) {
        finish(false, QStringLiteral("replay: frame %1 is not in the recording\n  received %2")
                          .arg(number).arg(received));
        return;
    }
    const SessionEvent &expected = m_frames.at(m_framesReceived);
    if (!isSameFrame(expected.frame, frame)) {
        finish(false, QStringLiteral("replay: frame %1 differs\n  recorded %2\n  received %3")
                          .arg(number).arg(describeEvent(expected), received));
        return;
    }
    // Matched: the host has until the stall timeout to send the next frame, and keys waiting for
    // this frame may now be due.
    ++m_framesReceived;
    m_stallTimer.start(m_stallTimeoutMs);
    pressDueKeys();
}

void SessionReplay::pressDueKeys()
{
    if (m_finished || !m_started)
        return;
    while (m_keysPressed < m_keys.size()) {
        const PendingKey &key = m_keys.at(m_keysPressed);
        // Keys are in recorded order, so a waiting key holds back all keys after it.
        if (key.framesBefore > m_framesReceived)
            return; // pressed once those frames are in
        // A key recorded at 2010 ms with the clock at 1500 ms sets the key timer to 510 ms, which
        // calls this method again.
        const qint64 wait = key.atMs - m_clock.elapsed();
        if (wait > 0) {
            // Nothing is owed by the host until the key is pressed.
            m_stallTimer.stop();
            // Fits in an int, since parse() keeps atMs at or below MaxAtMs.
            m_keyTimer.start(int(wait));
            return;
        }
        ++m_keysPressed;
        m_device->sendKey(key.key, key.payload);
        // A pressed key may draw frames from the host, so the stall timer restarts.
        m_stallTimer.start(m_stallTimeoutMs);
    }
    // Every key pressed and every frame in; the active check keeps a later call from pushing the
    // quiet period back.
    if (m_framesReceived == m_frames.size() && !m_quietTimer.isActive()) {
        m_stallTimer.stop();
        m_quietTimer.start(m_quietPeriodMs);
    }
}

void SessionReplay::stalled()
{
    // Once every frame is in, only an extra frame or the quiet timer ends the replay.
    if (m_finished || m_framesReceived >= m_frames.size())
        return;
    finish(false, QStringLiteral("replay: frame %1 missing, nothing received for %2 ms\n  recorded %3")
                      .arg(m_framesReceived + 1).arg(m_stallTimeoutMs)
                      .arg(describeEvent(m_frames.at(m_framesReceived))));
}

void SessionReplay::finish(bool identical, const QString &report)
{
    // Only the first outcome counts; later calls change neither the report nor the signal.
    if (m_finished)
        return;
    m_finished = true;
    m_identical = identical;
    m_report = report;
    // Every timer stops, so none of them calls back after the result is out.
    m_keyTimer.stop();
    m_quietTimer.stop();
    m_stallTimer.stop();
    emit finished(identical, report);
}
