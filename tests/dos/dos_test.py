#!/usr/bin/env python3
"""The DOS build under DOSBox: jabset's banner and every message byte for byte (CR LF line ends),
its statuses 0 to 3 as the launcher passes them on, the layout's cases (a slot past 64 KiB among
them), names DOS refuses, reads and writes that fail, a file cut short before the write, a critical
error, command tails that end in blanks, hold 63 words or say more than they hold, too little
memory, and its own program file; and the batch file of jabset(1), taken out of it, on a program
it inoculates and on one it removes. Every case runs in one DOSBox session, from one batch file;
the files' bytes are checked here, on the host, afterwards.

  dos_test.py BUILD ELF SOURCE   BUILD holds JABSET.EXE, JABSET.COM and LAUNCH.COM; ELF is the
                                 linked program they were copied from; SOURCE the source folder

Says SKIPPED (and passes) when dosbox is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HEADER = 32
BLOCK = 512
READ_BLOCKS = 64  # the DOS build's reads: 32 KiB
MARKER = b"$" + b"WARD" + b"$"  # never whole in this file's own bytes on disk either
BANNER = b"Brevanor Software Inncoulator For WARDLEX Programs.\r\n\r\n"


def at(k, j):
    """The file offset of block offset j in scan block k."""
    return HEADER + k * BLOCK + j


def target(length, markers):
    """A file of length bytes: a header of its own, a body without '$', markers where asked."""
    b = bytearray(length)
    for i in range(length):
        c = 0xA0 + i if i < HEADER else (i * 37 + 11) % 256
        b[i] = 0x23 if c == 0x24 else c
    for m in markers:
        for k, c in enumerate(MARKER):
            if m + k < length:
                b[m + k] = c
    return bytes(b)


def unchanged(what, name, length, markers, status, mode="", program="JABSET.EXE"):
    """A file that the run leaves as it is, with the status and its line."""
    return Case(what, [name], status, outcome(status, name), {name: target(length, markers)},
                mode=mode, program=program)


def inoculated(b, marker):
    slot = marker + len(MARKER)
    return b[:slot] + b[:HEADER] + b[slot + HEADER:]


def outcome(status, name):
    return BANNER + {
        0: b"OKAY! Innoculated %s\r\n",
        1: b"ERROR: Unable to locate self check code in %s\r\n",
        2: b"ERROR: Unable to open %s for writing\r\n",
        3: b"ERROR: Unable to write %s\r\n",
    }[status] % name.encode("latin-1")


USAGE = BANNER + b"\r\nERROR: Use is:  JABSET <filename>\r\n"


class Case:
    def __init__(self, what, args, status, err, files=(), after=None, mode="", program="JABSET.EXE",
                 drive="C"):
        self.what, self.args, self.status, self.err = what, args, status, err
        self.files = dict(files)      # name: bytes before the run
        self.after = after or {}      # name: bytes after it (else as before)
        self.mode, self.program, self.drive = mode, program, drive


def layout_case(what, name, length, markers, filled):
    """A file with markers; filled is the marker whose slot jabset fills, or None."""
    before = target(length, markers)
    if filled is None:
        return Case(what, [name], 1, outcome(1, name), {name: before})
    return Case(what, [name], 0, outcome(0, name), {name: before},
                {name: inoculated(before, filled)})


def too_little(source):
    """The line for too little memory, as jabset(1) gives it."""
    page = open(os.path.join(source, "docs", "jabset.1")).read()
    page = page[page.index("Given less, it writes\n.B \"") + len("Given less, it writes\n.B \""):]
    return page[:page.index('"')].encode() + b"\r\n"


def cases(source):
    last = READ_BLOCKS - 1
    c = [
        layout_case("first block", "FIRST.BIN", at(2, 0), [at(0, 0)], at(0, 0)),
        layout_case("a slot across a block's end", "ACROSS.BIN", at(2, 0), [at(0, 480)],
                    at(0, 480)),
        layout_case("a marker in the second read", "SECOND.BIN", at(READ_BLOCKS + 3, 0),
                    [at(READ_BLOCKS + 1, 200)], at(READ_BLOCKS + 1, 200)),
        layout_case("a marker at the end of a read, its slot in the next", "READEND.BIN",
                    at(READ_BLOCKS + 3, 0), [at(last, 506)], at(last, 506)),
        layout_case("two markers: the first is filled", "TWO.BIN", at(4, 0), [at(2, 10), at(1, 100)],
                    at(1, 100)),
        layout_case("a marker across two blocks", "STRADDLE.BIN", at(3, 0), [at(0, 509)], None),
        layout_case("straddling, then one seen", "BOTH.BIN", at(3, 0), [at(0, 509), at(1, 0)],
                    at(1, 0)),
        layout_case("a marker in the tail", "TAIL.BIN", at(1, 100), [at(1, 20)], None),
        layout_case("a slot past the end", "PASTEND.BIN", at(1, 0), [at(0, 475)], None),
        layout_case("a marker in the header", "HEADER.BIN", at(2, 0), [3], None),
        layout_case("a short file", "SHORT.BIN", 20, [5], None),
        layout_case("an empty file", "EMPTY.BIN", 0, [], None),
        layout_case("no marker", "NONE.BIN", at(3, 0), [], None),
        layout_case("a file in a folder", "SUB\\PROG.EXE", at(2, 0), [at(1, 100)], at(1, 100)),
        layout_case("a slot that ends the file", "ENDS.BIN", at(1, 0), [at(0, 474)], at(0, 474)),
        # Every other case's reads bring an even count: a read of an odd one is taken whole.
        layout_case("an odd-length file whose slot ends at its last byte", "ODD.BIN", at(1, 1),
                    [at(0, 475)], at(0, 475)),
        # Every seek's high half counts: the slot is read, found and written past 64 KiB.
        layout_case("a slot past 64 KiB", "BIG.BIN", at(200, 0), [at(150, 100)], at(150, 100)),
        Case("no file named", [], 2, USAGE),
        Case("two files named", ["A.BIN", "B.BIN"], 2, USAGE),
        Case("a missing file", ["MISSING.BIN"], 2, outcome(2, "MISSING.BIN")),
        Case("the NUL device", ["NUL"], 2, outcome(2, "NUL")),
        Case("the console", ["CON"], 2, outcome(2, "CON")),
        Case("a folder", ["SUB"], 2, outcome(2, "SUB")),
    ]
    program = target(at(3, 0), [at(1, 100)])
    c.append(Case("a write that fails: access denied", ["DENIED.BIN"], 3, outcome(3, "DENIED.BIN"),
                  {"DENIED.BIN": program}, mode="/DENY"))
    c.append(Case("a full disk", ["FULL.BIN"], 3, outcome(3, "FULL.BIN"), {"FULL.BIN": program},
                  mode="/FULL"))
    c.append(unchanged("a write that fails: a sharing violation", "SHARED.BIN", at(3, 0),
                       [at(1, 100)], 3, mode="/SHARE"))
    # A write that DOS took, but whose failure it tells only as the file is committed: the slot
    # may be on the disk, and the outcome is still that it could not be written.
    c.append(Case("a write that fails as the file is committed", ["LATE.BIN"], 3,
                  outcome(3, "LATE.BIN"), {"LATE.BIN": program},
                  {"LATE.BIN": inoculated(program, at(1, 100))}, mode="/LATE"))
    c.append(Case("the same file, then the .COM", ["AGAIN.BIN"], 0, outcome(0, "AGAIN.BIN"),
                  {"AGAIN.BIN": program}, {"AGAIN.BIN": inoculated(program, at(1, 100))},
                  program="JABSET.COM"))
    # A read that fails ends the scan as the file's end does. The marker's slot reaches 3 bytes
    # into the read that fails: taken for a few bytes read, the failure would complete it.
    c.append(unchanged("a read that fails", "READERR.BIN", at(READ_BLOCKS + 3, 0),
                       [at(last, 477)], 1, mode="/RERR"))
    # A file that another program cut short after the scan: nothing is written to it.
    c.append(unchanged("a file cut short before the write", "SHRUNK.BIN", at(3, 0), [at(1, 100)],
                       3, mode="/SHRUNK"))
    # A critical error is answered Fail by jabset's own handler, never at the console (the
    # launcher's status 251 says another handler was asked).
    c.append(unchanged("a critical error on the write", "CRIT.BIN", at(3, 0), [at(1, 100)], 3,
                       mode="/CRIT"))
    c.append(Case("a command line that ends in blanks", ["BLANKS.BIN"], 0,
                  outcome(0, "BLANKS.BIN"), {"BLANKS.BIN": program},
                  {"BLANKS.BIN": inoculated(program, at(1, 100))}, mode="/BLANK"))
    # A name that begins with a letter of the code page's upper half is a word whole, not a
    # blank and the rest: the line names it so. (No such file: DOSBox maps such host names to
    # short names of its own.)
    c.append(Case("a name whose first byte is 0x80 or more", ["\x80NONE.BIN"], 2,
                  outcome(2, "\x80NONE.BIN")))
    # As many words as a command tail holds: more than one argument.
    c.append(Case("a command tail of 63 words", [], 2, USAGE, mode="/WORDS"))
    # A length byte past what the tail holds: its 127 characters are read, and no more.
    c.append(Case("a command tail whose length byte is 255", ["LONG.BIN"], 0,
                  outcome(0, "LONG.BIN"), {"LONG.BIN": program},
                  {"LONG.BIN": inoculated(program, at(1, 100))}, mode="/LONG"))
    # With less than 64 KiB, nothing past the block DOS gave is written (the launcher's status
    # 250 says it was), and the file is left alone.
    c.append(Case("less than 64 KiB of memory", ["SMALL.BIN"], 2, too_little(source),
                  {"SMALL.BIN": program}, mode="/SMALL", program="JABSET.COM"))
    # With 64 KiB exactly, as much as it asks for, it runs, and writes nothing past its block.
    # (The .COM: DOSBox's loader counts an .EXE's last page whole, and asks 80 bytes more of it.)
    c.append(Case("exactly 64 KiB of memory", ["EXACT.BIN"], 0, outcome(0, "EXACT.BIN"),
                  {"EXACT.BIN": program}, {"EXACT.BIN": inoculated(program, at(1, 100))},
                  mode="/EXACT", program="JABSET.COM"))
    return c


def documents_batch_files(source):
    """The batch file that acts on jabset's status, as jabset(1) shows it."""
    after = "COMMAND.COM cannot redirect standard error"
    page = open(os.path.join(source, "docs", "jabset.1")).read()
    page = page[page.index(after):]
    page = page[page.index("\n.nf\n") + len("\n.nf\n"):]
    return {"MANUAL": page[:page.index("\n.fi\n") + 1]}


