// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/protocol/brailledevice.h"

#include <QtTest/QtTest>

using namespace BrailleDriver;

class tst_BrailleDevice : public QObject
{
    Q_OBJECT
private slots:
    void freshRecord();
    void predicates_data();
    void predicates();
    void completeness_data();
    void completeness();
    void typeNames_data();
    void typeNames();
    void optionsString();
    void languageOptions_data();
    void languageOptions();
    void assignment();
    void clearKeepsNothing();
    void lockIsOffered();
};

namespace {
// Sets every field the completeness check reads to a non-empty value, so each completeness row can
// blank exactly one of them.
void fillComplete(BrailleDevice &device, DEVICE_ID type)
{
    device.setDeviceType(type);
    device.setDeviceName(QStringLiteral("Braille line"));
    device.setDeviceShortName(QStringLiteral("BL"));
    device.setDeviceSerialNumber(QStringLiteral("SN-001"));
    device.setDeviceSoftwareVersion(QStringLiteral("2.4.1"));
    device.setDeviceProtocolVersion(QStringLiteral("3.01a"));
    device.setDeviceOptions(QByteArray("\x01", 1));
    device.setDeviceLength(40);
}
}

// A default record has the unknown type, 32 cells, USB HID keyboard mode and empty strings; with
// type 0 and no version the specific protocol is allowed but the protocol with acknowledgement is
// not.
void tst_BrailleDevice::freshRecord()
{
    BrailleDevice device;
    QCOMPARE(device.deviceType(), DEVICE_UNKNOWN);
    QCOMPARE(device.deviceLength(), 32);
    QVERIFY(device.deviceName().isEmpty());
    QVERIFY(device.deviceProtocolVersion().isEmpty());
    QVERIFY(device.deviceOptions().isEmpty());
    QCOMPARE(device.deviceKeyboardMode(), KEYBOARD_USB_HID);
    QVERIFY(!device.deviceIsSpecificProtocol());
    QVERIFY(!device.deviceIsSpecificProtocolAck());
    QCOMPARE(device.deviceTypeString(), QStringLiteral("Unknown ?"));
    QVERIFY(!device.isDeviceFullCharacteristics());
    QVERIFY(device.isSpecificProtocolAllowed());
    QVERIFY(!device.isProtocolWithAckAllowed());
}

// Type numbers follow typeNames_data: 1 to 6 are QUENTA, 7 to 13 NORVO, 14 and 15 TIVRA_32, 16 and
// 17 TIVRA_EVO, 100 PALMO; each row gives a version and the expected result of every predicate.
void tst_BrailleDevice::predicates_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("quenta");
    QTest::addColumn<bool>("norvo");
    QTest::addColumn<bool>("tivra");
    QTest::addColumn<bool>("tivra2");
    QTest::addColumn<bool>("tivraKeys");
    QTest::addColumn<bool>("ack");
    QTest::addColumn<bool>("specific");

    //                                 type  version     quenta norvo  tivra  tivra2 keys   ack    specific
    QTest::newRow("ack: four characters are not enough") << 8 << "3.00" << false << true << false << false << false << false << true;
    // The acknowledged protocol needs a fifth character after a leading number of at least 3.00;
    // "3.00" alone, "2.99x" and "v3.0x" are refused.
    QTest::newRow("ack: 3.00 with a fifth character") << 8 << "3.00a" << false << true << false << false << false << true << true;
    QTest::newRow("ack: 2.99x") << 8 << "2.99x" << false << true << false << false << false << false << true;
    QTest::newRow("ack: not a number") << 8 << "v3.0x" << false << true << false << false << false << false << true;
    // Key support on types 14 and 15 comes only with "1.01x"; "1.00x" on type 15 and the
    // four-character "1.50" on type 14 get none, while 16 and 17 have it with no version.
    QTest::newRow("tivra 1.01x has keys") << 14 << "1.01x" << false << false << true << false << true << false << true;
    QTest::newRow("tivra std 1.00x has none") << 15 << "1.00x" << false << false << true << false << false << false << true;
    QTest::newRow("tivra short version has none") << 14 << "1.50" << false << false << true << false << false << false << true;
    QTest::newRow("tivra 2 without version") << 16 << "" << false << false << false << true << true << false << true;
    QTest::newRow("tivra evolution") << 17 << "" << false << false << false << true << true << false << true;
    // NORVO allows the specific protocol from version 2 on and refuses it with no version; QUENTA,
    // PALMO and types 18 and -1 never allow it, while the TIVRA rows allow it with any version.
    QTest::newRow("norvo 1.5 refuses specific") << 8 << "1.5" << false << true << false << false << false << false << false;
    QTest::newRow("norvo 2.0 allows specific") << 8 << "2.0" << false << true << false << false << false << false << true;
    QTest::newRow("norvo without version") << 12 << "" << false << true << false << false << false << false << false;
    QTest::newRow("quenta never specific") << 3 << "9.99x" << true << false << false << false << false << true << false;
    QTest::newRow("first quenta") << 1 << "" << true << false << false << false << false << false << false;
    QTest::newRow("last quenta") << 6 << "" << true << false << false << false << false << false << false;
    QTest::newRow("first norvo") << 7 << "2" << false << true << false << false << false << false << true;
    QTest::newRow("palmo") << 100 << "" << false << false << false << false << false << false << false;
    QTest::newRow("unknown type 18") << 18 << "" << false << false << false << false << false << false << false;
    // DEVICE_ID(-1), the value a signed byte 0xFF becomes, must match no family.
    QTest::newRow("negative type from a signed byte") << -1 << "" << false << false << false << false << false << false << false;
}

