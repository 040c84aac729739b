// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef THREADWAIT_H
#define THREADWAIT_H

class QThread;

namespace BrailleDriver {

// Waits at most timeoutMs for thread to finish. Meanwhile the calling thread's
// events keep moving when an application object exists, unless
// keepEventsMoving is false. True once finished.
bool waitForThread(QThread *thread, int timeoutMs, bool keepEventsMoving = true);

// Hands a thread object that may still run to the application's thread,
// which destroys it once the thread has finished; the calling thread may end
// meanwhile, and must not touch the object after the call. Call it from the
// thread object's thread; it must have no parent.
void abandonThread(QThread *thread);

// Destroys a finished thread object at once. One that still runs is detached
// from its parent and deleted once it finishes: destroying a QThread whose
// thread runs aborts the process. Called from another thread than the
// object's, it leaves all of that to the object's thread, through its event
// loop, and the caller must not touch the object after the call.
void disposeOfThread(QThread *thread);

} // namespace BrailleDriver

#endif // THREADWAIT_H
