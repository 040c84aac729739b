// SPDX-License-Identifier: LGPL-2.1-or-later
// The review of a window on the line: entering and leaving it, moving
// through its lines, routing and activating its pieces.

#include "reader/desktopreader_p.h"

#include "reader/review.h"

#include "Velotact/velotact.h"

#include <QtCore/QDebug>

namespace {

using Atspi::GPtr;

bool isRouting(quint32 type)
{
    return type >= Velotact::NOTIFY_ROUTING_ROW_1 && type <= Velotact::NOTIFY_ROUTING_ROW_4;
}

} // namespace

// The active window as the desktop says, else the focus's: a window whose
// focus the reader does not see can still be read.
void DesktopReaderPrivate::enterReview()
{
    GPtr<AtspiAccessible> window(ReviewWalker::activeWindow());
    if (!window)
        window = Atspi::ref(windowPath.window.get());
    if (!window) {
        qDebug() << "no window to review";
        return;
    }
    review = ReviewWalker::Session();
    review.window = ReviewWalker::walk(window.get(), focus.toolkits());
    review.windowObject = std::move(window);
    review.active = true;
    review.lines = Review::linesOf(review.window.items, review.window.extents, options.shortRoleNames,
                                   options.linkDots);
    // Review starts where the user is: the focused object's line.
    for (int line = 0; line < review.lines.size(); ++line) {
        for (const int item : review.lines.at(line).items) {
            if (review.window.objects.at(std::size_t(item)).get() == focus.current())
                review.line = line;
        }
    }
    showReview(true);
}

void DesktopReaderPrivate::leaveReview(bool showFocus)
{
    review = ReviewWalker::Session();
    if (showFocus) {
        flashTimer.stop();
        endFlash();
    }
}

void DesktopReaderPrivate::showReview(bool answer)
{
    review.lines = Review::linesOf(review.window.items, review.window.extents, options.shortRoleNames,
                                   options.linkDots);
    if (review.lines.isEmpty()) {
        Review::Line nothing;
        nothing.text = QStringLiteral("nothing to read in this window");
        review.lines.append(nothing);
    }
    review.line = qBound(0, review.line, int(review.lines.size()) - 1);
    flashTimer.stop();
    sendLine(++contentId, Review::shown(review.lines.at(review.line)), false, answer);
}

bool DesktopReaderPrivate::moveReview(int line)
{
    if (line < 0 || line >= review.lines.size())
        return false;
    review.line = line;
    review.chosen = -1;
    showReview(true);
    return true;
}

// An object of the window changed (a check box was checked, a label's text
// set): its piece is read again.
void DesktopReaderPrivate::updateReview(AtspiAccessible *object)
{
    for (std::size_t i = 0; i < review.window.objects.size(); ++i) {
        if (review.window.objects.at(i).get() == object) {
            review.window.items[int(i)] = ReviewWalker::read(object, focus.toolkits());
            showReview(false);
            return;
        }
    }
}

void DesktopReaderPrivate::activateInReview()
{
    const Review::Line &line = review.lines.at(review.line);
    const int item = review.chosen >= 0 ? review.chosen : line.items.value(0, -1);
    if (item < 0 || !DocumentReader::activate(review.window.objects.at(std::size_t(item)).get()))
        qDebug() << "the piece has no action";
}

// Routing moves the focus to a piece that takes it (which leaves the
// review); any other piece is only chosen for the activate command. Pan at
// the ends of a line moves to the next or previous line.
void DesktopReaderPrivate::onReviewNotification(quint32 type, quint64 value)
{
    if (isRouting(type)) {
        const Review::Line &line = review.lines.at(review.line);
        const int item = Review::itemAt(line, Review::lineIndexOf(int(qMin<quint64>(value, 1u << 20))));
        if (item < 0) {
            qDebug() << "no object under the routing key";
            return;
        }
        review.chosen = item;
        const Review::Item &piece = review.window.items.at(item);
        if (!piece.focusable) {
            qDebug().noquote() << "the" << piece.object.role << piece.object.name << "cannot take the focus";
            return;
        }
        GPtr<AtspiComponent> component(
                atspi_accessible_get_component_iface(review.window.objects.at(std::size_t(item)).get()));
        if (!component || !atspi_component_grab_focus(component.get(), nullptr))
            qDebug().noquote() << "the application refused the focus to the" << piece.object.role << piece.object.name;
        return;
    }
    if (type != Velotact::NOTIFY_HOST_FUNCTION)
        return;
    if (value == Velotact::HOST_NEXT_LINE || value == Velotact::HOST_NEXT_LINE_WORD_WRAP) {
        moveReview(review.line + 1);
    } else if (value == Velotact::HOST_PREVIOUS_LINE || value == Velotact::HOST_PREVIOUS_LINE_WORD_WRAP) {
        // Content 0: no previous line follows, the window stays at the start.
        if (!moveReview(review.line - 1))
            sendLine(0, Review::shown(review.lines.at(review.line)), false, true);
    }
}
