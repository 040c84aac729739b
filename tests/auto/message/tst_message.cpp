#include "GenericDriver/link/message.h"

#include <QtTest/QtTest>

class tst_Message : public QObject
{
    Q_OBJECT
private slots:
    void constructionForms();
    void copiesNeverSharePayload();
    void lengthWrapsAt65536();
};

void tst_Message::constructionForms()
{
    const Message empty('S', 'I');
    QCOMPARE(empty.marker, quint8(0));
    QCOMPARE(empty.type, quint8('S'));
    QCOMPARE(empty.subtype, quint8('I'));
    QCOMPARE(empty.length, quint16(0));
    QVERIFY(!empty.data);

    const Message withPayload('B', 'C', 1, QByteArray("\x01\x03\x00", 3));
    QCOMPARE(withPayload.marker, quint8(1));
    QCOMPARE(withPayload.length, quint16(3));
    QCOMPARE(withPayload.payload(), QByteArray("\x01\x03\x00", 3));

    const Message emptyPayload('R', 'B', 0, QByteArray());
    QVERIFY(!emptyPayload.data);

    const Message defaults;
    QCOMPARE(defaults.type, quint8(0));
    QVERIFY(!defaults.data);
}

void tst_Message::copiesNeverSharePayload()
{
    Message original('T', 'L', 0, QByteArray("abc"));
    Message copy(original);
    QVERIFY(copy.data != original.data);
    QCOMPARE(copy.payload(), QByteArray("abc"));

    Message assigned;
    assigned = original;
    QVERIFY(assigned.data != original.data);
    original.data[0] = 'x';
    QCOMPARE(assigned.payload(), QByteArray("abc"));

    assigned = assigned;
    QCOMPARE(assigned.payload(), QByteArray("abc"));
}

void tst_Message::lengthWrapsAt65536()
{
    const Message m('t', 'r', 0, QByteArray(65536 + 5, 'x'));
    QCOMPARE(m.length, quint16(5));
    QCOMPARE(m.payload(), QByteArray(5, 'x'));
}

QTEST_GUILESS_MAIN(tst_Message)
#include "tst_message.moc"
