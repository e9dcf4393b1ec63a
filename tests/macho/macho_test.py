#!/usr/bin/env python3
"""Mach-O programs linked here without Apple's SDK (clang's arm64 and x86_64 macOS targets and
ld64.lld, with the stand-ins in sdk/ for the headers and libSystem), their area jabset(1)'s macOS
one and an entry point that runs its self-check: each signed ad hoc by the linker and unsigned,
one with the marker text ahead of its area, and a universal file of two (llvm-lipo). jabcheck's
sections agree with llvm-objdump --macho and with python3-macholib; its code signature verdicts
with the page hashes that signature.py checks on its own; each program is checked before jabset,
after it, and after it is signed again as codesign --force signs it (signature.py --resign).

Then the documented route, end to end: thin programs inoculated and signed again, then lipo'd,
pass; jabset on the universal file fails it; an unsigned x86_64 program signed for the first time
after jabset fails with differs-at=16, and passes when signed first (signature.py --sign);
examples/selfcheck.cc, its macOS branch, passes the same way, thin and universal.

  macho_test.py JABSET JABCHECK SOURCE

Says SKIPPED (and passes) when a tool is missing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import signature  # noqa: E402

MARKER = b"$" + b"WARD$"


def tool(*names):
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


def macholib_module():
    """python3-macholib, which Debian installs for its own python3 alone."""
    try:
        import macholib.MachO
        return macholib.MachO
    except ImportError:
        pass
    for folder in ("/usr/lib/python3/dist-packages",):
        if os.path.isdir(os.path.join(folder, "macholib")):
            sys.path.append(folder)
            import macholib.MachO
            return macholib.MachO
    return None


def area_recipe(source):
    """jabset(1)'s area for Apple's clang, its roff undone."""
    page = open(os.path.join(source, "docs", "jabset.1")).read()
    text = page[page.index("With Apple's clang, for macOS"):]
    text = text[text.index("\n.nf\n") + len("\n.nf\n"):]
    text = text[:text.index("\n.fi\n") + 1]
    return text.replace("\\-", "-").replace("\\e", "\\")


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, **kw)


def check(jabcheck, path):
    r = run([jabcheck, "--json", path])
    return r.returncode, json.loads(r.stdout)["files"][0]


def objdump_sections(objdump, path):
    """Every section llvm-objdump names, with its size, slice by slice in the file's order."""
    out = run([objdump, "--macho", "--section-headers", "--arch=all", path], check=True,
              text=True).stdout
    sections = []
    for line in out.splitlines():
        m = re.match(r"\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+", line)
        if m:
            sections.append((m.group(1), int(m.group(2), 16)))
    return sections


