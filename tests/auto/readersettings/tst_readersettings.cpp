// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/readersettings.h"

#include "tests/auto/readerprogram.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalServer>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using ReaderTest::Program;
using ReaderTest::writeFile;

namespace {

// SystemFile and UserFile are the origins that the merge tests give to their system and user
// layers, and the paths that the expected problem texts name; UserFile is also what configFiles
// expects when it falls back to the home directory "/home/u" plus ".config".
const QString SystemFile = QStringLiteral("/etc/xdg/velotact/reader.conf");
const QString UserFile = QStringLiteral("/home/u/.config/velotact/reader.conf");

// "key=value" or "key=value@line" into a layer of that origin.
ReaderSettings::Layer layer(const QString &origin, const QStringList &assignments)
{
    // The layer starts from fromAssignments of an empty list, so every field other than origin and
    // values keeps what that function gives it.
    ReaderSettings::Layer result = ReaderSettings::fromAssignments({});
    result.origin = origin;
    for (const QString &assignment : assignments) {
        const int at = assignment.lastIndexOf(QLatin1Char('@'));
        const QString pair = at < 0 ? assignment : assignment.left(at);
        // Only the first '=' separates the key from the value, so a value may itself hold '='
        // after it.
        const int equals = pair.indexOf(QLatin1Char('='));
        // toInt gives 0 for a line suffix that is not a number, so such an entry behaves like one
        // with no line.
        result.values.append({pair.left(equals), pair.mid(equals + 1), at < 0 ? 0 : assignment.mid(at + 1).toInt()});
    }
    return result;
}

} // namespace

// The reader's settings: plain code, and the program's --print-config, which
// needs neither a bus nor a display.
class tst_ReaderSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void configFiles_data();
    void configFiles();
    void merge_data();
    void merge();
    void readFile_data();
    void readFile();
    void readFileRefused_data();
    void readFileRefused();
    void escapedOutput_data();
    void escapedOutput();
    void options_data();
    void options();
    void commandKeys_data();
    void commandKeys();
    void tableRows_data();
    void tableRows();

    // The program's settings.
    void printConfig_data();
    void printConfig();
    void printConfigFifo();
};

// Runs once before all the tests. It turns off the debug output of the velotact categories so that
// the test log carries only the test's own messages.
void tst_ReaderSettings::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("velotact.*.debug=false"));
}

// Each row gives XDG_CONFIG_HOME, XDG_CONFIG_DIRS and the files expected in reading order. The
// system files come first and the user's file comes last.
void tst_ReaderSettings::configFiles_data()
{
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("configDirs");
    QTest::addColumn<QStringList>("files");

    // With both variables empty, the system side falls back to SystemFile and the home side to the
    // home argument plus "/.config".
    QTest::newRow("defaults") << QString() << QString()
                              << QStringList{SystemFile, QStringLiteral("/home/u/.config/velotact/reader.conf")};
    QTest::newRow("own home") << "/h" << QString()
                              << QStringList{SystemFile, QStringLiteral("/h/velotact/reader.conf")};
    // For "/a:/b" the list gives /b before /a, so the first system directory is read later than
    // the others and comes just before the user's file.
    QTest::newRow("first system directory read last")
            << "/h" << "/a:/b"
            << QStringList{"/b/velotact/reader.conf", "/a/velotact/reader.conf", "/h/velotact/reader.conf"};
    // Empty entries from leading, trailing or doubled colons add no file.
    QTest::newRow("empty entries") << "/h" << ":/a:"
                                   << QStringList{"/a/velotact/reader.conf", "/h/velotact/reader.conf"};
    // Relative entries are dropped, and the absolute ones keep their order.
    QTest::newRow("relative system directories ignored")
            << "/h" << "etc/xdg:/a:./b" << QStringList{"/a/velotact/reader.conf", "/h/velotact/reader.conf"};
    // When every entry is relative, the result is the same as for an unset variable, so SystemFile
    // comes back.
    QTest::newRow("only relative system directories") << "/h" << "xdg"
                                                      << QStringList{SystemFile, "/h/velotact/reader.conf"};
    // A relative XDG_CONFIG_HOME is refused, and the home directory's ".config" is used instead.
    QTest::newRow("relative home ignored") << ".config" << "/a"
                                           << QStringList{"/a/velotact/reader.conf", UserFile};
}

// The home directory is passed in as "/home/u", so the expected lists do not depend on the
// environment of the machine that runs the test.
void tst_ReaderSettings::configFiles()
{
    QFETCH(QString, configHome);
    QFETCH(QString, configDirs);
    // QTEST compares the returned list with the row's "files" column, in order.
    QTEST(ReaderSettings::configFiles(configHome, configDirs, QStringLiteral("/home/u")), "files");
}

