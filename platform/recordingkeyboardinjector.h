// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RECORDINGKEYBOARDINJECTOR_H
#define RECORDINGKEYBOARDINJECTOR_H

#include "platform/keyboardinjector.h"

#include <QtCore/QHash>
#include <QtCore/QVector>

namespace BrailleDriver {

// Injects nothing: keeps every list and every pause, in order, so that tests
// see exactly what would have reached the system. Pauses do not wait.
class RecordingKeyboardInjector : public KeyboardInjector
{
public:
    struct Step
    {
        enum Kind { Inject, Pause };
        Kind kind = Inject;
        QVector<KeyboardInput> inputs;
        unsigned long ms = 0;
    };

    void inject(const KeyboardInput *inputs, int count) override;
    // Answers what setKeyScan() gave for the character, NoKey otherwise.
    quint32 keyScan(uchar character) override;
    quint32 extraInfo() override;
    void pause(unsigned long ms) override;
    QString backEndName() const override;

    void setKeyScan(uchar character, quint32 answer);
    void setExtraInfo(quint32 value);

    QVector<Step> steps() const { return m_steps; }
    void clear();

private:
    QVector<Step> m_steps;
    QHash<uchar, quint32> m_keyScans;
    quint32 m_extraInfo = 0;
};

} // namespace BrailleDriver

#endif // RECORDINGKEYBOARDINJECTOR_H
