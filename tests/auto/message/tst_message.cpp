// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/message.h"

#include <QtTest/QtTest>

using BrailleDriver::Message;

class tst_Message : public QObject
{
    Q_OBJECT
private slots:
    void constructionForms();
    void copyOutlivesClearedOriginal();
    void lengthWrapsAt65536();
};

void tst_Message::constructionForms()
{
    const Message empty('S', 'I');
    QCOMPARE(empty.marker, quint8(0));
    QCOMPARE(empty.type, quint8('S'));
    QCOMPARE(empty.subtype, quint8('I'));
    QCOMPARE(empty.length(), quint16(0));
    QVERIFY(empty.payload().isEmpty());

    // The third argument becomes the marker, and all three bytes, the trailing zero too, are
    // counted because the QByteArray is built with an explicit size of 3.
    const Message withPayload('B', 'C', 1, QByteArray("\x01\x03\x00", 3));
    QCOMPARE(withPayload.marker, quint8(1));
    QCOMPARE(withPayload.length(), quint16(3));
    QCOMPARE(withPayload.payload(), QByteArray("\x01\x03\x00", 3));

    const Message emptyPayload('R', 'B', 0, QByteArray());
    QCOMPARE(emptyPayload.length(), quint16(0));

    // A default-constructed message has type 0, neverSuperseded false and no payload.
    const Message defaults;
    QCOMPARE(defaults.type, quint8(0));
    QVERIFY(!defaults.neverSuperseded);
    QVERIFY(defaults.payload().isEmpty());
}

void tst_Message::copyOutlivesClearedOriginal()
{
    Message original('T', 'L', 1, QByteArray("abc"));
    original.neverSuperseded = true;
    const Message copy(original);
    Message assigned;
    assigned = original;

    // clear() resets type, marker, length and neverSuperseded on the original only; the
    // copy-constructed and the assigned message both keep 'T', marker 1, "abc" and the flag.
    original.clear();
    QCOMPARE(original.type, quint8(0));
    QCOMPARE(original.marker, quint8(0));
    QCOMPARE(original.length(), quint16(0));
    QVERIFY(!original.neverSuperseded);

    const Message *const both[] = {&copy, &assigned};
    for (const Message *m : both) {
        QCOMPARE(m->type, quint8('T'));
        QCOMPARE(m->marker, quint8(1));
        QCOMPARE(m->payload(), QByteArray("abc"));
        QVERIFY(m->neverSuperseded);
    }
}

void tst_Message::lengthWrapsAt65536()
{
    // The payload is 65541 bytes, but length() is a quint16, so it reads 65541 mod 65536 = 5, and
    // payload() returns only those first 5 bytes.
    const Message m('t', 'r', 0, QByteArray(65536 + 5, 'x'));
    QCOMPARE(m.length(), quint16(5));
    QCOMPARE(m.payload(), QByteArray(5, 'x'));
}

QTEST_GUILESS_MAIN(tst_Message)
#include "tst_message.moc"