// Each row gives the system, user and command-line assignments, one key to look at, and the value,
// origin and line expected for it. It also gives every problem text, each in the form
// "origin:line: key: what is wrong; using "kept" (where kept came from)".
void tst_ReaderSettings::merge_data()
{
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QStringList>("user");
    QTest::addColumn<QStringList>("commandLine");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<int>("line");
    QTest::addColumn<QStringList>("problems");

    QTest::newRow("default") << QStringList() << QStringList() << QStringList() << "cursor/style" << "dots78"
                             << "default" << 0 << QStringList();
    QTest::newRow("system file") << QStringList{"cursor/style=dot8@2"} << QStringList() << QStringList()
                                 << "cursor/style" << "dot8" << SystemFile << 2 << QStringList();
    QTest::newRow("user over system") << QStringList{"cursor/style=dot8@2"} << QStringList{"cursor/style=none@5"}
                                      << QStringList() << "cursor/style" << "none" << UserFile << 5 << QStringList();
    QTest::newRow("command line over files")
            << QStringList{"link=usb@1"} << QStringList{"link=auto@1"} << QStringList{"link=serial:/dev/ttyS0"}
            << "link" << "serial:/dev/ttyS0" << "command line" << 0 << QStringList();
    // A refused value does not erase a lower layer's value. The system value and its line stay,
    // and the problem names both the user's line and where the kept value comes from.
    QTest::newRow("bad user value keeps the system's")
            << QStringList{"cursor/style=dot8@2"} << QStringList{"cursor/style=dots9@4"} << QStringList()
            << "cursor/style" << "dot8" << SystemFile << 2
            << QStringList{UserFile + ":4: cursor/style: \"dots9\" is not one of dots78, dot8, none; using \"dot8\" ("
                           + SystemFile + ":2)"};
    // A time outside 100 to 60000 ms is refused. A command-line problem has no line number after
    // its origin.
    QTest::newRow("bad command line value keeps the default")
            << QStringList() << QStringList() << QStringList{"flash/ms=-5"} << "flash/ms" << "1500" << "default" << 0
            << QStringList{"command line: flash/ms: \"-5\" is not a time from 100 to 60000 ms; using \"1500\" (default)"};
    // An unknown key produces only a problem. The key checked here keeps its default.
    QTest::newRow("unknown key") << QStringList() << QStringList{"cursor/colour=red@7"} << QStringList()
                                 << "cursor/style" << "dots78" << "default" << 0
                                 << QStringList{UserFile + ":7: unknown key \"cursor/colour\", ignored"};
    QTest::newRow("serial without a port") << QStringList() << QStringList{"link=serial:@1"} << QStringList()
                                           << "link" << "auto" << "default" << 0
                                           << QStringList{UserFile + ":1: link: \"serial:\" names no serial port; "
                                                                     "using \"auto\" (default)"};
    // "77" repeats a dot, so it is refused, and the default "78" stays.
    QTest::newRow("dots repeated") << QStringList() << QStringList{"marks/selection=77@3"} << QStringList()
                                   << "marks/selection" << "78" << "default" << 0
                                   << QStringList{UserFile + ":3: marks/selection: \"77\" is not a set of dots 1 to "
                                                             "8 (such as 78) or none; using \"78\" (default)"};
    QTest::newRow("locale") << QStringList() << QStringList{"locale=de_DE@1", "locale=xx_YY@2"} << QStringList()
                            << "locale" << "de_DE" << UserFile << 1
                            << QStringList{UserFile + ":2: locale: \"xx_YY\" is not a locale name (such as de_DE); "
                                                      "using \"de_DE\" (" + UserFile + ":1)"};
    // Code 40 belongs to no default command, so it is taken without a problem.
    QTest::newRow("command on a free code") << QStringList() << QStringList{"keys/activate=40@2"} << QStringList()
                                            << "keys/activate" << "40" << UserFile << 2 << QStringList();
    QTest::newRow("command code out of range")
            << QStringList() << QStringList{"keys/readRow=42@3"} << QStringList() << "keys/readRow" << "14"
            << "default" << 0
            << QStringList{UserFile + ":3: keys/readRow: \"42\" is not a host function code from 7 to 41 or none; "
                                      "using \"14\" (default)"};
    // When a file gives keys/activate code 12, which keys/topOfText has by default, the default
    // side gives way. keys/topOfText becomes "none" with the file's origin and line, and the
    // problem is charged to "default".
    QTest::newRow("a file's code takes it from the default")
            << QStringList() << QStringList{"keys/activate=12@2"} << QStringList() << "keys/topOfText" << "none"
            << UserFile << 2
            << QStringList{"default: keys/topOfText: \"12\" is the code of keys/activate too; using \"none\" ("
                           + UserFile + ":2)"};
    QTest::newRow("the later line of one file wins")
            << QStringList() << QStringList{"keys/readRow=30@2", "keys/activate=30@5"} << QStringList()
            << "keys/readRow" << "none" << UserFile << 5
            << QStringList{UserFile + ":2: keys/readRow: \"30\" is the code of keys/activate too; using \"none\" ("
                           + UserFile + ":5)"};
    // "07" counts as code 7, so it clashes with keys/attributes' default of 7, and keys/attributes
    // becomes "none" with the command line as its origin.
    QTest::newRow("a code with a leading zero is that number")
            << QStringList() << QStringList() << QStringList{"keys/readRow=07"} << "keys/attributes" << "none"
            << "command line" << 0
            << QStringList{"default: keys/attributes: \"7\" is the code of keys/readRow too; using \"none\" "
                           "(command line)"};
    // "+7" is stored as "7", and it clashes with keys/attributes just as the plain number would.
    QTest::newRow("a code with a plus sign is kept as the number")
            << QStringList() << QStringList{"keys/readRow=+7@2"} << QStringList() << "keys/readRow" << "7"
            << UserFile << 2
            << QStringList{"default: keys/attributes: \"7\" is the code of keys/readRow too; using \"none\" ("
                           + UserFile + ":2)"};
    // 300 'a's plus ".ctb" make 304 characters. The problem quotes only the first 60 followed by
    // "...", and gives the full length.
    const QString longTable = QString(300, QLatin1Char('a')) + QStringLiteral(".ctb");
    QTest::newRow("table list too long")
            << QStringList() << QStringList{"table=" + longTable + "@3"} << QStringList() << "table" << ""
            << "default" << 0
            << QStringList{UserFile + ":3: table: \"" + QString(60, QLatin1Char('a'))
                           + "...\" (304 characters) is longer than 255 characters; using \"\" (default)"};
    // A path is refused because a table name may not hold '/'.
    QTest::newRow("table with a slash")
            << QStringList() << QStringList{"table=/usr/share/liblouis/tables/en-ueb-g2.ctb@1"} << QStringList()
            << "table" << "" << "default" << 0
            << QStringList{UserFile + ":1: table: \"/usr/share/liblouis/tables/en-ueb-g2.ctb\" holds \"/\": a "
                                      "table name is made of letters, digits, '.', '_' and '-', and names no "
                                      "directory; using \"\" (default)"};
    // ".." is refused because a table name must start with a letter or digit, and the system
    // file's table stays.
    QTest::newRow("table ..")
            << QStringList{"table=en-ueb-g2.ctb@4"} << QStringList{"table=..@2"} << QStringList() << "table"
            << "en-ueb-g2.ctb" << SystemFile << 4
            << QStringList{UserFile + ":2: table: \"..\" holds \"..\": a table name starts with a letter or a "
                                      "digit; using \"en-ueb-g2.ctb\" (" + SystemFile + ":4)"};
    QTest::newRow("table") << QStringList() << QStringList() << QStringList{"table=en-ueb-g2.ctb"} << "table"
                           << "en-ueb-g2.ctb" << "command line" << 0 << QStringList();
    // A comma-separated list of table names is kept whole as a single value.
    QTest::newRow("table list") << QStringList() << QStringList{"table=en-ueb-g2.ctb,braille-patterns.cti@1"}
                                << QStringList() << "table" << "en-ueb-g2.ctb,braille-patterns.cti" << UserFile
                                << 1 << QStringList();
    // The line break inside the value is shown as a backslash and 'n', so the problem stays on one
    // line.
    QTest::newRow("a value with a line break")
            << QStringList() << QStringList() << QStringList{"cursor/style=dot8\nlink=usb"} << "cursor/style"
            << "dots78" << "default" << 0
            << QStringList{"command line: cursor/style: \"dot8\\nlink=usb\" holds a control character; using "
                           "\"dots78\" (default)"};
    // The control character in the key is printed as "\x1b" rather than passed through raw.
    QTest::newRow("an unknown key with an escape sequence")
            << QStringList() << QStringList{"cursor/\x1b[2Jcolour=red@6"} << QStringList() << "cursor/style"
            << "dots78" << "default" << 0 << QStringList{UserFile + ":6: unknown key \"cursor/\\x1b[2Jcolour\", ignored"};
    QTest::newRow("the command line over the system file")
            << QStringList{"keys/shortRoles=20@4"} << QStringList() << QStringList{"keys/attributes=20"}
            << "keys/attributes" << "20" << "command line" << 0
            << QStringList{SystemFile + ":4: keys/shortRoles: \"20\" is the code of keys/attributes too; using "
                                        "\"none\" (command line)"};
}

