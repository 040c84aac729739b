// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/paragraphreader.h"

namespace {

// Paragraphs walked at most to a document's end.
constexpr int ParagraphLimit = 5000;

bool hasText(AtspiAccessible *object)
{
    Atspi::GPtr<AtspiText> text(atspi_accessible_get_text_iface(object));
    return bool(text);
}

} // namespace

ParagraphReader::Object ParagraphReader::neighbourOf(AtspiAccessible *paragraph, bool forward)
{
    if (!paragraph)
        return nullptr;
    Object next(Atspi::relationTarget(paragraph,
                                      forward ? ATSPI_RELATION_FLOWS_TO : ATSPI_RELATION_FLOWS_FROM));
    if (next)
        return next;
    // A document without the relations: its children in order. Either the
    // relation or a sibling: a paragraph with one relation only is at an end.
    if (Atspi::hasRelation(paragraph, forward ? ATSPI_RELATION_FLOWS_FROM : ATSPI_RELATION_FLOWS_TO))
        return nullptr;
    const int index = atspi_accessible_get_index_in_parent(paragraph, nullptr);
    Object parent(index >= 0 ? atspi_accessible_get_parent(paragraph, nullptr) : nullptr);
    if (!parent)
        return nullptr;
    const int count = atspi_accessible_get_child_count(parent.get(), nullptr);
    for (int i = index + (forward ? 1 : -1); i >= 0 && i < count; i += forward ? 1 : -1) {
        Object sibling(atspi_accessible_get_child_at_index(parent.get(), i, nullptr));
        if (sibling && hasText(sibling.get()))
            return sibling;
    }
    return nullptr;
}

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
    const int index = m_view.start + qBound(0, position, m_view.end - m_view.start);
    return atspi_text_set_caret_offset(text.get(), ReaderLine::offsetOfIndex(m_content, index, unit), nullptr);
}
