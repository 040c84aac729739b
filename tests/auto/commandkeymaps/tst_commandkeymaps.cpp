// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/protocol/commandkeymaps.h"

#include <QtTest/QtTest>

using namespace BrailleDriver;

// Lets QList<int> be used as a QTest data column type in the rule tests.
Q_DECLARE_METATYPE(QList<int>)

class tst_CommandKeyMaps : public QObject
{
    Q_OBJECT
private slots:
    void sizes();
    void entries_data();
    void entries();
    void absentEntries_data();
    void absentEntries();
    void releaseRule_data();
    void releaseRule();
    void prefixRule_data();
    void prefixRule();
};

void tst_CommandKeyMaps::sizes()
{
    QCOMPARE(defaultCommandKeyMap().size(), 111);
    QCOMPARE(quentaCommandKeyMap().size(), 24);
    QCOMPARE(tivraCommandKeyMap().size(), 102);
}

// Each row gives a map name, a raw key bit mask and the command the map must hold for it.
void tst_CommandKeyMaps::entries_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("command");

    // Default map, one or two rows per rule.
    QTest::newRow("default: up") << "default" << 0x01000000 << 0x1000;
    QTest::newRow("default: left") << "default" << 0x08000000 << 0x8000;
    QTest::newRow("default: centre") << "default" << 0x10000000 << 0x20000;
    QTest::newRow("default: first thumb") << "default" << 0x00010000 << 0x100;
    QTest::newRow("default: last thumb") << "default" << 0x00080000 << 0x800;
    QTest::newRow("default: thumb 2 with right") << "default" << 0x04020000 << 0x4200;
    QTest::newRow("default: thumb 4 with down") << "default" << 0x02080000 << 0x2800;
    // Switch n uses two raw bits at 2n. The high bit alone gives 0x01, the low bit alone 0x80, and
    // both bits 1 << (n + 1): switch 3 gives 0x10.
    QTest::newRow("default: switch 0 high") << "default" << 0x002 << 0x01;
    QTest::newRow("default: switch 0 low") << "default" << 0x001 << 0x80;
    QTest::newRow("default: switch 0 both") << "default" << 0x003 << 0x02;
    QTest::newRow("default: switch 3 both") << "default" << 0x0C0 << 0x10;
    QTest::newRow("default: switch 5 high") << "default" << 0x800 << 0x01;
    QTest::newRow("default: switch 5 both") << "default" << 0xC00 << 0x40;
    QTest::newRow("default: thumb 1 with switch 2 low") << "default" << 0x00010010 << 0x180;
    QTest::newRow("default: thumb 3 with switch 1 both") << "default" << 0x0004000C << 0x404;
    QTest::newRow("default: thumb 4 with switch 5 both") << "default" << 0x00080C00 << 0x840;

    // In the quenta map, low keys pass through unchanged. 0x100 to 0x800 shift to 0x1000 to
    // 0x8000, and four two-key combinations give the prefix commands.
    QTest::newRow("quenta: single key") << "quenta" << 0x10 << 0x10;
    QTest::newRow("quenta: pair 0x0C") << "quenta" << 0x0C << 0x0C;
    QTest::newRow("quenta: triple 0xE0") << "quenta" << 0xE0 << 0xE0;
    QTest::newRow("quenta: 0x100 up") << "quenta" << 0x100 << 0x1000;
    QTest::newRow("quenta: 0x800 left") << "quenta" << 0x800 << 0x8000;
    QTest::newRow("quenta: prefix 0xA00") << "quenta" << 0xA00 << int(0x80000000u);
    QTest::newRow("quenta: prefix 0x600") << "quenta" << 0x600 << 0x40000000;
    QTest::newRow("quenta: prefix 0x900") << "quenta" << 0x900 << 0x20000000;
    QTest::newRow("quenta: prefix 0x500") << "quenta" << 0x500 << 0x10000000;

    // In the tivra map, the eight low keys pass through, while the extra key, the centre and the
    // thumbs get their own codes.
    QTest::newRow("tivra: single key") << "tivra" << 0x40 << 0x40;
    QTest::newRow("tivra: two keys") << "tivra" << 0x81 << 0x81;
    QTest::newRow("tivra: 0x0E") << "tivra" << 0x0E << 0x0E;
    QTest::newRow("tivra: 0x70") << "tivra" << 0x70 << 0x70;
    QTest::newRow("tivra: extra key") << "tivra" << 0x00100000 << 0x10000;
    QTest::newRow("tivra: centre") << "tivra" << 0x10000000 << 0x20000;
    QTest::newRow("tivra: thumb with centre") << "tivra" << 0x10040000 << 0x20400;
    QTest::newRow("tivra: thumb with down") << "tivra" << 0x02010000 << 0x2100;
    QTest::newRow("tivra: thumb with key 8") << "tivra" << 0x00080080 << 0x880;
}

// Any map name other than "default" or "quenta" selects the tivra map.
void tst_CommandKeyMaps::entries()
{
    QFETCH(QString, map);
    QFETCH(int, raw);
    const CommandKeyMap keys = map == QLatin1String("default") ? defaultCommandKeyMap()
            : map == QLatin1String("quenta") ? quentaCommandKeyMap() : tivraCommandKeyMap();
    QVERIFY(keys.contains(raw));
    QTEST(keys.value(raw), "command");
}

