// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef MESSAGELETTERS_H
#define MESSAGELETTERS_H

namespace BrailleDriver {

// Every message is named by two ASCII letters: its type, then its subtype
// within that type. The same letter can mean different things in two types.
namespace MessageType {
constexpr char State = 'S';         // identification and device state
constexpr char Request = 'R';       // focus and specific protocol
constexpr char Keys = 'K';
constexpr char WrappedKeys = '1';   // subtype Keys; the payload starts with a key subtype
constexpr char LinkTest = 'T';
constexpr char DeviceText = 'V';
constexpr char Cells = 'B';
constexpr char Auxiliary = 'L';
constexpr char Transfer = 't';
} // namespace MessageType

namespace StateSubtype {
constexpr char Identify = 'I';
constexpr char ProtocolVersion = 'P';
constexpr char Name = 'N';
constexpr char ShortName = 'H';
constexpr char SerialNumber = 'S';
constexpr char SoftwareVersion = 'W';
constexpr char LineLength = 'G';
constexpr char DeviceType = 'T';
constexpr char Options = 'O';
constexpr char Language = 'L';
constexpr char LanguageOptions = 'l';
constexpr char MaxFrameLength = 'M';
constexpr char Battery = 'B';
constexpr char DateAndTime = 'D';
constexpr char OpticalValues = 'o';
} // namespace StateSubtype

namespace RequestSubtype {
constexpr char SpecificProtocol = 'S';
constexpr char TakeFocus = 'B';
constexpr char ReleaseFocus = 'U';
} // namespace RequestSubtype

namespace KeySubtype {
constexpr char Braille = 'B';
constexpr char Command = 'C';
constexpr char Interactive = 'I';
constexpr char Function = 'F';
constexpr char Optical = 'O';
constexpr char UsbHidState = 'U';
} // namespace KeySubtype

// Link test, device text, cells and auxiliary bytes have one subtype each.
constexpr char LinkTestSubtype = 'L';
constexpr char DeviceTextSubtype = 'T';
constexpr char DisplayRequestSubtype = 'D';
constexpr char CellsSubtype = 'C';
constexpr char AuxiliarySubtype = 'T';

namespace TransferSubtype {
// Host to device.
constexpr char FirstLine = 'f';
constexpr char NextLine = 'r';
constexpr char NoLineLeft = 'o';
constexpr char Checksum = 'e';
// Device to host.
constexpr char LineWanted = 'n';
constexpr char ChecksumWanted = 'c';
constexpr char Done = 'e';
constexpr char Failed = 'o';
} // namespace TransferSubtype

} // namespace BrailleDriver

#endif // MESSAGELETTERS_H
