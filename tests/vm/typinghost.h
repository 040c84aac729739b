// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TYPINGHOST_H
#define TYPINGHOST_H

#include "Velotact/velotact.h"
#include "tools/virtualdevice/uhidtransport.h"
#include "tools/virtualdevice/virtualdevice.h"

#include <QtTest/QtTest>

#include <memory>

// The virtual device plugged in as a kernel USB device and identified by a
// host object that has taken the focus: its braille keyboard then types.
struct TypingHost
{
    // False with why when a step does not come within timeoutMs.
    bool start(int timeoutMs, QString *why)
    {
        uhid.attach(&device);
        if (!uhid.plug()) {
            *why = uhid.errorString();
            return false;
        }
        QObject::connect(host.get(), &Velotact::Velotact::brailleDeviceCharacteristicsChanged, host.get(),
                         [this](BrailleDriver::BrailleDevice *record) {
                             identified = record->deviceType() != BrailleDriver::DEVICE_UNKNOWN;
                         });
        host->initialize();
        if (!host->selectPort(Velotact::CONNEXION_USB, 0)) {
            *why = QStringLiteral("the USB port cannot be selected");
            return false;
        }
        if (!QTest::qWaitFor([this] { return identified; }, timeoutMs)) {
            *why = QStringLiteral("the device was not identified");
            return false;
        }
        host->takeFocus(false);
        if (!QTest::qWaitFor([this] { return device.hasFocus(); }, timeoutMs)) {
            *why = QStringLiteral("the device did not get the focus");
            return false;
        }
        return true;
    }

    VirtualDevice device;
    UhidTransport uhid;
    std::unique_ptr<Velotact::Velotact> host{new Velotact::Velotact};
    bool identified = false;
};

#endif // TYPINGHOST_H
