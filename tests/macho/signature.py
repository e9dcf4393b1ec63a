#!/usr/bin/env python3
"""Each Mach-O program's code signature in a file, read on its own (with Python's hashlib): for a
thin file or each slice of a universal one, its processor and whether the pages that its code
directories hash still hash so. With --resign, the hashes are made anew in place, as codesign
--force signs a program again ad hoc; with --sign, a thin 64-bit program that has no signature is
signed ad hoc for the first time, as codesign --sign - does: a load command more (so ncmds and
sizeofcmds change, in the header's first 32 bytes), __LINKEDIT grown, and a superblob after the
program's bytes with one SHA-256 code directory over them.

  signature.py FILE            one line a slice: "ARCH valid", "ARCH stale PAGE", "ARCH none"
  signature.py --resign FILE
  signature.py --sign FILE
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


def sign(path):
    data = bytearray(open(path, "rb").read())
    magic, _, _, _, ncmds, sizeofcmds = struct.unpack_from("<IiiIII", data, 0)
    assert magic == 0xFEEDFACF, "a thin 64-bit little-endian program"
    at, linkedit, first_section = 32, None, len(data)
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        assert cmd != 0x1D, "signed already"
        if cmd == 0x19:
            name = data[at + 8:at + 24].rstrip(b"\0")
            if name == b"__LINKEDIT":
                linkedit = at
            for k in range(struct.unpack_from("<I", data, at + 64)[0]):
                offset = struct.unpack_from("<I", data, at + 72 + 80 * k + 48)[0]
                if offset:
                    first_section = min(first_section, offset)
        at += size
    assert linkedit is not None and at + 16 <= first_section, "room for a load command"
    limit = (len(data) + 15) // 16 * 16
    data += b"\0" * (limit - len(data))
    ident = b"prog\0"
    pages = (limit + 4095) // 4096
    cd_header = 48
    hash_offset = cd_header + len(ident)
    cd_length = hash_offset + 32 * pages
    blob = 12 + 8 + cd_length
    # The load command and the header's counts first: the first page's hash takes them.
    struct.pack_into("<IIII", data, at, 0x1D, 16, limit, blob)
    struct.pack_into("<II", data, 16, ncmds + 1, sizeofcmds + 16)
    fileoff = struct.unpack_from("<Q", data, linkedit + 40)[0]
    filesize = limit + blob - fileoff
    struct.pack_into("<QQQ", data, linkedit + 32, (filesize + 0x3FFF) // 0x4000 * 0x4000,
                     fileoff, filesize)
    cd = struct.pack(">IIIIIIIIIBBBBII", 0xFADE0C02, cd_length, 0x20100, 0x2, hash_offset,
                     cd_header, 0, pages, limit, 32, 2, 0, 12, 0, 0) + ident
    for p in range(pages):
        cd += hashlib.sha256(bytes(data[p * 4096:min((p + 1) * 4096, limit)])).digest()
    data += struct.pack(">IIIII", 0xFADE0CC0, blob, 1, 0, 20) + cd
    open(path, "wb").write(bytes(data))


def main():
    if sys.argv[1:2] == ["--resign"]:
        resign(sys.argv[2])
        return 0
    if sys.argv[1:2] == ["--sign"]:
        sign(sys.argv[2])
        return 0
    for line in signatures(open(sys.argv[1], "rb").read()):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
