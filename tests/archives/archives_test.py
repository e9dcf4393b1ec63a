#!/usr/bin/env python3
"""jabcheck --archives over what a release ships: a .deb made by dpkg-deb, a .zip by zip, a
.tar.xz by tar and an .rpm by rpmbuild (each where the tool is), every one holding two programs
(the example program, one copy inoculated by jabset and one not), a text file, a folder and a
symbolic link. Each member's report is the loose program's, named after its archive; the JSON
gives the member apart and holds to the schema; SARIF locates it in the archive and keeps a
fingerprint for each member; --jobs changes nothing. Then a table of broken archives (cut short, a
bad CRC, an encrypted member, nested ones, a member declaring 10 GiB, paths that climb or begin at
the root), hard links, the names that must be quoted, and, under strace, no file opened to write.

  archives_test.py JABSET JABCHECK PROGRAM SCHEMA

Says SKIPPED for each archive whose tool is missing, and passes.
"""
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

JABSET, JABCHECK, PROGRAM, SCHEMA = (os.path.abspath(a) for a in sys.argv[1:5])
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def run(*args):
    r = subprocess.run([JABCHECK, *args], capture_output=True)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def tar_bytes(members, mode="w"):
    """A tar of (name, bytes or a TarInfo-changing function) members, made here."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode=mode, format=tarfile.GNU_FORMAT) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.mtime = 0
            if callable(data):
                data(info)
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def zip_bytes(members, stored=False):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data)
    return out.getvalue()


def schema_module():
    """python3-jsonschema, which Debian installs for its own python3 alone."""
    try:
        import jsonschema as module
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            import jsonschema as module
        except ImportError:
            print("SKIPPED: the schema check needs python3-jsonschema (apt-get install it)")
            return None
    return module


jsonschema = schema_module()
work = tempfile.mkdtemp(prefix="jabset-archives-")
os.chdir(work)

# The tree every package holds.
tree = os.path.join(work, "tree")
os.makedirs(os.path.join(tree, "usr/bin"))
os.makedirs(os.path.join(tree, "usr/share/doc/demo"))
shutil.copy(PROGRAM, os.path.join(tree, "usr/bin/good"))
shutil.copy(PROGRAM, os.path.join(tree, "usr/bin/bad"))
subprocess.run([JABSET, os.path.join(tree, "usr/bin/good")], check=True, capture_output=True)
with open(os.path.join(tree, "usr/share/doc/demo/README"), "w") as f:
    f.write("a text file, no program\n")
os.symlink("good", os.path.join(tree, "usr/bin/link"))
good = open(os.path.join(tree, "usr/bin/good"), "rb").read()
bad = open(os.path.join(tree, "usr/bin/bad"), "rb").read()

# What jabcheck says of each program as a loose file, the report a member's must be.
loose = {}
for name in ("good", "bad"):
    status, out, _ = run(os.path.join(tree, "usr/bin", name))
    loose[name] = out.replace(os.path.join(tree, "usr/bin", name) + "\t", "\t")
    loose[name + "-status"] = status
    _, doc, _ = run("--json", os.path.join(tree, "usr/bin", name))
    loose[name + "-json"] = json.loads(doc)["files"][0]


def make_deb():
    if not shutil.which("dpkg-deb"):
        return None
    root = os.path.join(work, "deb")
    shutil.copytree(tree, root, symlinks=True)
    os.makedirs(os.path.join(root, "DEBIAN"))
    with open(os.path.join(root, "DEBIAN/control"), "w") as f:
        f.write("Package: demo\nVersion: 1\nArchitecture: amd64\nMaintainer: A <a@example.org>\n"
                "Description: two programs\n")
    subprocess.run(["dpkg-deb", "-Zxz", "--root-owner-group", "-b", root, "demo_1_amd64.deb"],
                   check=True, capture_output=True)
    return "demo_1_amd64.deb"


def make_zip():
    if not shutil.which("zip"):
        return None
    subprocess.run(["zip", "-qry", os.path.join(work, "demo.zip"), "usr"], cwd=tree, check=True)
    return "demo.zip"


def make_tar_xz():
    if not shutil.which("tar") or not shutil.which("xz"):
        return None
    subprocess.run(["tar", "-cJf", os.path.join(work, "demo.tar.xz"), "usr"], cwd=tree, check=True)
    return "demo.tar.xz"


def make_rpm():
    if not shutil.which("rpmbuild"):
        return None
    top = os.path.join(work, "rpm")
    os.makedirs(os.path.join(top, "SPECS"))
    spec = os.path.join(top, "SPECS/demo.spec")
    with open(spec, "w") as f:
        f.write("Name: demo\nVersion: 1\nRelease: 1\nSummary: two programs\nLicense: MIT\n"
                "BuildArch: x86_64\n%description\ntwo programs\n"
                "%install\ncp -a " + tree + "/usr %{buildroot}/\n"
                "%files\n/usr/bin/good\n/usr/bin/bad\n/usr/bin/link\n/usr/share/doc/demo\n")
    r = subprocess.run(["rpmbuild", "-bb", "--define", "_topdir " + top, "--define",
                        "__strip /bin/true", "--define", "__os_install_post %{nil}",
                        "--define", "debug_package %{nil}", spec], capture_output=True)
    if r.returncode != 0:
        print(r.stderr.decode())
        check(False, "rpmbuild made no package")
        return None
    shutil.copy(os.path.join(top, "RPMS/x86_64/demo-1-1.x86_64.rpm"), "demo.rpm")
    return "demo.rpm"


packages = []
for what, make, package in (("a .deb", make_deb, "dpkg-deb"), ("a .zip", make_zip, "zip"),
                            ("a .tar.xz", make_tar_xz, "tar and xz-utils"),
                            ("an .rpm", make_rpm, "rpm")):
    made = make()
    if made is None:
        print("SKIPPED: " + what + " needs " + package + " (apt-get install it)")
    else:
        packages.append(made)

# Each package: the members' reports are the loose programs', named after the package.
for archive in packages:
    status, out, err = run("--archives", archive)
    lines = [line for line in out.splitlines() if not line.startswith("summary ")]
    for name in ("bad", "good"):
        member = archive + "//usr/bin/" + name
        own = "".join(line[len(member):] + "\n" for line in lines if line.startswith(member + "\t"))
        check(own == loose[name], archive + ": " + name + "'s report is the loose file's:\n" + out)
    check(all(line.split("\t")[0] in (archive + "//usr/bin/bad", archive + "//usr/bin/good")
              for line in lines), archive + ": only the programs have reports:\n" + out)
    summary = out.splitlines()[-1]
    check(summary.startswith("summary files=2 inoculated=1 ambiguous=0 not-inoculated=1 no-slot=0 "
                             "trouble=0 archives="), archive + ": " + summary)
    check(status == 3 and err == "", archive + ": status 3, nothing on stderr, not %d %r"
          % (status, err))
    status, out, _ = run("--quiet", "--archives", archive)
    check(out == archive + "//usr/bin/bad\toutcome not-inoculated: the slot does not hold the file's"
          " first 32 bytes\n" and status == 3, archive + ": --quiet names the one not inoculated")
    # Without --archives, the archive is the file it always was.
    status, out, _ = run(archive)
    check(out.startswith(archive + "\tsections none why=not-a-program\n") and "//" not in out,
          archive + ": without --archives, read as a file:\n" + out)

    status, doc, _ = run("--json", "--archives", archive)
    d = json.loads(doc)
    if jsonschema is not None:
        jsonschema.validate(d, json.load(open(SCHEMA)))
    members = {tuple(f["member"]): f for f in d["files"]}
    check(set(members) == {("usr/bin/bad",), ("usr/bin/good",)}, archive + ": JSON members "
          + str(list(members)))
    for name in ("bad", "good"):
        f = dict(members.get(("usr/bin/" + name,), {}))
        check(f.pop("name", None) == archive, archive + ": the JSON name is the archive's")
        f.pop("member", None)
        expected = dict(loose[name + "-json"])
        expected.pop("name")
        check(f == expected, archive + ": " + name + "'s JSON is the loose file's")
    # The link, and the text file with what a package adds (its control files, build-id links).
    check(d["summary"]["files"] == 2 and d["summary"]["skipped"]["links"] >= 1
          and d["summary"]["skipped"]["others"] >= 1, archive + ": " + str(d["summary"]))

# One run over them all is the same whatever the number of threads.
if packages:
    for form in ("--json", "--sarif", "--quiet"):
        outputs = {run(form, "--archives", "--jobs=" + str(jobs), *(packages * 3))[1]
                   for jobs in (1, 2, 4)}
        check(len(outputs) == 1, "--jobs changes the " + form + " report of archives")
    outputs = {run("--archives", "--jobs=" + str(jobs), *(packages * 3))[1] for jobs in (1, 2, 4)}
    check(len(outputs) == 1, "--jobs changes the report of archives")
    summary = outputs.pop().splitlines()[-1]
    n = len(packages) * 3
    check(summary.startswith("summary files=%d inoculated=%d " % (2 * n, n)), summary)

# SARIF: the archive's URI, the member in the message, a property and its own fingerprint.
two = zip_bytes([("bin/bad", bad), ("bin/also-bad", bad)])
open("two.zip", "wb").write(two)
_, log, _ = run("--sarif", "--archives", "two.zip")
results = json.loads(log)["runs"][0]["results"]
check([r["properties"]["member"] for r in results] == ["bin/bad", "bin/also-bad"], log)
check(all(r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"] == "two.zip"
          for r in results), "SARIF locates members in their archive")
check(all(r["message"]["text"].startswith("member " + r["properties"]["member"] + ": ")
          for r in results), "SARIF names the member in its message")
fingerprints = {r["partialFingerprints"]["primaryLocationLineHash"] for r in results}
check(len(fingerprints) == 2, "each member keeps a fingerprint of its own")

# Many members, each with a report of its own, in archives side by side: each form's output is
# the same on 1, 2 and 4 threads, and names each member once, in the archive's order.
many = zip_bytes([("bin/%02d" % k, bad if k % 2 else good) for k in range(40)])
open("many.zip", "wb").write(many)
names = ["many.zip", "two.zip", "many.zip"]
for form in ("--quiet", "", "--json", "--sarif"):
    outputs = [run(*[a for a in (form, "--archives", "--jobs=%d" % jobs) if a], *names)[1]
               for jobs in (1, 2, 4)]
    check(len(set(outputs)) == 1, "many members: --jobs changes the " + (form or "text")
          + " report")
quiet = run("--quiet", "--archives", *names)[1].splitlines()
expected = ["many.zip//bin/%02d" % k for k in range(1, 40, 2)]
check([line.split("\t")[0] for line in quiet] == expected + ["two.zip//bin/bad", "two.zip//bin/also-bad"]
      + expected, "many members: --quiet names each bad member once, in order")
doc = json.loads(run("--json", "--archives", *names)[1])
check([f["member"][0] for f in doc["files"]] == ["bin/%02d" % k for k in range(40)]
      + ["bin/bad", "bin/also-bad"] + ["bin/%02d" % k for k in range(40)],
      "many members: the JSON holds each member once, in order")
check(len(json.loads(run("--sarif", "--archives", *names)[1])["runs"][0]["results"]) == 42,
      "many members: a SARIF result for each member not inoculated")

# Broken archives: (name, its bytes, status, the lines the report must hold, stderr's).
xz = open(packages[packages.index("demo.tar.xz")], "rb").read() if "demo.tar.xz" in packages \
    else None
stored = zip_bytes([("bin/bad", bad)], stored=True)
crc = bytearray(stored)
crc[stored.index(b"\x7fELF") + 4096] ^= 0xFF


def encrypted():
    """A zip whose member zip -P encrypted, or else one whose flag says so."""
    if shutil.which("zip"):
        subprocess.run(["zip", "-q", "-P", "secret", os.path.join(work, "enc-made.zip"), "usr/bin/bad"],
                       cwd=tree, check=True)
        return open("enc-made.zip", "rb").read(), "usr/bin/bad"
    z = bytearray(zip_bytes([("bin/bad", bad)], stored=True))
    z[6] |= 1
    z[z.index(b"PK\x01\x02") + 8] |= 1
    return bytes(z), "bin/bad"


enc, enc_member = encrypted()


def declares_10_gib(info):
    info.size = 10 * 1024 ** 3


nested = tar_bytes([("inner.zip", zip_bytes([("bin/bad", bad)]))], mode="w:gz")
deep = bad
for level in range(9):
    deep = tar_bytes([("level%d.tar" % level, deep)])
cases = [
    ("cut.tar.xz", xz[:len(xz) // 2] if xz else None, 2, ["cut.tar.xz\toutcome trouble: cannot read: "],
     "jabcheck: cannot read cut.tar.xz: "),
    ("corrupt.tar.xz", xz[:len(xz) // 2] + bytes([xz[len(xz) // 2] ^ 0xFF]) + xz[len(xz) // 2 + 1:]
     if xz else None, 2, ["corrupt.tar.xz\toutcome trouble: cannot read: xz: the compressed data is "
                          "corrupt"], "jabcheck: cannot read corrupt.tar.xz: "),
    ("cut.zip", stored[:len(stored) // 2], 2, ["cut.zip\toutcome trouble: cannot read: "],
     "jabcheck: cannot read cut.zip"),
    ("crc.zip", bytes(crc), 2, ["crc.zip//bin/bad\toutcome trouble: cannot read: ZIP bad CRC"],
     "jabcheck: cannot read crc.zip//bin/bad: ZIP bad CRC"),
    ("enc.zip", enc, 2, ["enc.zip//" + enc_member + "\toutcome trouble: cannot read: "],
     "jabcheck: cannot read enc.zip//" + enc_member + ": "),
    ("nested.tar.gz", nested, 3,
     ["nested.tar.gz//inner.zip//bin/bad\toutcome not-inoculated: the slot does not hold"], ""),
    ("deep.tar", deep, 2,
     ["deep.tar//level8.tar//level7.tar//level6.tar//level5.tar//level4.tar//level3.tar//"
      "level2.tar//level1.tar\toutcome trouble: cannot read: an archive 9 deep, past the 8 that jabcheck reads"],
     "jabcheck: cannot read deep.tar//level8.tar"),
    ("huge.tar", tar_bytes([("huge", declares_10_gib)]) + b"\0" * 4096, 2,
     ["huge.tar//huge\toutcome trouble: cannot read: the member declares 10737418240 bytes, more "
      "than the 1073741824 that jabcheck holds of one"], "jabcheck: cannot read huge.tar//huge: "),
    ("climbs.tar", tar_bytes([("../../bin/bad", bad), ("/abs/bad", bad), ("a\nb", bad),
                              ("x//y", bad), ("./good", good)]), 3,
     ['"climbs.tar//../../bin/bad"\toutcome not-inoculated:',
      '"climbs.tar///abs/bad"\toutcome not-inoculated:',
      '"climbs.tar//a\\x0ab"\toutcome not-inoculated:',
      '"climbs.tar//x/\\x2fy"\toutcome not-inoculated:',
      "climbs.tar//good\toutcome inoculated:"], ""),
]
for name, data, status, lines, err in cases:
    if data is None:
        print("SKIPPED: " + name + " needs demo.tar.xz")
        continue
    open(name, "wb").write(data)
    got, out, said = run("--archives", name)
    check(got == status, "%s: status %d, not %d:\n%s%s" % (name, status, got, out, said))
    for line in lines:
        check(any(l.startswith(line) for l in out.splitlines()), name + ": no " + repr(line)
              + " in\n" + out)
    check(said.startswith(err) if err else said == "", name + ": stderr " + repr(said))

# A hard link's bytes are checked once, with its target; the link is counted as skipped.
linked = tar_bytes([("bin/good", good),
                    ("bin/again", lambda i: (setattr(i, "type", tarfile.LNKTYPE),
                                             setattr(i, "linkname", "bin/good")))])
open("linked.tar", "wb").write(linked)
got, doc, _ = run("--json", "--archives", "linked.tar")
summary = json.loads(doc)["summary"]
check(got == 0 and summary["files"] == 1 and summary["skipped"]["links"] == 1, str(summary))

# An archive's own name that holds "//" is quoted, its "//" written "/\x2f".
os.makedirs("dist", exist_ok=True)
open("dist/two.zip", "wb").write(two)
_, out, _ = run("--quiet", "--archives", "dist//two.zip")
check(out.startswith('"dist/\\x2ftwo.zip//bin/bad"\toutcome'), out)

# Nothing is opened to be written, members and nested archives included.
if shutil.which("strace"):
    trace = subprocess.run(["strace", "-f", "-e", "trace=open,openat,creat,mkdir,rename,unlink",
                            JABCHECK, "--archives", "--jobs=2", *packages, "nested.tar.gz"],
                           capture_output=True).stderr.decode()
    # But what a build's own instrumentation writes: ThreadSanitizer's scratch file, and the
    # coverage counters of a build for coverage.
    writes = [l for l in trace.splitlines() if ("O_WRONLY" in l or "O_RDWR" in l or "creat(" in l
              or "mkdir(" in l or "rename(" in l or "unlink(" in l)
              and "/tsan.rodata." not in l and '.gcda"' not in l]
    check(writes == [], "files opened to write: " + "\n".join(writes))
else:
    print("SKIPPED: no strace to see nothing written (apt-get install strace)")

shutil.rmtree(work)
if failures:
    sys.exit("%d failed" % len(failures))
print("archives: every case holds")
