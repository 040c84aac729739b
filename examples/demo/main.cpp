// A round trip through the link manager with no device attached: frames go
// out in acknowledged mode, the device's answers are fed back as bytes.

#include "GenericDriver/link/hidreports.h"
#include "GenericDriver/link/managertreatment.h"
#include "GenericDriver/link/message.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>

namespace {

class DemoLink : public BrailleDriver::ManagerTreatment
{
public:
    void stop() override {}
    void loop() override {}
};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace

int runUsbDemo();

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // --usb: the USB HID link over the virtual device instead.
    if (app.arguments().contains(QStringLiteral("--usb")))
        return runUsbDemo();
    DemoLink link;
    QList<QByteArray> written;
    QList<Message> received;

    QObject::connect(&link, &DemoLink::reportToWrite, [&](QByteArray *frame) {
        out() << "host -> device  " << hex(*frame) << Qt::endl;
        written.append(*frame);
        delete frame;
    });
    QObject::connect(&link, &DemoLink::messageReceived, [&](Message *message) {
        out() << "host received   " << QChar(message->type) << '/' << QChar(message->subtype)
              << ", " << message->length << " payload bytes: \""
              << QString::fromLatin1(message->payload()) << '"' << Qt::endl;
        received.append(*message);
        delete message;
    });
    auto fromDevice = [&](const QByteArray &bytes, const char *what) {
        out() << "device -> host  " << hex(bytes) << "   (" << what << ')' << Qt::endl;
        link.readReport(new QByteArray(bytes));
    };

    out() << "Link manager round trip, acknowledged mode" << Qt::endl;
    link.protocolWithAck(true);

    out() << "-- identification request S/I, sequence byte 0x20" << Qt::endl;
    link.sendMessage(new Message('S', 'I'));
    if (!written.isEmpty()) {
        out() << "   over USB HID with 8-byte output reports:";
        for (const QByteArray &report : BrailleDriver::outputReports(written.last(), 8))
            out() << "  " << hex(report);
        out() << Qt::endl;
    }

    out() << "-- R/B (take the braille line) waits in the queue while 0x20 is awaited" << Qt::endl;
    link.sendMessage(new Message('R', 'B'));
    fromDevice(QByteArray::fromHex("06 20"), "acknowledgement; the queue drains");
    fromDevice(QByteArray::fromHex("06 21"), "acknowledgement");

    out() << "-- the device answers with its name, S/N" << Qt::endl;
    const QByteArray name("Demo line 40");
    QByteArray frame = QByteArray::fromHex("02 00");
    frame.append(char(name.size() + 4));
    frame.append("SN");
    frame.append(name);
    frame.append(char(0x03));
    fromDevice(frame, "frame");

    const bool ok = written == QList<QByteArray>{QByteArray::fromHex("02 00 04 53 49 20 03"),
                                                 QByteArray::fromHex("02 00 04 52 42 21 03")}
        && received.size() == 1 && received.first().type == 'S' && received.first().subtype == 'N'
        && received.first().payload() == name;
    out() << (ok ? "round trip complete" : "round trip FAILED") << Qt::endl;
    return ok ? 0 : 1;
}
