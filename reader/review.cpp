// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/review.h"

#include <algorithm>
#include <utility>

namespace Review {

namespace {

using Presentation::MultiLine;

// Each role maps to how review mode treats it. kindOf searches this table in order with an exact,
// case-sensitive match, and any role not listed is Unknown.
const std::pair<const char *, Kind> Kinds[] = {
    // Drawn, but nothing to read.
    {"separator", Kind::Skip},
    {"scroll bar", Kind::Skip},
    {"icon", Kind::Skip},
    {"tool tip", Kind::Skip},
    {"redundant object", Kind::Skip},
    {"invalid", Kind::Skip},
    // What lays the window out.
    {"application", Kind::Container},
    {"frame", Kind::Container},
    {"window", Kind::Container},
    {"dialog", Kind::Container},
    {"alert", Kind::Container},
    {"file chooser", Kind::Container},
    {"filler", Kind::Container},
    {"panel", Kind::Container},
    {"scroll pane", Kind::Container},
    {"viewport", Kind::Container},
    {"split pane", Kind::Container},
    {"layered pane", Kind::Container},
    {"root pane", Kind::Container},
    {"glass pane", Kind::Container},
    {"internal frame", Kind::Container},
    {"option pane", Kind::Container},
    {"page tab list", Kind::Container},
    {"menu bar", Kind::Container},
    {"tool bar", Kind::Container},
    {"status bar", Kind::Container},
    {"info bar", Kind::Container},
    {"table", Kind::Container},
    {"tree table", Kind::Container},
    {"tree", Kind::Container},
    {"list", Kind::Container},
    {"list box", Kind::Container},
    {"table row", Kind::Container},
    {"form", Kind::Container},
    {"section", Kind::Container},
    {"grouping", Kind::Container},
    {"landmark", Kind::Container},
    {"article", Kind::Container},
    {"block quote", Kind::Container},
    {"header", Kind::Container},
    {"footer", Kind::Container},
    {"document frame", Kind::Container},
    {"document web", Kind::Container},
    {"embedded component", Kind::Container},
    // Read as a whole: what they hold is theirs (a button's label).
    {"push button", Kind::Piece},
    {"toggle button", Kind::Piece},
    {"switch", Kind::Piece},
    {"check box", Kind::Piece},
    {"radio button", Kind::Piece},
    {"link", Kind::Piece},
    {"menu", Kind::Piece},
    {"menu item", Kind::Piece},
    {"check menu item", Kind::Piece},
    {"radio menu item", Kind::Piece},
    {"slider", Kind::Piece},
    {"spin button", Kind::Piece},
    {"progress bar", Kind::Piece},
    {"level bar", Kind::Piece},
    {"label", Kind::Piece},
    {"static", Kind::Piece},
    {"caption", Kind::Piece},
    {"heading", Kind::Piece},
    {"paragraph", Kind::Piece},
    {"text", Kind::Piece},
    {"entry", Kind::Piece},
    {"password text", Kind::Piece},
    {"terminal", Kind::Piece},
    {"document text", Kind::Piece},
    {"table cell", Kind::Piece},
    {"list item", Kind::Piece},
    {"tree item", Kind::Piece},
    {"column header", Kind::Piece},
    {"table column header", Kind::Piece},
    {"row header", Kind::Piece},
    {"table row header", Kind::Piece},
    {"image", Kind::Piece},
    // Themselves, and a page or an entry inside them.
    {"page tab", Kind::PieceAndChildren},
    {"combo box", Kind::PieceAndChildren},
};

// Shown by their own text, line by line, without a role.
bool isPlainText(const Presentation::Snapshot &object)
{
    // These roles are read as their own text, split into lines, with no role name added.
    static const char *const Plain[] = {"label", "static", "caption", "heading", "paragraph", "terminal",
                                        "document text"};
    for (const char *role : Plain) {
        if (object.role == QLatin1String(role))
            return true;
    }
    // A text of many lines; a field of one line shows as one, with its role.
    return object.role == QLatin1String("text") && (object.states & MultiLine);
}

// Controls that show even without a name: an empty field or an unnamed
// button is still there to be reached.
bool showsWithoutWords(const QString &role)
{
    // Any role not listed here is dropped by piecesOf when its presentation is empty or is only
    // the role's name.
    static const char *const Controls[] = {"push button", "toggle button", "switch", "check box", "radio button",
                                           "text", "entry", "password text", "combo box", "slider",
                                           "spin button", "progress bar", "level bar"};
    for (const char *control : Controls) {
        if (role == QLatin1String(control))
            return true;
    }
    return false;
}

// Cuts extents into count equal horizontal bands and returns band index. The 64-bit product keeps
// height times index from overflowing int. For example, with height 100 and count 3, index 1 runs
// from top+33 to top+66. qMax keeps a band at least one pixel tall when count exceeds the height:
// height 2, count 5, index 0 gives 0 to 0, widened to 1. count must be above zero.
QRect sliceOf(const QRect &extents, int index, int count)
{
    const int top = extents.top() + int(qint64(extents.height()) * index / count);
    const int bottom = extents.top() + int(qint64(extents.height()) * (index + 1) / count);
    return QRect(extents.left(), top, extents.width(), qMax(1, bottom - top));
}

// A piece this many times taller than the window's usual piece is tall.
constexpr int TallPiece = 3;

// Integer division rounds down, so a rect at top 10 with height 5 has its middle at 12.
int middleOf(const QRect &rect)
{
    return rect.top() + rect.height() / 2;
}

} // namespace

Kind kindOf(const QString &role)
{
    for (const auto &entry : Kinds) {
        if (role == QLatin1String(entry.first))
            return entry.second;
    }
    return Kind::Unknown;
}

// Returns nothing for Skip roles and for empty non-control pieces. Returns one piece per non-empty
// line for plain text, and otherwise one piece with the presented line and its steady dots. Each
// piece keeps index so a line can lead back to its item.
QVector<Piece> piecesOf(const QVector<Item> &items, int index, bool shortNames, uchar linkDots)
{
    QVector<Piece> pieces;
    const Item &item = items.at(index);
    const Presentation::Snapshot &object = item.object;
    if (kindOf(object.role) == Kind::Skip)
        return pieces;
    if (isPlainText(object)) {
        // Blank text, even whitespace only, falls back to the name.
        const QString text = object.text.trimmed().isEmpty() ? object.name : object.text;
        const QStringList lines = text.split(QLatin1Char('\n'));
        const int count = qMin(int(lines.size()), TextLineLimit);
        for (int i = 0; i < count; ++i) {
            const QString line = lines.at(i).simplified();
            if (!line.isEmpty())
                pieces.append({line, QByteArray(), sliceOf(item.extents, i, lines.size()), index});
        }
        return pieces;
    }
    const Presentation::Line line = Presentation::present(object, shortNames, linkDots);
    // The presentation may be only the role's name (a nameless button's role). That says nothing,
    // so it counts as empty.
    const bool onlyRole = line.text.isEmpty() || line.text == Presentation::roleName(object.role, shortNames);
    if (onlyRole && !showsWithoutWords(object.role))
        return pieces;
    pieces.append({line.text, line.steadyDots, item.extents, index});
    return pieces;
}

// Keeps the pieces that touch the window and groups them into rows by vertical position. Each row
// becomes one Line whose text joins its pieces left to right.
QVector<Line> linesOf(const QVector<Item> &items, const QRect &window, bool shortNames, uchar linkDots)
{
    QVector<Piece> pieces;
    for (int i = 0; i < items.size(); ++i) {
        for (const Piece &piece : piecesOf(items, i, shortNames, linkDots)) {
            if (piece.extents.intersects(window))
                pieces.append(piece);
        }
    }
    // The order of the walk breaks ties: its index among the pieces.
    QVector<int> order(pieces.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&pieces](int a, int b) { return pieces.at(a).extents.top() < pieces.at(b).extents.top(); });
    QVector<int> heights;
    for (const Piece &piece : qAsConst(pieces))
        heights.append(piece.extents.height());
    std::sort(heights.begin(), heights.end());
    // The threshold is TallPiece times the median height, the upper one for an even count. Heights
    // 10, 12, 20 and 40 give 20, so any piece taller than 60 is tall.
    const int tallFrom = heights.isEmpty() ? 0 : TallPiece * heights.at(heights.size() / 2);

