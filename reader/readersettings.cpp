#include "reader/readersettings.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QSettings>
#include <QtCore/QTextStream>

#include <tuple>

namespace ReaderSettings {

namespace {

const QString CommandLine = QStringLiteral("command line");
const QString Default = QStringLiteral("default");

QString oneOf(const QString &value, const QStringList &choices)
{
    if (choices.contains(value))
        return QString();
    return QStringLiteral("is not one of %1").arg(choices.join(QLatin1String(", ")));
}

QString checkDots(const QString &value)
{
    if (value == QLatin1String("none"))
        return QString();
    QString seen;
    for (const QChar c : value) {
        if (c < QLatin1Char('1') || c > QLatin1Char('8') || seen.contains(c))
            return QStringLiteral("is not a set of dots 1 to 8 (such as 78) or none");
        seen += c;
    }
    return value.isEmpty() ? QStringLiteral("is not a set of dots 1 to 8 (such as 78) or none") : QString();
}

uchar dotsOf(const QString &value)
{
    uchar cell = 0;
    if (value == QLatin1String("none"))
        return cell;
    for (const QChar c : value)
        cell |= uchar(1u << (c.unicode() - '1'));
    return cell;
}

// The settings keys of the reader's commands, with their default codes.
struct CommandKey
{
    const char *key;
    ReaderCommand command;
    const char *code;
};
constexpr CommandKey CommandKeys[] = {
    {"keys/topOfText", ReaderCommand::TopOfText, "12"},   {"keys/bottomOfText", ReaderCommand::BottomOfText, "13"},
    {"keys/readRow", ReaderCommand::ReadRow, "14"},       {"keys/shortRoles", ReaderCommand::ShortRoles, "15"},
    {"keys/attributes", ReaderCommand::Attributes, "7"}, {"keys/activate", ReaderCommand::Activate, "41"},
};
constexpr int FirstHostCode = 7;
constexpr int LastHostCode = 41;

bool isCommandKey(const QString &key)
{
    return key.startsWith(QLatin1String("keys/"));
}

QString placeOf(const Setting &setting)
{
    return setting.line > 0 ? QStringLiteral("%1:%2").arg(setting.origin).arg(setting.line) : setting.origin;
}

bool isTrue(const QString &value)
{
    return value == QLatin1String("true");
}

// Line numbers of the keys of an INI file, as QSettings names them
// ("group/key", top-level and [General] keys without a group).
QMap<QString, int> keyLines(const QString &path)
{
    QMap<QString, int> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString group;
    int number = 0;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        ++number;
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2).trimmed();
            if (group == QLatin1String("General"))
                group.clear();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The last assignment wins in QSettings too.
        lines.insert(group.isEmpty() ? key : group + QLatin1Char('/') + key, number);
    }
    return lines;
}

} // namespace

QString Problem::text() const
{
    QString where = origin;
    if (line > 0)
        where += QStringLiteral(":%1").arg(line);
    if (inForceFrom.isEmpty())
        return QStringLiteral("%1: unknown key \"%2\", ignored").arg(where, key);
    return QStringLiteral("%1: %2: \"%3\" %4; using \"%5\" (%6)")
            .arg(where, key, value, reason, inForce, inForceFrom);
}

const QList<QPair<QString, QString>> &knownKeys()
{
    static const QList<QPair<QString, QString>> keys = {
        {QStringLiteral("link"), QStringLiteral("auto")},
        {QStringLiteral("locale"), QString()},
        {QStringLiteral("table"), QString()},
        {QStringLiteral("cursor/style"), QStringLiteral("dots78")},
        {QStringLiteral("cursor/blink"), QStringLiteral("true")},
        {QStringLiteral("marks/selection"), QStringLiteral("78")},
        {QStringLiteral("marks/link"), QStringLiteral("78")},
        {QStringLiteral("marks/attributes"), QStringLiteral("false")},
        {QStringLiteral("roles/names"), QStringLiteral("full")},
        {QStringLiteral("text/wordWrap"), QStringLiteral("false")},
        {QStringLiteral("flash/ms"), QStringLiteral("1500")},
    };
    static const QList<QPair<QString, QString>> withCommands = [] {
        QList<QPair<QString, QString>> all = keys;
        for (const CommandKey &command : CommandKeys)
            all.append({QLatin1String(command.key), QLatin1String(command.code)});
        return all;
    }();
    return withCommands;
}