# jabset's statuses, and the launcher's own above them.
STATUSES = (252, 251, 250, 3, 2, 1)


def batch(cases, own, documented):
    """The batch file: each case run by the launcher, its status written by a ladder of
    IF ERRORLEVEL (a redirection inside a false IF still creates its file)."""
    lines = ["@ECHO OFF", "PATH C:\\"]
    for i, c in enumerate(cases):
        n = f"{i:02d}"
        command = " ".join(["LAUNCH.COM", f"E{n}.TXT"] + ([c.mode] if c.mode else []) +
                           [c.program] + [f"{c.drive}:{a}" if c.drive != "C" else a
                                          for a in c.args])
        lines.append(command)
        for status in STATUSES:
            lines.append(f"IF ERRORLEVEL {status} GOTO S{n}_{status}")
        lines += [f"ECHO 0 > S{n}.TXT", f"GOTO N{n}"]
        for status in STATUSES:
            lines += [f":S{n}_{status}", f"ECHO {status} > S{n}.TXT", f"GOTO N{n}"]
        lines.append(f":N{n}")
    # Each document's batch file in folders of their own, one holding a program it inoculates,
    # the other one that it removes.
    for name in documented:
        for kind in ("GOOD", "BAD"):
            lines += [f"CD {name[:2]}{kind}", f"CALL C:\\{name}.BAT", "CD \\"]
    lines += ["LAUNCH.COM EOWN.TXT JABSET.EXE " + own, "IF ERRORLEVEL 1 GOTO OWN1",
              "ECHO 0 > SOWN.TXT", "GOTO DONE", ":OWN1", "ECHO 1 > SOWN.TXT", ":DONE"]
    return "\r\n".join(lines) + "\r\n"


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    build, elf, source = sys.argv[1], sys.argv[2], sys.argv[3]
    dosbox = shutil.which("dosbox")
    if dosbox is None:
        print("SKIPPED: dosbox is missing (apt-get install dosbox)")
        return 0
    work = tempfile.mkdtemp(prefix="jabset-dos-")
    try:
        return run(build, elf, source, dosbox, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(build, elf, source, dosbox, work):
    drive = os.path.join(work, "c")
    cdrom = os.path.join(work, "d")
    os.makedirs(os.path.join(drive, "SUB"))
    os.makedirs(cdrom)
    for name in ("JABSET.EXE", "JABSET.COM", "LAUNCH.COM"):
        shutil.copy(os.path.join(build, name), drive)
    all_cases = cases(source)
    for c in all_cases:
        for name, data in c.files.items():
            with open(os.path.join(drive, *name.split("\\")), "wb") as f:
                f.write(data)
    # A file on a CD-ROM: DOSBox opens it for writing, and the write fails (3); MS-DOS with a
    # CD-ROM driver refuses the open (2). Either way it is unchanged.
    program = target(at(3, 0), [at(1, 100)])
    with open(os.path.join(cdrom, "DISC.BIN"), "wb") as f:
        f.write(program)
    disc = Case("a file on a CD-ROM", ["DISC.BIN"], 3, outcome(3, "D:DISC.BIN"), drive="D")
    all_cases.append(disc)
    own = open(os.path.join(build, "JABSET.EXE"), "rb").read()
    with open(os.path.join(drive, "COPY.EXE"), "wb") as f:
        f.write(own)
    documented = documents_batch_files(source)
    no_area = target(at(3, 0), [])
    for name, text in documented.items():
        with open(os.path.join(drive, name + ".BAT"), "w", newline="") as f:
            f.write(text.replace("\n", "\r\n"))
        for kind, data in (("GOOD", program), ("BAD", no_area)):
            os.makedirs(os.path.join(drive, name[:2] + kind))
            with open(os.path.join(drive, name[:2] + kind, "PROG.EXE"), "wb") as f:
                f.write(data)
    with open(os.path.join(drive, "TEST.BAT"), "w", newline="", encoding="latin-1") as f:
        f.write(batch(all_cases, "COPY.EXE", documented))
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        # Only the 386's instructions: anything newer stops the run.
        f.write("[sdl]\noutput=surface\n[cpu]\ncputype=386\ncore=normal\ncycles=max\n"
                "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
                "[dos]\nxms=false\nems=false\numb=false\n")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    result = subprocess.run(
        [dosbox, "-conf", conf, "-c", f"mount c {drive}", "-c", f"mount d {cdrom} -t cdrom",
         "-c", "c:", "-c", "call TEST.BAT", "-c", "exit"],
        env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    failures = []

    def check(what, ok, detail=""):
        if not ok:
            failures.append(f"{what}: {detail}")

    for i, c in enumerate(all_cases):
        n = f"{i:02d}"
        status_file = os.path.join(drive, f"S{n}.TXT")
        if not os.path.exists(status_file):
            failures.append(f"{c.what}: never ran (DOSBox said: {result.stdout[-400:]!r})")
            continue
        status = int(open(status_file, "rb").read().split()[0])
        err = open(os.path.join(drive, f"E{n}.TXT"), "rb").read()
        if c is disc:
            check(c.what, status in (2, 3), f"status {status}")
            check(c.what, err == outcome(status, "D:DISC.BIN"), repr(err))
            check(c.what + ", unchanged", open(os.path.join(cdrom, "DISC.BIN"), "rb").read() ==
                  program)
            continue
        check(c.what, status == c.status, f"status {status}, want {c.status}")
        check(c.what, err == c.err, f"stderr {err!r}, want {c.err!r}")
        for name, data in c.files.items():
            now = open(os.path.join(drive, *name.split("\\")), "rb").read()
            check(f"{c.what}: {name}", now == c.after.get(name, data), "bytes differ")
    for name in documented:
        good = os.path.join(drive, name[:2] + "GOOD", "PROG.EXE")
        check(f"the {name}'s batch file on a program with the area",
              os.path.exists(good) and open(good, "rb").read() == inoculated(program, at(1, 100)),
              "not inoculated")
        check(f"the {name}'s batch file on a program without it",
              not os.path.exists(os.path.join(drive, name[:2] + "BAD", "PROG.EXE")), "left")
    own_status = open(os.path.join(drive, "SOWN.TXT"), "rb").read().split()[0]
    check("its own program file", own_status == b"1", f"status {own_status!r}")
    check("its own program file, unchanged", open(os.path.join(drive, "COPY.EXE"), "rb").read() ==
          own)
    check("its own program file holds no marker", MARKER not in own)
    # And no instruction newer than the 386's, which DOSBox's 386 would also stop at.
    objdump = shutil.which("objdump")
    if objdump is not None:
        code = subprocess.run([objdump, "-d", "-M", "suffix", elf], capture_output=True,
                              text=True, check=True).stdout
        newer = ("cmov", "bswap", "cmpxchg", "xadd", "cpuid", "rdtsc", "movbe", "popcnt", "lzcnt",
                 "tzcnt", "%xmm", "%mm", "%ymm", "fcomi", "fucomi", "sysenter", "nopw", "nopl")
        found = sorted({word for word in newer if word in code})
        check("only the 386's instructions", not found, ", ".join(found))
    for f in failures:
        print("FAILED:", f)
    print(f"{len(all_cases) + 1 + 2 * len(documented)} cases under DOSBox, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
