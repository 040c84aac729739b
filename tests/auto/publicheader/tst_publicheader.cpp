/*
 * Checks three things a host relies on, using only the library's public header. First, the numeric
 * values of its enumerations. Second, the methods Velotact's meta-object exposes beyond QObject's.
 * Third, that a host can construct, initialise, call into and quit a Velotact instance with no
 * device attached. QTEST_MAIN runs the three slots in declaration order. Each slot builds what it
 * needs, so none depends on another.
 */
#include "Velotact/velotact.h"

#include <QtTest/QtTest>

using namespace Velotact;

class tst_PublicHeader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void enumerationValues();
    void metaObjectHoldsOnlyTheApi();
    void hostCallsLinkAgainstTheLibrary();
};

// These values cross the library boundary: hosts compiled against an older
// header pass them as plain numbers.
void tst_PublicHeader::enumerationValues()
{
    QCOMPARE(int(CONNEXION_AUTO), 0);
    QCOMPARE(int(CONNEXION_SERIAL), 1);
    QCOMPARE(int(CONNEXION_USB), 2);
    QCOMPARE(int(TEST_SINGLE_DOT), 0);
    QCOMPARE(int(TEST_CELL_COLUMNS), 1);
    QCOMPARE(int(TEST_DOT_ROWS), 2);
    QCOMPARE(int(TEST_PAUSE_RESUME), 3);
    QCOMPARE(int(TEST_NEXT_STEP), 4);
    const QList<int> functions = {FUNCTION_REPORT_POSITION, FUNCTION_LINE_START, FUNCTION_PREVIOUS_WORD,
                                  FUNCTION_CELL_LEFT, FUNCTION_NEXT_WORD, FUNCTION_CELL_RIGHT,
                                  FUNCTION_PAN_RIGHT, FUNCTION_PAN_LEFT, FUNCTION_WORD_WRAP_ON,
                                  FUNCTION_WORD_WRAP_OFF, FUNCTION_LAST_FULL_WINDOW, FUNCTION_LINE_END};
    // The function codes are not contiguous: 1, 2, 4, 7 and 14 carry no name here. An enumerator
    // inserted anywhere in the list would shift the later values and fail this comparison.
    QCOMPARE(functions, QList<int>({0, 3, 5, 6, 8, 9, 10, 11, 12, 13, 15, 16}));
    const QList<quint32> notifications = {NOTIFY_ROUTING_KEY_OTHER, NOTIFY_FUNCTION_KEY, NOTIFY_COMMAND,
                                          NOTIFY_ROUTING_ROW_1, NOTIFY_ROUTING_ROW_2, NOTIFY_ROUTING_ROW_3,
                                          NOTIFY_ROUTING_ROW_4, NOTIFY_BRAILLE_KEYS, NOTIFY_HOST_FUNCTION,
                                          NOTIFY_POSITION, NOTIFY_POSITION_BY_USER, NOTIFY_CTRL_PENDING,
                                          NOTIFY_SEND_INPUT, NOTIFY_LUMETRY, NOTIFY_WORD_WRAP};
    QCOMPARE(notifications, QList<quint32>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    const QList<quint32> hostFunctions = {HOST_WORD_WRAP_UNCHANGED, HOST_NEXT_LINE, HOST_PREVIOUS_LINE,
                                          HOST_NEXT_LINE_WORD_WRAP, HOST_PREVIOUS_LINE_WORD_WRAP,
                                          HOST_FUNCTION_FIRST, HOST_FUNCTION_LAST};
    // The last two entries pin HOST_FUNCTION_FIRST at 7 and HOST_FUNCTION_LAST at 41, alongside
    // the single codes 0, 3, 4, 5 and 6.
    QCOMPARE(hostFunctions, QList<quint32>({0, 3, 4, 5, 6, 7, 41}));
    // NO_INDEX must be the largest 32-bit unsigned value.
    QCOMPARE(NO_INDEX, 0xFFFFFFFFu);
}

// Whatever the meta-object lists, a host can reach by name (invokeMethod,
// string-based connections): only the API's signals and slot belong there.
void tst_PublicHeader::metaObjectHoldsOnlyTheApi()
{
    const QMetaObject &meta = Velotact::Velotact::staticMetaObject;
    QStringList methods;
    // Starting at methodOffset skips what QObject declares, so only the class's own signals, slots
    // and invokables are listed. Sorting makes the comparison independent of declaration order.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods << QString::fromLatin1(meta.method(i).methodSignature());
    methods.sort();
    // Any new signal, slot or Q_INVOKABLE added to the class appears in this list and fails the
    // comparison until it is listed here.
    QCOMPARE(methods, QStringList({
        QStringLiteral("brailleDeviceCharacteristicsChanged(BrailleDriver::BrailleDevice*)"),
        QStringLiteral("brailleDeviceConnected(int)"),
        QStringLiteral("brailleDeviceDisconnected()"),
        QStringLiteral("brailleDeviceNotificationOccured(uint,qulonglong,uint)"),
        QStringLiteral("loadTranslator(QLocale)"),
        QStringLiteral("portProblem(int,QString,QString)"),
        QStringLiteral("simulatorAdded(void*)"),
        QStringLiteral("simulatorRemoved(void*)"),
        QStringLiteral("transfertErrorOccured(int)"),
        QStringLiteral("transfertProgressBarChanged(int,int)"),
    }));
}

void tst_PublicHeader::hostCallsLinkAgainstTheLibrary()
{
    // With no device, initialize emits brailleDeviceCharacteristicsChanged exactly once, carrying
    // an unknown device of 32 cells; the spy records that emission.
    Velotact::Velotact host;
    QSignalSpy characteristics(&host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged);
    host.loadTranslator(QLocale(QLocale::English, QLocale::UnitedStates));
    host.initialize();
    QCOMPARE(characteristics.count(), 1);
    BrailleDriver::BrailleDevice *record = characteristics.at(0).at(0).value<BrailleDriver::BrailleDevice *>();
    QCOMPARE(record->deviceType(), BrailleDriver::DEVICE_UNKNOWN);
    QCOMPARE(record->deviceLength(), 32);
    // Converting the single character 'a' gives a result of length 1.
    QCOMPARE(host.brailleFromUnicode(QLatin1Char('a')).size(), 1);
    QVERIFY(host.doUserFunction(FUNCTION_REPORT_POSITION));
    host.takeFocus(false);
    // Called between takeFocus and lostFocus, as a host does around its own text; nothing here is
    // checked beyond the calls linking and returning.
    host.setText(1, QStringLiteral("ignored until a device is identified"), QString(), 0, NO_INDEX, true);
    host.lostFocus(false);
    host.quit();
    // The same call that succeeded before quit returns false after it.
    QVERIFY(!host.doUserFunction(FUNCTION_REPORT_POSITION));
}

QTEST_MAIN(tst_PublicHeader)
#include "tst_publicheader.moc"
