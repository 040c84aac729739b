// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef READEROPTIONS_H
#define READEROPTIONS_H

#include "reader/readercommands.h"

#include <QtCore/QMap>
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
    // Moving to another row of a table shows the row's cells, the focused
    // cell first with its header; false: the focused cell alone.
    bool wholeRows = true;
    // Windows of the line end at a word's end (the host object's word wrap).
    // The reader sets it when the device is identified (refresh()) and when
    // new options change it; the device's own key switches it in between.
    bool wordWrap = false;
    // How long a flash message (a window's title, "settings reloaded") stays.
    int flashMs = 1500;
    // liblouis table names for contracted braille (Contracted::checkTableNames),
    // looked up in liblouis's table directories only; empty: the library's
    // own 8-dot table.
    QString contractedTable;
    // Host function code -> command. The codes come from the device's
    // command keys (thumb key 1 with key 1 gives 12, and so on).
    QMap<quint64, ReaderCommand> commandKeys = ReaderCommands::defaultKeys();
};

#endif // READEROPTIONS_H
