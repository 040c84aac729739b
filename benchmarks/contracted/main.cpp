// SPDX-License-Identifier: LGPL-2.1-or-later
// Translation of one 80-character line into contracted braille, with the
// cursor moving through it as it does while the user edits: median and p99
// per line, for English and German, and beside it the bare liblouis call on
// the same line, so that the module's own share shows. Then one line of
// 100,000 characters: its first translation, the caret moved from word to
// word in it, and a character typed and taken back at the caret.

#include "benchmarks/common/benchhelpers.h"
#include "reader/contracted.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringList>

#include <liblouis.h>

#include <vector>

namespace {

struct Case
{
    const char *table;
    QString line;
};

// A long line of English words, the same on every run.
QString longLine(int length)
{
    static const char *const words[] = {"the", "children", "were", "reading", "their", "books", "together",
                                        "in", "quiet", "library", "about", "people", "knowledge", "and",
                                        "because", "would", "Evening", "1984", "with", "should"};
    QString text;
    quint32 state = 1;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        text += QLatin1String(words[(state >> 16) % (sizeof words / sizeof *words)]) + QLatin1Char(' ');
    }
    text.truncate(length);
    return text;
}

void print(const char *what, const QString &table, int length, std::vector<qint64> ns)
{
    const auto s = Bench::summarize(std::move(ns));
    Bench::out() << QStringLiteral("%1 %2: %3 characters, median %4 ms, p99 %5 ms, max %6 ms\n")
                            .arg(QLatin1String(what), table)
                            .arg(length)
                            .arg(s.median / 1e6, 0, 'f', 4)
                            .arg(s.p99 / 1e6, 0, 'f', 4)
                            .arg(s.max / 1e6, 0, 'f', 4);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int lines = args.size() > 1 ? qMax(100, args.at(1).toInt()) : 20000;

    const std::vector<Case> cases = {
        {"en-ueb-g2.ctb",
         QStringLiteral("The children were reading their books together in the quiet library this evening")},
        {"de-g2.ctb",
         QStringLiteral("Die Kinder lasen heute Abend gemeinsam ihre Bücher in der stillen Bibliothek hier")},
    };

    Bench::out() << "bench_contracted: " << lines
                 << " translations of an 80-character line per table (goal: translate median <= 0.2 ms)\n";
    for (const Case &c : cases) {
        const QString table = QString::fromLatin1(c.table);
        const QString line = c.line.left(80);
        // The first use compiles the table: not a per-line cost.
        if (Contracted::translate(table, line, 0).error != Contracted::Error::None) {
            Bench::out() << table << ": table not available\n";
            return 1;
        }
        std::vector<qint64> ns;
        ns.reserve(size_t(lines));
        QElapsedTimer clock;
        for (int i = 0; i < lines; ++i) {
            const int cursor = i % (line.size() + 1) - 1; // -1: no cursor
            clock.start();
            const Contracted::Line cells = Contracted::translate(table, line, cursor);
            ns.push_back(clock.nsecsElapsed());
            if (cells.cells.isEmpty())
                return 1;
        }
        print("translate", table, line.size(), ns);

        // The same lines through lou_translate alone (the text is Latin-1 here,
        // so code points and UTF-16 units agree).
        const QByteArray name = table.toLatin1();
        const QVector<uint> in = line.toUcs4();
        std::vector<widechar> out(4 * size_t(in.size()));
        std::vector<int> inputPos(out.size());
        std::vector<int> outputPos(size_t(in.size()));
        ns.clear();
        for (int i = 0; i < lines; ++i) {
            const int cursor = i % (line.size() + 1) - 1;
            int inLength = in.size();
            int outLength = int(out.size());
            int cursorPos = cursor;
            clock.start();
            lou_translate(name.constData(), in.constData(), &inLength, out.data(), &outLength, nullptr, nullptr,
                          outputPos.data(), inputPos.data(), &cursorPos, dotsIO | (cursor >= 0 ? compbrlAtCursor : 0));
            ns.push_back(clock.nsecsElapsed());
        }
        print("lou_translate", table, line.size(), ns);
    }

    // The long line: the caret moves from word to word through the middle,
    // as a user reads; the first translation happens once per line.
    const QString table = QStringLiteral("en-ueb-g2.ctb");
    const int longLength = 100000;
    const QString text = longLine(longLength);
    const int moves = qMax(100, lines / 20);
    Bench::out() << "bench_contracted: a " << longLength << "-character line, " << moves
                 << " caret moves and as many characters typed (goal: caret move median <= 5 ms)\n";
    std::vector<qint64> ns;
    QElapsedTimer clock;
    for (int i = 0; i < 3; ++i) {
        // Another line in between, so that each is a first translation.
        Contracted::translate(table, longLine(3000), 0);
        clock.start();
        const Contracted::Line cells = Contracted::translate(table, text, longLength / 2);
        ns.push_back(clock.nsecsElapsed());
        if (cells.cells.isEmpty())
            return 1;
    }
    print("first translation", table, longLength, ns);
    ns.clear();
    int caret = longLength / 2;
    for (int i = 0; i < moves; ++i) {
        caret = text.indexOf(QLatin1Char(' '), caret + 1) + 1;
        clock.start();
        const Contracted::Line cells = Contracted::translate(table, text, caret);
        ns.push_back(clock.nsecsElapsed());
        if (cells.cursorCell < 0)
            return 1;
    }
    print("caret moved", table, longLength, ns);
    ns.clear();
    QString edited = text;
    for (int i = 0; i < moves; ++i) {
        if (i % 2 == 0)
            edited.insert(caret, QLatin1Char('x'));
        else
            edited.remove(caret, 1);
        clock.start();
        const Contracted::Line cells = Contracted::translate(table, edited, caret + (i % 2 == 0 ? 1 : 0));
        ns.push_back(clock.nsecsElapsed());
        if (cells.cursorCell < 0)
            return 1;
    }
    print("character typed", table, longLength, ns);
    Bench::out().flush();
    return 0;
}
