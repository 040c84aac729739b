// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef READERSETTINGS_H
#define READERSETTINGS_H

#include "reader/readeroptions.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

// The reader's settings: system-wide files first, then the user's file, then
// the command line, each overriding what came before. Reading and merging is
// plain code; watching the files is the program's business.
//
// Keys (INI groups before the slash):
//   link             auto | usb | serial:PATH | virtual
//   locale           a locale name choosing the braille and key tables; empty: the system's
//   table            liblouis table names for contracted braille, found in
//                    liblouis's directories (Contracted::resolveTables);
//                    empty: the library's own table
//   cursor/style     dots78 | dot8 | none
//   cursor/blink     true | false
//   marks/selection  dots under selected text, "78" style, or none
//   marks/link       dots under links, likewise
//   marks/attributes true | false (bold, italic, underline, spelling errors)
//   roles/names      full | short
//   tables/rows      whole | cell: a table's new row shows its cells, or the focused cell alone
//   text/wordWrap    true | false
//   flash/ms         how long a flash message stays, 100 to 60000
//   keys/COMMAND     the host function code (7 to 41) that gives a reader
//                    command, or none: one key per row of ReaderCommands::Table
namespace ReaderSettings {

// Values as one layer gives them, with the line each stands on.
struct Layer
{
    struct Value
    {
        QString key;
        QString value;
        int line = 0; // 0: not from a file line (the command line, or unknown)
    };
    QString origin;        // a file path, or "command line"
    QList<Value> values;
    QString unreadable;    // why the file was not read, if so
    QList<int> strayLines; // lines that are neither a group, a comment nor KEY=VALUE
};

// A value that was not taken, and what is used in its place; or a file, or
// one of its lines, that was not read.
struct Problem
{
    QString origin;
    int line = 0;
    QString key;          // empty: the file or the line itself, as reason says
    QString value;
    QString reason;
    QString inForce;      // the value used instead, empty for an unknown key
    QString inForceFrom;

    // "FILE:LINE: KEY: "VALUE" is not ...; using "X" (from Y)", the key and
    // the value written with escapes (escaped()), a long value shortened.
    QString text() const;
};

// Settings files larger than this are not read.
constexpr qint64 MaxFileSize = 256 * 1024;
// Problems said one by one; the others are counted on one more line.
constexpr int MaxProblemsSaid = 20;

struct Setting
{
    QString value;
    QString origin; // "default", a file path or "command line"
    int line = 0;
};

struct Merged
{
    QMap<QString, Setting> settings; // every known key
    QList<Problem> problems;

    QString value(const QString &key) const { return settings.value(key).value; }
    // The presentation's part, converted.
    ReaderOptions options() const;
    // One line per key: value, and where it came from.
    QString describe() const;
};

// Known keys with their defaults, in the order --print-config lists them.
const QList<QPair<QString, QString>> &knownKeys();

// Files to read, lowest precedence first: XDG_CONFIG_DIRS in reverse (its
// first directory wins), then XDG_CONFIG_HOME, each with velotact/reader.conf.
// Relative entries are ignored (they would follow the working directory); empty
// variables, or ones left without an entry, take their defaults (/etc/xdg,
// HOME/.config).
QStringList configFiles(const QString &configHome, const QString &configDirs, const QString &home);

// An INI file: [group] lines, KEY=VALUE lines (the last of a key wins; a
// value in double quotes loses them), comments from ';' or '#' at the start
// of a line. A missing file is an empty layer. Only a regular file of at
// most MaxFileSize bytes of UTF-8 text is read; anything else (a directory,
// a FIFO, a file that cannot be read, a binary file, a dangling symbolic
// link or a loop of links) leaves the layer empty with unreadable saying why.
Layer readFile(const QString &path);

// KEY=VALUE assignments of the command line.
Layer fromAssignments(const QStringList &assignments);

Merged merge(const QList<Layer> &layers);

// Why a value is refused for a key, empty when it is good. A value with a
// control character is refused for every key.
QString checkValue(const QString &key, const QString &value);

// The value as it is kept once taken: a command's code as a plain decimal
// number ("07" and "+7" are 7), so that codes compare as numbers.
QString normalized(const QString &key, const QString &value);

// The problems as the program says them: at most max, then one line that
// counts the others.
QStringList problemLines(const QList<Problem> &problems, int max = MaxProblemsSaid);

// Text as printed: control characters as \n, \t, \r or \xNN, format and
// line-separator characters as \uNNNN, and the backslash as \\, so that a
// value can neither add a line nor hide what follows it.
QString escaped(const QString &text);

} // namespace ReaderSettings

#endif // READERSETTINGS_H