def macholib_sections(macho, path):
    """(segment,section, file offset, size, has bytes) of every section, slice by slice."""
    sections = []
    for header in macho.MachO(path).headers:
        for _, command, data in header.commands:
            if not hasattr(command, "nsects"):
                continue
            for s in data:
                name = s.segname.rstrip(b"\0").decode() + "," + s.sectname.rstrip(b"\0").decode()
                kind = s.flags & 0xFF
                bytes_in_file = kind not in (0x1, 0xC, 0x12) and s.size > 0 and s.offset > 0
                sections.append((name, header.offset + s.offset, s.size, bytes_in_file))
    return sections


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    jabset, jabcheck, source = sys.argv[1:]
    cc = tool("clang-14", "clang")
    ld = tool("ld64.lld-14", "ld64.lld")
    lipo = tool("llvm-lipo-14", "llvm-lipo")
    objdump = tool("llvm-objdump-14", "llvm-objdump")
    macho = macholib_module()
    missing = [name for name, found in (("clang (clang)", cc), ("ld64.lld (lld)", ld),
                                        ("llvm-lipo (llvm)", lipo), ("llvm-objdump (llvm)", objdump),
                                        ("macholib (python3-macholib)", macho)) if not found]
    if missing:
        print("SKIPPED: missing " + ", ".join(missing) + " (apt-get install each package named)")
        return 0
    work = tempfile.mkdtemp(prefix="jabset-macho-")
    try:
        return test(jabset, jabcheck, source, cc, ld, lipo, objdump, macho, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test(jabset, jabcheck, source, cc, ld, lipo, objdump, macho, work):
    failures = []

    def expect(what, ok, detail=""):
        if not ok:
            failures.append(f"{what}: {detail}")

    sdk = os.path.join(HERE, "sdk")
    area = area_recipe(source)
    program = area + "int start(void) { return ward_holds(); }\n"
    # The marker text in a message, which the compiler places ahead of the data.
    decoy = (area +
             'const char *volatile message = "the marker, $" "WARD$, spelled out";\n'
             "int start(void) { return ward_holds() + message[0]; }\n")
    fixtures = {}
    for name, text in (("prog", program), ("decoy", decoy)):
        with open(os.path.join(work, name + ".c"), "w") as f:
            f.write(text)
        for arch in ("arm64", "x86_64"):
            obj = os.path.join(work, f"{name}-{arch}.o")
            run([cc, f"--target={arch}-apple-macos11", "-O2", "-Wall", "-Werror", "-isystem",
                 os.path.join(sdk, "include"), "-c", "-o", obj, os.path.join(work, name + ".c")],
                check=True)
            for signing in ("signed", "unsigned"):
                if name == "decoy" and signing == "unsigned":
                    continue
                out = os.path.join(work, f"{name}-{arch}-{signing}")
                run([ld, "-arch", arch, "-platform_version", "macos", "11.0", "11.0", "-e",
                     "_start", "-adhoc_codesign" if signing == "signed" else "-no_adhoc_codesign",
                     "-o", out, obj], check=True)
                fixtures[os.path.basename(out)] = out
    universal = os.path.join(work, "prog-universal")
    run([lipo, "-create", fixtures["prog-x86_64-signed"], fixtures["prog-arm64-signed"],
         "-output", universal], check=True)
    fixtures["prog-universal"] = universal

    for name, path in sorted(fixtures.items()):
        data = open(path, "rb").read()
        status, report = check(jabcheck, path)
        # The sections: as macholib reads them, and as llvm-objdump names them.
        ours = macholib_sections(macho, path)
        with_bytes = [s for s in ours if s[3]]
        expect(name + ": sections read", report["sections"]["read"], report["sections"])
        expect(name + ": sections counted", report["sections"]["count"] == len(with_bytes),
               f'{report["sections"]["count"]} against {len(with_bytes)}')
        named = [(s[0].split(",")[1], s[2]) for s in ours]
        expect(name + ": llvm-objdump's sections", objdump_sections(objdump, path) == named,
               f"{objdump_sections(objdump, path)} against {named}")
        expect(name + ": the area's section", report["sections"]["area"] == "__DATA,__ward")
        for marker in report["markers"]:
            holder = [s for s in with_bytes if s[1] <= marker["offset"] < s[1] + s[2]]
            expect(f"{name}: the section at {marker['offset']}",
                   marker["section"] == (holder[0][0] if holder else None), marker)
        # Slices where lipo put them, and each signature as signature.py sees it.
        slices = report["macho"]
        headers = macho.MachO(path).headers
        expect(name + ": slices", [s["offset"] for s in slices] == [h.offset for h in headers],
               slices)
        hashes = signature.signatures(data)
        expect(name + ": signatures", [signature_line(s) for s in slices] == hashes,
               f"{slices} against {hashes}")
        # Before jabset, after it, and signed again after it.
        if name.startswith("decoy"):
            expect(name + ": a decoy", status == 3 and "a decoy" in report["reason"], report)
        elif name == "prog-universal":
            expect(name + ": a universal file", status == 3 and report["reason"].startswith(
                "slice 0 (x86_64): the slot does not hold the slice's first 32 bytes"), report)
        else:
            expect(name + ": before jabset", status == 3, report["reason"])
        copy = path + ".inoculated"
        shutil.copy(path, copy)
        run([jabset, copy])
        status_after, after = check(jabcheck, copy)
        hashes_after = signature.signatures(open(copy, "rb").read())
        expect(name + ": signatures after jabset",
               [signature_line(s) for s in after["macho"]] == hashes_after,
               f'{after["macho"]} against {hashes_after}')
        if name.endswith("-unsigned"):
            expect(name + ": inoculated", status_after == 0, after["reason"])
            continue
        expect(name + ": after jabset", status_after == 3, after["reason"])
        if name == "prog-universal":
            expect(name + ": jabset on the universal file", after["reason"].startswith(
                "slice 0 (x86_64): the slot holds the universal file's first 32 bytes"),
                after["reason"])
        if name.startswith("prog-") and name != "prog-universal":
            expect(name + ": a stale signature",
                   "no longer matches its page" in after["reason"] and
                   hashes_after[0].split()[1] == "stale", after["reason"])
            signature.resign(copy)
            status_signed, signed = check(jabcheck, copy)
            expect(name + ": signed again", status_signed == 0 and
                   signed["macho"][0]["signature"] == "valid", signed["reason"])
    route(jabset, jabcheck, source, cc, ld, lipo, sdk, fixtures, work, expect)
    for f in failures:
        print("FAILED:", f)
    print(f"{len(fixtures)} Mach-O programs, {len(failures)} failures")
    return 1 if failures else 0


def route(jabset, jabcheck, source, cc, ld, lipo, sdk, fixtures, work, expect):
    """The documented order, thin programs first and then lipo, and the ways off it."""
    def inoculate(path, first_sign=False):
        copy = path + ".route"
        shutil.copy(path, copy)
        if first_sign:
            signature.sign(copy)
        run([jabset, copy], check=True)
        signature.resign(copy)
        return copy

    def passes(what, path):
        status, report = check(jabcheck, path)
        expect(what, status == 0 and all(
            s["signature"] == "valid" and (s.get("slot") or {}).get("holds_header")
            for s in report["macho"]), report["reason"])
        expect(what + ": the tests' own reader", all(
            line.endswith(" valid") for line in signature.signatures(open(path, "rb").read())))

    # Linked signed (as Apple's linker signs arm64 programs), inoculated, signed again, lipo'd.
    thin = [inoculate(fixtures[f"prog-{arch}-signed"]) for arch in ("x86_64", "arm64")]
    universal = os.path.join(work, "route-universal")
    run([lipo, "-create", *thin, "-output", universal], check=True)
    passes("thin programs inoculated before lipo", universal)
    # An unsigned x86_64 program (as Apple's linker leaves it) signed first, then as above.
    passes("an unsigned program signed first", inoculate(fixtures["prog-x86_64-unsigned"], True))
    # Signed for the first time after jabset: its load command more changes the header's counts.
    late = fixtures["prog-x86_64-unsigned"] + ".late"
    shutil.copy(fixtures["prog-x86_64-unsigned"], late)
    run([jabset, late], check=True)
    signature.sign(late)
    status, report = check(jabcheck, late)
    text = run([jabcheck, late]).stdout.decode()
    expect("signed for the first time after jabset", status == 3 and "differs-at=16" in text and
           "they differ only in ncmds and sizeofcmds" in report["reason"], text)
    # The example program's macOS branch, which compares the slot with _mh_execute_header.
    examples = []
    for arch in ("arm64", "x86_64"):
        obj = os.path.join(work, f"selfcheck-{arch}.o")
        out = os.path.join(work, f"selfcheck-{arch}")
        run([cc, f"--target={arch}-apple-macos11", "-O2", "-Wall", "-Wextra", "-Werror",
             "-nostdinc", "-nostdinc++", "-isystem", os.path.join(sdk, "include"), "-c", "-o",
             obj, os.path.join(source, "examples", "selfcheck.cc")], check=True)
        run([ld, "-arch", arch, "-platform_version", "macos", "11.0", "11.0", "-adhoc_codesign",
             "-o", out, obj, "-L", sdk, "-lSystem"], check=True)
        status, report = check(jabcheck, out)
        expect(f"selfcheck-{arch} before jabset", status == 3, report["reason"])
        examples.append(inoculate(out))
        passes(f"selfcheck-{arch}", examples[-1])
    universal = os.path.join(work, "selfcheck-universal")
    run([lipo, "-create", *examples, "-output", universal], check=True)
    passes("selfcheck, universal", universal)


def signature_line(s):
    """A slice of jabcheck's JSON as signature.py writes it."""
    line = s["arch"] + " " + s["signature"]
    return line + (" %d" % s["stale_page"] if s["signature"] == "stale" else "")


if __name__ == "__main__":
    sys.exit(main())
