// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef HIDDEVICE_LINUX_H
#define HIDDEVICE_LINUX_H

#include "platform/hiddevice.h"

namespace BrailleDriver {

// HID on Linux through hidraw: interfaces come from sysfs, reports from the
// /dev/hidrawN nodes. The roots can be moved for tests (the default back end
// takes them from VELOTACT_SYSFS_ROOT and VELOTACT_DEV_ROOT when set).
class HidrawBackend : public HidBackend
{
public:
    explicit HidrawBackend(const QString &sysRoot = QStringLiteral("/sys"),
                           const QString &devRoot = QStringLiteral("/dev"));
    ~HidrawBackend() override;

    QVector<HidInterfaceInfo> interfaces() override;
    std::unique_ptr<HidChannel> open(const QString &path, OpenMode mode, int *error = nullptr) override;
    QVector<HidNodeDirectory> nodeDirectories() const override;

private:
    QString m_sysRoot;
    QString m_devRoot;
};

} // namespace BrailleDriver

#endif // HIDDEVICE_LINUX_H
