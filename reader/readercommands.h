// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef READERCOMMANDS_H
#define READERCOMMANDS_H

#include <QtCore/QMap>
#include <QtCore/QString>

#include <iterator>

// The reader's own commands, given by device keys through the host function
// codes the library raises for them.
enum class ReaderCommand {
    TopOfText,
    BottomOfText,
    ReadRow,
    ShortRoles,
    Attributes,
    Activate,
    Review,
    PreviousLine,
    NextLine
};

// Every command once: the settings (keys/NAME and its default), --print-config,
// the dispatcher of DesktopReader and the table of docs/reader.md all read
// this table. A new command is an enumerator, a row here, and its handler
// in the dispatcher (which does not compile until the handler is there).
namespace ReaderCommands {

struct Command
{
    ReaderCommand command;
    const char *name;        // the settings key is keys/NAME
    quint64 defaultCode;     // a host function code, FirstHostCode to LastHostCode
    const char *description; // a line of the documentation's table
};

// The host function codes a device's command keys can give.
constexpr quint64 FirstHostCode = 7;
constexpr quint64 LastHostCode = 41;

inline constexpr Command Table[] = {
    {ReaderCommand::TopOfText, "topOfText", 12,
     "top of the text (the braille view, not the caret); in review, the window's first line"},
    {ReaderCommand::BottomOfText, "bottomOfText", 13, "bottom of the text; in review, the window's last line"},
    {ReaderCommand::ReadRow, "readRow", 14, "read the whole table row; in a dialog, its whole message"},
    {ReaderCommand::ShortRoles, "shortRoles", 15, "short role names on or off"},
    {ReaderCommand::Attributes, "attributes", 7, "attribute marks on or off"},
    {ReaderCommand::Activate, "activate", 41,
     "activate the focused object (its default action); in review, the piece chosen on the line"},
    {ReaderCommand::Review, "review", 22, "review the window on or off"},
    {ReaderCommand::PreviousLine, "previousLine", 21, "in review, the line above"},
    {ReaderCommand::NextLine, "nextLine", 27, "in review, the line below"},
};
constexpr int Count = int(std::size(Table));

// "keys/NAME", the command's key in the settings.
QString settingsKey(const Command &command);

// Host function code -> command, each command on its default code.
QMap<quint64, ReaderCommand> defaultKeys();

} // namespace ReaderCommands

#endif // READERCOMMANDS_H