// Runs each merge_data row: it builds the layers, merges them and checks the chosen key's value,
// origin, line and the list of problem texts.
void tst_ReaderSettings::merge()
{
    QFETCH(QStringList, system);
    QFETCH(QStringList, user);
    QFETCH(QStringList, commandLine);
    QFETCH(QString, key);

    const ReaderSettings::Merged merged = ReaderSettings::merge(
            {layer(SystemFile, system), layer(UserFile, user), ReaderSettings::fromAssignments(commandLine)});
    const ReaderSettings::Setting setting = merged.settings.value(key);
    QTEST(setting.value, "value");
    QTEST(setting.origin, "origin");
    QTEST(setting.line, "line");
    QStringList problems;
    for (const ReaderSettings::Problem &problem : merged.problems)
        problems << problem.text();
    QTEST(problems, "problems");
}

void tst_ReaderSettings::readFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("line");

    const QByteArray file = "; the reader's settings\n"
                            "link=usb\n"
                            "\n"
                            "[cursor]\n"
                            "# steady dot 8\n"
                            "style = dot8\n"
                            "blink=false\n"
                            "[General]\n"
                            "locale=de_DE\n"
                            "[marks]\n"
                            "selection=1,2\n";
    QTest::newRow("top-level key") << file << "link" << "usb" << 2;
    QTest::newRow("key in a group, spaces around") << file << "cursor/style" << "dot8" << 6;
    QTest::newRow("second key of a group") << file << "cursor/blink" << "false" << 7;
    QTest::newRow("[General] is the top level") << file << "locale" << "de_DE" << 9;
    QTest::newRow("a value with a comma stays whole") << file << "marks/selection" << "1,2" << 11;
    QTest::newRow("last assignment wins") << QByteArray("[cursor]\nstyle=none\nstyle=dot8\n") << "cursor/style"
                                          << "dot8" << 3;
    // The text after ';' and the blank before it are not part of the value.
    QTest::newRow("comment after a value") << QByteArray("[cursor]\nstyle=dot8 ; steady\n") << "cursor/style"
                                           << "dot8" << 2;
    // Blanks around commas are dropped, so "1, 2" becomes "1,2".
    QTest::newRow("blanks around commas") << QByteArray("[marks]\nselection = 1, 2\n") << "marks/selection"
                                          << "1,2" << 2;
}

