// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GenericDriver/protocol/brailledevice.h"

#include "GenericDriver/logcategories.h"

#include <QtCore/QDebug>

namespace BrailleDriver {

BrailleDevice::BrailleDevice(QObject *parent)
    : QObject(parent)
{
}

BrailleDevice::~BrailleDevice() = default;

// Copies only the characteristic fields below; the mutex and QObject state such as parent and
// object name stay as they were. Self-assignment returns at once.
BrailleDevice &BrailleDevice::operator=(const BrailleDevice &other)
{
    if (this == &other)
        return *this;
    m_deviceType = other.m_deviceType;
    m_deviceProtocolVersion = other.m_deviceProtocolVersion;
    m_deviceName = other.m_deviceName;
    m_deviceShortName = other.m_deviceShortName;
    m_deviceSerialNumber = other.m_deviceSerialNumber;
    m_deviceLength = other.m_deviceLength;
    m_deviceOptions = other.m_deviceOptions;
    m_deviceSoftwareVersion = other.m_deviceSoftwareVersion;
    m_deviceLanguage = other.m_deviceLanguage;
    m_deviceKeyboardMode = other.m_deviceKeyboardMode;
    m_deviceIsSpecificProtocol = other.m_deviceIsSpecificProtocol;
    m_deviceIsSpecificProtocolAck = other.m_deviceIsSpecificProtocolAck;
    m_deviceLanguageOptions = other.m_deviceLanguageOptions;
    return *this;
}

DEVICE_ID BrailleDevice::deviceType() const { return m_deviceType; }
void BrailleDevice::setDeviceType(DEVICE_ID type) { m_deviceType = type; }

QString BrailleDevice::deviceProtocolVersion() const { return m_deviceProtocolVersion; }
void BrailleDevice::setDeviceProtocolVersion(QString version) { m_deviceProtocolVersion = std::move(version); }

QString BrailleDevice::deviceName() const { return m_deviceName; }
void BrailleDevice::setDeviceName(const QString &name) { m_deviceName = name; }

QString BrailleDevice::deviceShortName() const { return m_deviceShortName; }
void BrailleDevice::setDeviceShortName(const QString &shortName) { m_deviceShortName = shortName; }

QString BrailleDevice::deviceSerialNumber() const { return m_deviceSerialNumber; }
void BrailleDevice::setDeviceSerialNumber(const QString &serialNumber) { m_deviceSerialNumber = serialNumber; }

int BrailleDevice::deviceLength() const { return m_deviceLength; }
void BrailleDevice::setDeviceLength(int length) { m_deviceLength = length; }
void BrailleDevice::setDeviceLength(unsigned int length) { m_deviceLength = int(length); }

QByteArray BrailleDevice::deviceOptions() const { return m_deviceOptions; }
void BrailleDevice::setDeviceOptions(QByteArray options) { m_deviceOptions = std::move(options); }

QString BrailleDevice::deviceSoftwareVersion() const { return m_deviceSoftwareVersion; }
void BrailleDevice::setDeviceSoftwareVersion(const QString &version) { m_deviceSoftwareVersion = version; }

QString BrailleDevice::deviceLanguage() const { return m_deviceLanguage; }
void BrailleDevice::setDeviceLanguage(const QString &language) { m_deviceLanguage = language; }

BRAILLE_KEYBOARD_MODE BrailleDevice::deviceKeyboardMode() const { return m_deviceKeyboardMode; }
void BrailleDevice::setDeviceKeyboardMode(BRAILLE_KEYBOARD_MODE mode) { m_deviceKeyboardMode = mode; }

bool BrailleDevice::deviceIsSpecificProtocol() const { return m_deviceIsSpecificProtocol; }
void BrailleDevice::setDeviceIsSpecificProtocol(bool requested) { m_deviceIsSpecificProtocol = requested; }

bool BrailleDevice::deviceIsSpecificProtocolAck() const { return m_deviceIsSpecificProtocolAck; }
void BrailleDevice::setDeviceIsSpecificProtocolAck(bool acknowledged) { m_deviceIsSpecificProtocolAck = acknowledged; }

QByteArray BrailleDevice::deviceLanguageOptions() const { return m_deviceLanguageOptions; }
void BrailleDevice::setDeviceLanguageOptions(QByteArray options) { m_deviceLanguageOptions = std::move(options); }

// All four work on this record's own mutex, which operator= never touches, so a lock held on one
// record says nothing about another.
void BrailleDevice::lock() { m_mutex.lock(); }
bool BrailleDevice::tryLock() { return m_mutex.tryLock(); }
bool BrailleDevice::tryLock(int timeout) { return m_mutex.tryLock(timeout); }
void BrailleDevice::unlock() { m_mutex.unlock(); }

void BrailleDevice::clearCharacteristics()
{
    // The same values as the member initializers, so a cleared record matches a new one; the lock
    // is left as it is.
    m_deviceType = DEVICE_UNKNOWN;
    m_deviceProtocolVersion.clear();
    m_deviceName.clear();
    m_deviceShortName.clear();
    m_deviceSerialNumber.clear();
    m_deviceLength = 32;
    m_deviceOptions.clear();
    m_deviceSoftwareVersion.clear();
    m_deviceLanguage.clear();
    m_deviceKeyboardMode = KEYBOARD_USB_HID;
    m_deviceIsSpecificProtocol = false;
    m_deviceIsSpecificProtocolAck = false;
    m_deviceLanguageOptions.clear();
}

bool BrailleDevice::isDeviceFullCharacteristics() const
{
    // A zero length counts as missing, as do an empty text and the unknown type.
    const bool common = !m_deviceName.isEmpty() && !m_deviceShortName.isEmpty()
            && m_deviceLength != 0 && m_deviceType != DEVICE_UNKNOWN
            && !m_deviceSoftwareVersion.isEmpty() && !m_deviceSerialNumber.isEmpty();
    // A PALMO with both names, length, type, firmware and serial is complete without options or
    // protocol version; any other model also needs both of those.
    if (m_deviceType == PALMO)
        return common;
    return common && !m_deviceOptions.isEmpty() && !m_deviceProtocolVersion.isEmpty();
}

bool BrailleDevice::isQuentaDevice() const
{
    // Family checks rest on the enumeration's order: QUENTA codes 1 to 6, NORVO 7 to 13, so a code
    // added inside either range joins that family.
    return m_deviceType >= QUENTA_20 && m_deviceType <= QUENTA_KB_40;
}

bool BrailleDevice::isNorvoDevice() const
{
    return m_deviceType >= NORVO_12 && m_deviceType <= NORVOLIGHT_80;
}

bool BrailleDevice::isTivraDevice() const
{
    return m_deviceType == TIVRA_32 || m_deviceType == TIVRA_32_STD;
}

bool BrailleDevice::isTivra2Device() const
{
    return m_deviceType == TIVRA_EVO || m_deviceType == TIVRA_EVOLUTION;
}

float BrailleDevice::protocolVersionNumber() const
{
    // Only the first four of at least five characters are parsed: "1.02a" gives 1.02; text toFloat
    // cannot read gives 0.
    if (m_deviceProtocolVersion.size() < 5)
        return 0.0f;
    return m_deviceProtocolVersion.left(4).toFloat();
}

bool BrailleDevice::isTivraDeviceWithKeysSupport() const
{
    // Both second-generation models support keys whatever their version; TIVRA_32 and TIVRA_32_STD
    // need 1.01 or later, so "1.02a" passes for them.
    if (isTivra2Device())
        return true;
    if (m_deviceProtocolVersion.size() < 5)
        return false;
    return isTivraDevice() && protocolVersionNumber() >= 1.01f;
}

bool BrailleDevice::isProtocolWithAckAllowed() const
{
    if (m_deviceProtocolVersion.size() < 5)
        return false;
    const bool allowed = protocolVersionNumber() >= 3.0f;
    // This debug line is written on every call that answers true, when lcProtocol debug output is
    // enabled.
    if (allowed)
        qCDebug(lcProtocol) << "Protocol > 3.00";
    return allowed;
}

bool BrailleDevice::isSpecificProtocolAllowed() const
{
    // The unknown type is allowed together with the four TIVRA models.
    switch (m_deviceType) {
    case DEVICE_UNKNOWN:
    case TIVRA_32:
    case TIVRA_32_STD:
    case TIVRA_EVO:
    case TIVRA_EVOLUTION:
        return true;
    default:
        break;
    }
    // The first character is compared by code: "2.05" allows it, "1.90" does not; every other
    // model is refused below.
    if (isNorvoDevice())
        return !m_deviceProtocolVersion.isEmpty() && m_deviceProtocolVersion.at(0) >= QLatin1Char('2');
    return false;
}

QString BrailleDevice::deviceTypeString() const
{
    // A code outside the enumeration, which the int-based type can hold, falls past the switch to
    // "Unknown ?" just like DEVICE_UNKNOWN.
    switch (m_deviceType) {
    case QUENTA_20: return QStringLiteral("QUENTA_20");
    case QUENTA_40: return QStringLiteral("QUENTA_40");
    case QUENTA_S_20: return QStringLiteral("QUENTA_S_20");
    case QUENTA_S_32: return QStringLiteral("QUENTA_S_32");
    case QUENTA_KB_20: return QStringLiteral("QUENTA_KB_20");
    case QUENTA_KB_40: return QStringLiteral("QUENTA_KB_40");
    case NORVO_12: return QStringLiteral("NORVO_12");
    case NORVO_40: return QStringLiteral("NORVO_40");
    case NORVOLIGHT_40: return QStringLiteral("NORVOLIGHT_40");
    case NORVO_24: return QStringLiteral("NORVO_24");
    case NORVO_64: return QStringLiteral("NORVO_64");
    case NORVO_80: return QStringLiteral("NORVO_80");
    case NORVOLIGHT_80: return QStringLiteral("NORVOLIGHT_80");
    case TIVRA_32: return QStringLiteral("TIVRA_32");
    case TIVRA_32_STD: return QStringLiteral("TIVRA_32_STD");
    case TIVRA_EVO: return QStringLiteral("TIVRA_EVO_?");
    case TIVRA_EVOLUTION: return QStringLiteral("TIVRA_EVOLUTION");
    case PALMO: return QStringLiteral("PALMO");
    case DEVICE_UNKNOWN: break;
    }
    return QStringLiteral("Unknown ?");
}

QString BrailleDevice::deviceOptionsString() const
{
    // toHex writes lowercase digits: bytes 0x1A, 0x02 give "1a02"; no options give "".
    return QString::fromLatin1(m_deviceOptions.toHex());
}

QString BrailleDevice::deviceLanguageOptionsString() const
{
    static const char *const codes[] = {
        "FR ", "UK ", "IT ", "GR ", "NB ", "PT ", "SP ", "SE ", "PL ", "GK ", "TR ",
        "US ", "NL ", "NO ", "LB ", "NZ ", "CH ", "FI ", "IS ", "CZ ", "RU "
    };
    // Only exactly four bytes are read; an empty array also gives "".
    if (m_deviceLanguageOptions.size() != 4)
        return QString();
    quint32 value = 0;
    // Cast to quint8 so a byte above 127 is not sign-extended over bits already shifted in; the
    // first byte ends up highest.
    for (const char byte : m_deviceLanguageOptions)
        value = (value << 8) | quint8(byte);
    QString languages;
    // Only bits 0 to 20, one per code, are tested; bits 21 to 31 are ignored. Bytes FF FF FF FC
    // leave bits 0 and 1 clear and give "FR UK ".
    for (int bit = 0; bit < int(sizeof(codes) / sizeof(codes[0])); ++bit) {
        // A clear bit means the language is present, so four 0xFF bytes give "" and four zero
        // bytes give every code.
        if (!(value & (quint32(1) << bit)))
            languages += QLatin1String(codes[bit]);
    }
    return languages;
}

} // namespace BrailleDriver
