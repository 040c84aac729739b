// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/readercommands.h"

namespace ReaderCommands {

QString settingsKey(const Command &command)
{
    // Table's name "readRow" gives "keys/readRow".
    return QStringLiteral("keys/") + QLatin1String(command.name);
}

QMap<quint64, ReaderCommand> defaultKeys()
{
    QMap<quint64, ReaderCommand> keys;
    // A code shared by two rows would keep the later row's command, since insert replaces.
    for (const Command &command : Table)
        keys.insert(command.defaultCode, command.command);
    return keys;
}

} // namespace ReaderCommands
