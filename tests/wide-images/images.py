#!/usr/bin/env python3
"""The test's own model of 32-bit images, apart from romweave's.

plan SEED DIR
    draws the images (DIR/NAME.K.bin, one file per piece) and writes DIR/plan.txt, one image a
    line: NAME WRITER SET PROTECTED SPELLING LENGTH RECORDS ADDRESS:PIECE... where WRITER names
    the program that writes the image file, LENGTH its data bytes per record and RECORDS the
    kinds of record it must write.
expect DIR ORACLE NAME...
    the lines that print-table.c prints for the images NAME..., in that order, from what objcopy
    read of each file (ORACLE/NAME.bin, filled with 0xFF, and ORACLE/NAME.sections, objdump's
    list of the stored ranges); first checks that this reading holds exactly the planned bytes.
check-text C-FILE TYPE-FILE TYPES DIR ORACLE NAME...
    the generated text itself: every array row, the caption, every table row and the type's
    32-bit members (in TYPE-FILE, the C file or its header).
same-arrays A.c B.c
    the two C files hold the same arrays, byte for byte, whatever their address comments.
"""
import os
import random
import re
import sys
import zlib

TOP = 1 << 32


def fail(message):
    sys.exit("FAILED: " + message)


# Each image: name, writer, set (the run it goes into), first address, span, pieces, where the
# protected start lies, whether the version bytes are planted in the image ("last": at the last
# byte kept), and the kinds of record the writer must have used (S-record data records, or Intel
# HEX address records). The srec_cat writers name the address length they are given ("smallest"
# lets srec_cat choose per record, "concat" writes each piece on its own with another length and
# joins the files). Some images begin off a multiple of 16, so that their first array row is short.
IMAGES = [
    ("stm32", "srec_cat-s3", "srec", 0x08000000, 0x14000, 5, "inside", True, "S3"),
    ("sram", "srec_cat-s3", "srec", 0x20000005, 0x3000, 4, "end", True, "S3"),
    ("high", "srec_cat-s3", "srec", 0xFFFE0000, 0x2400, 3, "far-above", False, "S3"),
    ("top", "srec_cat-s3", "srec", 0xFFFFFF09, 0xF7, 3, "minus-one", True, "S3"),
    ("s2-only", "srec_cat-s2", "srec", 0x00F0000B, 0x1800, 3, "inside", True, "S2"),
    ("across-16m", "srec_cat-smallest", "srec", 0x00FFF000, 0x2000, 3, "end", False, "S2,S3"),
    ("mixed", "srec_cat-concat", "srec", 0x0000F000, 0x2800, 3, "just-above", False, "S1,S2,S3"),
    ("s1-only", "srec_cat-s1", "srec", 0x00001000, 0x1C00, 3, "end", True, "S1"),
    ("flash-objcopy", "objcopy-srec", "objcopy", 0x08000000, 0x12000, 4, "inside", True, "S3"),
    ("forced-s3", "objcopy-s3", "objcopy", 0x00020000, 0x1000, 2, "end", "last", "S3"),
    ("s2-objcopy", "objcopy-srec", "objcopy", 0x00800000, 0x2000, 3, "inside-gap", False, "S2"),
    ("high-objcopy", "objcopy-s3", "objcopy", 0xFFFE0007, 0x4000, 4, "inside", True, "S3"),
    ("sram-objcopy", "objcopy-srec", "objcopy", 0x20000000, 0x1000, 2, "far-above", False, "S3"),
    ("flash-hex", "objcopy-ihex", "ihex", 0x08000000, 0x18000, 4, "inside", True, "04"),
    ("segment-hex", "objcopy-ihex", "ihex", 0x000F8000, 0x2000, 3, "end", True, "02"),
    ("sram-hex", "srec_cat-ihex32", "ihex", 0x2000000D, 0x2000, 3, "inside", True, "04"),
    ("across-segment", "srec_cat-ihex20", "ihex", 0x0008F803, 0x1800, 3, "just-above", False, "02"),
    ("top-hex", "srec_cat-ihex32", "ihex", 0xFFFFFF00, 0x100, 2, "minus-one", True, "04"),
]


def pieces_of(rng, base, span, count):
    """count pieces from base to base + span, each piece and each gap between two at least 8 bytes."""
    while True:
        cuts = sorted(rng.sample(range(base + 16, base + span - 16), 2 * (count - 1)))
        bounds = [base] + cuts + [base + span]
        if all(b - a >= 8 for a, b in zip(bounds, bounds[1:])):
            return [(bounds[i], bounds[i + 1]) for i in range(0, len(bounds), 2)]


