// Translation of one 80-character line into contracted braille, with the
// cursor moving through it as it does while the user edits: median and p99
// per line, for English and German.

#include "benchmarks/common/benchhelpers.h"
#include "reader/contracted.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringList>

#include <vector>

namespace {

struct Case
{
    const char *table;
    QString line;
};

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

    Bench::out() << "bench_contracted: " << lines << " translations of an 80-character line per table\n";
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
        const auto s = Bench::summarize(ns);
        Bench::out() << QStringLiteral("%1: %2 characters, median %3 ms, p99 %4 ms, max %5 ms (goal: median <= 0.2 ms)\n")
                                .arg(table)
                                .arg(line.size())
                                .arg(s.median / 1e6, 0, 'f', 4)
                                .arg(s.p99 / 1e6, 0, 'f', 4)
                                .arg(s.max / 1e6, 0, 'f', 4);
    }
    Bench::out().flush();
    return 0;
}