// Each row is a raw mask the map must lack. For the default map this includes combinations its
// rules do not form.
void tst_CommandKeyMaps::absentEntries_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<int>("raw");

    QTest::newRow("default: thumb with both bits of switch 0") << "default" << 0x00010003;
    QTest::newRow("default: thumb with centre") << "default" << 0x10010000;
    QTest::newRow("default: extra key") << "default" << 0x00100000;
    QTest::newRow("default: two thumbs") << "default" << 0x00030000;
    QTest::newRow("quenta: 0x05") << "quenta" << 0x05;
    QTest::newRow("quenta: thumbs raw bit") << "quenta" << 0x00010000;
    QTest::newRow("tivra: three keys 0x0B") << "tivra" << 0x0B;
    QTest::newRow("tivra: thumb with two keys") << "tivra" << 0x00010003;
    QTest::newRow("tivra: key above 8") << "tivra" << 0x100;
    QTest::newRow("tivra: extra key with thumb") << "tivra" << 0x00110000;
}

void tst_CommandKeyMaps::absentEntries()
{
    QFETCH(QString, map);
    QFETCH(int, raw);
    const CommandKeyMap keys = map == QLatin1String("default") ? defaultCommandKeyMap()
            : map == QLatin1String("quenta") ? quentaCommandKeyMap() : tivraCommandKeyMap();
    QVERIFY(!keys.contains(raw));
    // A missing mask reads as command 0, which is also what commandBindings gets for an unbound
    // name.
    QCOMPARE(keys.value(raw), 0);
}

// Each row gives the commands fed in order, the result expected for each, and the pending command
// left at the end.
void tst_CommandKeyMaps::releaseRule_data()
{
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<int>("pendingAfter");

    // A release (all keys up) is not part of this rule: the engine then takes the pending command.
    QTest::newRow("thumb alone waits") << QList<int>{ 0x200 } << QList<int>{ 0 } << 0x200;
    QTest::newRow("extra key waits") << QList<int>{ 0x10000 } << QList<int>{ 0 } << 0x10000;
    QTest::newRow("plain key acts at once") << QList<int>{ 0x4000 } << QList<int>{ 0x4000 } << 0;
    // Once a thumb has been part of a combination, a later lone thumb returns 0 and leaves nothing
    // pending.
    QTest::newRow("thumb then thumb with direction")
            << QList<int>{ 0x200, 0x4200 } << QList<int>{ 0, 0x4200 } << 0;
    QTest::newRow("thumb in a combination no longer waits")
            << QList<int>{ 0x200, 0x4200, 0x200 } << QList<int>{ 0, 0x4200, 0 } << 0;
    QTest::newRow("unknown key clears the pending one")
            << QList<int>{ 0x100, 0 } << QList<int>{ 0, 0 } << 0;
    // An extra key arriving while a thumb is pending returns 0 and keeps the thumb pending rather
    // than replacing it.
    QTest::newRow("extra key after a thumb does not wait")
            << QList<int>{ 0x100, 0x10000 } << QList<int>{ 0, 0 } << 0x100;
}

// pending and combination start clear and are carried across calls, as in a sequence of key
// frames.
void tst_CommandKeyMaps::releaseRule()
{
    QFETCH(QList<int>, commands);
    QFETCH(QList<int>, results);
    int pending = 0;
    bool combination = false;
    for (int i = 0; i < commands.size(); ++i)
        QCOMPARE(applyReleaseRule(commands.at(i), pending, combination), results.at(i));
    QTEST(pending, "pendingAfter");
}

// Each row lists commands and the results expected, with the prefix state carried from one to the
// next.
void tst_CommandKeyMaps::prefixRule_data()
{
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<QList<int>>("results");

    const int p1 = 0x10000000, p2 = 0x20000000, p3 = 0x40000000, p4 = int(0x80000000u);
    // The same prefix twice gives its own modifier: p4 gives 0x800, p3 0x400, p2 0x100 and p1
    // 0x200.
    QTest::newRow("0xA00 twice") << QList<int>{ p4, p4 } << QList<int>{ 0, 0x800 };
    QTest::newRow("0x600 twice") << QList<int>{ p3, p3 } << QList<int>{ 0, 0x400 };
    QTest::newRow("0x900 twice") << QList<int>{ p2, p2 } << QList<int>{ 0, 0x100 };
    QTest::newRow("0x500 twice") << QList<int>{ p1, p1 } << QList<int>{ 0, 0x200 };
    QTest::newRow("0xA00 then key 1") << QList<int>{ p4, 0x01 } << QList<int>{ 0, 0x801 };
    QTest::newRow("0x900 then up") << QList<int>{ p2, 0x1000 } << QList<int>{ 0, 0x1100 };
    // A second, different prefix replaces the first. Only p1's 0x200 is added to key 0x02.
    QTest::newRow("two different prefixes, then a key")
            << QList<int>{ p4, p1, 0x02 } << QList<int>{ 0, 0, 0x202 };
    QTest::newRow("prefix is used once") << QList<int>{ p3, 0x01, 0x01 } << QList<int>{ 0, 0x401, 0x01 };
    // After a double prefix is used, a third one starts a new wait and returns 0.
    QTest::newRow("three times the same prefix") << QList<int>{ p4, p4, p4 } << QList<int>{ 0, 0x800, 0 };
    QTest::newRow("no prefix") << QList<int>{ 0x80 } << QList<int>{ 0x80 };
}

// The prefix state starts at 0 and is updated by each call.
void tst_CommandKeyMaps::prefixRule()
{
    QFETCH(QList<int>, commands);
    QFETCH(QList<int>, results);
    int prefix = 0;
    for (int i = 0; i < commands.size(); ++i)
        QCOMPARE(applyPrefixRule(commands.at(i), prefix), results.at(i));
}

QTEST_GUILESS_MAIN(tst_CommandKeyMaps)
#include "tst_commandkeymaps.moc"
