// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef WRITEQUEUE_H
#define WRITEQUEUE_H

#include <QtCore/QByteArray>

#include <deque>
#include <memory>

namespace BrailleDriver {

// type * 256 + subtype of a host frame that only shows content ("B"/"C", the
// whole line; "L"/"T", the auxiliary line), whose newer copy makes an older
// one still waiting useless; -1 for every other frame and for bytes too short
// to be a frame. Reads the header the frame writer lays out: start byte, two
// length bytes, the marker byte "1" when present (the host sends no frame of
// type "1"), type, subtype.
int displayFrameKey(const QByteArray &frame);

// Frames waiting to be written, first in, first out, except that a display
// frame still waiting is dropped when a newer one of its type and subtype
// joins the end. Every other frame keeps its place. Not thread-safe.
class WriteQueue
{
public:
    WriteQueue();
    ~WriteQueue();
    WriteQueue(const WriteQueue &) = delete;
    WriteQueue &operator=(const WriteQueue &) = delete;

    enum Supersede { DisplayFramesGiveWay, NeverSuperseded };

    // Takes the frame; null and empty frames are released. Answers how many
    // waiting frames the new one superseded (0 or 1). A frame appended with
    // NeverSuperseded neither gives way nor replaces any.
    int append(std::unique_ptr<QByteArray> frame, Supersede rule = DisplayFramesGiveWay);
    // Null when empty.
    std::unique_ptr<QByteArray> takeFirst();
    void clear() { m_frames.clear(); }

    bool isEmpty() const { return m_frames.empty(); }
    int size() const { return int(m_frames.size()); }

private:
    struct Entry
    {
        int displayKey;
        std::unique_ptr<QByteArray> frame;
    };
    std::deque<Entry> m_frames;
};

} // namespace BrailleDriver

#endif // WRITEQUEUE_H
