// SPDX-License-Identifier: LGPL-2.1-or-later
// The protocol engine's incoming message dispatch: messages of any type,
// subtype and payload, mixed with the host's calls and the link's state
// changes, keystrokes going to the recording back end. What the engine sends
// must be framable, firmware lines near the frame limit included; a display
// message holds exactly the raised and the blinking half of the line; the
// record it announces is its own and holds what the identification said.

#include "fuzzsupport.h"

#include "GenericDriver/protocol/brailletreatment.h"
#include "platform/recordingkeyboardinjector.h"

#include <memory>

using namespace BrailleDriver;

namespace {

std::shared_ptr<RecordingKeyboardInjector> g_recorder;

// Letters the device sends and the engine knows, to reach past the first
// switch more often than any byte would.
const char types[] = "SIKBCFRVTtL1XYZOoDdbP";
const char subtypes[] = "SIPNHLVCKBFRTOEAaDdcnoeKTWXYZ";

quint8 pick(FuzzInput &in, const char *letters, size_t count)
{
    const quint8 b = in.byte();
    return b < 0xE0 ? quint8(letters[b % count]) : in.byte();
}

QString cellText(FuzzInput &in)
{
    const int count = in.byte() % 90;
    QString text;
    for (int i = 0; i < count && !in.atEnd(); ++i)
        text.append(QChar(in.byte()));
    return text;
}

constexpr int ClearedLength = 32;

// The last identification fields fed; a complete record holds these, since
// every field was set again after the last time it was cleared.
struct Fed
{
    int length = 0;
    QString name;
    QString serialNumber;

    void take(quint8 type, quint8 subtype, const QByteArray &payload)
    {
        if (type != 'S')
            return;
        const int zero = payload.indexOf('\0');
        const QString text = QString::fromLatin1(zero < 0 ? payload : payload.left(zero));
        if (subtype == 'G' && payload.size() == 1)
            length = qint8(payload.at(0));
        else if (subtype == 'N')
            name = text;
        else if (subtype == 'S')
            serialNumber = text;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initialize();
    g_recorder = std::make_shared<RecordingKeyboardInjector>();
    KeyboardInjector::install(g_recorder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    g_recorder->clear();
    {
        Fed fed;
        BrailleTreatment engine;
        // The messages the engine sends are ours to check and release.
        QObject::disconnect(&engine, &BrailleTreatment::messageToSend, nullptr, nullptr);
        QObject::connect(&engine, &BrailleTreatment::messageToSend, [&engine](Message *message) {
            std::unique_ptr<Message> owned(message);
            FUZZ_CHECK(message->payload().size() + (message->marker ? 5 : 4) <= 0xFFFF);
            if (message->type == 'B' && message->subtype == 'C')
                FUZZ_CHECK(message->payload().size() == 2 * qMax(0, engine.brailleDevice()->deviceLength()));
        });
        QObject::connect(&engine, &BrailleTreatment::characteristicsChanged, [&engine, &fed](BrailleDevice *device) {
            FUZZ_CHECK(device == engine.brailleDevice());
            if (!device->isDeviceFullCharacteristics())
                return;
            // A cleared record says 32 cells and needs no new length to be
            // complete again: either that or the last length fed.
            FUZZ_CHECK(device->deviceLength() == fed.length || device->deviceLength() == ClearedLength);
            FUZZ_CHECK(device->deviceName() == fed.name);
            FUZZ_CHECK(device->deviceSerialNumber() == fed.serialNumber);
        });

        engine.initialize();
        while (!in.atEnd()) {
            switch (in.byte() % 16) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const quint8 type = pick(in, types, sizeof types - 1);
                const quint8 subtype = pick(in, subtypes, sizeof subtypes - 1);
                const QByteArray payload = in.shortBytes();
                fed.take(type, subtype, payload);
                engine.receiveMessage(new Message(type, subtype, 0, payload));
                break;
            }
            case 4: {
                const int state = in.byte() % 4;
                engine.onStateChanged(state, in.byte());
                break;
            }
            case 5:
                engine.onIdentify();
                break;
            case 6: {
                const uint id = in.word();
                const QString raised = cellText(in);
                const QString blinking = cellText(in);
                engine.refreshBrailleDisplay(id, raised, blinking, in.shortBytes());
                break;
            }
            case 7:
                engine.setBrailleKeyboardMode(BRAILLE_KEYBOARD_MODE(in.byte() % 7));
                break;
            case 8:
                switch (in.byte() % 4) {
                case 0: engine.takeFocus(); break;
                case 1: engine.releaseFocus(); break;
                case 2: engine.setSpecificProtocol(in.flag()); break;
                default: engine.setSpecificProtocolKeysAccepted(in.flag()); break;
                }
                break;
            case 9: {
                const int flag = in.byte() % (BrailleTreatment::OpticalFlagCount + 1);
                engine.setOpticalBarOption(flag, in.flag());
                break;
            }
            case 10: {
                const bool inhibited = in.flag();
                engine.onKeyboardParametersChanged(inhibited, in.flag());
                break;
            }
            case 11: {
                QList<quint8> cells;
                const int count = in.byte() % 8;
                for (int i = 0; i < count; ++i)
                    cells.append(in.byte());
                QChar c;
                const int used = engine.unicodeFromBraille(cells, c);
                FUZZ_CHECK(used <= cells.size());
                break;
            }
            case 12: {
                QList<QByteArray> lines;
                const int count = in.byte() % 5;
                for (int i = 0; i < count; ++i) {
                    // Some lines around the 16-bit frame length limit.
                    const quint8 kind = in.byte();
                    lines.append(kind < 0xF0 ? in.shortBytes() : QByteArray(0xFFFF - 12 + kind % 16, ':'));
                }
                engine.sendFirmware(lines);
                break;
            }
            case 13:
                switch (in.byte() % 5) {
                case 0: engine.startSingleDotTest(); break;
                case 1: engine.startDotRowsTest(); break;
                case 2: engine.startColumnTest(); break;
                case 3: engine.toggleTestPause(); break;
                default: engine.runTestStep(); break;
                }
                break;
            case 14: {
                const quint32 high = in.word();
                engine.GenericCommandKeyTreatment(VBD_COMMAND(int(high << 16 | in.word())));
                break;
            }
            case 15:
                // What the engine's timers would do, at once.
                QMetaObject::invokeMethod(&engine, in.flag() ? "onTimerDisplay" : "onTimerTestNextStep",
                                          Qt::DirectConnection);
                break;
            }
        }
    }
    FuzzSupport::settle();
    return 0;
}