def plant_versions(rng, memory, protected, planted):
    """Makes the offset byte at protected - 2 point at two stored bytes below protected, or with
    "last" at the byte just below it, whose software byte is then the first one dropped."""
    offset_address = (protected - 2) % TOP
    if planted == "last":
        memory[offset_address] = 1
        return
    choices = [a for a in range(max(protected - 255, 0), protected - 1)
               if a in memory and a + 1 in memory and a != offset_address]
    if offset_address not in memory or not choices:
        fail(f"no stored bytes to plant the versions at below 0x{protected:08X}")
    version_address = rng.choice(choices)
    memory[offset_address] = protected - version_address


def spelling_of(rng, protected, kind):
    """How the run spells the protected start: -1, or hex, decimal, octal, negative, or hex past 32 bits."""
    if kind == "minus-one":
        return "-1"
    return rng.choice([f"0x{protected:08X}", f"0x{protected:x}", str(protected), f"0{protected:o}",
                       f"-{TOP - protected}", f"0x{protected + TOP * rng.randint(1, 15):X}"])


def plan(seed, directory):
    rng = random.Random(int(seed))
    with open(os.path.join(directory, "plan.txt"), "w") as listing:
        for name, writer, run, base, span, count, where, planted, records in IMAGES:
            ranges = pieces_of(rng, base, span, count)
            memory = {}
            for start, end in ranges:
                for address in range(start, end):
                    memory[address] = rng.randrange(256)
            last = base + span - 1
            if where == "inside":
                start, end = ranges[-1]
                protected = rng.randrange(start + 8, end)
            elif where == "inside-gap":
                # protected - 2 in the gap before the last piece: the offset reads as 0xFF.
                protected = ranges[-2][1] + 2 + rng.randrange(ranges[-1][0] - ranges[-2][1] - 1)
            elif where == "end":
                protected = last + 1
            elif where == "just-above":
                # The offset byte is the image's last byte.
                protected = last + 2
            elif where == "far-above":
                protected = last + 1 + rng.randrange(0x100, 0x10000)
            else:
                protected = 0xFFFFFFFF
            if planted:
                plant_versions(rng, memory, protected, planted)
            pieces = []
            for index, (start, end) in enumerate(ranges):
                piece = f"{name}.{index}.bin"
                with open(os.path.join(directory, piece), "wb") as out:
                    out.write(bytes(memory[a] for a in range(start, end)))
                pieces.append(f"0x{start:08X}:{piece}")
            length = rng.randint(8, 64)
            print(name, writer, run, f"0x{protected:08X}", spelling_of(rng, protected, where), length,
                  records, *pieces, file=listing)


def read_plan(directory):
    images = {}
    with open(os.path.join(directory, "plan.txt")) as listing:
        for line in listing:
            name, writer, run, protected, spelling, length, records, *pieces = line.split()
            memory = {}
            for piece in pieces:
                address, path = piece.split(":")
                with open(os.path.join(directory, path), "rb") as data:
                    for offset, byte in enumerate(data.read()):
                        memory[int(address, 0) + offset] = byte
            images[name] = (int(protected, 0), memory)
    return images


def oracle_memory(oracle, name):
    """What objcopy read of the image: every stored byte, by address."""
    ranges = []
    with open(os.path.join(oracle, name + ".sections")) as sections:
        for line in sections:
            match = re.match(r"\s*\d+\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s", line)
            if match:
                size, address = int(match.group(1), 16), int(match.group(2), 16)
                ranges.append((address, address + size))
    if not ranges:
        fail(f"{name}: objdump lists no section")
    base = min(start for start, _ in ranges)
    with open(os.path.join(oracle, name + ".bin"), "rb") as binary:
        whole = binary.read()
    if len(whole) != max(end for _, end in ranges) - base:
        fail(f"{name}: objcopy's binary is {len(whole)} bytes, its sections span {max(end for _, end in ranges) - base}")
    memory = {}
    for start, end in ranges:
        for address in range(start, end):
            memory[address] = whole[address - base]
    return memory, base, whole


def image_of(directory, oracle, file_name):
    """(hardware, software, load address, bytes) of the image, from objcopy's reading."""
    name = os.path.splitext(file_name)[0]
    protected, planned = read_plan(directory)[name]
    memory, base, whole = oracle_memory(oracle, name)
    if memory != planned:
        wrong = sorted(set(memory.items()) ^ set(planned.items()))[0][0]
        fail(f"{name}: objcopy read other bytes than were planned, first at 0x{wrong:08X}")
    kept = [address for address in memory if address < protected]
    if not kept:
        fail(f"{name}: a test image with no byte below its protected start")
    first, last = min(kept), max(kept)

    def byte_at(address):
        return memory[address] if address in memory and address < protected else 0xFF

    version_address = (protected - byte_at((protected - 2) % TOP)) % TOP
    hardware = byte_at(version_address)
    software = byte_at(version_address + 1) if version_address != TOP - 1 else 0xFF
    return hardware, software, first, whole[first - base:last + 1 - base]


