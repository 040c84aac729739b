// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reader/deviceprogress.h"

#include "Velotact/velotact.h"

#include <QtCore/QSet>

#include <memory>

// Every call returns the same stream, and the lambda runs only once, on the first call, so the
// UTF-8 codec is set a single time before anything is written; it returns true only so it can
// initialize a constant.
QTextStream &out()
{
    static QTextStream stream(stdout);
    static const bool utf8 = [] { stream.setCodec("UTF-8"); return true; }();
    Q_UNUSED(utf8);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

std::function<void()> reportDeviceProgress(Velotact::Velotact *host, const QString &what,
                                           std::function<void()> identified)
{
    struct Progress
    {
        bool quiet = false;
        bool identified = false;
        QSet<QString> portProblems;
    };
    // The three handlers and the returned silencer share this one state through the shared
    // pointer, which keeps it alive as long as any of them exists.
    auto progress = std::make_shared<Progress>();
    QObject::connect(host, &Velotact::Velotact::portProblem, host,
                     [progress](int, const QString &path, const QString &reason) {
                         // Problems are told apart by their text, so each distinct reason prints
                         // once while no device is identified.
                         const QString text = path.isEmpty() ? reason : path + QStringLiteral(": ") + reason;
                         if (progress->quiet || progress->identified || progress->portProblems.contains(text))
                             return;
                         progress->portProblems.insert(text);
                         err() << "velotact-reader: waiting for a braille device; " << text << Qt::endl;
                     });
    QObject::connect(host, &Velotact::Velotact::brailleDeviceCharacteristicsChanged, host,
                     [progress, host, what, identified](BrailleDriver::BrailleDevice *device) {
                         // A device of unknown type has not been identified yet, so it is not
                         // reported and does not take the focus.
                         if (progress->quiet || device->deviceType() == BrailleDriver::DEVICE_UNKNOWN)
                             return;
                         // Only the first identification after start or after a disconnect prints;
                         // later changes still take the focus and run identified.
                         if (!progress->identified) {
                             out() << "reading " << what << " on " << device->deviceName() << ", "
                                   << device->deviceLength() << " cells" << Qt::endl;
                         }
                         progress->identified = true;
                         // Emptying the set lets the same port problems print again after the
                         // device is gone.
                         progress->portProblems.clear();
                         host->takeFocus(false);
                         identified();
                     });
    QObject::connect(host, &Velotact::Velotact::brailleDeviceDisconnected, host, [progress] {
        if (progress->identified && !progress->quiet)
            out() << "the device is gone; waiting for it" << Qt::endl;
        // Reset even when quiet, so the next identification after a reconnect prints its line
        // again.
        progress->identified = false;
    });
    // After this runs, no handler prints or runs identified, but a disconnect still resets
    // identified.
    return [progress] { progress->quiet = true; };
}
