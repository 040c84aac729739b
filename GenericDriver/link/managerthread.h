#ifndef MANAGERTHREAD_H
#define MANAGERTHREAD_H

#include "GenericDriver/link/message.h"

#include <QtCore/QThread>

namespace BrailleDriver {

// Base of the link threads: run() creates the transport's worker inside the
// new thread and relays these signals to and from it.
class ManagerThread : public QThread
{
    Q_OBJECT
public:
    using QThread::QThread;

signals:
    void stopWanted();
    void messageToSend(Message *message);
    void maxFrameLengthChanged(int frameLength);
    void messageReceived(Message *message);
    void stateChanged(int newState, int port);
    void openPortFailed(int port);
    void protocolWithAck(bool isOutputProtocolWithAck);
    void testLink(bool isTestLink);

public slots:
    virtual void onQuit() = 0;
};

} // namespace BrailleDriver

#endif // MANAGERTHREAD_H
