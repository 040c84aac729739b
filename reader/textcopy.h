// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TEXTCOPY_H
#define TEXTCOPY_H

// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>

#include "reader/atspihelpers.h"
#include "reader/readerline.h"

#include <QtCore/QHash>
#include <QtCore/QString>

// The reader's copy of the focused object's text and caret, kept up to date
// from the application's change events and read again when a change does
// not fit it. The one place where the application's offsets and the copy's
// UTF-16 indexes meet.
class TextCopy
{
public:
    // Follows text (null: none) of the application of that bus name, whose
    // toolkit tells how it counts offsets (knownUnit) or leaves it to be
    // learnt from its texts.
    void follow(Atspi::GPtr<AtspiText> text, const QString &application, const ReaderLine::OffsetUnit *knownUnit);
    void clear() { follow(nullptr, QString(), nullptr); }
    // The application left the bus: what was learnt of it goes.
    void forget(const QString &application) { m_learnt.remove(application); }

    bool isActive() const { return bool(m_text); }
    AtspiText *text() const { return m_text.get(); }
    const QString &content() const { return m_content; }
    int caretOffset() const { return m_caretOffset; }
    void setCaretOffset(int offset) { m_caretOffset = offset; }
    ReaderLine::OffsetUnit unit() const { return m_unit; }

    // Reads the text and the caret again from the application.
    void read();
    // Reads again; true when the copy had drifted.
    bool verify();
    // A change event's insertion or deletion (offsets and length in the
    // application's unit, changed: the text the event carries); read again
    // when it does not fit the copy.
    void insert(int offset, int length, const QString &changed);
    void remove(int offset, int length, const QString &changed);

    int indexOf(int offset) const { return ReaderLine::indexOfOffset(m_content, offset, m_unit); }
    int offsetOf(int index) const { return ReaderLine::offsetOfIndex(m_content, index, m_unit); }

private:
    void learnUnit(const QString &sample, int length);

    Atspi::GPtr<AtspiText> m_text;
    QString m_application;
    bool m_unitKnown = false;
    QString m_content;
    int m_caretOffset = 0; // in the application's unit
    ReaderLine::OffsetUnit m_unit = ReaderLine::OffsetUnit::Characters;
    QHash<QString, ReaderLine::OffsetUnit> m_learnt; // per application, once a text has told
};

#endif // TEXTCOPY_H