QString checkValue(const QString &key, const QString &value)
{
    static const QStringList booleans{QStringLiteral("true"), QStringLiteral("false")};
    if (key == QLatin1String("link")) {
        if (value.startsWith(QLatin1String("serial:")))
            return value.size() > 7 ? QString() : QStringLiteral("names no serial port");
        if (oneOf(value, {QStringLiteral("auto"), QStringLiteral("usb"), QStringLiteral("virtual")}).isEmpty())
            return QString();
        return QStringLiteral("is not one of auto, usb, serial:PATH, virtual");
    }
    if (key == QLatin1String("locale")) {
        if (value.isEmpty() || value == QLatin1String("C") || QLocale(value).language() != QLocale::C)
            return QString();
        return QStringLiteral("is not a locale name (such as de_DE)");
    }
    if (key == QLatin1String("table"))
        return QString();
    if (key == QLatin1String("cursor/style"))
        return oneOf(value, {QStringLiteral("dots78"), QStringLiteral("dot8"), QStringLiteral("none")});
    if (key == QLatin1String("roles/names"))
        return oneOf(value, {QStringLiteral("full"), QStringLiteral("short")});
    if (key == QLatin1String("marks/selection") || key == QLatin1String("marks/link"))
        return checkDots(value);
    if (key == QLatin1String("cursor/blink") || key == QLatin1String("marks/attributes")
            || key == QLatin1String("text/wordWrap")) {
        return oneOf(value, booleans);
    }
    if (key == QLatin1String("flash/ms")) {
        bool ok = false;
        const int ms = value.toInt(&ok);
        return ok && ms >= 100 && ms <= 60000 ? QString() : QStringLiteral("is not a time from 100 to 60000 ms");
    }
    if (isCommandKey(key)) {
        bool ok = false;
        const int code = value.toInt(&ok);
        if (value == QLatin1String("none") || (ok && code >= FirstHostCode && code <= LastHostCode))
            return QString();
        return QStringLiteral("is not a host function code from %1 to %2 or none").arg(FirstHostCode).arg(LastHostCode);
    }
    return QStringLiteral("unknown");
}

QStringList configFiles(const QString &configHome, const QString &configDirs, const QString &home)
{
    const QString relative = QStringLiteral("/velotact/reader.conf");
    QStringList dirs = configDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    QStringList files;
    for (auto dir = dirs.crbegin(); dir != dirs.crend(); ++dir)
        files << *dir + relative;
    files << (configHome.isEmpty() ? home + QStringLiteral("/.config") : configHome) + relative;
    return files;
}

Layer readFile(const QString &path)
{
    Layer layer;
    layer.origin = path;
    if (!QFileInfo::exists(path))
        return layer;
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly)) {
        layer.unreadable = probe.errorString();
        return layer;
    }
    probe.close();
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    if (settings.status() == QSettings::FormatError) {
        layer.unreadable = QStringLiteral("not an INI file");
        return layer;
    }
    const QMap<QString, int> lines = keyLines(path);
    for (const QString &key : settings.allKeys()) {
        const QVariant value = settings.value(key);
        // QSettings splits a value at its commas.
        const QString text = value.type() == QVariant::StringList
                ? value.toStringList().join(QLatin1Char(','))
                : value.toString();
        layer.values.append({key, text, lines.value(key)});
    }
    return layer;
}

Layer fromAssignments(const QStringList &assignments)
{
    Layer layer;
    layer.origin = CommandLine;
    for (const QString &assignment : assignments) {
        const int equals = assignment.indexOf(QLatin1Char('='));
        if (equals < 0)
            layer.values.append({assignment.trimmed(), QString(), 0});
        else
            layer.values.append({assignment.left(equals).trimmed(), assignment.mid(equals + 1).trimmed(), 0});
    }
    return layer;
}

