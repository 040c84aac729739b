#include "GenericDriver/link/usbreadthread.h"

#include "GenericDriver/link/hidinout.h"
#include "GenericDriver/link/usbmanagertreatment.h"

#include <QtCore/QTimer>

namespace BrailleDriver {

namespace {
constexpr int PollIntervalMs = 50;
}

UsbReadTreatment::UsbReadTreatment(QObject *parent, HIDInOut *device)
    : QObject(parent), m_device(device)
{
    if (m_device) {
        m_pollTimer = new QTimer(this);
        connect(m_pollTimer, &QTimer::timeout, this, &UsbReadTreatment::loop);
        m_pollTimer->start(PollIntervalMs);
    }
}

UsbReadTreatment::~UsbReadTreatment() = default;

void UsbReadTreatment::loop()
{
    const quint8 *bytes = nullptr;
    int count = 0;
    if (!m_device || !m_device->ReadInputReport(&bytes, &count)) {
        // Polling a closed device again would only say so again.
        if (m_pollTimer)
            m_pollTimer->stop();
        emit quitOccured();
        return;
    }
    if (count > 0)
        emit reportToRead(new QByteArray(reinterpret_cast<const char *>(bytes), count));
}

UsbReadThread::UsbReadThread(QObject *parent, UsbManagerTreatment *owner)
    : QThread(parent), m_owner(owner)
{
    registerLinkMetaTypes();
    m_toOwner = connect(this, &UsbReadThread::reportToRead, owner, &ManagerTreatment::readReport);
}

UsbReadThread::~UsbReadThread()
{
    disconnect(m_toOwner);
}

void UsbReadThread::run()
{
    auto *worker = new UsbReadTreatment(nullptr, m_owner->device());
    const QMetaObject::Connection bytes =
            connect(worker, &UsbReadTreatment::reportToRead, this, &UsbReadThread::reportToRead);
    const QMetaObject::Connection quitting =
            connect(worker, &UsbReadTreatment::quitOccured, this, &QThread::quit);
    exec();
    disconnect(bytes);
    disconnect(quitting);
    delete worker;
}

} // namespace BrailleDriver
