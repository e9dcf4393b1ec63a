#!/usr/bin/env python3
"""Whole-process benchmarks of jabset, each printing ratios measured side by side in one run.

  bench/run.py throughput   1 GiB of random bytes, marker in the last full block: against
                            dd bs=1M and grep -c -F
  bench/run.py worst        the same size filled with '$', and with "$WARD" near misses:
                            against the random bytes
  bench/run.py search       the build without AVX2 against the build as it stands
  bench/run.py memory       peak resident size for 1 MiB and 1 GiB, and the heap (valgrind)
  bench/run.py small        a 100 KiB program file: against cat
  bench/run.py check        jabcheck on 512 MiB of random bytes, of '$', and of "$WARD!"
                            repeated: against cat FILE >/dev/null
  bench/run.py nearmiss     jabset and jabcheck on 512 MiB of each near miss repeated ($WAR$,
                            $W, WARD$!, $WARD!, $): against cat
  bench/run.py compare OTHER  this build's jabset and jabcheck against those of the build folder
                            OTHER (another commit's, say), side by side: the throughput file,
                            the near misses, 2,000 files of 4 KiB to 1 MiB and the 20,000 of
                            many in one jabcheck, and the tree of /usr/lib
  bench/run.py folios [OTHER]  jabset, jabcheck (and OTHER's jabset) on 1 GiB of random bytes
                            against dd bs=1M, with the file held in large folios, then in
                            4 KiB ones
  bench/run.py many         one jabcheck over 20,000 files of 4 KiB to 1 MiB: with --jobs=N
                            against xargs -0 -P<N> cat (N = 1, 2, 4, 8, every core), on every
                            core against xargs -0 cat, and on two cores alone
  bench/run.py tree [DIR]   the same over every regular file under DIR (default /usr/lib)
  bench/run.py signature    jabcheck on a 200 MiB signed arm64 program, and on a 200 MiB
                            universal file of two signed programs (linked by ld64.lld, put
                            together by llvm-lipo): against openssl dgst -sha256 of the file,
                            which hashes the same pages and the few bytes past them
  bench/run.py archives     jabcheck --archives on a .deb of 100 MiB of programs (dpkg-deb's
                            xz): against dpkg-deb --fsys-tarfile pkg.deb | tar -xO >/dev/null

Timings are paired: each round runs every command once, in an order that turns round by round,
and each command's time is divided by the first command's time of the same round; the median of
those ratios is shown. Files are in the page cache (one warm-up round). How fast a cached file
reads depends on how the kernel holds it: in large folios (a file written 1 MiB at a time) or in
4 KiB ones (written in small pieces, or read back after memory pressure); where /proc/kpageflags
can be read (as root), each benchmark says which. The data goes to build/bench-data (about
7 GiB). BUILD names the build folder (default build/default).
"""
import mmap
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build", "default"))
DATA = os.path.join(ROOT, "build", "bench-data")
GIB = 1 << 30
MARKER = b"$" + b"WARD" + b"$"
# Near misses of the marker, each repeated over a whole file: what a search that tests only some
# of the marker's bytes first could take for candidates everywhere.
NEAR_MISSES = {
    "war": MARKER[:4] + b"$",      # $WAR$
    "w": MARKER[:2],               # $W$W$W
    "ardbang": MARKER[1:] + b"!",  # WARD$!
    "bang": MARKER[:5] + b"!",     # $WARD!
    "dollars": b"$",
}


def stop(why):
    print(why, file=sys.stderr)
    sys.exit(2)


def program(name):
    path = os.path.join(BUILD, name)
    if not os.access(path, os.X_OK):
        stop(f"{path} is missing: build it first (cmake --workflow --preset test)")
    return path


def tool(name, package):
    if shutil.which(name) is None:
        stop(f"{name} is missing (apt-get install {package})")
    return name