void tst_BrailleDevice::predicates()
{
    QFETCH(int, type);
    QFETCH(QString, version);
    BrailleDevice device;
    device.setDeviceType(DEVICE_ID(type));
    device.setDeviceProtocolVersion(version);

    QTEST(device.isQuentaDevice(), "quenta");
    QTEST(device.isNorvoDevice(), "norvo");
    QTEST(device.isTivraDevice(), "tivra");
    QTEST(device.isTivra2Device(), "tivra2");
    QTEST(device.isTivraDeviceWithKeysSupport(), "tivraKeys");
    QTEST(device.isSpecificProtocolAllowed(), "specific");

    // QTest::ignoreMessage fails the test if the line never comes, so rows that grant the
    // acknowledged protocol also prove it prints "Protocol > 3.00".
    QFETCH(bool, ack);
    if (ack)
        QTest::ignoreMessage(QtDebugMsg, "Protocol > 3.00");
    QCOMPARE(device.isProtocolWithAckAllowed(), ack);
}

// Each row blanks the one field named in missing; complete is the expected result of
// isDeviceFullCharacteristics.
void tst_BrailleDevice::completeness_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<bool>("complete");

    QTest::newRow("norvo, all there") << 8 << "" << true;
    QTest::newRow("norvo without options") << 8 << "options" << false;
    QTest::newRow("norvo without protocol version") << 8 << "protocol" << false;
    QTest::newRow("norvo without name") << 8 << "name" << false;
    QTest::newRow("norvo without short name") << 8 << "shortName" << false;
    QTest::newRow("norvo without serial") << 8 << "serial" << false;
    QTest::newRow("norvo without software") << 8 << "software" << false;
    QTest::newRow("norvo with length 0") << 8 << "length" << false;
    // With type 0 the record is never complete, even with every field filled.
    QTest::newRow("no type") << 0 << "" << false;
    // PALMO counts as complete without options or protocol version but still needs the serial
    // number and software version.
    QTest::newRow("palmo without options") << 100 << "options" << true;
    QTest::newRow("palmo without protocol version") << 100 << "protocol" << true;
    QTest::newRow("palmo without serial") << 100 << "serial" << false;
    QTest::newRow("palmo without software") << 100 << "software" << false;
}

void tst_BrailleDevice::completeness()
{
    QFETCH(int, type);
    QFETCH(QString, missing);
    BrailleDevice device;
    fillComplete(device, DEVICE_ID(type));
    if (missing == QLatin1String("options"))
        device.setDeviceOptions(QByteArray());
    else if (missing == QLatin1String("protocol"))
        device.setDeviceProtocolVersion(QString());
    else if (missing == QLatin1String("name"))
        device.setDeviceName(QString());
    else if (missing == QLatin1String("shortName"))
        device.setDeviceShortName(QString());
    else if (missing == QLatin1String("serial"))
        device.setDeviceSerialNumber(QString());
    else if (missing == QLatin1String("software"))
        device.setDeviceSoftwareVersion(QString());
    else if (missing == QLatin1String("length"))
        device.setDeviceLength(0u);
    // Language fields never count.
    device.setDeviceLanguage(QString());
    device.setDeviceLanguageOptions(QByteArray());
    QTEST(device.isDeviceFullCharacteristics(), "complete");
}

