// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/readersettings.h"

#include "platform/regularfile.h"
#include "reader/contracted.h"

#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QTextCodec>

#include <tuple>

namespace ReaderSettings {

namespace {

// Origins shown for command-line values and for built-in values in problems and in describe().
const QString CommandLine = QStringLiteral("command line");
const QString Default = QStringLiteral("default");

// Like each check here, answers an empty string when the value is accepted, or else the reason
// that Problem::text prints after the value.
QString oneOf(const QString &value, const QStringList &choices)
{
    if (choices.contains(value))
        return QString();
    return QStringLiteral("is not one of %1").arg(choices.join(QLatin1String(", ")));
}

// Each digit from 1 to 8 may appear at most once, in any order; "78" and "87" pass, while "77",
// "9" and an empty value fail.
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

// Dot n becomes bit n-1, so "78" gives 0x40 | 0x80 = 0xC0. Only values that checkDots accepted or
// defaults reach here, because merge stores nothing else.
uchar dotsOf(const QString &value)
{
    uchar cell = 0;
    if (value == QLatin1String("none"))
        return cell;
    for (const QChar c : value)
        cell |= uchar(1u << (c.unicode() - '1'));
    return cell;
}

// Keys under keys/ hold host function codes; checkValue and normalized treat them that way.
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

// Other_Control covers the C0 and C1 controls, tab included; checkValue refuses such values for
// every key.
bool hasControlCharacter(const QString &value)
{
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// A value as a message shows it: in quotes, escaped, a very long one cut.
QString quoted(const QString &value)
{
    // E.g. a 250-character value shows its first 60 characters, escaped, then "..." and "(250
    // characters)".
    constexpr int Longest = 100;
    constexpr int Shown = 60;
    if (value.size() <= Longest)
        return QStringLiteral("\"%1\"").arg(escaped(value));
    return QStringLiteral("\"%1...\" (%2 characters)").arg(escaped(value.left(Shown))).arg(value.size());
}

// Why the bytes of a settings file are not taken, empty when they are.
QString checkText(const QByteArray &content, QString *text)
{
    // A NUL byte marks binary content before any decoding is tried.
    if (content.contains('\0'))
        return QStringLiteral("not a settings file (binary)");
    QTextCodec::ConverterState state;
    *text = QTextCodec::codecForName("UTF-8")->toUnicode(content.constData(), content.size(), &state);
    // invalidChars counts malformed UTF-8 sequences; a single one refuses the whole file.
    if (state.invalidChars > 0)
        return QStringLiteral("not a settings file (binary)");
    return QString();
}

// The values of an INI text, in the way QSettings names the keys ("group/key",
// top-level and [General] keys without a group).
void parse(const QString &text, Layer &layer)
{
    // Maps each key to its slot in layer.values, so a repeated key keeps its first position but
    // takes the last value and line.
    QHash<QString, int> indexOfKey;
    QString group;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int number = 1; number <= lines.size(); ++number) {
        QString line = lines.at(number - 1).trimmed();
        if (number == 1 && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // "[General]" maps to the top level, so both "x" there and a top-level "x" read as key
            // x.
            group = line.mid(1, line.size() - 2).trimmed();
            if (group == QLatin1String("General"))
                group.clear();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // No '=' at all, or an empty name before it: the line number is kept for merge to report.
        if (equals <= 0) {
            layer.strayLines.append(number);
            continue;
        }
        const QString name = line.left(equals).trimmed();
        const QString key = group.isEmpty() ? name : group + QLatin1Char('/') + name;
        // Everything after the first '=' is the value, so "a=b=c" gives "b=c".
        QString value = line.mid(equals + 1);
        // A comment may follow the value, as QSettings reads it.
        bool inQuotes = false;
        // A ';' ends the value only outside double quotes; e.g. x = "a;b" ; note gives "a;b" once
        // the quotes are stripped.
        for (int i = 0; i < value.size(); ++i) {
            if (value.at(i) == QLatin1Char('"')) {
                inQuotes = !inQuotes;
            } else if (value.at(i) == QLatin1Char(';') && !inQuotes) {
                value.truncate(i);
                break;
            }
        }
        value = value.trimmed();
        // The quotes around a value are stripped and its inside is kept as it is; an unquoted
        // value with commas loses the spaces around each item: "1 , 2" becomes "1,2".
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
            value = value.mid(1, value.size() - 2);
        } else if (value.contains(QLatin1Char(','))) {
            // QSettings reads "1, 2" as a list of "1" and "2".
            QStringList items = value.split(QLatin1Char(','));
            for (QString &item : items)
                item = item.trimmed();
            value = items.join(QLatin1Char(','));
        }
        // The last assignment wins, as in QSettings.
        const auto known = indexOfKey.constFind(key);
        if (known != indexOfKey.cend()) {
            layer.values[*known] = {key, value, number};
        } else {
            indexOfKey.insert(key, layer.values.size());
            layer.values.append({key, value, number});
        }
    }
}

} // namespace

// Three shapes: a reason with no key (an unreadable file or a stray line), an unknown key, or a
// refused value with what is used instead, e.g. reader.conf:3: flash/ms: "5" is not a time from
// 100 to 60000 ms; using "1500" (default).
QString Problem::text() const
{
    QString where = escaped(origin);
    if (line > 0)
        where += QStringLiteral(":%1").arg(line);
    if (key.isEmpty())
        return QStringLiteral("%1: %2").arg(where, escaped(reason));
    if (inForceFrom.isEmpty())
        return QStringLiteral("%1: unknown key %2, ignored").arg(where, quoted(key));
    return QStringLiteral("%1: %2: %3 %4; using %5 (%6)")
            .arg(where, escaped(key), quoted(value), escaped(reason), quoted(inForce), escaped(inForceFrom));
}

const QList<QPair<QString, QString>> &knownKeys()
{
    // Each fixed key with its default; describe() prints them in this order.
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
        {QStringLiteral("tables/rows"), QStringLiteral("whole")},
        {QStringLiteral("text/wordWrap"), QStringLiteral("false")},
        {QStringLiteral("flash/ms"), QStringLiteral("1500")},
    };
    // Built once: the fixed keys, then one key per command in ReaderCommands::Table with its
    // default code as text.
    static const QList<QPair<QString, QString>> withCommands = [] {
        QList<QPair<QString, QString>> all = keys;
        for (const ReaderCommands::Command &command : ReaderCommands::Table)
            all.append({ReaderCommands::settingsKey(command), QString::number(command.defaultCode)});
        return all;
    }();
    return withCommands;
}

