// SPDX-License-Identifier: LGPL-2.1-or-later
// What the reader puts on the line, and what the device's keys ask of it.

#include "reader/desktopreader_p.h"

#include "reader/brailleoutput.h"
#include "reader/objectreader.h"
#include "reader/presentation.h"
#include "reader/readercommands.h"
#include "reader/review.h"

#include "Velotact/velotact.h"

#include <QtCore/QDebug>

#include <iterator>

namespace {

using Velotact::NOTIFY_HOST_FUNCTION;
using Velotact::NOTIFY_ROUTING_ROW_1;
using Velotact::NOTIFY_ROUTING_ROW_4;

// What each of the reader's commands does, on the object that is current.
void topOfText(DesktopReaderPrivate &d)
{
    if (d.review.active) {
        d.moveReview(0);
        return;
    }
    if (d.showDocumentEnd(false))
        return;
    if (d.text.isActive()) {
        d.view = ReaderLine::lineAt(d.text.content(), 0);
        d.showView(false, true);
    }
}

void bottomOfText(DesktopReaderPrivate &d)
{
    if (d.review.active) {
        d.moveReview(int(d.review.lines.size()) - 1);
        return;
    }
    if (d.showDocumentEnd(true))
        return;
    if (d.text.isActive()) {
        d.view = ReaderLine::lastFilledLine(d.text.content());
        d.showView(false, true);
    }
}

void readRow(DesktopReaderPrivate &d)
{
    if (d.review.active)
        return;
    // On a page the row is the line already: the caret's cell with its header.
    if (d.web.isActive()) {
        const QString cell = d.web.caretCell(d.options.shortRoleNames);
        if (!cell.isEmpty())
            d.show(ReaderLine::showText(cell, -1), false, false);
        return;
    }
    AtspiAccessible *window = d.windowPath.window.get();
    if (d.focus.role() != ATSPI_ROLE_TABLE_CELL) {
        // A dialog's whole message, with no time limit: the flash on
        // entering it may have been too short to read it.
        if (window && DocumentReader::isDialog(window)) {
            const QString message = Presentation::present(
                    ObjectReader::snapshotOf(window, d.focus.toolkits().of(window)), d.options.shortRoleNames).text;
            d.flashTimer.stop();
            d.show(ReaderLine::showText(message, -1), false, true);
        }
        return;
    }
    const QString row = ObjectReader::rowOf(d.focus.current(), d.focus.toolkit(), d.options.shortRoleNames);
    if (!row.isEmpty())
        d.show(ReaderLine::showText(row, -1), false, false);
}

void shortRoles(DesktopReaderPrivate &d)
{
    d.options.shortRoleNames = !d.options.shortRoleNames;
    d.endFlash();
}

void attributes(DesktopReaderPrivate &d)
{
    d.options.markAttributes = !d.options.markAttributes;
    d.endFlash();
}

void activate(DesktopReaderPrivate &d)
{
    if (d.review.active)
        d.activateInReview();
    else if (!DocumentReader::activate(d.focus.current()))
        qDebug() << "the focused object has no action";
}

void review(DesktopReaderPrivate &d)
{
    if (d.review.active)
        d.leaveReview(true);
    else
        d.enterReview();
}

// Lines of the review; pan at a text's ends moves through a text's.
void previousLine(DesktopReaderPrivate &d)
{
    if (d.review.active)
        d.moveReview(d.review.line - 1);
}

void nextLine(DesktopReaderPrivate &d)
{
    if (d.review.active)
        d.moveReview(d.review.line + 1);
}

struct CommandHandler
{
    ReaderCommand command;
    void (*handle)(DesktopReaderPrivate &);
};

// In the order of ReaderCommands::Table.
constexpr CommandHandler CommandHandlers[] = {
    {ReaderCommand::TopOfText, topOfText},   {ReaderCommand::BottomOfText, bottomOfText},
    {ReaderCommand::ReadRow, readRow},       {ReaderCommand::ShortRoles, shortRoles},
    {ReaderCommand::Attributes, attributes}, {ReaderCommand::Activate, activate},
    {ReaderCommand::Review, review},         {ReaderCommand::PreviousLine, previousLine},
    {ReaderCommand::NextLine, nextLine},
};

constexpr bool handlesEveryCommand()
{
    if (std::size(CommandHandlers) != std::size(ReaderCommands::Table))
        return false;
    for (std::size_t i = 0; i < std::size(CommandHandlers); ++i) {
        if (CommandHandlers[i].command != ReaderCommands::Table[i].command)
            return false;
    }
    return true;
}
static_assert(handlesEveryCommand(), "each row of ReaderCommands::Table needs its handler here, in the same place");

// The line cannot move further right, or left.
bool isNextLine(quint64 code)
{
    return code == Velotact::HOST_NEXT_LINE || code == Velotact::HOST_NEXT_LINE_WORD_WRAP;
}

bool isPreviousLine(quint64 code)
{
    return code == Velotact::HOST_PREVIOUS_LINE || code == Velotact::HOST_PREVIOUS_LINE_WORD_WRAP;
}

} // namespace