void tst_BrailleDevice::typeNames_data()
{
    // The names array is indexed by type 0 to 17; PALMO is 100, and 18, 99 and -1 fall back to
    // "Unknown ?", the same name as type 0.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    const char *const names[] = {
        "Unknown ?", "QUENTA_20", "QUENTA_40", "QUENTA_S_20", "QUENTA_S_32", "QUENTA_KB_20",
        "QUENTA_KB_40", "NORVO_12", "NORVO_40", "NORVOLIGHT_40", "NORVO_24", "NORVO_64",
        "NORVO_80", "NORVOLIGHT_80", "TIVRA_32", "TIVRA_32_STD", "TIVRA_EVO_?", "TIVRA_EVOLUTION"
    };
    // addRow's format names each row after its type.
    for (int type = 0; type <= 17; ++type)
        QTest::addRow("%d", type) << type << QString::fromLatin1(names[type]);
    QTest::newRow("100") << 100 << "PALMO";
    QTest::newRow("18") << 18 << "Unknown ?";
    QTest::newRow("99") << 99 << "Unknown ?";
    QTest::newRow("-1") << -1 << "Unknown ?";
}

void tst_BrailleDevice::typeNames()
{
    QFETCH(int, type);
    BrailleDevice device;
    device.setDeviceType(DEVICE_ID(type));
    QTEST(device.deviceTypeString(), "name");
}

// Two lower-case hex digits per byte in order, zero bytes included; no options give an empty
// string.
void tst_BrailleDevice::optionsString()
{
    BrailleDevice device;
    QCOMPARE(device.deviceOptionsString(), QString());
    device.setDeviceOptions(QByteArray("\x00\xff\x10", 3));
    QCOMPARE(device.deviceOptionsString(), QStringLiteral("00ff10"));
    device.setDeviceOptions(QByteArray("\x01\xab", 2));
    QCOMPARE(device.deviceOptionsString(), QStringLiteral("01ab"));
}

void tst_BrailleDevice::languageOptions_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QString>("languages");

    // The 21 language codes, each followed by a space, in bit order from bit 0 (FR) to bit 20
    // (RU).
    const QString all = QStringLiteral(
            "FR UK IT GR NB PT SP SE PL GK TR US NL NO LB NZ CH FI IS CZ RU ");
    // Options of any length but four give no list.
    QTest::newRow("three bytes") << QByteArray("\x00\x00\x00", 3) << QString();
    QTest::newRow("five bytes") << QByteArray(5, '\0') << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    // The four bytes read most significant first, and each clear bit lists its language: all clear
    // lists every code, all set none.
    QTest::newRow("all bits clear") << QByteArray(4, '\0') << all;
    QTest::newRow("all bits set") << QByteArray(4, '\xff') << QString();
    // 00 00 00 01 sets bit 0 only, so FR, the first three characters "FR ", drop out.
    QTest::newRow("bit 0 set drops FR") << QByteArray("\x00\x00\x00\x01", 4) << all.mid(3);
    QTest::newRow("bit 20 set drops RU") << QByteArray("\x00\x10\x00\x00", 4) << all.left(all.size() - 3);
    // 0xFFFFF7FE has only bits 0 (FR) and 11 (US, the twelfth code) clear.
    QTest::newRow("only FR and US clear")
            << QByteArray("\xff\xff\xf7\xfe", 4) << QStringLiteral("FR US ");
    // 0xFFE00000 sets only bits 21 to 31, beyond the 21 codes, so every language stays.
    QTest::newRow("bits above 20 ignored") << QByteArray("\xff\xe0\x00\x00", 4) << all;
}

void tst_BrailleDevice::languageOptions()
{
    QFETCH(QByteArray, options);
    BrailleDevice device;
    device.setDeviceLanguageOptions(options);
    QTEST(device.deviceLanguageOptionsString(), "languages");
}