QString checkValue(const QString &key, const QString &value)
{
    static const QStringList booleans{QStringLiteral("true"), QStringLiteral("false")};
    // Refused for every key before any key's own check.
    if (hasControlCharacter(value))
        return QStringLiteral("holds a control character");
    if (key == QLatin1String("link")) {
        // At least one character must follow "serial:", whose length is 7; "serial:" alone is
        // refused.
        if (value.startsWith(QLatin1String("serial:")))
            return value.size() > 7 ? QString() : QStringLiteral("names no serial port");
        if (oneOf(value, {QStringLiteral("auto"), QStringLiteral("usb"), QStringLiteral("virtual")}).isEmpty())
            return QString();
        return QStringLiteral("is not one of auto, usb, serial:PATH, virtual");
    }
    if (key == QLatin1String("locale")) {
        // QLocale uses the C locale for a name it cannot parse, so a C language means the name was
        // not understood, except for "C" itself.
        if (value.isEmpty() || value == QLatin1String("C") || QLocale(value).language() != QLocale::C)
            return QString();
        return QStringLiteral("is not a locale name (such as de_DE)");
    }
    if (key == QLatin1String("table")) {
        QString paths;
        QString why;
        // Empty means no table is set; otherwise the tables must resolve, and the resolver's
        // reason is passed on.
        if (value.isEmpty() || Contracted::resolveTables(value, &paths, &why))
            return QString();
        return why;
    }
    if (key == QLatin1String("cursor/style"))
        return oneOf(value, {QStringLiteral("dots78"), QStringLiteral("dot8"), QStringLiteral("none")});
    if (key == QLatin1String("roles/names"))
        return oneOf(value, {QStringLiteral("full"), QStringLiteral("short")});
    if (key == QLatin1String("tables/rows"))
        return oneOf(value, {QStringLiteral("whole"), QStringLiteral("cell")});
    if (key == QLatin1String("marks/selection") || key == QLatin1String("marks/link"))
        return checkDots(value);
    if (key == QLatin1String("cursor/blink") || key == QLatin1String("marks/attributes")
            || key == QLatin1String("text/wordWrap")) {
        return oneOf(value, booleans);
    }
    if (key == QLatin1String("flash/ms")) {
        bool ok = false;
        const int ms = value.toInt(&ok);
        // Whole milliseconds from 100 to 60000 inclusive; "1.5" and "" fail toInt and are refused.
        return ok && ms >= 100 && ms <= 60000 ? QString() : QStringLiteral("is not a time from 100 to 60000 ms");
    }
    if (isCommandKey(key)) {
        using ReaderCommands::FirstHostCode;
        using ReaderCommands::LastHostCode;
        bool ok = false;
        const int code = value.toInt(&ok);
        // "none" leaves the command without a key; a number must lie in the host code range. "012"
        // passes here, and normalized stores it as "12".
        if (value == QLatin1String("none") || (ok && code >= int(FirstHostCode) && code <= int(LastHostCode)))
            return QString();
        return QStringLiteral("is not a host function code from %1 to %2 or none").arg(FirstHostCode).arg(LastHostCode);
    }
    // Keys with no check of their own are refused with this reason.
    return QStringLiteral("unknown");
}

