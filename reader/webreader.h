// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef WEBREADER_H
#define WEBREADER_H

// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>

#include "reader/atspihelpers.h"
#include "reader/presentation.h"
#include "reader/readerline.h"
#include "reader/readeroptions.h"
#include "reader/toolkits/toolkit.h"

#include <QtCore/QString>

#include <vector>

// A page of a web engine, read block by block: the paragraph or heading that
// holds the caret (caret browsing) is one line, with its links and fields
// shown by their text; panning past a block's end goes on to the next block
// of the page. The blocks never take the focus: the reader follows the
// caret's events to them. Pages count text offsets in characters.
class WebReader
{
public:
    // Follows a caret that moved to offset (in the application's characters)
    // in source, whose toolkit tells pages and blocks; false, and nothing
    // changes, when source is no text of a page (a field, or text outside
    // any page).
    bool follow(AtspiAccessible *source, int offset, const Toolkits::Toolkit &toolkit);
    // A page that took the focus or finished loading: the block that holds
    // its caret, else its first block. False when it shows none.
    bool showPage(AtspiAccessible *document, const Toolkits::Toolkit &toolkit);
    bool isActive() const { return bool(m_block); }
    AtspiAccessible *document() const { return m_document.get(); }
    // The table cell that holds the caret, with its column header, as the
    // line shows a focused cell; empty when the caret is in no cell.
    QString caretCell(bool shortNames);
    void clear();

    // The block shown as a line, with the cursor when the caret is in it.
    ReaderLine::Shown shown(const ReaderOptions &options);
    // Moves to the next or previous block of the page; false at its end.
    bool pan(bool forward);
    // A routing key over position of the line last shown: a link there is
    // followed, anywhere else the caret goes there.
    void route(int position);

private:
    using Object = Atspi::GPtr<AtspiAccessible>;

    // Where the caret's object sits in its block.
    struct Place
    {
        bool inBlock = true;        // the object is the block itself
        bool embedded = false;      // else: an object embedded at start, or text written there
        bool childIsSource = false; // the object is the block's child, not deeper
        int start = 0;              // UTF-16 index in the block's text
    };

    void followAgain(int offset);
    void setCaret(const QString &sourceText, int offset);
    void layOut(const QString &content, uchar linkDots);

    const Toolkits::Toolkit *m_toolkit = &Toolkits::generic();

    Object m_document;
    Object m_block;      // the block shown
    Object m_caretBlock; // the block that holds the caret
    int m_caretIndex = 0;  // in the caret block's text, UTF-16
    int m_caretInner = -1; // in the text of the object embedded there, when the caret is inside one
    QString m_content;     // the shown block's text as last read
    Presentation::BlockLine m_line;
    std::vector<Object> m_embedded; // the objects in that text, in order
    Object m_source;       // the object of the last caret event followed
    Place m_place;         // and its place in the caret's block
    QString m_sourceText;  // the caret block's text when just read for a caret event
    Object m_laidOut;      // the block m_line was laid out for
    uchar m_laidOutDots = 0;
};

#endif // WEBREADER_H
