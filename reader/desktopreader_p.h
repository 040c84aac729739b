// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DESKTOPREADER_P_H
#define DESKTOPREADER_P_H

// GLib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include "reader/desktopreader.h"
#include "reader/documentreader.h"
#include "reader/focustracker.h"
#include "reader/paragraphreader.h"
#include "reader/presentation.h"
#include "reader/readerline.h"
#include "reader/reviewwalker.h"
#include "reader/textcopy.h"
#include "reader/webreader.h"

#include "platform/activewindow.h"

#include <QtCore/QTimer>

class QDBusServiceWatcher;

namespace Velotact {
class Velotact;
}

// The reader's parts and the wiring between them: desktopreader.cpp joins
// the bus and turns its events into calls on the parts (one table of event
// types), readerdisplay.cpp puts what they hold on the line and takes the
// device's keys.
class DesktopReaderPrivate
{
    Q_DECLARE_PUBLIC(DesktopReader)
public:
    DesktopReaderPrivate(DesktopReader *q, Velotact::Velotact *host)
        : q_ptr(q)
        , host(host)
    {
    }

    // The bus's side (desktopreader.cpp).
    static void onEvent(AtspiEvent *event, void *data);
    void handle(const AtspiEvent &event);
    void onFocused(const AtspiEvent &event);
    void onCursorMoved(const AtspiEvent &event);
    void onObjectChanged(const AtspiEvent &event);
    void onCaretMoved(const AtspiEvent &event);
    void onTextChanged(const AtspiEvent &event);
    void onTextMarksChanged(const AtspiEvent &event);
    void onPageLoaded(const AtspiEvent &event);
    bool checkBus();
    static DBusHandlerResult onBusMessage(DBusConnection *bus, DBusMessage *message, void *data);
    void onApplicationGone(const QString &busName);
    void watchBus();
    // Another X window became active: one without an accessible object
    // shows its title, since no focus event will tell of it.
    void onActiveWindowChanged();
    // The focus went to an object that does not answer (gone, or a toolkit
    // that does not serve its objects): what has the focus instead.
    void onUnreachableFocus();
    // Moves to object (null: nothing has the focus) and shows it.
    void setCurrent(AtspiAccessible *object);
    // Shows the object the focus tracker moved to.
    void presentCurrent();

    // The line's side (readerdisplay.cpp).
    void showCaretLine();
    void showView(bool windowOnCursor, bool answer);
    // A line of the text with the field's label and, while it is empty, its
    // placeholder and role around it.
    ReaderLine::Shown framed(const ReaderLine::Shown &shown);
    void showDescription();
    void showWeb(bool windowOnCursor, bool answer);
    // Every line but a flash goes through here: a flash holds the line until
    // it ends.
    void show(const ReaderLine::Shown &shown, bool windowOnCursor, bool force);
    void enterWindow();
    // hold: lines that come meanwhile wait for the message to end (a window's
    // title); else the next line ends it (the reader's own messages).
    void flash(const QString &text, int ms, bool hold);
    void endFlash();
    void resend();
    void verify();
    void sendLine(uint id, const ReaderLine::Shown &shown, bool windowOnCursor, bool force);
    bool putCells(uint id, uint windowCursor);
    void onCommand(quint32 type, quint64 value);
    void onNotification(quint32 type, quint64 value);
    void onWebNotification(quint32 type, quint64 value);

    // The review of a window (reviewdisplay.cpp): while it is active, its
    // line is the only one shown, and the device's keys move through it.
    void enterReview();
    // showFocus: back to the focus's line (else the caller shows it).
    void leaveReview(bool showFocus);
    // answer: sent even when unchanged (the host object waits for a line).
    void showReview(bool answer);
    // False when there is no such line.
    bool moveReview(int line);
    void updateReview(AtspiAccessible *object);
    void activateInReview();
    void onReviewNotification(quint32 type, quint64 value);

    // Paragraphs around the caret's in a document of many (paragraphdisplay.cpp).
    // Pans to the next or previous line of the paragraphs: true when one is shown.
    bool panParagraphs(bool forward);
    // The document's first or last paragraph: false when the current object
    // is no part of a document.
    bool showDocumentEnd(bool last);
    void showParagraph(ParagraphReader::Object paragraph, bool fromEnd);

    DesktopReader *q_ptr;
    Velotact::Velotact *host;
    DesktopReader::Error error = DesktopReader::NoError;
    QString errorString;
    AtspiEventListener *listener = nullptr;
    QDBusServiceWatcher *busWatcher = nullptr;
    DBusConnection *filteredBus = nullptr;

    FocusTracker focus;
    TextCopy text;            // the current object's text, when it is a text object
    WebReader web;            // the page's block that holds the caret, when the caret is in a page
    ParagraphReader paragraphs; // another paragraph than the caret's, while panning through a document
    ReaderLine::Range view;   // the line shown, which panning can move off the caret's
    Presentation::Snapshot field; // the text's label and placeholder, read when it took the focus
    Atspi::GPtr<AtspiAccessible> caretAfterFocus; // the control just focused, until the next caret event
    int viewBefore = 0;       // characters of the line before the text's (its label)
    DocumentReader::WindowPath windowPath; // the window the current object is in, and the way to it
    std::unique_ptr<ActiveWindowWatcher> windows;
    QString unreachable; // the line of an active window without accessibility; empty: none
    ReaderOptions options;
    ReviewWalker::Session review;

    QString shownText;
    QString shownAttributes;
    QByteArray shownSteady;
    int shownCursor = -1;
    QString warnedTable; // the unknown contracted table already reported
    bool flashHolds = false;
    uint contentId = 0;
    QTimer verifyTimer;
    QTimer flashTimer;
};

#endif // DESKTOPREADER_P_H