    struct Row
    {
        int top;
        int bottom; // past the row
        QVector<int> pieces;
    };
    QVector<Row> rows;
    QVector<int> tall;
    // Pieces come in top order, so only the last row can take the next one. A row's span is fixed
    // by its first piece. With a row spanning 100 to 120, a piece at top 105 and height 20 (middle
    // 115) joins it, while one at top 112 (middle 122) starts a new row.
    for (const int i : qAsConst(order)) {
        const QRect &extents = pieces.at(i).extents;
        if (extents.height() > tallFrom) {
            tall.append(i);
            continue;
        }
        const int middle = middleOf(extents);
        if (!rows.isEmpty() && middle >= rows.last().top && middle < rows.last().bottom)
            rows.last().pieces.append(i);
        else
            rows.append({extents.top(), extents.top() + extents.height(), {i}});
    }
    // A tall piece (a vertical slider, a list beside a form) goes on the
    // first row it reaches down to, not gathering the rows beside it.
    for (const int i : qAsConst(tall)) {
        const QRect &extents = pieces.at(i).extents;
        const int bottom = extents.top() + extents.height();
        // The first row whose span overlaps the piece's top-to-bottom range takes it.
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const Row &r) { return r.bottom > extents.top() && r.top < bottom; });
        if (row != rows.end()) {
            row->pieces.append(i);
            continue;
        }
        // With no overlap, the new row goes before the first row starting lower, so rows stay
        // ordered by top.
        row = std::find_if(rows.begin(), rows.end(), [&](const Row &r) { return r.top > extents.top(); });
        rows.insert(row, {extents.top(), bottom, {i}});
    }

    QVector<Line> lines;
    for (Row &row : rows) {
        // Sorting by index first restores walk order, so the stable sort by left keeps walk order
        // for pieces that start at the same x.
        std::sort(row.pieces.begin(), row.pieces.end());
        std::stable_sort(row.pieces.begin(), row.pieces.end(), [&pieces](int a, int b) {
            return pieces.at(a).extents.left() < pieces.at(b).extents.left();
        });
        Line line;
        bool marked = false;
        for (const int i : qAsConst(row.pieces)) {
            const Piece &piece = pieces.at(i);
            if (!line.text.isEmpty())
                line.text += QLatin1Char(' ');
            // starts records each piece's offset in the joined text, after the separating space.
            line.starts.append(line.text.size());
            line.items.append(piece.item);
            if (!piece.steadyDots.isEmpty()) {
                // Zero bytes fill up to this piece's start so its dots fall under its own
                // characters. For "OK Help" with no dots under "OK", three zero bytes come before
                // Help's dots.
                line.steadyDots.append(QByteArray(line.text.size() - line.steadyDots.size(), '\0'));
                line.steadyDots.append(piece.steadyDots);
                marked = true;
            }
            line.text += piece.text;
        }
        if (!marked)
            line.steadyDots.clear();
        lines.append(line);
    }
    return lines;
}

// Finds the piece covering index. A piece's range ends before the space that follows it. For "OK
// Help" (starts 0 and 3), index 2 is the space and gives -1, as does any index past the text.
int itemAt(const Line &line, int index)
{
    for (int k = 0; k < line.starts.size(); ++k) {
        const int end = k + 1 < line.starts.size() ? line.starts.at(k + 1) - 1 : line.text.size();
        if (index >= line.starts.at(k) && index < end)
            return line.items.at(k);
    }
    return -1;
}

const QString &modeMark()
{
    // The braille cell with all eight dots, then a space, marks review mode at the start of each
    // shown line.
    static const QString mark = QString(QChar(0x28FF)) + QLatin1Char(' ');
    return mark;
}

ReaderLine::Shown shown(const Line &line)
{
    ReaderLine::Shown shown = ReaderLine::showText(modeMark() + line.text, -1);
    // The steady dots are shifted by the mark's length with zero bytes so they stay under the
    // characters they belong to.
    if (!line.steadyDots.isEmpty())
        shown.steadyDots = QByteArray(modeMark().size(), '\0') + line.steadyDots;
    return shown;
}

} // namespace Review
