// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIRTUALHIDDEVICE_H
#define VIRTUALHIDDEVICE_H

#include "platform/hiddevice.h"

#include <QtCore/QStringList>

namespace BrailleDriver {

// Virtual devices served on sockets (see virtualhid.h), in the order given.
// Not tied to one system: the platform's default back end hands HID links
// to it when the environment names such sockets.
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

#endif // VIRTUALHIDDEVICE_H
