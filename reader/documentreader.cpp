// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/documentreader.h"

#include <algorithm>

#include <QtCore/QHash>

namespace DocumentReader {

namespace {

// Parents walked up to the window, at most.
constexpr int WindowDepthLimit = 64;

// Selection ranges may come with their ends reversed, so qMin and qMax order them before they are
// turned from offsets in unit into indexes of content; empty selections add no mark.
void addSelections(AtspiText *text, const QString &content, ReaderLine::OffsetUnit unit, uchar dots,
                   QVector<ReaderLine::Mark> &marks)
{
    const int count = atspi_text_get_n_selections(text, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiRange *range = atspi_text_get_selection(text, i, nullptr);
        if (!range)
            continue;
        ReaderLine::Mark mark;
        mark.start = ReaderLine::indexOfOffset(content, qMin(range->start_offset, range->end_offset), unit);
        mark.end = ReaderLine::indexOfOffset(content, qMax(range->start_offset, range->end_offset), unit);
        mark.dots = dots;
        g_free(range);
        if (mark.end > mark.start)
            marks << mark;
    }
}

// Walks the attribute runs from the line's start offset to its end offset and marks each run whose
// attributes give dots. A run is marked over its full extent, which may reach past the line.
void addAttributes(AtspiText *text, const QString &content, const ReaderLine::Range &line,
                   ReaderLine::OffsetUnit unit, QVector<ReaderLine::Mark> &marks)
{
    int offset = ReaderLine::offsetOfIndex(content, line.start, unit);
    const int end = ReaderLine::offsetOfIndex(content, line.end, unit);
    // One run per call; a toolkit that answers a run that does not move on
    // would keep the loop here.
    for (int runs = 0; offset < end && runs <= line.end - line.start; ++runs) {
        // Seeded with offset so that a call that writes neither bound leaves runEnd at offset and
        // the check below stops the loop.
        gint runStart = offset;
        gint runEnd = offset;
        // FALSE asks for the run's own attributes only, without the defaults.
        GHashTable *table = atspi_text_get_attribute_run(text, offset, FALSE, &runStart, &runEnd, nullptr);
        QHash<QString, QString> attributes;
        if (table) {
            GHashTableIter iterator;
            gpointer key = nullptr;
            gpointer value = nullptr;
            g_hash_table_iter_init(&iterator, table);
            while (g_hash_table_iter_next(&iterator, &key, &value)) {
                attributes.insert(QString::fromUtf8(static_cast<const char *>(key)),
                                  QString::fromUtf8(static_cast<const char *>(value)));
            }
            g_hash_table_unref(table);
        }
        const uchar dots = ReaderLine::attributeDots(attributes);
        if (dots) {
            marks << ReaderLine::Mark{ReaderLine::indexOfOffset(content, runStart, unit),
                                      ReaderLine::indexOfOffset(content, runEnd, unit), dots};
        }
        if (runEnd <= offset)
            break;
        offset = runEnd;
    }
}

// Marks each link of the object's hypertext with dots; links with a negative start or no length
// are skipped.
void addLinks(AtspiAccessible *object, const QString &content, ReaderLine::OffsetUnit unit, uchar dots,
              QVector<ReaderLine::Mark> &marks)
{
    GPtr<AtspiHypertext> hypertext(atspi_accessible_get_hypertext_iface(object));
    if (!hypertext)
        return;
    const int count = atspi_hypertext_get_n_links(hypertext.get(), nullptr);
    for (int i = 0; i < count; ++i) {
        GPtr<AtspiHyperlink> link(atspi_hypertext_get_link(hypertext.get(), i, nullptr));
        if (!link)
            continue;
        const int start = atspi_hyperlink_get_start_index(link.get(), nullptr);
        const int end = atspi_hyperlink_get_end_index(link.get(), nullptr);
        if (start >= 0 && end > start) {
            marks << ReaderLine::Mark{ReaderLine::indexOfOffset(content, start, unit),
                                      ReaderLine::indexOfOffset(content, end, unit), dots};
        }
    }
}

} // namespace

// Collects links, then attribute runs, then selections, in that order; a kind whose dots option is
// zero is left out, and a null object or text gives no marks.
QVector<ReaderLine::Mark> marksOf(AtspiAccessible *object, AtspiText *text, const QString &content,
                                  const ReaderLine::Range &line, ReaderLine::OffsetUnit unit,
                                  const ReaderOptions &options)
{
    QVector<ReaderLine::Mark> marks;
    if (!object || !text)
        return marks;
    if (options.linkDots)
        addLinks(object, content, unit, options.linkDots, marks);
    if (options.markAttributes)
        addAttributes(text, content, line, unit, marks);
    if (options.selectionDots)
        addSelections(text, content, unit, options.selectionDots, marks);
    return marks;
}

// The window is the object whose parent has the application role; ancestors holds the parents
// between it and object, nearest first. A parent found in previous reuses previous's window and
// its ancestors from that point up. A missing parent or more than WindowDepthLimit levels gives an
// empty path.
WindowPath windowOf(AtspiAccessible *object, const WindowPath &previous)
{
    // Takes a new reference for each object the path gets from previous or from the object itself.
    const auto ref = [](AtspiAccessible *a) { return GPtr<AtspiAccessible>(static_cast<AtspiAccessible *>(g_object_ref(a))); };
    WindowPath path;
    if (!object)
        return path;
    AtspiAccessible *child = object;
    for (int depth = 0; depth < WindowDepthLimit; ++depth) {
        GPtr<AtspiAccessible> parent(atspi_accessible_get_parent(child, nullptr));
        if (!parent)
            return WindowPath();
        const auto known = std::find_if(previous.ancestors.cbegin(), previous.ancestors.cend(),
                                        [&parent](const GPtr<AtspiAccessible> &a) { return a.get() == parent.get(); });
        if (previous.window && (known != previous.ancestors.cend() || parent.get() == previous.window.get())) {
            for (auto a = known; a != previous.ancestors.cend(); ++a)
                path.ancestors.push_back(ref(a->get()));
            path.window = ref(previous.window.get());
            return path;
        }
        // Example: button in panel in frame in application gives ancestors [panel] and window
        // frame; an object directly under the application is itself the window.
        if (atspi_accessible_get_role(parent.get(), nullptr) == ATSPI_ROLE_APPLICATION) {
            if (path.ancestors.empty()) {
                path.window = ref(object);
            } else {
                path.window = std::move(path.ancestors.back());
                path.ancestors.pop_back();
            }
            return path;
        }
        path.ancestors.push_back(std::move(parent));
        child = path.ancestors.back().get();
    }
    return WindowPath();
}

// Dialogs, alerts and file choosers count as dialogs; every other role does not.
bool isDialog(AtspiAccessible *window)
{
    switch (atspi_accessible_get_role(window, nullptr)) {
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
        return true;
    default:
        return false;
    }
}

// Runs the object's first action; false when the object is null, has no action interface or has no
// actions, else what the call answers.
bool activate(AtspiAccessible *object)
{
    GPtr<AtspiAction> action(object ? atspi_accessible_get_action_iface(object) : nullptr);
    if (!action || atspi_action_get_n_actions(action.get(), nullptr) < 1)
        return false;
    return atspi_action_do_action(action.get(), 0, nullptr);
}

} // namespace DocumentReader
