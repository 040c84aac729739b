// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/writequeue.h"

#include <algorithm>

namespace BrailleDriver {

namespace {

constexpr char StartByte = 0x02;
constexpr char MarkerByte = 0x31;
// Start, length high, length low, type, subtype.
constexpr int ShortestHeader = 5;

int keyOf(char type, char subtype)
{
    // Bytes are read unsigned, so every key lies in 0..65535 and never equals the -1 of other
    // frames; 'B','C' gives 66*256+67 = 16963.
    return int(quint8(type)) * 256 + int(quint8(subtype));
}

} // namespace

int displayFrameKey(const QByteArray &frame)
{
    if (frame.size() < ShortestHeader || frame.at(0) != StartByte)
        return -1;
    int typeAt = 3;
    // With the marker at index 3 the type moves to index 4, so six bytes are needed: a five-byte
    // frame with the marker gives -1.
    if (frame.at(typeAt) == MarkerByte)
        ++typeAt;
    if (frame.size() < typeAt + 2)
        return -1;
    const char type = frame.at(typeAt);
    const char subtype = frame.at(typeAt + 1);
    if ((type == 'B' && subtype == 'C') || (type == 'L' && subtype == 'T'))
        return keyOf(type, subtype);
    return -1;
}

WriteQueue::WriteQueue() = default;

WriteQueue::~WriteQueue() = default;

int WriteQueue::append(std::unique_ptr<QByteArray> frame, Supersede rule)
{
    if (!frame || frame->isEmpty())
        return 0;
    // NeverSuperseded frames are stored with key -1, and the search below runs only for keys of 0
    // or more, so they neither replace nor are replaced.
    const int key = rule == NeverSuperseded ? -1 : displayFrameKey(*frame);
    int superseded = 0;
    if (key >= 0) {
        // At most one frame of a key waits, so one look is enough.
        const auto older = std::find_if(m_frames.begin(), m_frames.end(),
                                        [key](const Entry &entry) { return entry.displayKey == key; });
        if (older != m_frames.end()) {
            // The newer frame goes to the end, not into the old one's place: [BC1, X] plus BC2
            // gives [X, BC2] and the call answers 1.
            m_frames.erase(older);
            superseded = 1;
        }
    }
    m_frames.push_back(Entry{key, std::move(frame)});
    return superseded;
}

std::unique_ptr<QByteArray> WriteQueue::takeFirst()
{
    if (m_frames.empty())
        return nullptr;
    // Moved out before pop_front destroys the entry.
    std::unique_ptr<QByteArray> frame = std::move(m_frames.front().frame);
    m_frames.pop_front();
    return frame;
}

} // namespace BrailleDriver
