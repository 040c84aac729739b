// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef BRAILLEDRIVER_BRAILLEDISPLAY_H
#define BRAILLEDRIVER_BRAILLEDISPLAY_H

#include "GenericDriver/tables/brailletable.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace BrailleDriver {

// One line of cells as the engine sends it: raised dots, blinking dots and the
// extra bytes some devices take after each display message.
class BrailleDisplay : public QObject
{
    Q_OBJECT
public:
    explicit BrailleDisplay(QObject *parent = nullptr);
    ~BrailleDisplay() override;

    quint8 length() const { return m_length; }
    void setLength(quint8 length);

    int contentId() const { return m_contentId; }
    QByteArray raisedCells() const { return m_raisedCells; }
    QByteArray blinkingCells() const { return m_blinkingCells; }
    QByteArray auxiliaryBytes() const { return m_auxiliaryBytes; }

    // Texts of Unicode braille patterns: the low byte of each character is the cell.
    void setCells(int contentId, const QString &raised, const QString &blinking,
                  const QByteArray &auxiliary);
    // Plain text, turned into cells by the built-in braille table.
    void setText(int contentId, const QString &text);

private:
    BrailleTable m_table;
    quint8 m_length = 32;
    int m_contentId = 0;
    QByteArray m_raisedCells;
    QByteArray m_blinkingCells;
    QByteArray m_auxiliaryBytes;
};

} // namespace BrailleDriver

#endif // BRAILLEDRIVER_BRAILLEDISPLAY_H
