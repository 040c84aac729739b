// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LOUISREFERENCE_H
#define LOUISREFERENCE_H

#include "reader/contracted.h"

#include <QtCore/QDebug>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>

// Tests compare the reader's contracted lines with this, never with
// hand-written cells.
namespace LouisReference {

// liblouis's translation of a line, through its Python binding: positions
// come back in code points and are turned into UTF-16 indexes here, apart
// from the module under test.
const char *const Reference = R"(
import json, sys, louis
q = json.load(sys.stdin)
text, cursor = q["text"], q["cursor"]
starts, unit = [], 0
for ch in text:
    starts.append(unit)
    unit += 2 if ord(ch) > 0xFFFF else 1
cursorChar = -1
for i, s in enumerate(starts):
    if s <= cursor:
        cursorChar = i
mode = louis.dotsIO | (louis.compbrlAtCursor if cursor >= 0 else 0)
try:
    out, inputPos, outputPos, cursorPos = louis.translate(
        [q["table"]], text, cursorPos=max(cursorChar, 0), mode=mode)
except RuntimeError:
    print(json.dumps({"error": True}))
    sys.exit(0)
perUnit = []
for i, ch in enumerate(text):
    perUnit += [outputPos[i]] * (2 if ord(ch) > 0xFFFF else 1)
print(json.dumps({
    "error": False,
    "cells": [ord(c) & 0xFF for c in out],
    "cellToCharacter": [starts[p] for p in inputPos],
    "characterToCell": perUnit,
    "cursorCell": cursorPos if cursor >= 0 else -1,
}))
)";

// A value that is not an array gives an empty vector, and an element that is not a number becomes
// 0.
inline QVector<int> ints(const QJsonValue &value)
{
    QVector<int> out;
    for (const QJsonValue &v : value.toArray())
        out << v.toInt();
    return out;
}

// Runs the script under python3 with a JSON query on stdin. It returns false when the tool cannot
// start, does not finish within 60 s, exits non-zero or prints no object. A table liblouis refuses
// gives true with UnknownTable, keeping that apart from a tool failure. The script expands
// positions per UTF-16 unit: for "a😀", starts is [0, 1] and characterToCell has three entries.
inline bool reference(const QString &table, const QString &text, int cursor, Contracted::Line &line)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(Reference)});
    if (!python.waitForStarted(30000))
        return false;
    QJsonObject query;
    query[QStringLiteral("table")] = table;
    query[QStringLiteral("text")] = text;
    query[QStringLiteral("cursor")] = cursor;
    python.write(QJsonDocument(query).toJson());
    // Closing stdin gives the script the end of input that json.load waits for.
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return false;
    }
    // Output that is not a JSON object parses to an empty object, which is treated as a failure.
    const QJsonObject answer = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    if (answer.isEmpty())
        return false;
    if (answer[QStringLiteral("error")].toBool()) {
        line.error = Contracted::Error::UnknownTable;
        return true;
    }
    // Cells are appended to whatever line already holds. Only the low byte of each value is kept.
    for (int cell : ints(answer[QStringLiteral("cells")]))
        line.cells.append(char(cell));
    line.cellToCharacter = ints(answer[QStringLiteral("cellToCharacter")]);
    line.characterToCell = ints(answer[QStringLiteral("characterToCell")]);
    // -1 when the query had no cursor (cursor < 0).
    line.cursorCell = answer[QStringLiteral("cursorCell")].toInt();
    return true;
}

} // namespace LouisReference

#endif // LOUISREFERENCE_H
