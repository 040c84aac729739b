// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/textcopy.h"

#include <algorithm>

void TextCopy::follow(Atspi::GPtr<AtspiText> text, const QString &application,
                      const ReaderLine::OffsetUnit *knownUnit)
{
    m_text = std::move(text);
    m_application = application;
    m_unitKnown = knownUnit;
    m_unit = knownUnit ? *knownUnit : m_learnt.value(application, ReaderLine::OffsetUnit::Characters);
    m_content.clear();
    m_caretOffset = 0;
}

void TextCopy::read()
{
    if (!m_text)
        return;
    m_content = Atspi::takeString(atspi_text_get_text(m_text.get(), 0, -1, nullptr));
    // Only a character outside the first plane tells the unit apart.
    if (!m_unitKnown && std::any_of(m_content.cbegin(), m_content.cend(), [](QChar c) { return c.isHighSurrogate(); }))
        learnUnit(m_content, atspi_text_get_character_count(m_text.get(), nullptr));
    m_caretOffset = qMax(0, atspi_text_get_caret_offset(m_text.get(), nullptr));
}

bool TextCopy::verify()
{
    if (!m_text)
        return false;
    const QString before = m_content;
    const int caretBefore = m_caretOffset;
    read();
    return m_content != before || m_caretOffset != caretBefore;
}

void TextCopy::insert(int offset, int length, const QString &changed)
{
    learnUnit(changed, length);
    const bool applied = ReaderLine::applyInsert(
            m_content, offset, changed.left(ReaderLine::indexOfOffset(changed, length, m_unit)), m_unit);
    if (!applied)
        read();
    else if (offset <= m_caretOffset)
        m_caretOffset += length;
}

void TextCopy::remove(int offset, int length, const QString &changed)
{
    learnUnit(changed, length);
    const bool applied = ReaderLine::applyDelete(m_content, offset, length, changed, m_unit);
    if (!applied)
        read();
    else if (offset < m_caretOffset)
        m_caretOffset = qMax(offset, m_caretOffset - length);
}

// A toolkit the reader has no file for counts offsets in characters or in
// UTF-16 units: a text with a character outside the first plane tells which,
// by its length.
void TextCopy::learnUnit(const QString &sample, int length)
{
    ReaderLine::OffsetUnit seen;
    if (m_unitKnown || !ReaderLine::unitOfLength(sample, length, &seen) || seen == m_unit)
        return;
    m_unit = seen;
    m_learnt.insert(m_application, seen);
}
