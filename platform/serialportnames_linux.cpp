// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/serialportnames.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/sysmacros.h>

namespace BrailleDriver {
namespace SerialPortNames {

// Empty entries keep their place, so that a list can leave holes in the COM
// numbering.
QStringList configuredPaths()
{
    if (!qEnvironmentVariableIsSet("VELOTACT_SERIAL_PORTS")) {
        return {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1"),
                QStringLiteral("/dev/ttyUSB2"), QStringLiteral("/dev/ttyUSB3"),
                QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyACM1"),
                QStringLiteral("/dev/ttyACM2"), QStringLiteral("/dev/ttyACM3"),
                QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS1")};
    }
    const QByteArray list = qgetenv("VELOTACT_SERIAL_PORTS");
    if (list.trimmed().isEmpty())
        return {};
    QStringList paths;
    for (const QByteArray &entry : list.split(',')) {
        const QByteArray name = entry.trimmed();
        const QString path = QFile::decodeName(name);
        // A name the locale's encoding cannot carry (not UTF-8 in a UTF-8
        // locale) would come back as another file: its COM number stays
        // unmapped instead.
        paths.append(QFile::encodeName(path) == name ? path : QString());
    }
    return paths;
}

namespace {

// Decided without opening the device: opening a real serial port moves its
// modem lines, which a device on the other end may notice.
bool isTerminalDevice(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    const unsigned int majorNumber = major(status.st_rdev);
    // Pseudo-terminal slaves have no entry in sysfs.
    if (majorNumber >= 136 && majorNumber <= 143)
        return true;
    const QString subsystem = QStringLiteral("/sys/dev/char/%1:%2/subsystem")
                                  .arg(majorNumber)
                                  .arg(minor(status.st_rdev));
    return QFileInfo(QFileInfo(subsystem).symLinkTarget()).fileName() == QLatin1String("tty");
}

} // namespace

QString unavailableReason(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("not mapped (see VELOTACT_SERIAL_PORTS)");
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!isTerminalDevice(path))
        return QStringLiteral("not a terminal device");
    return QString();
}

int openError(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

QString systemLocation(int comNumber)
{
    const QStringList paths = configuredPaths();
    if (comNumber < 1 || comNumber > paths.size())
        return QString();
    return paths.at(comNumber - 1);
}

QStringList availablePorts()
{
    const QStringList paths = configuredPaths();
    QStringList names;
    for (int i = 0; i < paths.size(); ++i) {
        if (!paths.at(i).isEmpty() && isTerminalDevice(paths.at(i)))
            names.append(QStringLiteral("COM%1").arg(i + 1));
    }
    return names;
}

} // namespace SerialPortNames
} // namespace BrailleDriver
