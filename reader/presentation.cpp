// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/presentation.h"

#include <initializer_list>
#include <utility>

namespace Presentation {

namespace {

// The pieces a row lists; presentPieces turns each, in the row's order, into zero or more words of
// the line.
enum class Piece {
    CheckMark,   // "< >", "<x>", "<->"
    CheckState,  // the same, only on an object that can be checked
    RadioMark,   // "& y", "&=y"
    Name,
    UnlabelledName, // the name, when no label of its own says it
    LinkName,    // the name under link dots
    Value,       // the cursor goes on it
    Reading,     // a value without the cursor: a slider's level
    Content,     // its own text, else its children's labels, else its name
    Shortcut,
    Role,
    Expansion,   // "collapsed", "expanded"
    Level,       // "LEVEL n"
    Header,      // "Role column header"
    HeaderName,  // "Role", in a row read whole
    RowCells,    // the other cells of that row
    PressedState, // "pressed": a push button that stays down
    HeadingLevel,
    LooseText
};

// Role is matched exactly against Snapshot::role; a null shortName leaves roleName with the full
// role name.
struct Row
{
    const char *role;
    const char *shortName;
    std::initializer_list<Piece> pieces;
};

using P = Piece;

// What each kind of object shows, in order: its value or text first, then
// its name, its state and its role, with the marks braille users know from
// the desktop's screen reader.
const Row Rows[] = {
    {"check box", "chk", {P::CheckMark, P::Name, P::Role}},
    {"check menu item", nullptr, {P::CheckMark, P::Name, P::Shortcut}},
    {"radio button", "radio", {P::RadioMark, P::Name, P::Role}},
    {"radio menu item", nullptr, {P::RadioMark, P::Name, P::Shortcut}},
    {"toggle button", "tglbtn", {P::RadioMark, P::Name, P::Role}},
    {"switch", "tglbtn", {P::RadioMark, P::Name, P::Role}},
    {"menu", "mnu", {P::Name, P::Shortcut, P::Role, P::Expansion}},
    {"menu item", "mnuitm", {P::CheckState, P::Name, P::Shortcut}},
    {"list item", "lstitm", {P::Content, P::Expansion}},
    {"tree item", nullptr, {P::Content, P::Expansion, P::Level}},
    {"table cell", "cll", {P::Header, P::CheckState, P::Content, P::Expansion, P::Level}},
    {"combo box", "cbo", {P::Name, P::Value, P::Role}},
    {"list", "lst", {P::Name, P::Value, P::Role}},
    {"list box", "lst", {P::Name, P::Value, P::Role}},
    {"tree", "tre", {P::Name, P::Value, P::Role}},
    {"tree table", "tre", {P::Name, P::Value, P::Role}},
    {"table", "tbl", {P::Name, P::Value, P::Role}},
    {"slider", "sldr", {P::Name, P::Reading, P::Role}},
    {"spin button", "spin", {P::Name, P::Reading, P::Role}},
    {"progress bar", nullptr, {P::Name, P::Reading, P::Role}},
    {"dialog", "dlg", {P::Name, P::Role, P::LooseText}},
    {"alert", "alrt", {P::Name, P::Role, P::LooseText}},
    {"heading", "hdng", {P::Content, P::HeadingLevel}},
    {"link", "lnk", {P::LinkName, P::Role}},
    {"push button", "btn", {P::Name, P::Role, P::PressedState}},
    {"column header", "colhdr", {P::Name, P::Role}},
    {"table column header", "colhdr", {P::Name, P::Role}},
    {"terminal", "term", {P::Content}},
    {"text", "txt", {P::Content, P::Name, P::Role}},
    {"entry", "txt", {P::Content, P::Name, P::Role}},
};

// A table cell read with its row.
const Row WholeRow = {"table cell", "cll",
                      {P::HeaderName, P::CheckState, P::Content, P::Expansion, P::Level, P::RowCells}};

// Anything else: what it holds, its name, its state, its role.
const Row Other = {nullptr, nullptr, {P::Reading, P::Content, P::Name, P::CheckState, P::Role}};

// Apart is handed out by embeddedText and makes blockLine put a blank before and after the
// object's text.
struct InlineRow
{
    const char *role;
    bool apart;
    std::initializer_list<Piece> pieces;
};

// What an object shows inside a block of a page, where the text around it
// says what it is: the state and the value, without the role. A control
// labelled by a label of the page leaves its name to that label.
const InlineRow InlineRows[] = {
    {"check box", true, {P::CheckMark, P::UnlabelledName}},
    {"radio button", true, {P::RadioMark, P::UnlabelledName}},
    {"toggle button", true, {P::RadioMark, P::UnlabelledName}},
    {"combo box", true, {P::Value}},
    {"list box", true, {P::Value}},
    {"slider", true, {P::Reading}},
    {"spin button", true, {P::Reading}},
    {"push button", true, {P::Content}},
    {"entry", true, {P::Content}},
    {"password text", true, {P::Content}},
    {"table cell", true, {P::Content}},
    {"column header", true, {P::Content}},
    {"row header", true, {P::Content}},
};

// An unlisted object shows only its content and runs into the text around it with no blank added.
const InlineRow InlineOther = {nullptr, false, {P::Content}};

// Linear search, first match wins; a role not in Rows falls back to Other.
const Row &rowOf(const QString &role)
{
    for (const Row &row : Rows) {
        if (role == QLatin1String(row.role))
            return row;
    }
    return Other;
}

// Indeterminate wins over Checked, so a mixed check box shows "<->" whatever its checked bit says.
QString checkMark(uint states)
{
    if (states & Indeterminate)
        return QStringLiteral("<->");
    return (states & Checked) ? QStringLiteral("<x>") : QStringLiteral("< >");
}

// Falls back in order: own text, then the non-blank child labels joined by spaces, then the name,
// then the image description, then "icon"; empty when there is no image. For text "  " and
// childText {"a", "", "b"} the result is "a b".
QString content(const Snapshot &object)
{
    if (!object.text.trimmed().isEmpty())
        return object.text;
    QStringList labels;
    for (const QString &label : object.childText) {
        if (!label.trimmed().isEmpty())
            labels << label;
    }
    if (!labels.isEmpty())
        return labels.join(QLatin1Char(' '));
    if (!object.name.trimmed().isEmpty())
        return object.name;
    // An icon tells what it is by its description, else that it is one.
    if (!object.imageDescription.trimmed().isEmpty())
        return object.imageDescription;
    return object.image ? QStringLiteral("icon") : QString();
}

} // namespace

// A short name is used only when asked for and when the role's row has one: "check box" gives
// "chk", while "tree item" stays "tree item".
QString roleName(const QString &role, bool shortNames)
{
    if (shortNames) {
        const Row &row = rowOf(role);
        if (row.shortName)
            return QString::fromLatin1(row.shortName);
    }
    return role;
}

// Example: "_Open;File/Open;<Control>o" has three fields, so the accelerator is "<Control>o",
// which becomes "Ctrl+o" and then "Ctrl+O". Two fields give nothing. A lone field is kept only
// when it has a '+' or a '<', so a bare mnemonic such as "o" is dropped.
QString shortcutOf(const QString &keyBinding)
{
    const QStringList fields = keyBinding.split(QLatin1Char(';'));
    // The toolkits give mnemonic;path;accelerator, or the accelerator alone.
    QString accelerator = fields.size() >= 3 ? fields.at(2) : (fields.size() == 1 ? fields.at(0) : QString());
    accelerator = accelerator.trimmed();
    if (accelerator.isEmpty() || (fields.size() == 1 && !accelerator.contains(QLatin1Char('+'))
                                  && !accelerator.contains(QLatin1Char('<')))) {
        return QString();
    }
    static const std::pair<const char *, const char *> Modifiers[] = {
        {"<Control>", "Ctrl+"}, {"<Primary>", "Ctrl+"}, {"<Ctrl>", "Ctrl+"}, {"<Shift>", "Shift+"},
        {"<Alt>", "Alt+"}, {"<Mod1>", "Alt+"}, {"<Super>", "Super+"}, {"<Meta>", "Meta+"}};
    for (const auto &modifier : Modifiers)
        accelerator.replace(QLatin1String(modifier.first), QLatin1String(modifier.second), Qt::CaseInsensitive);
    // Key is the index just after the last '+', or 0 when there is none; only a one-character key
    // is upper-cased, so "Ctrl+Home" is left as it is.
    const int key = accelerator.lastIndexOf(QLatin1Char('+')) + 1;
    if (accelerator.size() - key == 1)
        accelerator[key] = accelerator.at(key).toUpper();
    return accelerator;
}

// The title is simplified first, so a blank title gives "no accessibility" with no leading space.
QString unreachableWindow(const QString &title)
{
    const QString simple = title.simplified();
    return simple.isEmpty() ? QStringLiteral("no accessibility") : simple + QStringLiteral(" no accessibility");
}

// Drops words that look like icon theme names: "folder-open Documents" gives "Documents", while
// "see go-home" is kept whole because a context prefix counts only on the first word.
QString withoutIconNames(const QString &name)
{
    // The contexts of freedesktop.org's icon theme names, and GTK's own.
    static const char *const Contexts[] = {
        "action-", "application-", "applications-", "audio-", "battery-", "call-", "camera-", "computer",
        "dialog-", "document-", "drive-", "edit-", "emblem-", "face-", "folder", "format-", "go-", "help-",
        "image-", "input-", "insert-", "list-", "mail-", "media-", "network-", "object-", "pan-", "process-",
        "system-", "text-", "tools-", "user-", "view-", "weather-", "window-", "zoom-", "open-menu",
        "preferences-", "printer", "changes-", "content-", "star-", "starred", "non-starred", "gtk-"};
    const auto isIconName = [](const QString &word, bool first) {
        for (const QChar c : word) {
            // isLower alone would also accept non-ASCII lower-case letters; the check above 127
            // keeps a word to ASCII.
            if (!(c.isLower() || c.isDigit() || c == QLatin1Char('-')) || c.unicode() > 127)
                return false;
        }
        // A word needs a hyphen to count, so the contexts without one ("folder", "printer") match
        // only words such as "folder-new", never "folder" alone.
        if (!word.contains(QLatin1Char('-')))
            return false;
        if (word.endsWith(QLatin1String("-symbolic")))
            return true;
        // An icon's cell comes before the text's: a word further on is
        // more likely the text's own.
        if (!first)
            return false;
        for (const char *context : Contexts) {
            if (word.startsWith(QLatin1String(context)))
                return true;
        }
        return false;
    };
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList kept;
    for (int i = 0; i < words.size(); ++i) {
        if (!isIconName(words.at(i), i == 0))
            kept << words.at(i);
    }
    // When nothing is dropped, name comes back with its own spacing; otherwise the kept words are
    // joined with single spaces.
    return kept.size() == words.size() ? name : kept.join(QLatin1Char(' '));
}

// Only a one-line field gets a frame: the SingleLine state, or an "entry" or "password text" role.
// Before is the label and a blank; the label is taken from labelledBy, else labelBefore, else the
// combo box's label.
FieldFrame fieldFrame(const Snapshot &field, bool empty, bool shortNames)
{
    FieldFrame frame;
    const bool oneLine = (field.states & SingleLine) || field.role == QLatin1String("entry")
            || field.role == QLatin1String("password text");
    if (!oneLine)
        return frame;
    // The entry of an editable combo box goes by the combo box's label.
    QString label = !field.labelledBy.simplified().isEmpty() ? field.labelledBy.simplified()
                                                             : field.labelBefore.simplified();
    if (label.isEmpty() && field.inComboBox)
        label = field.comboBoxLabel.simplified();
    if (!label.isEmpty())
        frame.before = label + QLatin1Char(' ');
    // After is filled only for an empty field: placeholder, name and role, skipping any that
    // equals the label or repeats. Placeholder "Search", name "Search", role "entry" with short
    // names and no label give "Search txt".
    if (!empty)
        return frame;
    QStringList parts;
    const QString role = field.inComboBox ? QStringLiteral("combo box") : field.role;
    for (const QString &piece : {field.placeholder, field.name, roleName(role, shortNames)}) {
        const QString simple = piece.simplified();
        if (!simple.isEmpty() && simple != label && !parts.contains(simple))
            parts << simple;
    }
    frame.after = parts.join(QLatin1Char(' '));
    return frame;
}

// Each U+FFFC stands for the next embedded object in order; once embedded runs out, a further
// U+FFFC is kept as a plain character. OffsetMap gets one entry per character of text plus a
// closing entry, and embeddedAt lists the text indices that became objects.
BlockLine blockLine(const QString &text, const QVector<Embedded> &embedded, int headingLevel, uchar linkDots)
{
    static const QChar ObjectReplacement(0xFFFC);
    BlockLine line;
    int next = 0;
    bool blankAfter = false; // the last thing shown stands apart: a blank before what follows
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool isObject = c == ObjectReplacement && next < embedded.size();
        const QString shown = isObject ? embedded.at(next).text.simplified() : QString();
        const bool shows = isObject ? !shown.isEmpty() : !c.isSpace();
        const bool apart = isObject && embedded.at(next).apart;
        // A blank goes before anything that shows when the previous shown piece stood apart or
        // this one does, unless the line is empty or already ends in a blank. "Name:" then an
        // apart entry reading "Bob" gives "Name: Bob".
        if (shows && (blankAfter || apart) && !line.text.isEmpty() && !line.text.endsWith(QLatin1Char(' ')))
            line.text += QLatin1Char(' ');
        // A plain character always resets blankAfter, because its own apart is false; an object
        // whose text is empty leaves blankAfter as it was.
        if (shows || !isObject)
            blankAfter = apart && shows;
        // Recorded after any added blank, so each index maps to where its own text starts and the
        // blank belongs to the span before it.
        line.offsetMap << line.text.size();
        if (!isObject) {
            // Newline and tab become one space each, keeping text and line one cell per character.
            line.text += (c == QLatin1Char('\n') || c == QLatin1Char('\t')) ? QChar(QLatin1Char(' ')) : c;
            continue;
        }
        line.embeddedAt << i;
        const Embedded &object = embedded.at(next++);
        if (object.link && linkDots) {
            // SteadyDots is padded with zero bytes up to the link's start, then gets one linkDots
            // byte per character of the link's text.
            line.steadyDots.append(QByteArray(line.text.size() - line.steadyDots.size(), '\0'));
            line.steadyDots.append(QByteArray(shown.size(), char(linkDots)));
        }
        line.text += shown;
    }
    line.offsetMap << line.text.size();
    // The heading suffix comes after the closing offsetMap entry, so it maps to no index.
    if (headingLevel >= 1 && headingLevel <= 6)
        line.text += QStringLiteral(" h%1").arg(headingLevel);
    return line;
}

