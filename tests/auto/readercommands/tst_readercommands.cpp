// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/readercommands.h"
#include "reader/readersettings.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

namespace {

// The cells of a Markdown table's row, trimmed; empty for a line that is not one.
QStringList cellsOf(const QString &line)
{
    if (!line.startsWith(QLatin1Char('|')) || !line.endsWith(QLatin1Char('|')))
        return {};
    QStringList cells = line.mid(1, line.size() - 2).split(QLatin1Char('|'));
    for (QString &cell : cells)
        cell = cell.trimmed();
    return cells;
}

// The rows of the first table after the heading, without its header and
// separator; empty when there is none.
QList<QStringList> tableAfter(const QStringList &lines, const QString &heading, const QString &firstHeader)
{
    QList<QStringList> rows;
    int at = lines.indexOf(heading);
    if (at < 0)
        return rows;
    while (at < lines.size() && cellsOf(lines.at(at)).value(0) != firstHeader)
        ++at;
    for (at += 2; at < lines.size(); ++at) {
        const QStringList cells = cellsOf(lines.at(at));
        if (cells.isEmpty())
            break;
        rows << cells;
    }
    return rows;
}

} // namespace

class tst_ReaderCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void documentedCommands_data();
    void documentedCommands();
    void documentedSettings();
    void defaultsAreGoodValues_data();
    void defaultsAreGoodValues();

private:
    QStringList m_document;
    QList<QStringList> m_commands; // keys, code, command, setting
    QHash<QString, QString> m_codeOfKeys; // "thumb 1 + key 1" -> "12"
};

void tst_ReaderCommands::initTestCase()
{
    QFile file(QStringLiteral(VELOTACT_SOURCE_DIR "/docs/reader.md"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    m_document = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    const QString heading = QStringLiteral("### Commands from the device");
    m_commands = tableAfter(m_document, heading, QStringLiteral("keys"));
    QVERIFY2(!m_commands.isEmpty(), "docs/reader.md has no table of commands");
    // The codes the device's keys give: a thumb key a row, a command key a column.
    const QList<QStringList> grid = tableAfter(m_document, heading, QStringLiteral("thumb"));
    QVERIFY2(!grid.isEmpty(), "docs/reader.md has no table of the keys' codes");
    for (const QStringList &row : grid) {
        for (int key = 1; key < row.size(); ++key) {
            if (!row.at(key).isEmpty())
                m_codeOfKeys.insert(QStringLiteral("thumb %1 + key %2").arg(row.at(0)).arg(key), row.at(key));
        }
    }
}

void tst_ReaderCommands::documentedCommands_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < ReaderCommands::Count; ++i)
        QTest::newRow(ReaderCommands::Table[i].name) << i;
}

// The documentation's table says each command in the table's order, with its
// default code, its description, its setting, and keys that give that code.
void tst_ReaderCommands::documentedCommands()
{
    QFETCH(int, index);
    const ReaderCommands::Command &command = ReaderCommands::Table[index];
    QCOMPARE(m_commands.size(), ReaderCommands::Count);
    const QStringList row = m_commands.at(index);
    QCOMPARE(row.size(), 4);
    QCOMPARE(row.at(1), QString::number(command.defaultCode));
    QCOMPARE(row.at(2), QString::fromUtf8(command.description));
    QCOMPARE(row.at(3), QLatin1Char('`') + ReaderCommands::settingsKey(command) + QLatin1Char('`'));
    QVERIFY2(m_codeOfKeys.contains(row.at(0)), qPrintable(row.at(0)));
    QCOMPARE(m_codeOfKeys.value(row.at(0)), row.at(1));
}

// The settings' table names every command's key and its default.
void tst_ReaderCommands::documentedSettings()
{
    const QStringList lines = m_document.filter(QRegularExpression(QStringLiteral("^\\| `keys/")));
    QCOMPARE(lines.size(), 1);
    const QStringList row = cellsOf(lines.at(0));
    QCOMPARE(row.size(), 3);
    QStringList keys;
    QStringList defaults;
    for (const ReaderCommands::Command &command : ReaderCommands::Table) {
        keys << QLatin1Char('`') + ReaderCommands::settingsKey(command) + QLatin1Char('`');
        defaults << QStringLiteral("`%1`").arg(command.defaultCode);
    }
    QCOMPARE(row.at(0), keys.join(QLatin1String(", ")));
    QCOMPARE(row.at(2), defaults.join(QLatin1String(", ")));
}

void tst_ReaderCommands::defaultsAreGoodValues_data()
{
    documentedCommands_data();
}

// A default is a value the settings would take from a file, and gives its
// command with no other settings.
void tst_ReaderCommands::defaultsAreGoodValues()
{
    QFETCH(int, index);
    const ReaderCommands::Command &command = ReaderCommands::Table[index];
    const QString key = ReaderCommands::settingsKey(command);
    const QString code = QString::number(command.defaultCode);
    QCOMPARE(ReaderSettings::checkValue(key, code), QString());
    const ReaderSettings::Merged merged = ReaderSettings::merge({});
    QCOMPARE(merged.problems.size(), 0);
    QCOMPARE(merged.value(key), code);
    QCOMPARE(merged.options().commandKeys.value(command.defaultCode), command.command);
}

QTEST_GUILESS_MAIN(tst_ReaderCommands)
#include "tst_readercommands.moc"
