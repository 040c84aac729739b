// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/protocol/brailledisplay.h"

#include <QtCore/QVarLengthArray>

namespace BrailleDriver {

// The table is a child of this line and is only used by setText() to turn plain text into cells.
BrailleDisplay::BrailleDisplay(QObject *parent)
    : QObject(parent)
    , m_table(this, QString())
{
}

BrailleDisplay::~BrailleDisplay() = default;

// The new length takes effect at the next setCells() or setText(); arrays that are already built
// keep their old size.
void BrailleDisplay::setLength(quint8 length)
{
    m_length = length;
}

void BrailleDisplay::setCells(int contentId, const QString &raised, const QString &blinking,
                              const QByteArray &auxiliary)
{
    m_contentId = contentId;
    // Both lines are rebuilt at the current length and zero-padded: with length 32 and a
    // 20-character text, cells 20 to 31 stay 0, and characters past the length are dropped.
    m_raisedCells = QByteArray(m_length, '\0');
    m_blinkingCells = QByteArray(m_length, '\0');
    const int raisedCount = qMin(raised.size(), int(m_length));
    for (int i = 0; i < raisedCount; ++i)
        m_raisedCells[i] = char(raised.at(i).cell());
    const int blinkingCount = qMin(blinking.size(), int(m_length));
    for (int i = 0; i < blinkingCount; ++i)
        m_blinkingCells[i] = char(blinking.at(i).cell());
    m_auxiliaryBytes = auxiliary;
}

void BrailleDisplay::setText(int contentId, const QString &text)
{
    m_contentId = contentId;
    QVarLengthArray<int, 256> sourceIndex;
    const QVarLengthArray<uchar, 256> cells = m_table.cellsForText(text, sourceIndex, false);
    m_raisedCells = QByteArray(m_length, '\0');
    const int count = qMin(cells.size(), int(m_length));
    for (int i = 0; i < count; ++i)
        m_raisedCells[i] = char(cells.at(i));
    // Blinking dots are cleared, while the auxiliary bytes from the last setCells() are kept.
    m_blinkingCells = QByteArray(m_length, '\0');
}

} // namespace BrailleDriver
