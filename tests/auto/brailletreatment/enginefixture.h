// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef ENGINEFIXTURE_H
#define ENGINEFIXTURE_H

#include "GenericDriver/link/message.h"
#include "GenericDriver/protocol/brailletreatment.h"
#include "platform/recordingkeyboardinjector.h"

#include <QtCore/QObject>
#include <QtTest/QtTest>

#include <memory>

using BrailleDriver::KeyboardInjector;
using BrailleDriver::RecordingKeyboardInjector;
using BrailleDriver::Message;

// What the engine handed to the link, copied, the message itself deleted.
struct SentMessage
{
    char type = 0;
    char subtype = 0;
    quint8 marker = 0;
    QByteArray payload;

    QByteArray kind() const { return QByteArray(1, type) + '/' + subtype; }
};

struct Notification
{
    quint32 type = 0;
    quint64 value = 0;
    quint32 id = 0;
};

// One engine under a plain owner, fed by hand: nothing goes to a real link,
// nothing is injected into the system.
class EngineFixture
{
public:
    explicit EngineFixture(QObject *owner = nullptr)
    {
        KeyboardInjector::install(injector);
        engine.reset(new BrailleDriver::BrailleTreatment(owner ? owner : &defaultOwner));
        // The messages stop here and are ours: nothing reaches a link.
        QObject::disconnect(engine.get(), &BrailleDriver::BrailleTreatment::messageToSend, nullptr, nullptr);
        QObject::connect(engine.get(), &BrailleDriver::BrailleTreatment::messageToSend, engine.get(),
                         [this](Message *message) {
            SentMessage copy;
            copy.type = char(message->type);
            copy.subtype = char(message->subtype);
            copy.marker = message->marker;
            copy.payload = message->payload();
            delete message;
            if (lateIdentification > 0 && (copy.kind() == "S/I" || copy.kind() == "V/D")) {
                --lateIdentification;
                return;
            }
            sent.append(copy);
        });
        QObject::connect(engine.get(), &BrailleDriver::BrailleTreatment::notificationOccured, engine.get(),
                         [this](quint32 type, quint64 value, quint32 id) {
            notifications.append({ type, value, id });
        });
    }

    ~EngineFixture()
    {
        engine.reset();
        KeyboardInjector::install(nullptr);
    }

    void feed(char type, char subtype, const QByteArray &payload = QByteArray())
    {
        engine->receiveMessage(new Message(quint8(type), quint8(subtype), 0, payload));
    }

    // Connected, with the identification request already out and forgotten.
    // The request's own delay is tested apart: here it goes at once, and the
    // copy that the delay sends later, if the test lets events run, is dropped.
    void connectLink(int port = 4)
    {
        engine->onStateChanged(BrailleDriver::ManagerTreatment::LINK_OPENED, port);
        const int late = lateIdentification;
        lateIdentification = 0;
        sent.clear();
        engine->onIdentify();
        QCOMPARE(sent.size(), 2);
        lateIdentification = late + 2;
        sent.clear();
    }

    void identify(int type, int length = 40, const QByteArray &protocol = "2.10x")
    {
        feed('S', 'N', "Braille line");
        feed('S', 'H', "BL");
        feed('S', 'S', "SN-0042");
        feed('S', 'W', "1.2.3");
        feed('S', 'P', protocol);
        feed('S', 'T', QByteArray(1, char(type)));
        feed('S', 'O', QByteArray("\x01\x02", 2));
        feed('S', 'G', QByteArray(1, char(length)));
    }

    QList<SentMessage> sentOfKind(const QByteArray &kind) const
    {
        QList<SentMessage> found;
        for (const SentMessage &message : sent) {
            if (message.kind() == kind)
                found.append(message);
        }
        return found;
    }

    // Every injected record, in order, as "virtual key/scan code/flags" in
    // hexadecimal, pauses left out.
    QString injected() const
    {
        return describe(injector->steps());
    }

    static QString describe(const QVector<RecordingKeyboardInjector::Step> &steps)
    {
        QStringList records;
        for (const RecordingKeyboardInjector::Step &step : steps) {
            if (step.kind == RecordingKeyboardInjector::Step::Inject) {
                for (const KeyboardInput &input : step.inputs)
                    records << describe(input);
            }
        }
        return records.join(QLatin1Char(' '));
    }

    static QString describe(const KeyboardInput &input)
    {
        return QStringLiteral("%1/%2/%3").arg(input.virtualKey, 0, 16).arg(input.scanCode, 0, 16)
                .arg(input.flags, 0, 16);
    }

    QObject defaultOwner;
    const std::shared_ptr<RecordingKeyboardInjector> injector = std::make_shared<RecordingKeyboardInjector>();
    std::unique_ptr<BrailleDriver::BrailleTreatment> engine;
    QList<SentMessage> sent;
    QList<Notification> notifications;
    int lateIdentification = 0;
};

// Braille patterns for dot strings: "1", "12", "14" ...
inline QString brailleText(const QList<int> &cells)
{
    QString text;
    for (int cell : cells)
        text += QChar(0x2800 + cell);
    return text;
}

#endif // ENGINEFIXTURE_H