// Entering another window shows where the user is first: a dialog as it
// presents itself, any other window by its title.
void DesktopReaderPrivate::enterWindow()
{
    DocumentReader::WindowPath entered = DocumentReader::windowOf(focus.current(), windowPath);
    if (!entered.window)
        return;
    const bool same = entered.window.get() == windowPath.window.get();
    const bool first = !windowPath.window;
    windowPath = std::move(entered);
    if (same || first)
        return;
    AtspiAccessible *window = windowPath.window.get();
    const QString title = DocumentReader::isDialog(window)
            ? Presentation::present(ObjectReader::snapshotOf(window, focus.toolkits().of(window)),
                                    options.shortRoleNames).text
            : Atspi::nameOf(window);
    if (!title.isEmpty())
        flash(title, options.flashMs, true);
}

void DesktopReaderPrivate::flash(const QString &message, int ms, bool hold)
{
    flashTimer.stop();
    sendLine(++contentId, ReaderLine::showText(message, -1), false, false);
    flashHolds = hold;
    flashTimer.start(qMax(0, ms));
}

void DesktopReaderPrivate::endFlash()
{
    if (review.active)
        showReview(false);
    else if (web.isActive())
        showWeb(true, false);
    else if (paragraphs.isActive())
        show(paragraphs.shown(), false, false);
    else if (text.isActive())
        showView(true, false);
    else
        showDescription();
}

void DesktopReaderPrivate::show(const ReaderLine::Shown &shown, bool windowOnCursor, bool force)
{
    // The review's line stays until the user leaves it.
    if (review.active || (flashTimer.isActive() && flashHolds))
        return;
    flashTimer.stop();
    sendLine(++contentId, shown, windowOnCursor, force);
}

void DesktopReaderPrivate::verify()
{
    if (text.verify())
        showCaretLine();
}

void DesktopReaderPrivate::showCaretLine()
{
    paragraphs.clear();
    view = ReaderLine::lineAt(text.content(), text.indexOf(text.caretOffset()));
    showView(true, false);
}

void DesktopReaderPrivate::showView(bool windowOnCursor, bool answer)
{
    ReaderLine::Shown shown = ReaderLine::showLine(text.content(), view, text.indexOf(text.caretOffset()));
    // The selection apart from the other marks: it leaves a cursor inside
    // it the cursor's dots.
    ReaderOptions others = options;
    others.selectionDots = 0;
    ReaderOptions selection = options;
    selection.linkDots = 0;
    selection.markAttributes = false;
    const auto marks = [&](const ReaderOptions &kinds) {
        return ReaderLine::steadyDotsOf(view, DocumentReader::marksOf(focus.current(), text.text(), text.content(),
                                                                      view, text.unit(), kinds));
    };
    shown.steadyDots = BrailleOutput::steadyDotsWithCursor(marks(others), marks(selection), shown.cursor, options);
    show(framed(shown), windowOnCursor, answer);
}

ReaderLine::Shown DesktopReaderPrivate::framed(const ReaderLine::Shown &shown)
{
    const Presentation::FieldFrame frame =
            Presentation::fieldFrame(field, text.content().isEmpty(), options.shortRoleNames);
    viewBefore = frame.before.size();
    return ReaderLine::framed(shown, frame.before, frame.after);
}

void DesktopReaderPrivate::showDescription()
{
    if (!focus.current()) {
        // Better than a blank line, which reads like a broken device.
        show(ReaderLine::showText(unreachable.isEmpty() ? QStringLiteral("no focus") : unreachable, -1), false,
             false);
        return;
    }
    ObjectReader::Known known;
    known.role = focus.role();
    known.states = focus.states();
    known.table = focus.owner();
    known.wholeRow = options.wholeRows && focus.isNewRow();
    known.shortNames = options.shortRoleNames;
    const Presentation::Line line = Presentation::present(
            ObjectReader::snapshotOf(focus.current(), focus.toolkit(), known), options.shortRoleNames,
            options.linkDots);
    ReaderLine::Shown shown = ReaderLine::showText(line.text, line.cursor);
    shown.steadyDots = line.steadyDots;
    show(shown, line.cursor >= 0, false);
}

void DesktopReaderPrivate::showWeb(bool windowOnCursor, bool answer)
{
    show(web.shown(options), windowOnCursor, answer);
}

