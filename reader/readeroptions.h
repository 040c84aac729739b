#ifndef READEROPTIONS_H
#define READEROPTIONS_H

#include <QtCore/QString>

// How the reader presents what it reads. Filled from the settings file and
// the command line, handed to the reader whole; the presentation reads it
// and nothing else.
struct ReaderOptions
{
    enum class CursorDots { Dots78, Dot8, None };

    CursorDots cursorDots = CursorDots::Dots78;
    bool cursorBlinks = true;
    // Steady dots under selected text and under links (dots 7 and 8).
    uchar selectionDots = 0xC0;
    uchar linkDots = 0xC0;
    // Bold, italic, underline and spelling errors marked with steady dots.
    bool markAttributes = false;
    bool shortRoleNames = false;
    bool wordWrap = false;
    // How long a flash message (a window's title, "settings reloaded") stays.
    int flashMs = 1500;
    // A liblouis table name for contracted braille; empty: the library's own
    // 8-dot table.
    QString contractedTable;
};

#endif // READEROPTIONS_H
