// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/protocol/brailletreatment.h"

#include "GenericDriver/protocol/brailledisplay.h"
#include "GenericDriver/protocol/messageletters.h"
#include "GenericDriver/tables/intelhex.h"
#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>

namespace BrailleDriver {

// --- Firmware transfer ------------------------------------------------------

bool BrailleTreatment::sendFirmware(const QList<QByteArray> &lines)
{
    // Only the first Tivra family with an open link accepts firmware. Mode 1 marks a running
    // transfer; the first line goes out now and each LineWanted from the device sends the next
    // one.
    if (!isLinkOpened() || !m_device.isTivraDevice())
        return false;
    m_firmwareLines = lines;
    m_firmwareIndex = 0;
    m_firmwareFirst = true;
    m_firmwareLastPercent = 0;
    m_transfertMode = 1;
    m_checksumTotal = 0;
    sendFirmwareStep();
    return true;
}

void BrailleTreatment::sendFirmwareStep()
{
    // LineWanted messages that arrive when no transfer runs are ignored.
    if (m_transfertMode != 1)
        return;
    // Running out of lines, including for an empty list, emits error code 0 and sends NoLineLeft
    // while leaving m_transfertMode at 1.
    if (m_firmwareIndex >= m_firmwareLines.size()) {
        emit transfertErrorOccured(0);
        send(MessageType::Transfer, TransferSubtype::NoLineLeft);
        return;
    }
    const QByteArray line = m_firmwareLines.at(m_firmwareIndex);
    // A frame cannot carry it whole, and a cut line would be written as a
    // different record: the transfer ends here.
    if (line.size() > LowLevelDriver::maxPayloadLength(false)) {
        qCDebug(lcProtocol, "Firmware line %d is %d bytes long, more than a frame carries",
                m_firmwareIndex, int(line.size()));
        m_transfertMode = 0;
        emit transfertErrorOccured(0);
        return;
    }
    {
        // The record is parsed only for its checksum, which is added to the running total before
        // the line is sent.
        IntelHex record(this);
        uchar checksum = 0;
        record.parseRecord(line, checksum);
        m_checksumTotal += checksum;
    }
    // Only the first line sent uses FirstLine; every later line uses NextLine.
    const char subtype = m_firmwareFirst ? TransferSubtype::FirstLine : TransferSubtype::NextLine;
    m_firmwareFirst = false;

    // The index is taken before incrementing: with 200 lines, index 50 gives 25. The first line
    // gives 0 and emits nothing. qint64 keeps index * 100 from overflowing, and 100 is emitted
    // only on Done.
    const int percent = int(qint64(m_firmwareIndex) * 100 / m_firmwareLines.size());
    if (percent != m_firmwareLastPercent) {
        emit transfertProgressBarChanged(percent, m_transfertMode);
        m_firmwareLastPercent = percent;
    }
    ++m_firmwareIndex;
    send(MessageType::Transfer, subtype, line);
}

void BrailleTreatment::treatTransfer(quint8 subtype)
{
    switch (subtype) {
    case TransferSubtype::LineWanted:
        sendFirmwareStep();
        break;
    case TransferSubtype::ChecksumWanted: {
        QByteArray total(4, '\0');
        // The total is sent low byte first: 0x0001F2A0 goes out as A0 F2 01 00.
        for (int i = 0; i < 4; ++i)
            total[i] = char(m_checksumTotal >> (8 * i));
        send(MessageType::Transfer, TransferSubtype::Checksum, total);
        break;
    }
    case TransferSubtype::Done:
        emit transfertProgressBarChanged(100, m_transfertMode);
        m_transfertMode = 0;
        break;
    case TransferSubtype::Failed:
        emit transfertErrorOccured(0);
        m_transfertMode = 0;
        break;
    default:
        break;
    }
}

// --- Display tests ----------------------------------------------------------

void BrailleTreatment::startSingleDotTest()
{
    startTest(TEST_SINGLE_DOT);
}

void BrailleTreatment::startDotRowsTest()
{
    startTest(TEST_DOT_ROWS);
}

void BrailleTreatment::startColumnTest()
{
    startTest(TEST_COLUMNS);
}

void BrailleTreatment::startTest(int test)
{
    // m_selectedTest keeps the test while m_currentTest may become TEST_PAUSED. The first step
    // shows at once and the timer drives the rest.
    m_currentTest = test;
    m_selectedTest = test;
    m_testStep = 0;
    runOneTestStep(test);
    m_testTimer.start(TestStepInterval);
}

void BrailleTreatment::onTimerTestNextStep()
{
    if (!runOneTestStep(m_currentTest))
        m_testTimer.stop();
}

void BrailleTreatment::toggleTestPause()
{
    if (m_currentTest == TEST_PAUSED) {
        // Resuming continues from the kept m_testStep rather than from step 0.
        m_currentTest = m_selectedTest;
        if (runOneTestStep(m_currentTest))
            m_testTimer.start(TestStepInterval);
        return;
    }
    // Pausing when no test runs would make the next key end a test that does
    // not exist, and that key would be lost.
    if (m_currentTest == TEST_NONE)
        return;
    m_testTimer.stop();
    m_currentTest = TEST_PAUSED;
}

void BrailleTreatment::runTestStep()
{
    // Shows one step of the selected test without touching the timer, so it also works while
    // paused.
    runOneTestStep(m_selectedTest);
}

bool BrailleTreatment::runOneTestStep(int test)
{
    // TEST_NONE, TEST_PAUSED and unknown values draw nothing and return false, which stops the
    // timer.
    if (test != TEST_SINGLE_DOT && test != TEST_DOT_ROWS && test != TEST_COLUMNS)
        return false;
    static const char rows[6] = { '\x00', '\x09', '\x12', '\x24', '\xC0', '\xFF' };
    const int length = qMax(0, m_device.deviceLength());
    QByteArray cells(length, '\0');
    int steps = 0;
    switch (test) {
    case TEST_SINGLE_DOT:
        // Step s lights bit s % 8 of cell s / 8. A 40-cell line takes 320 steps, and step 13 sets
        // 0x20 in cell 1.
        steps = length * 8;
        // The guard keeps the index inside the line if the line got shorter since the step was
        // counted.
        if (m_testStep / 8 < length)
            cells[m_testStep / 8] = char(1 << (m_testStep % 8));
        break;
    case TEST_DOT_ROWS:
        steps = 6;
        // Every cell shows the same row pattern, cycling through six patterns.
        cells.fill(rows[m_testStep % 6]);
        break;
    case TEST_COLUMNS:
        steps = length * 2;
        // Each cell takes two steps, one pattern on even steps and the other on odd steps, while
        // the other cells stay blank.
        if (m_testStep / 2 < length)
            cells[m_testStep / 2] = (m_testStep % 2) ? '\xB8' : '\x47';
        break;
    }
    // After the last step the count wraps to 0. A zero-length line gives zero steps, so the count
    // stays at 0.
    if (++m_testStep >= steps)
        m_testStep = 0;
    displayStep(cells, QByteArray(), QByteArray(), true);
    return true;
}

void BrailleTreatment::endTest()
{
    m_testTimer.stop();
    m_currentTest = TEST_NONE;
    m_selectedTest = TEST_NONE;
    // The main line's content is shown again once the test ends.
    displayStep(m_mainLine->raisedCells(), m_mainLine->blinkingCells(), m_mainLine->auxiliaryBytes());
}

} // namespace BrailleDriver
