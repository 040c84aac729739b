// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/recordingkeyboardinjector.h"

namespace BrailleDriver {

void RecordingKeyboardInjector::inject(const KeyboardInput *inputs, int count)
{
    Step step;
    step.kind = Step::Inject;
    // A null list or a count of zero or less still records an Inject step with no inputs, so every
    // call shows in the steps.
    if (inputs && count > 0)
        step.inputs = QVector<KeyboardInput>(inputs, inputs + count);
    m_steps.append(step);
}

quint32 RecordingKeyboardInjector::keyScan(uchar character)
{
    return m_keyScans.value(character, NoKey);
}

quint32 RecordingKeyboardInjector::extraInfo()
{
    return m_extraInfo;
}

void RecordingKeyboardInjector::pause(unsigned long ms)
{
    Step step;
    step.kind = Step::Pause;
    step.ms = ms;
    m_steps.append(step);
}

QString RecordingKeyboardInjector::backEndName() const
{
    return QStringLiteral("recording");
}

void RecordingKeyboardInjector::setKeyScan(uchar character, quint32 answer)
{
    // A second call for the same character replaces the earlier answer.
    m_keyScans.insert(character, answer);
}

void RecordingKeyboardInjector::setExtraInfo(quint32 value)
{
    m_extraInfo = value;
}

void RecordingKeyboardInjector::clear()
{
    // Only the recorded steps go; the key-scan answers and the extra-info value stay for the next
    // run.
    m_steps.clear();
}

} // namespace BrailleDriver