// Assignment must copy every characteristic field but leave each object's lock state with that
// object.
void tst_BrailleDevice::assignment()
{
    BrailleDevice source;
    fillComplete(source, NORVO_40);
    source.setDeviceLanguage(QStringLiteral("FR"));
    source.setDeviceLanguageOptions(QByteArray(4, '\0'));
    source.setDeviceKeyboardMode(KEYBOARD_BRAILLE_PATTERNS);
    source.setDeviceIsSpecificProtocol(true);
    source.setDeviceIsSpecificProtocolAck(true);

    BrailleDevice copy;
    copy.lock();
    copy = source;
    // The copy's own lock is untouched by the assignment; the source's stays free.
    QVERIFY(!copy.tryLock());
    copy.unlock();
    QVERIFY(source.tryLock());
    source.unlock();

    QCOMPARE(copy.deviceType(), NORVO_40);
    QCOMPARE(copy.deviceName(), source.deviceName());
    QCOMPARE(copy.deviceShortName(), source.deviceShortName());
    QCOMPARE(copy.deviceSerialNumber(), source.deviceSerialNumber());
    QCOMPARE(copy.deviceSoftwareVersion(), source.deviceSoftwareVersion());
    QCOMPARE(copy.deviceProtocolVersion(), source.deviceProtocolVersion());
    QCOMPARE(copy.deviceOptions(), source.deviceOptions());
    QCOMPARE(copy.deviceLength(), 40);
    QCOMPARE(copy.deviceLanguage(), QStringLiteral("FR"));
    QCOMPARE(copy.deviceLanguageOptions(), QByteArray(4, '\0'));
    QCOMPARE(copy.deviceKeyboardMode(), KEYBOARD_BRAILLE_PATTERNS);
    QVERIFY(copy.deviceIsSpecificProtocol());
    QVERIFY(copy.deviceIsSpecificProtocolAck());

    // Assignment through a reference to itself must leave every field as it was, checked on a few
    // fields and through the completeness test.
    BrailleDevice &self = copy;
    copy = self;
    QCOMPARE(copy.deviceName(), source.deviceName());
    QCOMPARE(copy.deviceLength(), 40);
    QVERIFY(copy.isDeviceFullCharacteristics());
}

// clearCharacteristics returns every field, the language fields and flags included, to a default
// record's values: 32 cells and USB HID keyboard mode.
void tst_BrailleDevice::clearKeepsNothing()
{
    BrailleDevice device;
    fillComplete(device, TIVRA_32);
    device.setDeviceLanguage(QStringLiteral("FR"));
    device.setDeviceLanguageOptions(QByteArray(4, '\0'));
    device.setDeviceKeyboardMode(KEYBOARD_THROUGH_HOST);
    device.setDeviceIsSpecificProtocol(true);
    device.setDeviceIsSpecificProtocolAck(true);
    device.clearCharacteristics();

    BrailleDevice fresh;
    QCOMPARE(device.deviceType(), fresh.deviceType());
    QCOMPARE(device.deviceLength(), 32);
    QVERIFY(device.deviceName().isEmpty());
    QVERIFY(device.deviceShortName().isEmpty());
    QVERIFY(device.deviceSerialNumber().isEmpty());
    QVERIFY(device.deviceSoftwareVersion().isEmpty());
    QVERIFY(device.deviceProtocolVersion().isEmpty());
    QVERIFY(device.deviceOptions().isEmpty());
    QVERIFY(device.deviceLanguage().isEmpty());
    QVERIFY(device.deviceLanguageOptions().isEmpty());
    QCOMPARE(device.deviceKeyboardMode(), KEYBOARD_USB_HID);
    QVERIFY(!device.deviceIsSpecificProtocol());
    QVERIFY(!device.deviceIsSpecificProtocolAck());
}

// The lock is held here while another thread tries for 50 ms; otherThreadGotIt starts true so the
// check passes only if that thread ran and failed.
void tst_BrailleDevice::lockIsOffered()
{
    BrailleDevice device;
    device.lock();
    bool otherThreadGotIt = true;
    QThread *other = QThread::create([&] { otherThreadGotIt = device.tryLock(50); });
    other->start();
    // The 10 s bound turns a hung thread into a failure rather than a stuck test.
    QVERIFY(other->wait(10000));
    delete other;
    QVERIFY(!otherThreadGotIt);
    device.unlock();
    // After unlock the lock can be taken again from this thread.
    QVERIFY(device.tryLock());
    device.unlock();
}

QTEST_GUILESS_MAIN(tst_BrailleDevice)
#include "tst_brailledevice.moc"