// The reader's own commands from device keys, and routing keys over an
// object without text.
void DesktopReaderPrivate::onCommand(quint32 type, quint64 value)
{
    if (type >= NOTIFY_ROUTING_ROW_1 && type <= NOTIFY_ROUTING_ROW_4) {
        // In review, routing is onNotification's.
        if (!focus.current() || review.active)
            return;
        if (!text.isActive() && !web.isActive() && !DocumentReader::activate(focus.current()))
            qDebug() << "nothing to activate under the routing key";
        return;
    }
    const auto command = options.commandKeys.constFind(value);
    if (type != NOTIFY_HOST_FUNCTION || command == options.commandKeys.constEnd())
        return;
    // A window can be reviewed when the reader sees no focus in it.
    if (!focus.current() && !review.active && *command != ReaderCommand::Review)
        return;
    for (const CommandHandler &handler : CommandHandlers) {
        if (handler.command == *command) {
            handler.handle(*this);
            return;
        }
    }
}

void DesktopReaderPrivate::sendLine(uint id, const ReaderLine::Shown &shown, bool windowOnCursor, bool force)
{
    Q_Q(DesktopReader);
    if (!force && shown.text == shownText && shown.attributes == shownAttributes && shown.cursor == shownCursor
            && shown.steadyDots == shownSteady) {
        return;
    }
    shownText = shown.text;
    shownAttributes = shown.attributes;
    shownSteady = shown.steadyDots;
    shownCursor = shown.cursor;
    putCells(id, (windowOnCursor && shown.cursor >= 0) ? uint(shown.cursor) : Velotact::NO_INDEX);
    emit q->lineChanged(shown.text, shown.cursor);
}

bool DesktopReaderPrivate::putCells(uint id, uint windowCursor)
{
    // Composed when sent: the table follows the device and the language.
    ReaderLine::Shown shown;
    shown.text = shownText;
    shown.attributes = shownAttributes;
    shown.cursor = shownCursor;
    shown.steadyDots = shownSteady;
    const BrailleOutput::Cells cells =
            BrailleOutput::compose(shown, options, [this](QChar c) { return host->brailleFromUnicode(c); });
    return host->setCells(id, cells.text, cells.cells, cells.cellToCharacter, cells.blinkDots, 0, windowCursor,
                          true);
}

// The line as it is now, sent even when it is the one sent last (the host
// object ignored it, or the options changed its cells).
void DesktopReaderPrivate::resend()
{
    shownText.clear();
    shownCursor = -1;
    endFlash();
}

// Routing and panning on a page: the blocks are the page's lines.
void DesktopReaderPrivate::onWebNotification(quint32 type, quint64 value)
{
    if (type >= NOTIFY_ROUTING_ROW_1 && type <= NOTIFY_ROUTING_ROW_4) {
        if (value < quint64(shownText.size()))
            web.route(int(value));
        return;
    }
    if (type != NOTIFY_HOST_FUNCTION)
        return;
    if (isNextLine(value)) {
        if (web.pan(true))
            showWeb(false, true);
    } else if (isPreviousLine(value)) {
        if (web.pan(false))
            showWeb(false, true);
        else
            sendLine(0, web.shown(options), false, true);
    }
}

void DesktopReaderPrivate::onNotification(quint32 type, quint64 value)
{
    if (review.active) {
        onReviewNotification(type, value);
        return;
    }
    if (web.isActive()) {
        onWebNotification(type, value);
        return;
    }
    if (!text.isActive())
        return;
    if (type >= NOTIFY_ROUTING_ROW_1 && type <= NOTIFY_ROUTING_ROW_4) {
        // The line is given as cells, so the key comes as the index of its
        // character in the line; the blank after the line stands for its end.
        // A key over a field's label puts the caret at the start of its text.
        if (value >= quint64(shownText.size()))
            return;
        if (paragraphs.isActive()) {
            if (!paragraphs.route(int(value), text.unit()))
                qDebug() << "the application refused the caret in another paragraph";
            return;
        }
        const int shownIndex = qMax(0, int(value) - viewBefore);
        const int offset = text.offsetOf(view.start + qMin(shownIndex, view.end - view.start));
        if (!atspi_text_set_caret_offset(text.text(), offset, nullptr))
            qDebug() << "the application refused the caret at" << offset;
        return;
    }
    if (type != NOTIFY_HOST_FUNCTION)
        return;
    // Past the caret's paragraph, panning goes on through the document's.
    const bool inParagraphs = paragraphs.isActive();
    if (isNextLine(value)) {
        if (!inParagraphs && ReaderLine::nextLine(text.content(), view))
            showView(false, true);
        else
            panParagraphs(true);
    } else if (isPreviousLine(value)) {
        if (!inParagraphs && ReaderLine::previousLine(text.content(), view)) {
            // The host object shows an answer to a refused pan left from its end.
            showView(false, true);
        } else if (!panParagraphs(false)) {
            // Nothing before the first line; content 0 tells the host object
            // that no previous line follows, so the window stays at the start.
            const ReaderLine::Shown shown = inParagraphs
                    ? paragraphs.shown()
                    : framed(ReaderLine::showLine(text.content(), view, text.indexOf(text.caretOffset())));
            sendLine(0, shown, false, true);
        }
    }
}
