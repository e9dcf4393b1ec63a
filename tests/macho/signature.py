#!/usr/bin/env python3
"""Each Mach-O program's code signature in a file, read on its own (with Python's hashlib): for a
thin file or each slice of a universal one, its processor and whether the pages that its code
directories hash still hash so. With --resign, the hashes are made anew in place, as codesign
--force signs a program again ad hoc.

  signature.py FILE            one line a slice: "ARCH valid", "ARCH stale PAGE", "ARCH none"
  signature.py --resign FILE
"""
import hashlib
import struct
import sys

CPU = {7: "i386", 0x01000007: "x86_64", 12: "arm", 0x0100000C: "arm64"}
HASHES = {1: ("sha1", 20), 2: ("sha256", 32), 3: ("sha256", 20)}


def slices(data):
    """(offset, size) of each program in the file."""
    magic = struct.unpack_from(">I", data, 0)[0]
    if magic not in (0xCAFEBABE, 0xCAFEBABF):
        return [(0, len(data))]
    wide = magic == 0xCAFEBABF
    found = []
    for i in range(struct.unpack_from(">I", data, 4)[0]):
        if wide:
            _, _, offset, size, _, _ = struct.unpack_from(">iiQQII", data, 8 + 32 * i)
        else:
            _, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
        found.append((offset, size))
    return found


def directories(data, base):
    """The program's processor, and each code directory it has: (its offset in the file, hash
    name, hash size, page size, pages, code limit, hashes' offset in the file)."""
    magic = struct.unpack_from("<I", data, base)[0]
    order = "<" if magic in (0xFEEDFACE, 0xFEEDFACF) else ">"
    wide = struct.unpack_from(order + "I", data, base)[0] == 0xFEEDFACF
    cpu, _, _, ncmds, _ = struct.unpack_from(order + "iiIII", data, base + 4)
    arch = CPU.get(cpu & 0xFFFFFFFF, "cpu%d" % (cpu & 0xFFFFFFFF))
    at = base + (32 if wide else 28)
    signature = None
    for _ in range(ncmds):
        cmd, size = struct.unpack_from(order + "II", data, at)
        if cmd == 0x1D:
            signature = base + struct.unpack_from(order + "I", data, at + 8)[0]
        at += size
    if signature is None:
        return arch, None
    found = []
    _, _, count = struct.unpack_from(">III", data, signature)
    for i in range(count):
        kind, offset = struct.unpack_from(">II", data, signature + 12 + 8 * i)
        if kind != 0 and not 0x1000 <= kind <= 0x1004:
            continue
        cd = signature + offset
        hash_offset = struct.unpack_from(">I", data, cd + 16)[0]
        pages, limit = struct.unpack_from(">II", data, cd + 28)
        name, size = HASHES[data[cd + 37]]
        found.append((cd, name, size, 1 << data[cd + 39], pages, limit, cd + hash_offset))
    return arch, found


def signatures(data):
    lines = []
    for base, _ in slices(data):
        arch, found = directories(data, base)
        if found is None:
            lines.append(arch + " none")
            continue
        first = None
        for _, name, size, page, pages, limit, hashes in found:
            for p in range(pages):
                got = hashlib.new(name, data[base + p * page:base + min((p + 1) * page, limit)])
                held = data[hashes + p * size:hashes + (p + 1) * size]
                if got.digest()[:size] != held:
                    first = p if first is None else min(first, p)
                    break
        lines.append(arch + (" valid" if first is None else " stale %d" % first))
    return lines


def resign(path):
    data = bytearray(open(path, "rb").read())
    for base, _ in slices(bytes(data)):
        _, found = directories(bytes(data), base)
        for _, name, size, page, pages, limit, hashes in found or []:
            for p in range(pages):
                got = hashlib.new(name, bytes(data[base + p * page:base + min((p + 1) * page,
                                                                           limit)]))
                data[hashes + p * size:hashes + (p + 1) * size] = got.digest()[:size]
    open(path, "wb").write(bytes(data))


def main():
    if sys.argv[1:2] == ["--resign"]:
        resign(sys.argv[2])
        return 0
    for line in signatures(open(sys.argv[1], "rb").read()):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