// The "kind" column picks what readFileRefused puts at the path, and "reason" is the expected
// unreadable text. An empty reason means no problem: a missing file is silent, and a link to a
// regular file is followed and read.
void tst_ReaderSettings::readFileRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "missing" << QString();
    QTest::newRow("directory") << "directory" << "not read: a directory, not a settings file";
    QTest::newRow("socket") << "socket" << "not read: not a regular file (a socket)";
    QTest::newRow("unreadable") << "unreadable" << "not read: permission denied";
    QTest::newRow("NUL bytes") << "nul" << "not read: not a settings file (binary)";
    QTest::newRow("not UTF-8") << "latin1" << "not read: not a settings file (binary)";
    // The limit is 262144 bytes, which is 256 * 1024. The test file is one byte over it.
    QTest::newRow("too large") << "large" << "not read: too large for a settings file (262145 bytes, more than 262144)";
    QTest::newRow("dangling link") << "dangling" << "not read: a dangling symbolic link";
    QTest::newRow("link loop") << "loop" << "not read: a loop of symbolic links";
    QTest::newRow("link to a file") << "link" << QString();
}

// Only a small regular file of text is read; anything else is said for what
// it is, with its path, and nothing of it is taken.
void tst_ReaderSettings::readFileRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reader.conf"));
    const QByteArray link = QFile::encodeName(path);
    const QByteArray settings = "[cursor]\nstyle=dot8\n";
    // The server lives for the whole test, so the socket still exists while readFile looks at the
    // path.
    QLocalServer server;
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("socket")) {
        QVERIFY(server.listen(path));
    } else if (kind == QLatin1String("unreadable")) {
        // Root passes permission checks, so this row could not produce "permission denied" and is
        // skipped.
        if (::geteuid() == 0)
            QSKIP("root reads any file");
        QVERIFY(writeFile(path, settings));
        // Only the owner's write bit is left, so the file has no read permission.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    } else if (kind == QLatin1String("nul")) {
        // The explicit length keeps the NUL bytes in the data, where a plain C string would end at
        // the first one.
        QVERIFY(writeFile(path, QByteArray("[cursor]\nstyle=dot8\n\0\0\x01", 22)));
    } else if (kind == QLatin1String("latin1")) {
        // The two high bytes do not form valid UTF-8 sequences, so the file counts as binary even
        // though it is otherwise text.
        QVERIFY(writeFile(path, "[cursor]\nstyle=dot8\nname=H\xe9l\xe8ne\n"));
    } else if (kind == QLatin1String("large")) {
        // The padding is ';' characters, which are comments, sized so that the file is exactly 256
        // * 1024 + 1 bytes whatever the length of the settings before it.
        QVERIFY(writeFile(path, settings + QByteArray(256 * 1024 + 1 - settings.size(), ';')));
    } else if (kind == QLatin1String("dangling")) {
        // The link points at a file that is never created.
        QCOMPARE(::symlink(QFile::encodeName(dir.filePath(QStringLiteral("gone.conf"))).constData(), link.constData()), 0);
    } else if (kind == QLatin1String("loop")) {
        // The two links point at each other, so following either one never reaches a file.
        const QByteArray other = QFile::encodeName(dir.filePath(QStringLiteral("other.conf")));
        QCOMPARE(::symlink(other.constData(), link.constData()), 0);
        QCOMPARE(::symlink(link.constData(), other.constData()), 0);
    } else if (kind == QLatin1String("link")) {
        const QString target = dir.filePath(QStringLiteral("target.conf"));
        QVERIFY(writeFile(target, settings));
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), link.constData()), 0);
    }

    const ReaderSettings::Layer read = ReaderSettings::readFile(path);
    QCOMPARE(read.origin, path);
    QCOMPARE(read.unreadable, reason);
    // Only the followed link yields values; every refused kind and the missing file yield none.
    QCOMPARE(read.values.isEmpty(), kind != QLatin1String("link"));
    // Merging the single layer turns the unreadable reason into a problem: the file path, ": " and
    // the reason.
    const ReaderSettings::Merged merged = ReaderSettings::merge({read});
    QStringList problems;
    for (const ReaderSettings::Problem &problem : merged.problems)
        problems << problem.text();
    QCOMPARE(problems, reason.isEmpty() ? QStringList() : QStringList{path + QStringLiteral(": ") + reason});
    // "dots78" is the default, so a refused file contributes nothing, while the linked target's
    // "dot8" gets through.
    QCOMPARE(merged.value(QStringLiteral("cursor/style")),
             kind == QLatin1String("link") ? QStringLiteral("dot8") : QStringLiteral("dots78"));
}

