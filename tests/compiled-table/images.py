#!/usr/bin/env python3
"""The test's own reading of S-record images, apart from romweave's.

expect PREFIX PROTECTED DIR [BINDIR]
    prints the lines a table program prints for the *.s19 files of DIR, in the tool's byte-wise
    order; with BINDIR, first checks each image against objcopy's binary of the same file.
sdcc PREFIX PROTECTED DIR MAP IHX
    checks that the linked SDCC program holds each array, the table rows and the CRC table.
"""
import os
import re
import sys
import zlib


def fail(message):
    sys.exit("FAILED: " + message)


def read_records(path):
    """Every S1 record of the file as (address, data), checksums checked."""
    records = []
    with open(path) as lines:
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line.startswith("S1"):
                continue
            raw = bytes.fromhex(line[2:])
            if raw[0] != len(raw) - 1 or (sum(raw) & 0xFF) != 0xFF:
                fail(f"{path}:{number}: a test image with a bad record")
            records.append(((raw[1] << 8) | raw[2], raw[3:-1]))
    return records


def image_of(path, protected):
    """(hardware, software, load address, bytes): nothing at or above the protected start, 0xFF in gaps."""
    memory = {}
    for address, data in read_records(path):
        for offset, byte in enumerate(data):
            if address + offset < protected:
                memory[address + offset] = byte

    def byte_at(address):
        return memory.get(address & 0xFFFF, 0xFF)

    version_address = (protected - byte_at(protected - 2)) & 0xFFFF
    hardware = byte_at(version_address)
    software = byte_at(version_address + 1) if version_address != 0xFFFF else 0xFF
    if not memory:
        return hardware, software, 0, b""
    first, last = min(memory), max(memory)
    return hardware, software, first, bytes(byte_at(a) for a in range(first, last + 1))


def images_in(directory, protected):
    names = sorted(name for name in os.listdir(directory) if name.endswith(".s19"))
    return [(name, image_of(os.path.join(directory, name), protected)) for name in names]


def check_against_objcopy(directory, name, load, data, bindir):
    """objcopy's binary starts at the file's lowest address, every gap filled with 0xFF."""
    records = read_records(os.path.join(directory, name))
    if not records or not data:
        return
    base = min(address for address, _ in records)
    with open(os.path.join(bindir, name + ".bin"), "rb") as binary:
        whole = binary.read()
    if whole[load - base:load - base + len(data)] != data:
        fail(f"{name}: this reader and objcopy disagree on the image bytes")


def expect(prefix, protected, directory, bindir=None):
    images = images_in(directory, protected)
    print(f"count {prefix} {len(images)}")
    for index, (name, (hardware, software, load, data)) in enumerate(images):
        if bindir:
            check_against_objcopy(directory, name, load, data, bindir)
        ends = f"{data[0]:02X} {data[-1]:02X}" if data else "-- --"
        crc = zlib.crc32(data)
        print(f"{prefix} {index} {hardware:02X} {software:02X} {load:04X} {len(data):04X} {ends} "
              f"{crc:08X} {crc:08X}")
        print(f"{prefix} {index} bytes" + "".join(f" {byte:02X}" for byte in data))


def read_ihx(path):
    memory = {}
    with open(path) as lines:
        for line in lines:
            raw = bytes.fromhex(line.strip()[1:])
            if raw[3] == 0:
                address = (raw[1] << 8) | raw[2]
                for offset, byte in enumerate(raw[4:4 + raw[0]]):
                    memory[address + offset] = byte
    return memory


def read_map_symbols(path):
    symbols = {}
    with open(path) as lines:
        for line in lines:
            match = re.match(r"\s*C:\s+([0-9A-Fa-f]+)\s+_(\w+)\s", line)
            if match:
                symbols[match.group(2)] = int(match.group(1), 16)
    return symbols


def check_sdcc(prefix, protected, directory, map_path, ihx_path):
    memory = read_ihx(ihx_path)
    symbols = read_map_symbols(map_path)

    def address_of(name):
        if prefix + name not in symbols:
            fail(f"sdcc: no code symbol _{prefix}{name} in {map_path}")
        return symbols[prefix + name]

    def linked_bytes(address, count):
        missing = [a for a in range(address, address + count) if a not in memory]
        if missing:
            fail(f"sdcc: no byte at 0x{missing[0]:04X} in {ihx_path}")
        return bytes(memory[a] for a in range(address, address + count))

    def big_endian(address, count):
        return int.from_bytes(linked_bytes(address, count), "big")

    images = images_in(directory, protected)
    seen = linked_bytes(address_of("countSeen"), 1)[0]
    if seen != len(images):
        fail(f"sdcc: {prefix}FLASH_IMAGE_COUNT sized an array of {seen}, {len(images)} expected")
    table = address_of("flashImages")
    crcs = address_of("flashImageCrc32")
    for index, (name, (hardware, software, load, data)) in enumerate(images):
        array = address_of(f"flashImage{index}")
        # An empty image's array holds one erased filler byte.
        if linked_bytes(array, max(len(data), 1)) != (data or b"\xff"):
            fail(f"sdcc: {prefix}flashImage{index} does not hold the bytes of {name}")
        # A row: two version bytes, then load address, size and data pointer, big-endian.
        row = table + 8 * index
        found = (linked_bytes(row, 1)[0], linked_bytes(row + 1, 1)[0], big_endian(row + 2, 2),
                 big_endian(row + 4, 2), big_endian(row + 6, 2))
        wanted = (hardware, software, load, len(data), array)
        if found != wanted:
            fail(f"sdcc: row {index} of {prefix}flashImages is {found}, expected {wanted}")
        if big_endian(crcs + 4 * index, 4) != zlib.crc32(data):
            fail(f"sdcc: {prefix}flashImageCrc32[{index}] is 0x{big_endian(crcs + 4 * index, 4):08X}, "
                 f"expected 0x{zlib.crc32(data):08X}")


def main():
    command, prefix, protected, directory, *rest = sys.argv[1:]
    if command == "expect":
        expect(prefix, int(protected, 0), directory, *rest)
    elif command == "sdcc":
        check_sdcc(prefix, int(protected, 0), directory, *rest)
    else:
        fail("unknown command " + command)


main()
