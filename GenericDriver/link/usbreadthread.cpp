// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/usbreadthread.h"

#include "GenericDriver/link/hidinout.h"
#include "GenericDriver/link/usbmanagertreatment.h"


namespace BrailleDriver {

namespace {
// Longest wait for input before reading anyway.
constexpr int InputWaitMs = 50;
}

UsbReadTreatment::UsbReadTreatment(QObject *parent, HIDInOut *device)
    : QObject(parent), m_device(device)
{
    QMetaObject::invokeMethod(this, &UsbReadTreatment::loop, Qt::QueuedConnection);
}

UsbReadTreatment::~UsbReadTreatment() = default;

void UsbReadTreatment::loop()
{
    const quint8 *bytes = nullptr;
    int count = 0;
    // Reading a closed device again would only say so again: no next read.
    if (!m_device || !m_device->waitForInput(InputWaitMs) || !m_device->ReadInputReport(&bytes, &count)) {
        // Reached when there is no device or either of its two calls answers false; run() ties
        // quitOccured to QThread::quit, so the reader's event loop ends after this turn.
        emit quitOccured();
        return;
    }
    // A read that brings no bytes sends nothing on but still schedules the next read.
    if (count > 0)
        emit reportToRead(new QByteArray(reinterpret_cast<const char *>(bytes), count));
    // Queued rather than looped, so a quit() posted meanwhile is handled between two reads.
    QMetaObject::invokeMethod(this, &UsbReadTreatment::loop, Qt::QueuedConnection);
}

UsbReadThread::UsbReadThread(QObject *parent, UsbManagerTreatment *owner)
    : QThread(parent), m_owner(owner)
{
    registerLinkMetaTypes();
    m_toOwner = connect(this, &UsbReadThread::reportToRead, owner, &ManagerTreatment::readReport);
}

UsbReadThread::~UsbReadThread()
{
    // From here on, no report of this thread reaches the owner's readReport.
    disconnect(m_toOwner);
}

void UsbReadThread::run()
{
    // Built here without a parent, the worker belongs to the reader thread, so its queued first
    // loop() runs there once exec() starts.
    auto *worker = new UsbReadTreatment(nullptr, m_owner->device());
    const QMetaObject::Connection bytes =
            connect(worker, &UsbReadTreatment::reportToRead, this, &UsbReadThread::reportToRead);
    const QMetaObject::Connection quitting =
            connect(worker, &UsbReadTreatment::quitOccured, this, &QThread::quit);
    exec();
    // Dropped before the delete, so no signal of the dying worker reaches this thread object.
    disconnect(bytes);
    disconnect(quitting);
    delete worker;
}

} // namespace BrailleDriver