// Returns the line position of text index index, clamped into range; inner of 0 or more moves into
// an object's text, capped at its last character. With offsetMap {0, 1, 2, 5, 6}, index 2 and
// inner 7, the length is 3 and the result is 4.
int blockCursor(const BlockLine &line, int index, int inner)
{
    if (line.offsetMap.isEmpty())
        return 0;
    index = qBound(0, index, line.offsetMap.size() - 1);
    const int start = line.offsetMap.at(index);
    if (inner < 0 || index + 1 >= line.offsetMap.size())
        return start;
    // The object's text ends where the next character of the block starts.
    const int length = line.offsetMap.at(index + 1) - start;
    return start + qMin(inner, qMax(0, length - 1));
}

// The inverse of blockCursor: inner is the offset into an embedded object's span; the result is -1
// for a position in no span, such as the heading suffix or past the end.
int blockIndexAt(const BlockLine &line, int position, int *inner)
{
    *inner = -1;
    for (int index = 0; index + 1 < line.offsetMap.size(); ++index) {
        const int start = line.offsetMap.at(index);
        const int end = line.offsetMap.at(index + 1);
        if (position >= start && position < end) {
            if (line.embeddedAt.contains(index))
                *inner = position - start;
            return index;
        }
    }
    return -1;
}

namespace {

// Words are joined with single spaces; add drops empty or repeated pieces after simplifying, while
// marks, levels, headers and row cells are appended as they are and can repeat.
Line presentPieces(const Snapshot &object, std::initializer_list<Piece> pieces, bool shortNames, uchar linkDots)
{
    QStringList parts;
    int valuePart = -1;
    int linkPart = -1;
    auto add = [&parts](const QString &piece) {
        const QString simple = piece.simplified();
        // Toolkits name an unlabelled object after what it holds: once is enough.
        if (!simple.isEmpty() && !parts.contains(simple))
            parts << simple;
    };
    for (const Piece piece : pieces) {
        switch (piece) {
        case P::CheckMark:
            parts << checkMark(object.states);
            break;
        case P::CheckState:
            if (object.states & Checkable)
                parts << checkMark(object.states);
            break;
        case P::RadioMark:
            parts << ((object.states & (Checked | Pressed)) ? QStringLiteral("&=y") : QStringLiteral("& y"));
            break;
        case P::Name:
            add(object.name);
            break;
        case P::UnlabelledName:
            if (object.labelledBy.simplified().isEmpty())
                add(object.name);
            break;
        case P::LinkName:
            add(object.name);
            if (!parts.isEmpty())
                linkPart = parts.size() - 1;
            break;
        case P::Value: {
            const QString value = object.value.simplified();
            if (!value.isEmpty()) {
                // A value equal to an earlier part, such as a combo box named after its selection,
                // is not repeated; the cursor goes to that earlier part instead.
                valuePart = parts.indexOf(value);
                if (valuePart < 0) {
                    valuePart = parts.size();
                    parts << value;
                }
            }
            break;
        }
        case P::Reading:
            add(object.value);
            break;
        case P::Content:
            add(content(object));
            break;
        case P::Shortcut:
            add(object.shortcut);
            break;
        case P::Role:
            add(roleName(object.role, shortNames));
            break;
        case P::Expansion:
            if (object.states & Expandable)
                parts << ((object.states & Expanded) ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
            break;
        case P::Level:
            if (object.level > 0)
                parts << QStringLiteral("LEVEL %1").arg(object.level);
            break;
        case P::Header:
            if (!object.header.simplified().isEmpty())
                parts << object.header.simplified() << roleName(QStringLiteral("column header"), shortNames);
            break;
        case P::HeaderName:
            add(object.header);
            break;
        case P::RowCells:
            // Two cells of a row may well read the same.
            for (const QString &cell : object.rowCells) {
                if (!cell.simplified().isEmpty())
                    parts << cell.simplified();
            }
            break;
        case P::PressedState:
            // A push button reads "pressed" when it is pressed, or when it is checkable and
            // checked.
            if ((object.states & Pressed) || ((object.states & Checkable) && (object.states & Checked)))
                parts << QStringLiteral("pressed");
            break;
        case P::HeadingLevel:
            if (object.level >= 1 && object.level <= 6)
                parts << QStringLiteral("h%1").arg(object.level);
            break;
        case P::LooseText:
            for (const QString &text : object.looseText)
                add(text);
            break;
        }
    }
    // A part's offset in the joined text is the sum of the lengths before it plus one blank each:
    // for parts {"Name", "Bob", "cbo"}, part 1 starts at 5.
    auto startOf = [&parts](int part) {
        int start = 0;
        for (int i = 0; i < part; ++i)
            start += parts.at(i).size() + 1;
        return start;
    };
    Line line;
    line.text = parts.join(QLatin1Char(' '));
    if (valuePart >= 0)
        line.cursor = startOf(valuePart);
    if (linkPart >= 0 && linkDots) {
        line.steadyDots = QByteArray(startOf(linkPart), '\0');
        line.steadyDots.append(QByteArray(parts.at(linkPart).size(), char(linkDots)));
    }
    return line;
}

} // namespace

Line present(const Snapshot &object, bool shortNames, uchar linkDots)
{
    // The whole-row layout applies only when the snapshot asks for it and is a "table cell";
    // otherwise the role's own row or Other is used.
    const Row &row = (object.wholeRow && object.role == QLatin1String(WholeRow.role)) ? WholeRow
                                                                                       : rowOf(object.role);
    return presentPieces(object, row.pieces, shortNames, linkDots);
}

QString embeddedText(const Snapshot &object, bool *apart)
{
    const InlineRow *row = &InlineOther;
    for (const InlineRow &candidate : InlineRows) {
        if (object.role == QLatin1String(candidate.role)) {
            row = &candidate;
            break;
        }
    }
    *apart = row->apart;
    // Embedded objects always use full role names and no link dots; a role not in InlineRows shows
    // only its content and is not apart.
    return presentPieces(object, row->pieces, false, 0).text;
}

} // namespace Presentation
