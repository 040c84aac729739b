// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DOCUMENTREADER_H
#define DOCUMENTREADER_H

// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>

#include "reader/atspihelpers.h"
#include "reader/readerline.h"
#include "reader/readeroptions.h"

#include <QtCore/QString>
#include <QtCore/QVector>

#include <memory>
#include <vector>

// What the reader asks the accessibility bus about a text beyond its
// characters (selection, attributes, links), about the window around an
// object, and what it asks an object to do. Each returns an empty result
// when the object is gone or lacks the interface.
namespace DocumentReader {

template <typename T>
using GPtr = Atspi::GPtr<T>;

// Steady marks over the characters of line (UTF-16 indexes of content, the
// reader's copy of the object's text): the selection, links and, when the
// options ask for them, text attributes.
QVector<ReaderLine::Mark> marksOf(AtspiAccessible *object, AtspiText *text, const QString &content,
                                  const ReaderLine::Range &line, ReaderLine::OffsetUnit unit,
                                  const ReaderOptions &options);

// The top-level window (frame, dialog, alert) an object is in, and the
// objects between them.
struct WindowPath
{
    std::vector<GPtr<AtspiAccessible>> ancestors; // the object's parent first
    GPtr<AtspiAccessible> window;                 // null when none was found
};
// Every step up is a call to the application: a walk that meets an object
// of the previous path (a focus move inside the same window, the usual
// case) stops there and takes that path's window.
WindowPath windowOf(AtspiAccessible *object, const WindowPath &previous = WindowPath());
// Whether entering that window is announced, and as what kind: a dialog
// or alert by its own presentation, any other named window by its title.
bool isDialog(AtspiAccessible *window);

// Runs the object's first action, as a click would; false when it has none
// or the application refused.
bool activate(AtspiAccessible *object);

} // namespace DocumentReader

#endif // DOCUMENTREADER_H
