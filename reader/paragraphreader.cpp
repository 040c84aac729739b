// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/paragraphreader.h"

namespace {

// Paragraphs walked at most to a document's end.
constexpr int ParagraphLimit = 5000;

} // namespace

// Follows one relation from paragraph: flows-to when forward, flows-from when not; a null
// paragraph gives null without asking the bus.
ParagraphReader::Object ParagraphReader::neighbourOf(AtspiAccessible *paragraph, bool forward)
{
    if (!paragraph)
        return nullptr;
    return Object(Atspi::relationTarget(paragraph, forward ? ATSPI_RELATION_FLOWS_TO : ATSPI_RELATION_FLOWS_FROM));
}

// Keeps stepping to the neighbour for at most ParagraphLimit steps, so a cycle of flows-to
// relations still ends; with no neighbour at all the result is paragraph itself.
ParagraphReader::Object ParagraphReader::endOf(AtspiAccessible *paragraph, bool last)
{
    Object end = Atspi::ref(paragraph);
    for (int i = 0; i < ParagraphLimit; ++i) {
        Object next = neighbourOf(end.get(), last);
        if (!next)
            break;
        end = std::move(next);
    }
    return end;
}

void ParagraphReader::show(Object paragraph, bool fromEnd)
{
    m_paragraph = std::move(paragraph);
    m_content = Atspi::textOf(m_paragraph.get());
    // Starting from the last filled line lets panning backward into a paragraph land on its end,
    // not its top.
    m_view = fromEnd ? ReaderLine::lastFilledLine(m_content) : ReaderLine::lineAt(m_content, 0);
}

void ParagraphReader::clear()
{
    m_paragraph.reset();
    m_content.clear();
    m_view = ReaderLine::Range();
}

bool ParagraphReader::pan(bool forward)
{
    return forward ? ReaderLine::nextLine(m_content, m_view) : ReaderLine::previousLine(m_content, m_view);
}

ReaderLine::Shown ParagraphReader::shown() const
{
    return ReaderLine::showLine(m_content, m_view, -1);
}

bool ParagraphReader::route(int position, ReaderLine::OffsetUnit unit)
{
    Atspi::GPtr<AtspiText> text(m_paragraph ? atspi_accessible_get_text_iface(m_paragraph.get()) : nullptr);
    if (!text)
        return false;
    // The position is clamped into the shown line: with a view of 10..30, position 50 gives index
    // 30 and position -3 gives index 10.
    const int index = m_view.start + qBound(0, position, m_view.end - m_view.start);
    // The application counts offsets in unit, so the QString index is converted before the caret
    // is set.
    return atspi_text_set_caret_offset(text.get(), ReaderLine::offsetOfIndex(m_content, index, unit), nullptr);
}
