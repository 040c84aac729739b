// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DEVICEPROGRESS_H
#define DEVICEPROGRESS_H

#include <QtCore/QString>
#include <QtCore/QTextStream>

#include <functional>

namespace Velotact {
class Velotact;
}

// The reader program's standard output (UTF-8: braille and device names)
// and standard error.
QTextStream &out();
QTextStream &err();

// Tells the user how the braille device comes and goes: each reason no
// port opens once while the reader waits, "reading <what> on <device>" when
// one is identified, and when it is gone. identified runs each time a device
// is identified, after the host object has taken the focus. Returns what
// silences it: the device closed at the end is no news.
std::function<void()> reportDeviceProgress(Velotact::Velotact *host, const QString &what,
                                           std::function<void()> identified);

#endif // DEVICEPROGRESS_H