void tst_ReaderSettings::escapedOutput_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("printed");

    QTest::newRow("a file whose name has a line break")
            << "/tmp/a\nlink=usb\t# default/reader.conf" << "cursor/style" << "dot8"
            << "cursor/style=dot8\t# /tmp/a\\nlink=usb\\t# default/reader.conf:3";
    // The value is refused, so the default and the origin "default" are printed, and the odd file
    // name does not appear in that line.
    QTest::newRow("a bad value in a file whose name has a line break")
            << "/tmp/a\nlink=usb\t# default/reader.conf" << "cursor/style" << "dots9"
            << "cursor/style=dots78\t# default";
    // A serial port holding a line break is refused, so link falls back to "auto".
    QTest::newRow("a serial port with a line break")
            << "/tmp/reader.conf" << "link" << "serial:/dev/ttyS0\nlocale=de_DE" << "link=auto\t# default";
    // A backslash is doubled so that it cannot be read as the start of an escape.
    QTest::newRow("a backslash") << "/tmp/reader.conf" << "link" << "serial:/dev/a\\b"
                                  << "link=serial:/dev/a\\\\b\t# /tmp/reader.conf:3";
}

// --print-config and the problems show one setting a line, whatever a file's
// name or a value holds.
void tst_ReaderSettings::escapedOutput()
{
    // The output is checked in three ways: the count of lines from describe must equal the count
    // of known keys, so nothing has split a line; the expected line must be present; and no
    // problem text may contain a raw line break.
    QFETCH(QString, origin);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, printed);

    ReaderSettings::Layer file = layer(origin, {});
    file.values.append({key, value, 3});
    const ReaderSettings::Merged merged = ReaderSettings::merge({file});
    const QStringList lines = merged.describe().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), ReaderSettings::knownKeys().size());
    QVERIFY2(lines.contains(printed), qPrintable(merged.describe()));
    for (const ReaderSettings::Problem &problem : merged.problems)
        QVERIFY2(!problem.text().contains(QLatin1Char('\n')), qPrintable(problem.text()));
}

