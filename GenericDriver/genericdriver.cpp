// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/genericdriver.h"
#include "GenericDriver/genericdriver_p.h"

#include "GenericDriver/datadirectories.h"
#include "GenericDriver/protocol/brailletreatment.h"

#include <QtCore/QCoreApplication>
#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>
#include <QtCore/QElapsedTimer>

#include <algorithm>

namespace BrailleDriver {

namespace {
// Milliseconds quit() waits for the link to report that it has stopped before giving up the engine
// anyway.
constexpr int LinkStopWait = 2000;
}

GenericDriverPrivate::~GenericDriverPrivate() = default;

bool GenericDriverPrivate::loadTranslator(const QLocale &locale)
{
    // A locale named "de_DE" gives "GenericDriver_de_DE"; QTranslator::load with a directory also
    // tries shorter names such as "GenericDriver_de".
    const QString fileName = QStringLiteral("GenericDriver_%1").arg(locale.name());
    // A translator that fails to load is emptied, so the new file goes into
    // a fresh one and the one in force is replaced only on success.
    auto candidate = std::make_unique<QTranslator>();
    QStringList dirs = translationDirectories();
    // Resources come last, so a file found in a data directory takes precedence over the built-in
    // one.
    dirs << QStringLiteral(":/GenericDriver");
    const auto loaded = [&](const QString &dir) { return candidate->load(fileName, dir); };
    // none_of stops at the first directory whose load succeeds, leaving candidate holding that
    // file.
    if (std::none_of(dirs.cbegin(), dirs.cend(), loaded))
        return false;
    // The old translator is removed from the application before the assignment below destroys it,
    // so the application never keeps a pointer to a deleted translator.
    if (translator)
        QCoreApplication::removeTranslator(translator.get());
    translator = std::move(candidate);
    QCoreApplication::installTranslator(translator.get());
    return true;
}

GenericDriver::GenericDriver(QObject *parent)
    : QObject(parent)
    , d_ptr(new GenericDriverPrivate)
{
    Q_D(GenericDriver);
    // The result is not checked: when no file loads, no translator is installed and strings keep
    // their source text.
    d->loadTranslator(QLocale(QLocale::system().name()));

    // Replaced by the device's length once characteristics arrive with a length of at least one.
    d->lineLength = 32;
    // The engine connects itself to onNotificationOccured,
    // onKeyboardParametersChanged and localMessageUpdated of its parent.
    d->engine = new BrailleTreatment(this);
    d->engineCreated = true;

    BrailleTreatment *engine = d->engine;
    // Every other relayed signal connects straight through to the driver's own signal;
    // characteristicsChanged goes through onCharacteristicsChanged so that lineLength is updated
    // first.
    connect(engine, &BrailleTreatment::characteristicsChanged, this, &GenericDriver::onCharacteristicsChanged);
    connect(engine, &BrailleTreatment::deviceConnected, this, &GenericDriver::deviceConnected);
    connect(engine, &BrailleTreatment::deviceDisconnected, this, &GenericDriver::deviceDisconnected);
    connect(engine, &BrailleTreatment::brailleDisplayChanged, this, &GenericDriver::brailleDisplayChanged);
    connect(engine, &BrailleTreatment::deviceDateAndTimeChanged, this, &GenericDriver::deviceDateAndTimeChanged);
    connect(engine, &BrailleTreatment::deviceOpticalValueReceived, this, &GenericDriver::deviceOpticalValueReceived);
    connect(engine, &BrailleTreatment::transfertErrorOccured, this, &GenericDriver::transfertErrorOccured);
    connect(engine, &BrailleTreatment::transfertProgressBarChanged, this, &GenericDriver::transfertProgressBarChanged);
    connect(engine, &BrailleTreatment::deviceBatteryUpdated, this, &GenericDriver::deviceBatteryUpdated);
    connect(engine, &BrailleTreatment::deviceSpecificProtocolStateChanged,
            this, &GenericDriver::deviceSpecificProtocolStateChanged);
    connect(engine, &BrailleTreatment::deviceKeyboardUsbHidStateChanged,
            this, &GenericDriver::deviceKeyboardUsbHidStateChanged);
    connect(engine, &BrailleTreatment::openPortFailed, this, &GenericDriver::openPortFailed);
    connect(engine, &BrailleTreatment::portProblem, this, &GenericDriver::portProblem);
}

GenericDriver::~GenericDriver()
{
    Q_D(GenericDriver);
    if (d->engine) {
        // Dropping the connections first means nothing the engine emits while it is deleted
        // reaches this driver, which is itself being torn down.
        d->engine->disconnect(this);
        // Deleted here, before the QObject base destructor deletes children, so the engine is
        // destroyed while the private data still exists.
        delete d->engine;
        d->engine = nullptr;
    }
}

BrailleTreatment *GenericDriver::engine() const
{
    Q_D(const GenericDriver);
    // Null after quit(), which clears the pointer before deferring the engine's deletion.
    return d ? d->engine : nullptr;
}

int GenericDriver::lineLength() const
{
    Q_D(const GenericDriver);
    return d ? d->lineLength : 0;
}

void GenericDriver::loadTranslator(QLocale locale)
{
    Q_D(GenericDriver);
    if (d)
        d->loadTranslator(locale);
}

void GenericDriver::onNotificationOccured(quint32 type, quint64 value, quint32 id)
{
    emit notificationOccured(type, value, id);
}

void GenericDriver::onCharacteristicsChanged(BrailleDevice *brailleDevice)
{
    Q_D(GenericDriver);
    // A null device, or one reporting fewer than one cell, is dropped without emitting, so the
    // previous length (32 at start) stays.
    if (!d || !brailleDevice || brailleDevice->deviceLength() < 1)
        return;
    d->lineLength = brailleDevice->deviceLength();
    emit characteristicsChanged(brailleDevice);
}

void GenericDriver::onKeyboardParametersChanged(bool lumetryInhibited, bool lumetryAppToggleInhibited)
{
    // Only logged; this slot does not raise the driver's keyboardParametersChanged signal.
    qCDebug(lcProtocol).nospace() << "GenericDriver::onKeyboardParametersChanged(" << lumetryInhibited
                       << ", " << lumetryAppToggleInhibited << ")";
}

void GenericDriver::initialize()
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->initialize();
}

