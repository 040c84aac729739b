// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/serialportnames.h"

#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QTextCodec>
#include <QtTest/QtTest>

using namespace BrailleDriver;

class tst_SerialPortNames : public QObject
{
    Q_OBJECT
private slots:
    void pathsFromTheEnvironment_data();
    void pathsFromTheEnvironment();
};

// Each row gives the codec to use as the locale codec, the raw bytes of VELOTACT_SERIAL_PORTS, and
// the bytes expected back for COM1 upwards; in the first row the blank middle entry is expected to
// leave COM2 empty, while the others come back without their spaces.
void tst_SerialPortNames::pathsFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QByteArray>("variable");
    // Each COM number's path as the system is given it; empty: unmapped.
    QTest::addColumn<QList<QByteArray>>("paths");

    QTest::newRow("holes and spaces") << QByteArray("UTF-8") << QByteArray(" /dev/ttyA , ,/dev/ttyB")
                                      << QList<QByteArray>{"/dev/ttyA", "", "/dev/ttyB"};
    QTest::newRow("UTF-8 name, UTF-8 locale") << QByteArray("UTF-8") << QByteArray("/dev/tty\xc3\xa9,/dev/ttyS0")
                                              << QList<QByteArray>{"/dev/tty\xc3\xa9", "/dev/ttyS0"};
    QTest::newRow("Latin-1 name, Latin-1 locale")
            << QByteArray("ISO-8859-1") << QByteArray("/dev/tty\xe9,/dev/ttyS0")
            << QList<QByteArray>{"/dev/tty\xe9", "/dev/ttyS0"};
    // Not another file: no path at all.
    QTest::newRow("Latin-1 name, UTF-8 locale") << QByteArray("UTF-8") << QByteArray("/dev/tty\xe9,/dev/ttyS0")
                                                << QList<QByteArray>{"", "/dev/ttyS0"};
}

void tst_SerialPortNames::pathsFromTheEnvironment()
{
    QFETCH(QByteArray, codec);
    QFETCH(QByteArray, variable);
    QFETCH(QList<QByteArray>, paths);

    // The locale codec is set before the variable is read, and the result goes back to bytes
    // through QFile::encodeName, so a name that decodes and re-encodes under the same codec
    // compares equal to its original bytes.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(codec));
    qputenv("VELOTACT_SERIAL_PORTS", variable);
    // Runs even when a QCOMPARE returns early, so later rows and tests start with no variable and
    // with the default locale codec (nullptr).
    const auto restore = qScopeGuard([] {
        qunsetenv("VELOTACT_SERIAL_PORTS");
        QTextCodec::setCodecForLocale(nullptr);
    });
    QList<QByteArray> seen;
    // COM numbers start at 1, one per configured entry: with three entries the loop asks for COM1,
    // COM2 and COM3.
    for (int com = 1; com <= SerialPortNames::configuredPaths().size(); ++com)
        seen << QFile::encodeName(SerialPortNames::systemLocation(com));
    QCOMPARE(seen, paths);
}

QTEST_GUILESS_MAIN(tst_SerialPortNames)
#include "tst_serialportnames.moc"