Merged merge(const QList<Layer> &layers)
{
    Merged merged;
    for (const auto &known : knownKeys())
        merged.settings.insert(known.first, {known.second, Default, 0});
    // Which layer set a command's key last: on a shared code the later wins.
    QHash<QString, int> setBy;
    int rank = 0;
    for (const Layer &layer : layers) {
        ++rank;
        if (!layer.unreadable.isEmpty()) {
            Problem problem;
            problem.origin = layer.origin;
            problem.reason = layer.unreadable;
            merged.problems.append(problem);
        }
        for (const Layer::Value &value : layer.values) {
            Problem problem{layer.origin, value.line, value.key, value.value, QString(), QString(), QString()};
            auto setting = merged.settings.find(value.key);
            if (setting == merged.settings.end()) {
                merged.problems.append(problem);
                continue;
            }
            problem.reason = checkValue(value.key, value.value);
            if (problem.reason.isEmpty()) {
                *setting = {value.value, layer.origin, value.line};
                setBy.insert(value.key, rank);
                continue;
            }
            problem.inForce = setting->value;
            problem.inForceFrom = placeOf(*setting);
            merged.problems.append(problem);
        }
    }
    // One code gives one command: the command set by the later layer keeps
    // it (a file's line over the default, the command line over a file), the
    // other is left without a key, and told.
    for (const CommandKey &first : CommandKeys) {
        for (const CommandKey &second : CommandKeys) {
            const QString loser = QLatin1String(first.key);
            const QString winner = QLatin1String(second.key);
            Setting &lost = merged.settings[loser];
            const Setting kept = merged.settings.value(winner);
            const auto order = [&](const QString &key) {
                return std::make_tuple(setBy.value(key), merged.settings.value(key).line, key);
            };
            if (loser == winner || lost.value == QLatin1String("none") || lost.value != kept.value
                    || order(loser) > order(winner)) {
                continue;
            }
            merged.problems.append({lost.origin, lost.line, loser, lost.value,
                                    QStringLiteral("is the code of %1 too").arg(winner), QStringLiteral("none"),
                                    placeOf(kept)});
            lost = {QStringLiteral("none"), kept.origin, kept.line};
        }
    }
    return merged;
}

ReaderOptions Merged::options() const
{
    ReaderOptions options;
    const QString style = value(QStringLiteral("cursor/style"));
    options.cursorDots = style == QLatin1String("dot8") ? ReaderOptions::CursorDots::Dot8
            : style == QLatin1String("none")            ? ReaderOptions::CursorDots::None
                                                        : ReaderOptions::CursorDots::Dots78;
    options.cursorBlinks = isTrue(value(QStringLiteral("cursor/blink")));
    options.selectionDots = dotsOf(value(QStringLiteral("marks/selection")));
    options.linkDots = dotsOf(value(QStringLiteral("marks/link")));
    options.markAttributes = isTrue(value(QStringLiteral("marks/attributes")));
    options.shortRoleNames = value(QStringLiteral("roles/names")) == QLatin1String("short");
    options.wordWrap = isTrue(value(QStringLiteral("text/wordWrap")));
    options.flashMs = value(QStringLiteral("flash/ms")).toInt();
    options.contractedTable = value(QStringLiteral("table"));
    options.commandKeys.clear();
    for (const CommandKey &command : CommandKeys) {
        bool ok = false;
        const quint64 code = value(QLatin1String(command.key)).toULongLong(&ok);
        if (ok)
            options.commandKeys.insert(code, command.command);
    }
    return options;
}

QString Merged::describe() const
{
    QString text;
    for (const auto &known : knownKeys()) {
        const Setting setting = settings.value(known.first);
        QString from = setting.origin;
        if (setting.line > 0)
            from += QStringLiteral(":%1").arg(setting.line);
        text += QStringLiteral("%1=%2\t# %3\n").arg(known.first, setting.value, from);
    }
    return text;
}

} // namespace ReaderSettings