def data_file(name, size, kind):
    """A file of size bytes of the kind asked, its marker at block offset 100 of its last full
    scan block; made once."""
    path = os.path.join(DATA, name)
    if os.path.exists(path):
        return path
    os.makedirs(DATA, exist_ok=True)
    chunk = 1 << 20
    if kind == "dollars":
        unit = b"$" * chunk
    elif kind == "nearmiss":
        unit = b"".join(MARKER[:5] + bytes([c]) for c in b"abcdefghijklmnopqrstuvwxyz0123")
        unit = (unit * (chunk // len(unit) + 1))[:chunk]
    elif kind in NEAR_MISSES:
        unit = (NEAR_MISSES[kind] * (chunk // len(NEAR_MISSES[kind]) + 1))[:chunk]
    with open(path + ".tmp", "wb") as f:
        for done in range(0, size, chunk):
            n = min(chunk, size - done)
            f.write(os.urandom(n) if kind == "random" else unit[:n])
        f.seek(32 + ((size - 32) // 512 - 1) * 512 + 100)
        f.write(MARKER)
    os.rename(path + ".tmp", path)
    return path


def many_files(count, spread="even"):
    """count files of 4 KiB to 1 MiB of random bytes, each with a marker in its last full block
    (their sizes the same from run to run), and the NUL-ended list of their names; made once.
    Their sizes spread evenly, or evenly in their logarithm ("log": as many of 4 to 16 KiB as
    of 256 KiB to 1 MiB, as in a release's files)."""
    folder = os.path.join(DATA, f"many-{count}" + ("" if spread == "even" else f"-{spread}"))
    listed = folder + ".list"
    if os.path.exists(listed):
        return listed
    os.makedirs(folder, exist_ok=True)
    sizes = random.Random(count)
    names = []
    for i in range(count):
        if spread == "even":
            size = sizes.randint(4 << 10, 1 << 20)
        else:
            size = int(2 ** sizes.uniform(12, 20))
        name = os.path.join(folder, f"{i:05d}")
        body = bytearray(os.urandom(size))
        at = 32 + ((size - 32) // 512 - 1) * 512 + 100
        body[at:at + len(MARKER)] = MARKER
        with open(name, "wb") as f:
            f.write(body)
        names.append(name)
    with open(listed + ".tmp", "wb") as f:
        f.write(b"".join(name.encode() + b"\0" for name in names))
    os.rename(listed + ".tmp", listed)
    return listed


def tree_list(top):
    """Every regular file under top, not through a symbolic link, and the NUL-ended list of
    their names (made anew: a tree changes)."""
    names = [os.path.join(folder, name) for folder, _, files in os.walk(top)
             for name in sorted(files) if os.path.isfile(os.path.join(folder, name)) and
             not os.path.islink(os.path.join(folder, name))]
    os.makedirs(DATA, exist_ok=True)
    listed = os.path.join(DATA, "tree.list")
    with open(listed, "wb") as f:
        f.write(b"".join(os.fsencode(n) + b"\0" for n in names))
    return listed, names


def large_folio_share(path):
    """The share of the file's cached pages that the page cache holds in large folios (compound
    pages), or None where /proc/kpageflags cannot be read. Maps the file, which brings any page
    that was not cached into the cache, as a read would."""
    size = os.path.getsize(path)
    if not os.access("/proc/kpageflags", os.R_OK):
        return None
    import ctypes
    page = mmap.PAGESIZE
    pages = (size + page - 1) // page
    large = 0
    # A private map that is only read stays the cache's own pages; it is writable so that ctypes
    # gives its address.
    with open(path, "rb") as f, open("/proc/self/pagemap", "rb") as pagemap, \
            open("/proc/kpageflags", "rb") as flags:
        m = mmap.mmap(f.fileno(), size, flags=mmap.MAP_PRIVATE,
                      prot=mmap.PROT_READ | mmap.PROT_WRITE)
        base = ctypes.addressof(ctypes.c_char.from_buffer(m))
        for k in range(pages):
            m[k * page]  # maps the page
        entries = os.pread(pagemap.fileno(), 8 * pages, 8 * (base // page))
        for k in range(pages):
            entry = int.from_bytes(entries[8 * k:8 * k + 8], "little")
            frame = entry & ((1 << 55) - 1)
            if entry >> 63 == 0 or frame == 0:
                continue
            bits = int.from_bytes(os.pread(flags.fileno(), 8, 8 * frame), "little")
            large += (bits >> 15) & 3 != 0  # KPF_COMPOUND_HEAD, KPF_COMPOUND_TAIL
        del base
        m.close()
    return large / pages


def folio_words(paths):
    """What the benchmark says of its files' folios."""
    shares = [large_folio_share(path) for path in paths if os.path.getsize(path) > 0]
    if not shares or any(share is None for share in shares):
        return "folios unknown (/proc/kpageflags cannot be read: run as root to see them)"
    return f"{100 * statistics.mean(shares):.0f} % of the pages in large folios"


def put_in_folios(path, piece):
    """Writes the file again, piece bytes at a time, as a new file in its place: written 1 MiB at
    a time, the page cache holds it in large folios; 4 KiB at a time, in 4 KiB ones."""
    with open(path, "rb") as old, open(path + ".tmp", "wb", buffering=0) as new:
        while True:
            chunk = old.read(1 << 20)
            if not chunk:
                break
            for at in range(0, len(chunk), piece):
                new.write(chunk[at:at + piece])
    os.rename(path + ".tmp", path)


def signed_program(name, slices):
    """A Mach-O program for each (processor, MiB) of slices, its data that many MiB, linked and
    signed ad hoc by ld64.lld; more than one put together by llvm-lipo. Made once."""
    path = os.path.join(DATA, name)
    if os.path.exists(path):
        return path
    os.makedirs(DATA, exist_ok=True)
    cc, ld = tool("clang-14", "clang-14"), tool("ld64.lld-14", "lld-14")
    thin = []
    for arch, mib in slices:
        source = os.path.join(DATA, f"{name}-{arch}.c")
        with open(source, "w") as f:
            f.write(f"volatile unsigned char data[{mib} << 20] = {{1}};\n"
                    "int start(void) { return data[12345]; }\n")
        subprocess.run([cc, f"--target={arch}-apple-macos11", "-O2", "-c", "-o", source + ".o",
                        source], check=True)
        out = os.path.join(DATA, f"{name}-{arch}")
        subprocess.run([ld, "-arch", arch, "-platform_version", "macos", "11.0", "11.0", "-e",
                        "_start", "-adhoc_codesign", "-o", out, source + ".o"], check=True)
        os.remove(source + ".o")
        thin.append(out)
    if len(thin) == 1:
        os.rename(thin[0], path)
    else:
        subprocess.run([tool("llvm-lipo-14", "llvm-14"), "-create", *thin, "-output", path],
                       check=True)
        for f in thin:
            os.remove(f)
        # As the linker's output is held, in large folios: llvm-lipo writes in small pieces.
        put_in_folios(path, 1 << 20)
    return path


def program_package():
    """A .deb (dpkg-deb, xz) of 100 MiB of programs: the machine's own ELF files under
    /usr/lib and /usr/bin, largest first, each once, renamed. Made once."""
    path = os.path.join(DATA, "programs-100m.deb")
    if os.path.exists(path):
        return path
    dpkg_deb = tool("dpkg-deb", "dpkg")
    root = os.path.join(DATA, "programs-deb")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "DEBIAN"))
    os.makedirs(os.path.join(root, "usr/bin"))
    with open(os.path.join(root, "DEBIAN/control"), "w") as f:
        f.write("Package: programs\nVersion: 1\nArchitecture: amd64\n"
                "Maintainer: Bench <bench@example.org>\nDescription: programs\n")
    found = []
    for top in ("/usr/lib", "/usr/bin"):
        for folder, _, names in os.walk(top):
            for name in names:
                f = os.path.join(folder, name)
                if os.path.isfile(f) and not os.path.islink(f):
                    with open(f, "rb") as bytes_of:
                        if bytes_of.read(4) == b"\x7fELF":
                            found.append((os.path.getsize(f), f))
    total = 0
    for size, f in sorted(found, reverse=True):
        if total >= 100 << 20:
            break
        if total + size > 110 << 20:
            continue
        shutil.copyfile(f, os.path.join(root, "usr/bin", f"program-{len(os.listdir(root + '/usr/bin'))}"))
        total += size
    subprocess.run([dpkg_deb, "-Zxz", "--root-owner-group", "-b", root, path], check=True,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(root)
    return path


def run_once(argv, ok=(0, 1, 3)):
    """Wall time in seconds of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    status = child.wait()
    elapsed = time.perf_counter() - start
    # grep -c says 1 for no match; jabcheck 1 or 3 for the files here
    if status not in ok:
        stop(f"{' '.join(argv)}: exit status {status}")
    return elapsed


def paired(commands, rounds, ok=(0, 1, 3)):
    """The median time of each command, and the median of its round-by-round ratio to the
    first command."""
    for argv in commands:
        run_once(argv, ok)
    times = [[] for _ in commands]
    for r in range(rounds):
        order = list(range(len(commands)))
        order = order[r % len(order):] + order[:r % len(order)]
        for i in order:
            times[i].append(run_once(commands[i], ok))
    results = []
    for i in range(len(commands)):
        ratios = [t / b for t, b in zip(times[i], times[0])]
        results.append((statistics.median(times[i]), statistics.median(ratios)))
    return results


def show(labels, results):
    for label, (median, ratio) in zip(labels, results):
        print(f"  {label:<44} {median * 1000:8.1f} ms   {ratio:5.2f} × the first")


def load_words():
    """The machine's load, as /proc/loadavg says it (1, 5 and 15 minutes)."""
    try:
        with open("/proc/loadavg") as f:
            return "load " + " ".join(f.read().split()[:3])
    except OSError:
        return "load unknown"


def many_against_cat(listed, names, ok):
    """One jabcheck over the listed files against xargs cat over the same list: with --jobs=N
    against xargs -0 -P<N> cat for N = 1, 2, 4, 8 and every core, each pair side by side; with
    the default jobs against one xargs -0 cat; and on two cores alone (taskset)."""
    jabcheck = program("jabcheck")
    cores = os.cpu_count()
    sh = tool("sh", "dash")
    tool("xargs", "findutils")
    two = [tool("taskset", "util-linux"), "-c", "0,1"]
    check = [jabcheck, "--quiet", f"--files0-from={listed}"]
    sample = names[::max(1, len(names) // 200)]
    print(f"  {len(names)} files, {sum(os.path.getsize(n) for n in names) / 1e9:.2f} GB; "
          f"{folio_words(sample)} (of {len(sample)} of them); {load_words()}")
    for jobs in sorted({n for n in (1, 2, 4, 8) if n < cores} | {cores}):
        commands = [[sh, "-c", f'xargs -0 -P{jobs} cat <"{listed}" >/dev/null'],
                    check[:1] + [f"--jobs={jobs}"] + check[1:]]
        results = paired(commands, 7, ok)
        show([f"xargs -0 -P{jobs} cat", f"jabcheck --jobs={jobs}"], results)
        print(f"  jabcheck --jobs={jobs} / xargs -0 -P{jobs} cat = {results[1][1]:.2f} "
              f"(target at most 1.0)")
    commands = [[sh, "-c", f'xargs -0 cat <"{listed}" >/dev/null'], check, two + check,
                two + check[:1] + ["--jobs=1"] + check[1:]]
    results = paired(commands, 7, ok)
    show(["xargs -0 cat", f"jabcheck ({min(cores, 64)} threads)",
          "jabcheck on two cores (2 threads)", "jabcheck on two cores, --jobs=1"], results)
    print(f"jabcheck / xargs -0 cat = {results[1][1]:.3f} (target at most 0.1 on 8 cores or "
          f"more); on two cores, --jobs=1 / as many as the cores = "
          f"{results[3][1] / results[2][1]:.2f} (target at least 1.7); {load_words()}")


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else ""
    optional = ("folios", "tree")
    if what not in ("throughput", "worst", "search", "memory", "small", "check", "nearmiss",
                    "compare", "folios", "many", "tree", "signature", "archives") or not (
                        len(sys.argv) == 2 + (what == "compare") or
                        (what in optional and len(sys.argv) == 3)):
        stop(__doc__)
    jabset = program("jabset")
    print(f"machine: {os.cpu_count()} cores, {os.uname().machine}; build: {BUILD}")

    if what == "throughput":
        f = data_file("random-1g", GIB, "random")
        commands = [[jabset, f], [tool("dd", "coreutils"), f"if={f}", "bs=1M", "of=/dev/null",
                                  "status=none"], [tool("grep", "grep"), "-c", "-F", MARKER, f]]
        results = paired(commands, 21)
        show(["jabset", "dd bs=1M", "grep -c -F"], results)
        print(f"jabset / dd = {results[0][1] / results[1][1]:.2f} (median of paired ratios; "
              f"target at most 1.1); grep / jabset = {results[2][1]:.2f} (target at least 3)")
    elif what == "worst":
        files = [data_file("random-1g", GIB, "random"), data_file("dollars-1g", GIB, "dollars"),
                 data_file("nearmiss-1g", GIB, "nearmiss")]
        show(["random", "all '$'", "near misses"], paired([[jabset, f] for f in files], 15))
        print("targets: each at most 1.3 × the random bytes")
    elif what == "search":
        f = data_file("random-1g", GIB, "random")
        show(["as built (AVX2 where the processor has it)", "without AVX2 (SSE2)"],
             paired([[jabset, f], [program(os.path.join("bench", "jabset_no_avx2")), f]], 21))
        print("AVX2 stays when the build without it takes at least 1.05 × the time")
    elif what == "memory":
        # GNU time, which starts the command from a small process of its own: this one's size
        # would count as the child's until it starts the command.
        if not os.access("/usr/bin/time", os.X_OK):
            stop("/usr/bin/time is missing (apt-get install time)")
        # The size wanders by some tens of KiB from run to run, whatever the file: the median of
        # eleven runs each.
        for name, size in (("random-1m", 1 << 20), ("random-1g", GIB)):
            f = data_file(name, size, "random")
            sizes = [int(subprocess.run(["/usr/bin/time", "-f", "%M", jabset, f],
                                        capture_output=True, text=True).stderr.split()[-1])
                     for _ in range(11)]
            print(f"  peak resident size, {name}: {statistics.median(sizes)} KiB "
                  f"(from {min(sizes)} to {max(sizes)})")
        print("  target: equal within 100 KiB")
        if shutil.which("valgrind") is None:
            print("  heap: not measured, valgrind is missing (apt-get install valgrind)")
        else:
            out = subprocess.run(["valgrind", jabset, data_file("random-1g", GIB, "random")],
                                 capture_output=True, text=True).stderr
            print("  heap, 1 GiB file (valgrind):",
                  next((line.split("==", 2)[-1].strip() for line in out.splitlines()
                        if "total heap usage" in line), "?"))
    elif what == "signature":
        jabcheck = program("jabcheck")
        openssl = tool("openssl", "openssl")
        files = [signed_program("signed-arm64", [("arm64", 200)]),
                 signed_program("signed-universal", [("x86_64", 100), ("arm64", 100)])]
        for f in files:
            results = paired([[openssl, "dgst", "-sha256", f], [jabcheck, "--quiet", f]], 15)
            # jabcheck reads each page twice, openssl once: the folios weigh more on it.
            print(f"  {os.path.basename(f)}, {os.path.getsize(f) >> 20} MiB, "
                  f"{folio_words([f])}:")
            show(["openssl dgst -sha256", "jabcheck --quiet"], results)
        print("target: jabcheck at most 1.2 × openssl dgst")
    elif what == "archives":
        jabcheck = program("jabcheck")
        deb = program_package()
        sh = tool("sh", "dash")
        tool("tar", "tar")
        unpack = f'dpkg-deb --fsys-tarfile "{deb}" | tar -xO >/dev/null'
        check = [jabcheck, "--quiet", "--archives", deb]
        two = [tool("taskset", "util-linux"), "-c", "0,1"]
        print(f"  {os.path.basename(deb)}, {os.path.getsize(deb) >> 20} MiB compressed; "
              f"{load_words()}")
        # Both undo xz on several threads: on every core, then on two alone.
        for cores, prefix in ((os.cpu_count(), []), (2, two)):
            results = paired([prefix + [sh, "-c", unpack], prefix + check], 15)
            show([f"dpkg-deb --fsys-tarfile | tar -xO, {cores} cores",
                  f"jabcheck --quiet --archives, {cores} cores"], results)
            print(f"jabcheck / dpkg-deb | tar on {cores} cores = {results[1][1]:.2f} "
                  f"(target at most 1.2)")
    elif what == "check":
        # jabcheck reads every byte: its floor is reading them, as cat does.
        jabcheck = program("jabcheck")
        cat = tool("cat", "coreutils")
        for kind, label in (("random", "random bytes"), ("dollars", "all '$'"),
                            ("bang", '"$WARD!" repeated')):
            f = data_file(f"{kind}-512m", 512 << 20, kind)
            results = paired([[cat, f], [jabcheck, f]], 31)
            show([f"cat, {label}", f"jabcheck, {label}"], results)
        print("target: jabcheck at most 1.2 × cat on each")
    elif what == "nearmiss":
        jabcheck = program("jabcheck")
        cat = tool("cat", "coreutils")
        for kind, unit in NEAR_MISSES.items():
            f = data_file(f"{kind}-512m", 512 << 20, kind)
            label = unit.decode()
            results = paired([[cat, f], [jabset, f], [jabcheck, f]], 15)
            show([f"cat, {label} repeated", f"jabset, {label} repeated",
                  f"jabcheck, {label} repeated"], results)
        print("target: jabset and jabcheck each at most 1.3 × cat on each")
    elif what == "compare":
        other = sys.argv[2]
        before = {name: os.path.join(other, name) for name in ("jabset", "jabcheck")}
        for path in before.values():
            if not os.access(path, os.X_OK):
                stop(f"{path} is missing")
        jabcheck = program("jabcheck")
        cases = [("throughput", data_file("random-1g", GIB, "random"))]
        cases += [(f"{unit.decode()} repeated", data_file(f"{kind}-512m", 512 << 20, kind))
                  for kind, unit in NEAR_MISSES.items()]
        for label, f in cases:
            for name, now in (("jabset", jabset), ("jabcheck", jabcheck)):
                results = paired([[before[name], f], [now, f]], 15)
                show([f"{name} before, {label}", f"{name} now, {label}"], results)
        # Many files, a release's spread of them, and a real tree of programs, which has tables.
        for label, listed, ok in (("2,000 files", many_files(2000), (0, 1, 3)),
                                  ("20,000 files", many_files(20000, "log"), (0, 1, 3)),
                                  ("/usr/lib", tree_list("/usr/lib")[0], (0, 1, 2, 3, 4, 123))):
            results = paired([[before["jabcheck"], "--quiet", f"--files0-from={listed}"],
                              [jabcheck, "--quiet", f"--files0-from={listed}"]], 15, ok)
            show([f"jabcheck before, {label}", f"jabcheck now, {label}"], results)
        print("target: now at most 1.0 × before on each, within the spread of repeated runs")
    elif what == "folios":
        # The same bytes in each state, written anew; the page cache keeps the folios it was
        # given until memory runs short.
        jabcheck = program("jabcheck")
        dd = tool("dd", "coreutils")
        other = None
        if len(sys.argv) == 3:
            other = os.path.join(sys.argv[2], "jabset")
            if not os.access(other, os.X_OK):
                stop(f"{other} is missing")
        f = data_file("random-1g", GIB, "random")
        for piece, state in ((1 << 20, "written 1 MiB at a time"), (4 << 10, "written 4 KiB at a time")):
            put_in_folios(f, piece)
            commands = [[dd, f"if={f}", "bs=1M", "of=/dev/null", "status=none"], [jabset, f],
                        [jabcheck, f]]
            labels = ["dd bs=1M", "jabset", "jabcheck"]
            if other is not None:
                commands.append([other, f])
                labels.append(f"jabset of {sys.argv[2]}")
            print(f"  {state}: {folio_words([f])}")
            show(labels, paired(commands, 21))
        put_in_folios(f, 1 << 20)
        print("the ratios to dd, in each state")
    elif what == "many":
        listed = many_files(20000, "log")
        with open(listed, "rb") as f:
            names = [n.decode() for n in f.read().split(b"\0") if n]
        many_against_cat(listed, names, (0, 1, 3))
    elif what == "tree":
        listed, names = tree_list(sys.argv[2] if len(sys.argv) == 3 else "/usr/lib")
        # A tree's files may have any status, and some cannot be read by this user.
        many_against_cat(listed, names, (0, 1, 2, 3, 4, 123))
    elif what == "small":
        f = data_file("program-100k", 100 << 10, "random")
        show(["jabset", "cat"], paired([[jabset, f], [tool("cat", "coreutils"), f]], 301))
        print("target: jabset no slower than cat")


if __name__ == "__main__":
    main()