// Writes the row's content to a temporary file, reads it back with readFile, and checks the first
// entry found for the key.
void tst_ReaderSettings::readFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reader.conf"));
    QVERIFY(writeFile(path, content));

    // A file that is read normally has an empty unreadable text and keeps its own path as its
    // origin.
    const ReaderSettings::Layer read = ReaderSettings::readFile(path);
    QCOMPARE(read.origin, path);
    QVERIFY(read.unreadable.isEmpty());
    const auto found = std::find_if(read.values.cbegin(), read.values.cend(),
                                    [&](const ReaderSettings::Layer::Value &value) { return value.key == key; });
    QVERIFY2(found != read.values.cend(), qPrintable(key));
    QTEST(found->value, "value");
    QTEST(found->line, "line");
}

// Selection dots are a bit mask in which dot n is bit n-1. "78" gives 0x40|0x80 = 0xC0, "81" gives
// 0x01|0x80 = 0x81, and "none" gives 0. The defaults are dots 7 and 8 for the cursor, blinking,
// long role names and 1500 ms.
void tst_ReaderSettings::options_data()
{
    QTest::addColumn<QStringList>("assignments");
    QTest::addColumn<int>("cursorDots");
    QTest::addColumn<bool>("blinks");
    QTest::addColumn<int>("selectionDots");
    QTest::addColumn<bool>("shortRoles");
    QTest::addColumn<int>("flashMs");

    QTest::newRow("defaults") << QStringList() << int(ReaderOptions::CursorDots::Dots78) << true << 0xC0 << false
                              << 1500;
    QTest::newRow("steady dot 8, short roles")
            << QStringList{"cursor/style=dot8", "cursor/blink=false", "roles/names=short"}
            << int(ReaderOptions::CursorDots::Dot8) << false << 0xC0 << true << 1500;
    QTest::newRow("no cursor, selection dots 1 and 8, long flash")
            << QStringList{"cursor/style=none", "marks/selection=81", "flash/ms=4000"}
            << int(ReaderOptions::CursorDots::None) << true << 0x81 << false << 4000;
    QTest::newRow("no selection dots") << QStringList{"marks/selection=none"}
                                       << int(ReaderOptions::CursorDots::Dots78) << true << 0 << false << 1500;
}

// Each expected entry is "code name", and the rows list the codes in rising order.
void tst_ReaderSettings::commandKeys_data()
{
    QTest::addColumn<QStringList>("assignments");
    QTest::addColumn<QStringList>("commands");

    QTest::newRow("defaults") << QStringList()
                              << QStringList{"7 attributes", "12 top", "13 bottom", "14 row", "15 roles",
                                             "21 previous line", "22 review", "27 next line", "41 activate"};
    // Moving keys/shortRoles to 40 frees code 15, which keys/activate then takes, leaving 41
    // unused. keys/readRow=none removes code 14 from the list entirely.
    QTest::newRow("moved, and one without a key")
            << QStringList{"keys/shortRoles=40", "keys/activate=15", "keys/readRow=none"}
            << QStringList{"7 attributes", "12 top", "13 bottom", "15 activate", "21 previous line", "22 review",
                           "27 next line", "40 roles"};
}

// Turns the merged command keys into "code name" strings so that a whole assignment of keys can be
// compared in one list.
void tst_ReaderSettings::commandKeys()
{
    QFETCH(QStringList, assignments);
    const ReaderSettings::Merged merged = ReaderSettings::merge({ReaderSettings::fromAssignments(assignments)});
    // The rows are expected to merge with no problems, so every code in them must be accepted.
    QVERIFY(merged.problems.isEmpty());
    // This map gives each command the short word used in the rows. A command missing from it would
    // print an empty name.
    const QMap<ReaderCommand, QString> names{
            {ReaderCommand::TopOfText, "top"},   {ReaderCommand::BottomOfText, "bottom"},
            {ReaderCommand::ReadRow, "row"},     {ReaderCommand::ShortRoles, "roles"},
            {ReaderCommand::Attributes, "attributes"}, {ReaderCommand::Activate, "activate"},
            {ReaderCommand::Review, "review"}, {ReaderCommand::PreviousLine, "previous line"},
            {ReaderCommand::NextLine, "next line"}};
    const ReaderOptions options = merged.options();
    QStringList commands;
    for (auto command = options.commandKeys.cbegin(); command != options.commandKeys.cend(); ++command)
        commands << QStringLiteral("%1 %2").arg(command.key()).arg(names.value(command.value()));
    QTEST(commands, "commands");
}