// Config dirs come most important first, so they are walked in reverse, and the user's file goes
// last; merge lets later layers win. E.g. configDirs "/a:/b", no configHome and home "/home/u"
// give /b, then /a, then /home/u/.config, each followed by the relative path.
QStringList configFiles(const QString &configHome, const QString &configDirs, const QString &home)
{
    const QString relative = QStringLiteral("/velotact/reader.conf");
    QStringList dirs;
    for (const QString &dir : configDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Relative entries are dropped; if none are left, /etc/xdg is used.
        if (QDir::isAbsolutePath(dir))
            dirs << dir;
    }
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    QStringList files;
    for (auto dir = dirs.crbegin(); dir != dirs.crend(); ++dir)
        files << *dir + relative;
    const bool ownHome = !configHome.isEmpty() && QDir::isAbsolutePath(configHome);
    files << (ownHome ? configHome : home + QStringLiteral("/.config")) + relative;
    return files;
}

Layer readFile(const QString &path)
{
    using BrailleDriver::FileRefusal;
    Layer layer;
    layer.origin = path;
    QByteArray content;
    FileRefusal refusal = FileRefusal::None;
    QString reason;
    // A missing file is not a problem: the layer comes back with no values and no unreadable
    // reason. Each other refusal becomes one reason that merge reports against the file.
    if (!BrailleDriver::readRegularFile(path, MaxFileSize, &content, &refusal, &reason)) {
        switch (refusal) {
        case FileRefusal::Missing:
            break;
        case FileRefusal::Directory:
            layer.unreadable = QStringLiteral("not read: a directory, not a settings file");
            break;
        case FileRefusal::NotRegular:
            layer.unreadable = QStringLiteral("not read: not a regular file (%1)").arg(reason);
            break;
        case FileRefusal::PermissionDenied:
            layer.unreadable = QStringLiteral("not read: permission denied");
            break;
        case FileRefusal::TooLarge:
            layer.unreadable = QStringLiteral("not read: too large for a settings file (%1)").arg(reason);
            break;
        case FileRefusal::DanglingLink:
            layer.unreadable = QStringLiteral("not read: a dangling symbolic link");
            break;
        case FileRefusal::LinkLoop:
            layer.unreadable = QStringLiteral("not read: a loop of symbolic links");
            break;
        case FileRefusal::None:
        case FileRefusal::Other:
            layer.unreadable = QStringLiteral("not read: %1").arg(reason);
            break;
        }
        return layer;
    }
    QString text;
    const QString notText = checkText(content, &text);
    // Content that does not decode refuses the whole file; nothing in it is parsed.
    if (!notText.isEmpty()) {
        layer.unreadable = QStringLiteral("not read: %1").arg(notText);
        return layer;
    }
    parse(text, layer);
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

// Starts from the defaults and applies the layers in the order given, so a later layer overrides
// an earlier one; unknown keys and refused values become problems and leave the setting in force.
Merged merge(const QList<Layer> &layers)
{
    Merged merged;
    for (const auto &known : knownKeys())
        merged.settings.insert(known.first, {known.second, Default, 0});
    // Which layer set a command's key last: on a shared code the later wins.
    QHash<QString, int> setBy;
    // Layers rank from 1; a key that is still a default has no entry in setBy and so ranks 0.
    int rank = 0;
    for (const Layer &layer : layers) {
        ++rank;
        if (!layer.unreadable.isEmpty()) {
            Problem problem;
            problem.origin = layer.origin;
            problem.reason = layer.unreadable;
            merged.problems.append(problem);
        }
        for (int line : layer.strayLines) {
            Problem problem;
            problem.origin = layer.origin;
            problem.line = line;
            problem.reason = QStringLiteral("not a KEY=VALUE line, ignored");
            merged.problems.append(problem);
        }
        for (const Layer::Value &value : layer.values) {
            Problem problem{layer.origin, value.line, value.key, value.value, QString(), QString(), QString()};
            auto setting = merged.settings.find(value.key);
            // An unknown key is reported with no reason and no in-force origin, which
            // Problem::text shows as an unknown key.
            if (setting == merged.settings.end()) {
                merged.problems.append(problem);
                continue;
            }
            problem.reason = checkValue(value.key, value.value);
            // An accepted value replaces the setting, in normalized form, with its origin and
            // line, and records which layer set it.
            if (problem.reason.isEmpty()) {
                *setting = {normalized(value.key, value.value), layer.origin, value.line};
                setBy.insert(value.key, rank);
                continue;
            }
            // A refused value reports what stays in force: a default or an earlier layer's value.
            problem.inForce = setting->value;
            problem.inForceFrom = placeOf(*setting);
            merged.problems.append(problem);
        }
    }
    // One code gives one command: the command set by the later layer keeps
    // it (a file's line over the default, the command line over a file), the
    // other is left without a key, and told.
    for (const ReaderCommands::Command &first : ReaderCommands::Table) {
        for (const ReaderCommands::Command &second : ReaderCommands::Table) {
            const QString loser = ReaderCommands::settingsKey(first);
            const QString winner = ReaderCommands::settingsKey(second);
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
            // The loser takes the winner's origin and line, so describe() shows where the clash
            // was settled; as "none" it is skipped in later pairs.
            lost = {QStringLiteral("none"), kept.origin, kept.line};
        }
    }
    return merged;
}

ReaderOptions Merged::options() const
{
    ReaderOptions options;
    const QString style = value(QStringLiteral("cursor/style"));
    // Any style other than dot8 or none gives the default Dots78.
    options.cursorDots = style == QLatin1String("dot8") ? ReaderOptions::CursorDots::Dot8
            : style == QLatin1String("none")            ? ReaderOptions::CursorDots::None
                                                        : ReaderOptions::CursorDots::Dots78;
    options.cursorBlinks = isTrue(value(QStringLiteral("cursor/blink")));
    options.selectionDots = dotsOf(value(QStringLiteral("marks/selection")));
    options.linkDots = dotsOf(value(QStringLiteral("marks/link")));
    options.markAttributes = isTrue(value(QStringLiteral("marks/attributes")));
    options.shortRoleNames = value(QStringLiteral("roles/names")) == QLatin1String("short");
    options.wholeRows = value(QStringLiteral("tables/rows")) != QLatin1String("cell");
    options.wordWrap = isTrue(value(QStringLiteral("text/wordWrap")));
    options.flashMs = value(QStringLiteral("flash/ms")).toInt();
    options.contractedTable = value(QStringLiteral("table"));
    // The default key map is dropped; a command whose value is "none" fails toULongLong and gets
    // no entry, and after merge each code belongs to one command.
    options.commandKeys.clear();
    for (const ReaderCommands::Command &command : ReaderCommands::Table) {
        bool ok = false;
        const quint64 code = value(ReaderCommands::settingsKey(command)).toULongLong(&ok);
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
        // Values and origins are escaped, so a line break in either cannot split a line of the
        // listing.
        text += QStringLiteral("%1=%2\t# %3\n").arg(known.first, escaped(setting.value), escaped(from));
    }
    return text;
}

QString normalized(const QString &key, const QString &value)
{
    // Only command codes are rewritten, in plain decimal ("012" becomes "12"), so that merge's
    // clash check finds equal codes as equal strings.
    if (!isCommandKey(key))
        return value;
    bool ok = false;
    const int code = value.toInt(&ok);
    return ok ? QString::number(code) : value;
}

QStringList problemLines(const QList<Problem> &problems, int max)
{
    QStringList lines;
    // At most max problems are listed, then one summary line; e.g. 12 problems with max 10 give 10
    // lines and "2 more problems in the settings not listed".
    for (int i = 0; i < problems.size() && i < max; ++i)
        lines << problems.at(i).text();
    if (problems.size() > max)
        lines << QStringLiteral("%1 more problems in the settings not listed").arg(problems.size() - max);
    return lines;
}

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        // Backslash is doubled so that the escapes below cannot be mistaken for text.
        case '\\':
            out += QLatin1String("\\\\");
            continue;
        case '\n':
            out += QLatin1String("\\n");
            continue;
        case '\t':
            out += QLatin1String("\\t");
            continue;
        case '\r':
            out += QLatin1String("\\r");
            continue;
        default:
            break;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (category == QChar::Other_Format || category == QChar::Separator_Line
                 || category == QChar::Separator_Paragraph)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace ReaderSettings