void GenericDriver::quit()
{
    Q_D(GenericDriver);
    if (d && d->engine) {
        BrailleTreatment *engine = d->engine;
        engine->quit();
        QElapsedTimer waited;
        waited.start();
        // Events are processed so the link can finish stopping; without an application object, the
        // loop only spins until the link stops or LinkStopWait elapses.
        while (!engine->isLinkStopped() && waited.elapsed() < LinkStopWait) {
            if (QCoreApplication::instance())
                QCoreApplication::processEvents();
        }
        // Cleared before the engine is disconnected, so every forwarding method does nothing from
        // here on.
        d->engine = nullptr;
        // quit() may be reached from one of the engine's own signals (a key
        // the host answers by stopping), so the engine must outlive this call.
        engine->disconnect(this);
        // Deletion happens only once an event loop in the engine's thread runs.
        engine->deleteLater();
    }
    // Emitted even when there was no engine, so a repeated quit() still reports the disconnection.
    emit deviceDisconnected();
}

bool GenericDriver::selectPort(COM_PORT port, int portNumber, QList<UsbIdSegment> *usbIds)
{
    Q_D(GenericDriver);
    return d && d->engine ? d->engine->selectPort(port, portNumber, usbIds) : false;
}

bool GenericDriver::sendFirmware(const QList<QByteArray> &lines)
{
    Q_D(GenericDriver);
    return d && d->engine ? d->engine->sendFirmware(lines) : false;
}

void GenericDriver::refreshBrailleDisplay(uint id, const QString &dotsRaised, const QString &dotsBlinked)
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->refreshBrailleDisplay(id, dotsRaised, dotsBlinked, QByteArray());
}

void GenericDriver::setBrailleKeyboardMode(BRAILLE_KEYBOARD_MODE mode)
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->setBrailleKeyboardMode(mode);
}

void GenericDriver::loadKeyTables(const QString &inputTable, const QString &commandTable)
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->loadKeyTables(inputTable, commandTable);
}

void GenericDriver::setSpecificProtocolKeysAccepted(bool accepted)
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->setSpecificProtocolKeysAccepted(accepted);
}

void GenericDriver::setKeyboardParameter(bool lumetryInhibited, bool lumetryAppToggleInhibited)
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->onKeyboardParametersChanged(lumetryInhibited, lumetryAppToggleInhibited);
}

void GenericDriver::setOpticalBarSettings(uchar settings)
{
    Q_D(GenericDriver);
    if (!d || !d->engine)
        return;
    // Every flag below OpticalFlagCount is set explicitly, so a cleared bit turns its option off;
    // for example, 0x05 turns options 0 and 2 on and the rest off.
    for (int flag = 0; flag < BrailleTreatment::OpticalFlagCount; ++flag)
        d->engine->setOpticalBarOption(flag, settings & (1u << flag));
}

void GenericDriver::setSpecificProtocol(bool on)
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->setSpecificProtocol(on);
}

void GenericDriver::takeFocus()
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->takeFocus();
}

void GenericDriver::releaseFocus()
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->releaseFocus();
}

void GenericDriver::startSingleDotTest()
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->startSingleDotTest();
}

void GenericDriver::startDotRowsTest()
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->startDotRowsTest();
}

void GenericDriver::startColumnTest()
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->startColumnTest();
}

void GenericDriver::toggleTestPause()
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->toggleTestPause();
}

void GenericDriver::runTestStep()
{
    Q_D(GenericDriver);
    if (d && d->engine)
        d->engine->runTestStep();
}

int GenericDriver::unicodeFromBraille(const QList<uchar> &cells, QChar &character)
{
    Q_D(GenericDriver);
    // -1 tells the caller there is no engine to convert with.
    return d && d->engine ? d->engine->unicodeFromBraille(cells, character) : -1;
}

} // namespace BrailleDriver