// Checks that accepted values reach ReaderOptions as the cursor dots, blinking, the selection
// mask, short role names and the flash time.
void tst_ReaderSettings::options()
{
    QFETCH(QStringList, assignments);
    const ReaderSettings::Merged merged = ReaderSettings::merge({ReaderSettings::fromAssignments(assignments)});
    QVERIFY(merged.problems.isEmpty());
    const ReaderOptions options = merged.options();
    QTEST(int(options.cursorDots), "cursorDots");
    QTEST(options.cursorBlinks, "blinks");
    QTEST(int(options.selectionDots), "selectionDots");
    QTEST(options.shortRoleNames, "shortRoles");
    QTEST(options.flashMs, "flashMs");
}

// An empty "problem" means the row expects no problem at all.
void tst_ReaderSettings::tableRows_data()
{
    QTest::addColumn<QStringList>("assignments");
    QTest::addColumn<bool>("wholeRows");
    QTest::addColumn<QString>("problem"); // empty: none

    QTest::newRow("default: whole rows") << QStringList() << true << "";
    QTest::newRow("the cell alone") << QStringList{"tables/rows=cell"} << false << "";
    // Within one layer the later assignment overrides the earlier one, so "whole" returns.
    QTest::newRow("whole rows again") << QStringList{"tables/rows=cell", "tables/rows=whole"} << true << "";
    QTest::newRow("an unknown value keeps the default")
            << QStringList{"tables/rows=columns"} << true
            << "command line: tables/rows: \"columns\" is not one of whole, cell; using \"whole\" (default)";
}

// The setting that chooses between a table's whole row and its cell alone.
void tst_ReaderSettings::tableRows()
{
    QFETCH(QStringList, assignments);
    QFETCH(QString, problem);
    const ReaderSettings::Merged merged = ReaderSettings::merge({ReaderSettings::fromAssignments(assignments)});
    QTEST(merged.options().wholeRows, "wholeRows");
    // problemLines is expected to give the same texts as the problems, one per line.
    QStringList problems = ReaderSettings::problemLines(merged.problems);
    QCOMPARE(problems, problem.isEmpty() ? QStringList() : QStringList{problem});
    // Whatever the row, describe lists tables/rows at the start of a line that is not its first.
    QVERIFY(merged.describe().contains(QLatin1String("\ntables/rows=")));
}

// The file contents are written to temporary system and user files, and an empty QByteArray means
// that file is not written. "SYSTEM" and "USER" in the expectations are replaced with the real
// paths. Every printed line must appear on stdout, and said is the exact list of stderr lines that
// start with "velotact-reader: ".
void tst_ReaderSettings::printConfig_data()
{
    QTest::addColumn<QByteArray>("system");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QStringList>("said");

    QTest::newRow("defaults") << QByteArray() << QByteArray() << QStringList()
                              << QStringList{"cursor/style=dots78\t# default", "link=auto\t# default"}
                              << QStringList();
    QTest::newRow("system, user and command line")
            << QByteArray("[cursor]\nstyle=dot8\nblink=false\n") << QByteArray("[cursor]\n\nstyle=none\n")
            << QStringList{"--set", "roles/names=short", "--usb"}
            << QStringList{"cursor/style=none\t# USER:3", "cursor/blink=false\t# SYSTEM:3",
                           "roles/names=short\t# command line", "link=usb\t# command line"}
            << QStringList();
    // "--contracted de-g2.ctb" sets table at command-line level, over the user file's table.
    QTest::newRow("contracted table from the command line over the user's")
            << QByteArray() << QByteArray("table=en-ueb-g2.ctb\n") << QStringList{"--contracted", "de-g2.ctb"}
            << QStringList{"table=de-g2.ctb\t# command line"} << QStringList();
    QByteArray manyUnknown = "[cursor]\n";
    QStringList firstProblems;
    for (int i = 1; i <= 1000; ++i) {
        manyUnknown += "unknown" + QByteArray::number(i) + "=1\n";
        if (i <= 20)
            firstProblems << QStringLiteral("velotact-reader: USER:%1: unknown key \"cursor/unknown%2\", ignored")
                                     .arg(i + 1)
                                     .arg(i);
    }
    QTest::newRow("problems said up to twenty")
            << QByteArray() << manyUnknown << QStringList() << QStringList{"cursor/style=dots78\t# default"}
            << firstProblems + QStringList{"velotact-reader: 980 more problems in the settings not listed"};
    QTest::newRow("bad value named with its file and line")
            << QByteArray("[cursor]\nstyle=dot8\n") << QByteArray("link=usb\n[cursor]\nstyle=dots9\n")
            << QStringList() << QStringList{"cursor/style=dot8\t# SYSTEM:2"}
            << QStringList{"velotact-reader: USER:3: cursor/style: \"dots9\" is not one of dots78, dot8, none; "
                           "using \"dot8\" (SYSTEM:2)"};
}