def expect(directory, oracle, names):
    print(f"count {len(names)}")
    for index, name in enumerate(names):
        hardware, software, load, data = image_of(directory, oracle, name)
        crc = zlib.crc32(data)
        print(f"{index} {hardware:02X} {software:02X} {load:08X} {len(data):08X} {data[0]:02X} {data[-1]:02X} "
              f"{crc:08X} {crc:08X}")
        print(f"{index} bytes" + "".join(f" {byte:02X}" for byte in data))


def array_rows(text, index):
    """The lines of the array flashImageINDEX, from its opening line to the one that closes it."""
    lines = text.splitlines()
    opening = [n for n, line in enumerate(lines) if re.search(rf"\bflashImage{index}\[\] = \{{", line)]
    if len(opening) != 1:
        fail(f"flashImage{index}: {len(opening)} definitions")
    rows = []
    for line in lines[opening[0] + 1:]:
        rows.append(line)
        if line.endswith("};"):
            return rows
    fail(f"flashImage{index} is not closed")


def check_array(name, index, load, data, rows):
    at = load
    row_pattern = re.compile(r"/\* 0x([0-9A-F]{8}) \*/ ((?:0x[0-9A-F]{2},)+)(\};)?")
    for number, row in enumerate(rows):
        if row == "};" and number == len(rows) - 1:
            break
        match = row_pattern.fullmatch(row)
        if not match:
            fail(f"{name}: flashImage{index} row {number} reads '{row}'")
        if int(match.group(1), 16) != at:
            fail(f"{name}: flashImage{index} row '{row[:16]}' is at 0x{at:08X}")
        found = bytes(int(byte, 16) for byte in match.group(2)[:-1].split(","))
        # Rows end at multiples of 16, or where the image ends.
        wanted = data[at - load:min((at | 15) + 1, load + len(data)) - load]
        if found != wanted:
            fail(f"{name}: flashImage{index} row at 0x{at:08X} holds {found.hex()}, expected {wanted.hex()}")
        at += len(found)
    if at != load + len(data):
        fail(f"{name}: flashImage{index} ends at 0x{at:08X}, expected 0x{load + len(data):08X}")


def check_text(c_file, type_file, types, directory, oracle, names):
    with open(c_file) as source:
        text = source.read()
    table = []
    for index, name in enumerate(names):
        hardware, software, load, data = image_of(directory, oracle, name)
        check_array(name, index, load, data, array_rows(text, index))
        table.append(f"   {{0x{hardware:02X}, 0x{software:02X}, 0x{load:08X}, 0x{len(data):08X}, "
                     f"flashImage{index}}}, // Created from {name}")
    lines = text.splitlines()
    rows = [line for line in lines if line.startswith("   {")]
    if rows != table:
        fail(f"{c_file}: the table rows are\n" + "\n".join(rows) + "\nexpected\n" + "\n".join(table))
    caption = lines.index(table[0]) - 1
    if lines[caption] != " // HW v  SW v  Load addr   Size":
        fail(f"{c_file}: the caption above the rows is '{lines[caption]}'")
    with open(type_file) as source:
        type_text = source.read()
    # The C file comments the members with //, the header with /* */.
    members = {"loadAddr": "Address to load image at", "size": "Size of image"}
    word = "U32" if types == "user" else "uint32_t"
    missing = [member for member, comment in members.items()
               if not re.search(rf"^   {word} +{member}; +(//|/\*) {comment}", type_text, re.M)]
    if missing:
        fail(f"{type_file}: the type lacks " + ", ".join(missing))


def arrays_of(path):
    with open(path) as source:
        text = source.read()
    arrays = re.findall(r"flashImage\d+\[\] = \{[^\n]*\n(.*?)\};", text, re.S)
    return [re.findall(r"0x[0-9A-F]{2},", re.sub(r"/\*.*?\*/", "", body)) for body in arrays]


def same_arrays(first, second):
    a, b = arrays_of(first), arrays_of(second)
    if not a or a != b:
        fail(f"{first} and {second} hold other arrays ({len(a)} and {len(b)})")


def main():
    command, *arguments = sys.argv[1:]
    if command == "plan":
        plan(*arguments)
    elif command == "expect":
        expect(arguments[0], arguments[1], arguments[2:])
    elif command == "check-text":
        check_text(*arguments[:5], arguments[5:])
    elif command == "same-arrays":
        same_arrays(*arguments)
    else:
        fail("unknown command " + command)


main()
