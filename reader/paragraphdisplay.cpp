// SPDX-License-Identifier: LGPL-2.1-or-later
// Panning through a document whose paragraphs are text objects of their own:
// past the caret's paragraph the line goes on to the next one, and back.

#include "reader/desktopreader_p.h"

bool DesktopReaderPrivate::panParagraphs(bool forward)
{
    AtspiAccessible *from = paragraphs.paragraph();
    if (from && paragraphs.pan(forward)) {
        show(paragraphs.shown(), false, true);
        return true;
    }
    if (!from && (!text.isActive() || !focus.toolkit().isDocumentPart(focus.role())))
        return false;
    ParagraphReader::Object next = ParagraphReader::neighbourOf(from ? from : focus.current(), forward);
    if (!next)
        return false;
    showParagraph(std::move(next), !forward);
    return true;
}

bool DesktopReaderPrivate::showDocumentEnd(bool last)
{
    if (!text.isActive() || !focus.toolkit().isDocumentPart(focus.role()))
        return false;
    showParagraph(ParagraphReader::endOf(focus.current(), last), last);
    return true;
}

void DesktopReaderPrivate::showParagraph(ParagraphReader::Object paragraph, bool fromEnd)
{
    // Back in the caret's paragraph: its own line, with the cursor.
    if (!paragraph || paragraph.get() == focus.current()) {
        paragraphs.clear();
        view = fromEnd ? ReaderLine::lastFilledLine(text.content()) : ReaderLine::lineAt(text.content(), 0);
        showView(false, true);
        return;
    }
    paragraphs.show(std::move(paragraph), fromEnd);
    show(paragraphs.shown(), false, true);
}
