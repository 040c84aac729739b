// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef BRAILLEDEVICE_H
#define BRAILLEDEVICE_H

#include "Velotact/velotact_global.h"

#include <QtCore/QByteArray>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace BrailleDriver {

// Model codes as the device reports them. The underlying type is fixed so that
// any byte the device sends can be stored, known model or not.
enum DEVICE_ID : int {
    DEVICE_UNKNOWN = 0,
    QUENTA_20 = 1,
    QUENTA_40 = 2,
    QUENTA_S_20 = 3,
    QUENTA_S_32 = 4,
    QUENTA_KB_20 = 5,
    QUENTA_KB_40 = 6,
    NORVO_12 = 7,
    NORVO_40 = 8,
    NORVOLIGHT_40 = 9,
    NORVO_24 = 10,
    NORVO_64 = 11,
    NORVO_80 = 12,
    NORVOLIGHT_80 = 13,
    TIVRA_32 = 14,
    TIVRA_32_STD = 15,
    TIVRA_EVO = 16,
    TIVRA_EVOLUTION = 17,
    PALMO = 100
};

// What the driver does with the braille keyboard; see BrailleTreatment.
enum BRAILLE_KEYBOARD_MODE : int {
    KEYBOARD_USB_HID = 0,
    KEYBOARD_TYPED_CHARACTERS = 1,
    KEYBOARD_COMMANDS_ONLY = 2,
    KEYBOARD_BRAILLE_PATTERNS = 3,
    KEYBOARD_NOTIFICATIONS_ONLY = 4,
    KEYBOARD_THROUGH_HOST = 5
};

// What the driver knows about the connected braille device. The driver fills
// one record and hands out a pointer to it (the host object's
// brailleDeviceCharacteristicsChanged()); hosts keep their own instance and
// assign into it (there is no copy constructor, as for every QObject). The
// setters are the driver's: a host only reads.
class VELOTACT_EXPORT BrailleDevice : public QObject
{
    Q_OBJECT
public:
    // An empty record: device type 0 (unknown), 32 cells, no texts.
    explicit BrailleDevice(QObject *parent = nullptr);
    ~BrailleDevice() override;

    // Copies every characteristic; the lock stays with each record.
    BrailleDevice &operator=(const BrailleDevice &other);

    // The model; DEVICE_UNKNOWN (0) until the device is identified.
    DEVICE_ID deviceType() const;
    void setDeviceType(DEVICE_ID type);
    // Protocol version text as the device sends it, for example "3.10".
    QString deviceProtocolVersion() const;
    void setDeviceProtocolVersion(QString version);
    // The device's full name and short name.
    QString deviceName() const;
    void setDeviceName(const QString &name);
    QString deviceShortName() const;
    void setDeviceShortName(const QString &shortName);
    // The serial number the device reports.
    QString deviceSerialNumber() const;
    void setDeviceSerialNumber(const QString &serialNumber);
    // Cells on the braille line (32 until the device says).
    int deviceLength() const;
    void setDeviceLength(int length);
    void setDeviceLength(unsigned int length);
    // Option bytes as the device sends them (see deviceOptionsString()).
    QByteArray deviceOptions() const;
    void setDeviceOptions(QByteArray options);
    // The device's firmware version text.
    QString deviceSoftwareVersion() const;
    void setDeviceSoftwareVersion(const QString &version);
    // The language the device is set to, as it reports it.
    QString deviceLanguage() const;
    void setDeviceLanguage(const QString &language);
    // The keyboard mode the driver last set.
    BRAILLE_KEYBOARD_MODE deviceKeyboardMode() const;
    void setDeviceKeyboardMode(BRAILLE_KEYBOARD_MODE mode);
    // Whether the driver asked for the device's specific protocol, and
    // whether the device accepted it.
    bool deviceIsSpecificProtocol() const;
    void setDeviceIsSpecificProtocol(bool requested);
    bool deviceIsSpecificProtocolAck() const;
    void setDeviceIsSpecificProtocolAck(bool acknowledged);
    // The four language option bytes (see deviceLanguageOptionsString()).
    QByteArray deviceLanguageOptions() const;
    void setDeviceLanguageOptions(QByteArray options);

    // For hosts that share their copy between threads; the driver never locks.
    void lock();
    // True when the lock was taken, at once or within timeout milliseconds.
    bool tryLock();
    bool tryLock(int timeout);
    void unlock();

    // Back to the empty record of the constructor.
    void clearCharacteristics();
    // True once the device has answered everything identification needs.
    bool isDeviceFullCharacteristics() const;

    // Model families and what the model's protocol allows.
    bool isQuentaDevice() const;
    bool isNorvoDevice() const;
    bool isTivraDevice() const;
    bool isTivra2Device() const;
    bool isTivraDeviceWithKeysSupport() const;
    bool isProtocolWithAckAllowed() const;
    bool isSpecificProtocolAllowed() const;

    // The model as its enumeration name, for example "NORVO_40".
    QString deviceTypeString() const;
    // Option bytes as two lowercase hex digits each, no separator.
    QString deviceOptionsString() const;
    // The language codes the device supports, each followed by a blank, from
    // the four language option bytes read as one value, first byte highest.
    // The k-th code of the list (FR is 0, UK 1, ... RU 20) is present when
    // bit k of that value is clear. Any other number of bytes gives "".
    QString deviceLanguageOptionsString() const;

private:
    // First four characters of the protocol version as a number; 0 when the
    // version is shorter than five characters or not a number.
    float protocolVersionNumber() const;

    DEVICE_ID m_deviceType = DEVICE_UNKNOWN;
    QString m_deviceProtocolVersion;
    QString m_deviceName;
    QString m_deviceShortName;
    QString m_deviceSerialNumber;
    int m_deviceLength = 32;
    QByteArray m_deviceOptions;
    QString m_deviceSoftwareVersion;
    QString m_deviceLanguage;
    BRAILLE_KEYBOARD_MODE m_deviceKeyboardMode = KEYBOARD_USB_HID;
    bool m_deviceIsSpecificProtocol = false;
    bool m_deviceIsSpecificProtocolAck = false;
    QByteArray m_deviceLanguageOptions;
    QMutex m_mutex;
};

} // namespace BrailleDriver

#endif // BRAILLEDEVICE_H
