// SPDX-License-Identifier: LGPL-2.1-or-later
// Braille table speed: cellsForText against liblouis's lou_translateString
// with the same French computer braille table on the same text, in characters
// per second, and the time to load the built-in .dbr.
//
// The text is French prose with capitals, accents, ligatures, digits,
// punctuation, the euro sign and a few characters the table lacks. Each
// converter runs on the whole text and on 40-character lines, the length of
// a common display; best of several rounds.

#include "GenericDriver/tables/brailletablefile.h"
#include "Velotact/brailletable.h"
#include "benchmarks/common/benchhelpers.h"

#include <liblouis.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTextStream>
#include <QtCore/QVector>

#include <algorithm>
#include <vector>

namespace {

constexpr int Rounds = 5;
constexpr int LineLength = 40;
const char LouisTable[] = "fr-bfu-comp8.utb";

const char sample[] =
    "Le braille informatique fran\u00e7ais compte huit points par cellule : le point 7 marque "
    "les majuscules. \u00c0 l\u2019\u00e9cole, \u00c9lodie a relu \u00ab Les Mis\u00e9rables \u00bb "
    "en 3 semaines\u2026 Le livre co\u00fbte 12,50 \u20ac ; l\u2019\u0153uvre reste c\u00e9l\u00e8bre ! "
    "O\u00f9 \u00eates-vous n\u00e9s ? \u00cele-de-France, No\u00ebl, na\u00efve, c\u0153ur, "
    "fa\u00e7ade, d\u00e9j\u00e0 vu, 100 % garanti (n\u00b0 42, \u00a7 7). Les t\u00e2ches du jour "
    "\u2014 \u00e9crire, relire, corriger \u2014 tiennent en 1 024 signes. "
    "ANN\u00c9E 2017 : \u00ab TBFR \u00bb remplace l\u2019ancienne table. "
    "Les lettres \u03c3 et \u03c0 n\u2019y figurent pas. ";

QString makeText(int characters)
{
    const QString paragraph = QString::fromUtf8(sample);
    QString text;
    text.reserve(characters + paragraph.size());
    while (text.size() < characters)
        text += paragraph;
    text.truncate(characters);
    return text;
}

template<typename Work>
double bestSeconds(Work work)
{
    double best = 1e300;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream &out = Bench::out();
    const int kilo = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 1000;
    const QString text = makeText(kilo * 1000);

    QList<QString> lines;
    for (int i = 0; i < text.size(); i += LineLength)
        lines.append(text.mid(i, LineLength));

    // The empty name loads the built-in table, with its warning: not wanted here.
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    BrailleTable table(nullptr, QString());
    qInstallMessageHandler(previous);

    std::vector<widechar> louisText(text.size());
    std::transform(text.begin(), text.end(), louisText.begin(),
                   [](QChar c) { return widechar(c.unicode()); });
    std::vector<widechar> louisOut(louisText.size() * 4 + 16);
    if (!lou_getTable(LouisTable)) {
        out << "liblouis cannot load " << LouisTable << Qt::endl;
        return 1;
    }

    out << "text: " << text.size() << " characters, " << lines.size() << " lines of "
        << LineLength << Qt::endl;

    // Whole text.
    qint64 cellCount = 0;
    const double oursWhole = bestSeconds([&] {
        QVarLengthArray<int, 256> index;
        cellCount = table.cellsForText(text, index, false).size();
    });
    int louisCells = 0;
    const double louisWhole = bestSeconds([&] {
        int inLength = int(louisText.size());
        louisCells = int(louisOut.size());
        lou_translateString(LouisTable, louisText.data(), &inLength, louisOut.data(), &louisCells,
                            nullptr, nullptr, 0);
    });

    // One display line at a time.
    const double oursLines = bestSeconds([&] {
        QVarLengthArray<int, 256> index;
        qint64 cells = 0;
        for (const QString &line : lines)
            cells += table.cellsForText(line, index, false).size();
        cellCount = cells;
    });
    const double louisLines = bestSeconds([&] {
        for (int start = 0; start < int(louisText.size()); start += LineLength) {
            int inLength = std::min(LineLength, int(louisText.size()) - start);
            int outLength = LineLength * 4;
            lou_translateString(LouisTable, louisText.data() + start, &inLength, louisOut.data(),
                                &outLength, nullptr, nullptr, 0);
        }
    });

    const auto rate = [&](double seconds) { return text.size() / seconds / 1e6; };
    out.setRealNumberNotation(QTextStream::FixedNotation);
    out.setRealNumberPrecision(1);
    out << "cells: ours " << cellCount << ", liblouis " << louisCells << Qt::endl;
    out << "whole text      cellsForText " << rate(oursWhole) << " M chars/s, liblouis "
        << rate(louisWhole) << " M chars/s, ratio " << louisWhole / oursWhole << "x" << Qt::endl;
    out << "40-char lines   cellsForText " << rate(oursLines) << " M chars/s, liblouis "
        << rate(louisLines) << " M chars/s, ratio " << louisLines / oursLines << "x" << Qt::endl;

    // Loading the built-in table, as a constructor does, without its debug line.
    const QString builtIn = QStringLiteral(":/Velotact/Resources/french2017.dbr");
    constexpr int Loads = 2000;
    QVector<qint64> times;
    times.reserve(Loads);
    for (int i = 0; i < Loads; ++i) {
        QElapsedTimer timer;
        timer.start();
        BrailleDriver::CellTable loaded;
        BrailleDriver::loadTableFile(builtIn, &loaded);
        times.append(timer.nsecsElapsed());
    }
    const Bench::Summary<qint64> load = Bench::summarize(times);
    out.setRealNumberPrecision(3);
    out << "built-in .dbr load: first " << times.first() / 1e6 << " ms, median " << load.median / 1e6
        << " ms, worst " << load.max / 1e6 << " ms" << Qt::endl;

    lou_free();
    return 0;
}
