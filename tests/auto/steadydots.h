// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef STEADYDOTS_H
#define STEADYDOTS_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

// Steady dots per character as the reader's tests write them: 's' dots 7-8,
// '7', '8', anything else none.
inline QByteArray steady(const QString &marks)
{
    QByteArray dots;
    for (const QChar mark : marks)
        dots += mark == QLatin1Char('s') ? char(0xC0)
                : mark == QLatin1Char('8') ? char(0x80) : mark == QLatin1Char('7') ? char(0x40) : '\0';
    return dots;
}

#endif // STEADYDOTS_H
