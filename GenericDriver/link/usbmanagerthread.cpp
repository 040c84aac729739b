// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/link/usbmanagerthread.h"

#include "GenericDriver/link/hidinout.h"
#include "GenericDriver/link/usbmanagertreatment.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>

namespace BrailleDriver {

namespace {

unsigned int usbIdSetting(const char *name, unsigned int builtIn)
{
    QByteArray value = qgetenv(name).trimmed();
    if (value.isEmpty())
        return builtIn;
    if (value.startsWith("0x") || value.startsWith("0X"))
        value = value.mid(2);
    bool ok = false;
    const uint id = value.toUInt(&ok, 16);
    if (!ok || id > 0xFFFF) {
        qCDebug(lcUsb, "%s=%s is not a 16-bit hexadecimal USB id, %04x is used", name, qgetenv(name).constData(),
               builtIn);
        return builtIn;
    }
    return id;
}

} // namespace

QList<UsbIdSegment> defaultUsbDeviceList()
{
    const unsigned int vendorA = usbIdSetting("VELOTACT_USB_VENDOR_A", VELOTACT_USB_VENDOR_A);
    const unsigned int productP = usbIdSetting("VELOTACT_USB_PRODUCT_P", VELOTACT_USB_PRODUCT_P);
    const unsigned int productQ = usbIdSetting("VELOTACT_USB_PRODUCT_Q", VELOTACT_USB_PRODUCT_Q);
    const unsigned int vendorB = usbIdSetting("VELOTACT_USB_VENDOR_B", VELOTACT_USB_VENDOR_B);
    return {{vendorA, productP, 4}, {vendorA, productQ, 1}, {vendorB, 0x0000, 0x10000}};
}

UsbManagerThread::UsbManagerThread(QObject *parent, const QList<UsbIdSegment> *deviceList)
    : ManagerThread(parent)
{
    if (deviceList)
        m_deviceList = *deviceList;
}

UsbManagerThread::~UsbManagerThread()
{
    // run() destroys the worker in its own thread; one is left only if the
    // thread never got that far.
    QMutexLocker locker(&m_workerLock);
    delete m_worker;
    m_worker = nullptr;
}

void UsbManagerThread::run()
{
    auto *worker = new UsbManagerTreatment(nullptr, &m_deviceList);
    connectWorker(worker);
    connect(this, &ManagerThread::protocolWithAck, worker, &ManagerTreatment::protocolWithAck);
    // The device access says why a node does not open; it is the worker's own.
    connect(worker->device(), &HIDInOut::portProblem, this, &ManagerThread::portProblem);
    {
        QMutexLocker locker(&m_workerLock);
        m_worker = worker;
    }
    relayMessagesTo(worker);

    exec();

    stopRelaying();
    QMutexLocker locker(&m_workerLock);
    disconnectWorker(worker);
    finishWorker(worker);
    m_worker = nullptr;
}

void UsbManagerThread::onQuit()
{
    QMutexLocker locker(&m_workerLock);
    if (m_worker) {
        // Returns once the worker has ended the reader and the writer. Keys
        // decoded meanwhile reach nobody: the driver stops listening first.
        emit stopWanted();
        disconnectWorker(m_worker);
    }
    quit();
}

} // namespace BrailleDriver