// --print-config needs no bus and no device.
void tst_ReaderSettings::printConfig()
{
    // Runs the reader with --print-config against temporary configuration directories and checks
    // its exit status, stdout and prefixed stderr lines.
    QFETCH(QByteArray, system);
    QFETCH(QByteArray, user);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, printed);
    QFETCH(QStringList, said);

    QTemporaryDir dir;
    const QString systemFile = dir.filePath(QStringLiteral("system/velotact/reader.conf"));
    const QString userFile = dir.filePath(QStringLiteral("home/velotact/reader.conf"));
    if (!system.isEmpty())
        QVERIFY(writeFile(systemFile, system));
    if (!user.isEmpty())
        QVERIFY(writeFile(userFile, user));
    // The XDG variables point only at the temporary directory, so no real settings file is read.
    // Removing the session bus address shows that --print-config runs without a bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("system")));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    Program reader(QStringLiteral("velotact-reader"), environment);
    reader.start(QStringList{QStringLiteral("--print-config")} + arguments);
    // finish is expected to return 0 when the reader exits cleanly.
    QCOMPARE(reader.finish(), 0);
    // contains allows other lines on stdout; only the listed ones must be there.
    const QStringList out = reader.out().split(QLatin1Char('\n'));
    for (QString line : printed) {
        line.replace(QLatin1String("SYSTEM"), systemFile).replace(QLatin1String("USER"), userFile);
        QVERIFY2(out.contains(line), qPrintable(line + QStringLiteral("\nnot in\n") + reader.out()));
    }
    QStringList expected;
    for (QString line : said)
        expected << line.replace(QLatin1String("SYSTEM"), systemFile).replace(QLatin1String("USER"), userFile);
    // Filtering on the prefix ignores any other stderr output but requires exactly the expected
    // problem lines, in order.
    QCOMPARE(reader.err().split(QLatin1Char('\n')).filter(QStringLiteral("velotact-reader: ")), expected);
}

// A FIFO where the settings file should be is said and passed over: the
// reader neither waits for a writer nor reads what one would write.
void tst_ReaderSettings::printConfigFifo()
{
    // A FIFO is created at the user file's path, and the system directory is never created.
    QTemporaryDir dir;
    const QString userFile = dir.filePath(QStringLiteral("home/velotact/reader.conf"));
    QVERIFY(QDir().mkpath(QFileInfo(userFile).absolutePath()));
    QCOMPARE(::mkfifo(QFile::encodeName(userFile).constData(), 0600), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("system")));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    Program reader(QStringLiteral("velotact-reader"), environment);
    reader.start({QStringLiteral("--print-config")});
    // If finish gives a negative status, the branch below opens the FIFO for writing so that a
    // reader blocked opening it can return. The test then still fails on the status check.
    const int status = reader.finish();
    if (status < 0) {
        // Let a reader stuck in open() go, so that the test ends.
        QFile writer(userFile);
        if (writer.open(QIODevice::WriteOnly))
            writer.close();
    }
    QCOMPARE(status, 0);
    QVERIFY2(reader.out().split(QLatin1Char('\n')).contains(QStringLiteral("cursor/style=dots78\t# default")),
             qPrintable(reader.report()));
    // The FIFO must produce exactly one stderr line, naming its path and the kind of file, while
    // the defaults are still printed.
    QCOMPARE(reader.err().split(QLatin1Char('\n')).filter(QStringLiteral("velotact-reader: ")),
             QStringList{QStringLiteral("velotact-reader: %1: not read: not a regular file (a FIFO)").arg(userFile)});
}


// QTEST_GUILESS_MAIN runs the test object under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_ReaderSettings)
#include "tst_readersettings.moc"
