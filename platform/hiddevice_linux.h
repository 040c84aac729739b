#ifndef HIDDEVICE_LINUX_H
#define HIDDEVICE_LINUX_H

#include "platform/hiddevice.h"

#include <QtCore/QStringList>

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

// Virtual devices served on sockets (see virtualhid.h), in the order given.
class VirtualHidBackend : public HidBackend
{
public:
    explicit VirtualHidBackend(const QStringList &socketPaths);
    ~VirtualHidBackend() override;

    QVector<HidInterfaceInfo> interfaces() override;
    std::unique_ptr<HidChannel> open(const QString &path, OpenMode mode, int *error = nullptr) override;
    // The socket and its description: plugging writes the description last,
    // unplugging removes it first.
    QVector<HidNodeDirectory> nodeDirectories() const override;

private:
    QStringList m_socketPaths;
};

} // namespace BrailleDriver

#endif // HIDDEVICE_LINUX_H
