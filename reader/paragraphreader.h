// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef PARAGRAPHREADER_H
#define PARAGRAPHREADER_H

// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>

#include "reader/atspihelpers.h"
#include "reader/readerline.h"

#include <QtCore/QString>

// A paragraph of a document whose paragraphs are text objects of their own
// (a word processor's), shown while panning away from the one that holds
// the caret; the caret stays where it is until a routing key moves it.
class ParagraphReader
{
public:
    using Object = Atspi::GPtr<AtspiAccessible>;

    // The paragraph after (forward) or before paragraph, by the document's
    // flows-to and flows-from relations; null when none.
    static Object neighbourOf(AtspiAccessible *paragraph, bool forward);
    // The document's last (or first) paragraph, from paragraph on.
    static Object endOf(AtspiAccessible *paragraph, bool last);

    // Shows paragraph from its first line, or from its last.
    void show(Object paragraph, bool fromEnd);
    bool isActive() const { return bool(m_paragraph); }
    AtspiAccessible *paragraph() const { return m_paragraph.get(); }
    void clear();

    // Moves to the paragraph's next or previous line; false at its end.
    bool pan(bool forward);
    // The line shown, without a cursor: the caret is elsewhere.
    ReaderLine::Shown shown() const;
    // Puts the caret on the character under position of the line shown
    // (the application counts offsets in unit); false when refused.
    bool route(int position, ReaderLine::OffsetUnit unit);

private:
    Object m_paragraph;
    QString m_content;
    ReaderLine::Range m_view;
};

#endif // PARAGRAPHREADER_H
