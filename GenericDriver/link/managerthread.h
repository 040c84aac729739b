// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef MANAGERTHREAD_H
#define MANAGERTHREAD_H

#include "GenericDriver/link/message.h"

#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QThread>

#include <memory>
#include <vector>

namespace BrailleDriver {

class ManagerTreatment;

// Base of the link threads: run() creates the transport's worker inside the
// new thread and relays these signals to and from it.
class ManagerThread : public QThread
{
    Q_OBJECT
public:
    explicit ManagerThread(QObject *parent = nullptr);
    ~ManagerThread() override;

signals:
    void stopWanted();
    void messageToSend(BrailleDriver::Message *message);
    void maxFrameLengthChanged(int frameLength);
    void messageReceived(BrailleDriver::Message *message);
    void stateChanged(int newState, int port);
    void openPortFailed(int port);
    void protocolWithAck(bool isOutputProtocolWithAck);
    void testLink(bool isTestLink);
    void portProblem(int port, const QString &path, const QString &reason);

public slots:
    virtual void onQuit() = 0;

protected:
    // From run(), in the link thread, once the worker exists: messages sent
    // since the thread object was made go to it first, in order, then the
    // later ones.
    void relayMessagesTo(ManagerTreatment *worker);
    // From run(), before the worker goes: later messages are released here.
    // Those already on their way to the worker reach it only if run() lets
    // its posted calls through before deleting it.
    void stopRelaying();

    // From run(), in the link thread: the signals every transport relays.
    void connectWorker(ManagerTreatment *worker);
    // Cuts the worker off from this object, both ways, except for the
    // messages it decodes: they still come to passOnReceived(), which
    // releases them once nobody listens, until the worker is deleted.
    void disconnectWorker(ManagerTreatment *worker);
    // From run(), after exec(), with the worker disconnected: the calls still
    // posted to it carry messages and byte arrays only it can release; they
    // run, then the worker and its timers end in the thread they lived in.
    static void finishWorker(ManagerTreatment *worker);

private slots:
    // In the owner's thread, for each message the worker decoded.
    void passOnReceived(BrailleDriver::Message *message);

private:
    void relay(BrailleDriver::Message *message);

    QMutex m_relayLock;
    ManagerTreatment *m_relayTarget = nullptr;
    bool m_relayStopped = false;
    std::vector<std::unique_ptr<Message>> m_pending;
};

} // namespace BrailleDriver

#endif // MANAGERTHREAD_H
