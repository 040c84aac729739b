#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets under fuzz/corpus/<target>/.

Run it with /usr/bin/python3 from anywhere; the Intel HEX seed needs objcopy
(binutils). The seeds are committed: run it again only to change them.
"""
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, 'corpus')


def write(target, name, data):
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    with open(os.path.join(CORPUS, target, name), 'wb') as f:
        f.write(data)


def device_frame(type_, subtype, payload=b''):
    return b'\x02' + struct.pack('>H', len(payload) + 4) + type_ + subtype + payload + b'\x03'


def read(path):
    with open(os.path.join(ROOT, path), 'rb') as f:
        return f.read()


# What a device says while it is identified and used.
IDENTIFICATION = b''.join([
    device_frame(b'S', b'I', b'\x01\x28\x00\x00\x00\x00\x00\x00'),
    device_frame(b'I', b'P', b'3.10'),
    device_frame(b'I', b'N', b'Virtual braille 40'),
    device_frame(b'I', b'L', b'\x28'),
])
KEYS = b''.join([
    device_frame(b'K', b'B', b'\x00\x13'),
    device_frame(b'K', b'C', b'\x00\x01'),
    device_frame(b'K', b'I', b'\x01\x05'),
    device_frame(b'K', b'F', b'\x03'),
    device_frame(b'1', b'K', b'B\x00\x13'),
])
HID_DESCRIPTORS = {
    'vendor64': bytes.fromhex('06 00 FF 09 01 A1 01 15 00 26 FF 00 75 08 95 40 09 01 81 02'
                              ' 95 40 09 01 91 02 C0'),
    'numbered': bytes.fromhex('06 00 FF 09 01 A1 01 75 08 85 01 95 04 09 01 81 02'
                              ' 85 02 95 08 09 02 81 02 85 01 95 1C 09 03 81 02'
                              ' 85 03 95 10 09 04 91 02 C0'),
    'bootkeyboard': bytes.fromhex('05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08'
                                  ' 81 02 95 01 75 08 81 01 95 05 75 01 05 08 19 01 29 05 91 02'
                                  ' 95 01 75 03 91 01 95 06 75 08 15 00 25 65 05 07 19 00 29 65'
                                  ' 81 00 C0'),
    'pushpop': bytes.fromhex('05 01 0B 01 00 00 FF A1 01 A4 75 10 95 04 81 02 B4'
                             ' FE 02 00 AA BB 75 08 95 02 91 02 C0'),
}

# Frame decoder: frame limit selector, acknowledged flag, chunk seed, bytes.
write('framedecoder', 'identification', b'\x05\x00\x12\x34' + IDENTIFICATION)
write('framedecoder', 'keys-acknowledged', b'\x05\x01\x56\x78' + KEYS + b'\x06\x20' + KEYS)
write('framedecoder', 'long-frame', b'\x09\x01\x9a\xbc'
      + device_frame(b'D', b'T', bytes(range(256)) * 2) + b'\x02\xff\xff')

# Link operations: 0 hand over, 2 right acknowledgement, 3 any acknowledgement,
# 4 time-out, 5 acknowledged mode, 6 device bytes, 7 frame limit, 8 link test.
write('linkoperations', 'acknowledged', bytes([
    5, 1, 0, 0x06, ord('C'), 0, 4, 1, 2, 3, 4, 0, 0x06, ord('C'), 0, 2, 9, 9,
    0, 0x01, ord('S'), 1, 0, 2, 4, 4, 4, 4, 3, 0x21, 2, 5, 0, 0, 0xC5, ord('Y'), 1, 1, 7]))
write('linkoperations', 'unacknowledged', bytes([
    0, 0x02, ord('K'), 0, 3, 1, 2, 3, 1, 2, 1, 6, 8]) + KEYS[:8] + bytes([7, 0, 0x80, 8, 1]))

# HID reports: length selector, frame.
write('hidreports', 'report33', b'\x21' + device_frame(b'B', b'C', bytes(80)))
write('hidreports', 'report65-long', b'\x80\x00\x41' + IDENTIFICATION)

for name, descriptor in HID_DESCRIPTORS.items():
    write('hiddescriptor', name, descriptor)

# Fake sysfs: node count, then per node kind, number, fields, descriptor.
def node(kind, number, vendor, product, bus, descriptor):
    return (bytes([kind, number]) + struct.pack('>HH', vendor, product) + bytes([bus])
            + bytes([len(descriptor)]) + descriptor)

write('hidrawsysfs', 'two-nodes', bytes([2])
      + node(1, 3, 0xF1D0, 0xB100, 3, HID_DESCRIPTORS['vendor64'])
      + node(1, 1, 0x046D, 0xC31C, 3, HID_DESCRIPTORS['bootkeyboard']))
# hidrawsysfs/two-collections (a node of two top-level collections) was kept
# from a fuzz run; it is not written here.
write('hidrawsysfs', 'raw-uevent', bytes([1, 0, 7]) + bytes([30]) + b'HID_ID=0003:0000F1D1:00000001'
      + bytes([len(HID_DESCRIPTORS['numbered'])]) + HID_DESCRIPTORS['numbered'])

write('dbr', 'french2017', read('Velotact/BrailleTables/French2017.dbr'))
write('dbr', 'multicell', b'; several cells\n65=1.17\n233=123456.3\n10240=\n70000=1\n')

write('keytables', 'french2017', read('GenericDriver/Resources/french2017.kbr') + b'\0'
      + read('GenericDriver/Resources/french2017.fbr'))
for language in sorted(os.listdir(os.path.join(ROOT, 'Velotact/BrailleTables'))):
    name, extension = os.path.splitext(language)
    if extension == '.kbr':
        write('keytables', name, read('Velotact/BrailleTables/' + language) + b'\0'
              + read('Velotact/BrailleTables/' + name + '.fbr'))
# The shape that once made loading quadratic: a sequence far longer than a
# table allows, then many sequences sharing its first cell.
write('keytables', 'long-sequence', b'\\65=' + b'1 ' * 600 + b'1\n'
      + b''.join(b'%c=1 %d%d\n' % (ord('a') + i % 26, 1 + i % 8, 1 + i // 8 % 8) for i in range(300))
      + b'\0CMD_TAB=A\n')

# Intel HEX as objcopy writes it, data above 64 KiB so that address records occur.
with tempfile.TemporaryDirectory() as tmp:
    binary = os.path.join(tmp, 'image.bin')
    with open(binary, 'wb') as f:
        f.write(bytes((i * 7 + 3) & 0xFF for i in range(300)))
    hexfile = os.path.join(tmp, 'image.hex')
    subprocess.run(['objcopy', '-I', 'binary', '-O', 'ihex', '--change-addresses', '0xFFF0',
                    binary, hexfile], check=True)
    with open(hexfile, 'rb') as f:
        write('intelhex', 'objcopy', f.read().replace(b'\r\n', b'\n'))

# Engine: op 0 message (type, subtype, length, payload), 4 link state,
# 6 display, 7 keyboard mode, 8 focus, 13 tests, 15 timers.
def message(type_, subtype, payload):
    # A selector of 0xE0 or above takes the next byte as the letter itself.
    return bytes([0, 0xE0, ord(type_), 0xE0, ord(subtype), len(payload)]) + payload

write('engine', 'identify-and-keys', bytes([4, 2, 1, 5])
      + message('S', 'I', b'\x01\x28\x00\x00\x00\x00\x00\x00')
      + message('I', 'P', b'3.10') + message('I', 'L', b'\x28')
      + bytes([8, 0, 7, 1]) + message('K', 'B', b'\x00\x13') + message('K', 'C', b'\x00\x01')
      + bytes([6, 0, 1, 5]) + b'Hello' + bytes([2]) + b'\xc0\xc0' + bytes([0])
      + bytes([13, 0, 15, 1, 15, 0, 4, 3, 1]))

# A complete identification (device type 14 takes firmware), a display
# refresh, then firmware lines around the frame limit (selector 0xF0 and
# above: 0xFFFF - 12 + selector % 16 bytes), each asked for by the device.
def identification(length, device_type):
    return (message('S', 'P', b'3.10') + message('S', 'N', b'Virtual\x00rest') + message('S', 'H', b'VB')
            + message('S', 'S', b'SN-1') + message('S', 'W', b'1.00') + message('S', 'G', bytes([length]))
            + message('S', 'T', bytes([device_type])) + message('S', 'O', b'\x01'))

write('engine', 'identified-firmware-at-limit', bytes([4, 2, 1]) + identification(40, 14)
      + bytes([6, 0, 1, 3]) + b'abc' + bytes([0, 0])
      + bytes([12, 3, 0xF4, 0xF8, 0xFB]) + message('t', 'n', b'') * 3
      + identification(0xC0, 15))

# Host line: 0 content, 1 line length, 2 host movement, 3 device key,
# 4 cursor, 5 position, 6 pan-left flag, 7 clear.
write('hostline', 'pan-and-wrap', bytes([1, 10, 0, 24]) + bytes([0, 1, 2, 0, 3, 4, 2, 5, 6, 7] * 2 + [0, 1, 2, 0])
      + bytes([3, 0, 1, 2]) + bytes([0, 0]) + bytes([2, 6, 2, 6, 2, 8, 2, 7, 3, 10, 3, 12, 3, 10, 3, 11,
                                                    4, 0, 17, 5, 3, 2, 11, 3, 13, 2, 1, 7]))
