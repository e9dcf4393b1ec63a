#!/usr/bin/env bash
# Whole-process benchmarks of the command, each printing ratios measured side by side in one run.
#   bench/run.sh throughput   1 GiB of random bytes, marker in the last full block: against dd and grep
#   bench/run.sh worst        the same size filled with '$', and with near misses: against random data
#   bench/run.sh memory       peak resident size for 1 MiB and 1 GiB, and the heap the command uses
#   bench/run.sh small        a 100 KiB program file: against cat
# The data goes to build/bench-data (about 3 GiB); JABSET names the command to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-}
case "$what" in throughput | worst | memory | small) ;; *)
  sed -n '2,7s/^# \{0,1\}//p' "$0" >&2
  exit 2
  ;;
esac

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
command -v valgrind >/dev/null || need+=(valgrind)
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
fi

jabset=${JABSET:-build/default/jabset}
if [ -z "${JABSET:-}" ]; then
  cmake --preset default >/dev/null && cmake --build --preset default --target jabset >/dev/null
fi
data=build/bench-data
mkdir -p "$data"
echo "machine: $(nproc) cores, $(uname -m); command: $jabset"

# make NAME SIZE KIND: a file of SIZE bytes (random, dollars or nearmiss) with its marker at block
# offset 100 of its last full scan block.
make() {
  local file=$data/$1
  [ -f "$file" ] && return
  python3 - "$file" "$2" "$3" <<'PY'
import os, sys
path, size, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
chunk = 1 << 20
with open(path + ".tmp", "wb") as f:
    if kind == "random":
        for _ in range(size // chunk):
            f.write(os.urandom(chunk))
        f.write(os.urandom(size % chunk))
    else:
        unit = b"$" * 6 if kind == "dollars" else b"".join(b"$WARD" + bytes([c]) for c in b"abcdefghijklmnopqrstuvwxyz0123")
        block = unit * (chunk // len(unit) + 1)
        for _ in range(size // chunk):
            f.write(block[:chunk])
        f.write(block[: size % chunk])
    last = 32 + ((size - 32) // 512 - 1) * 512
    f.seek(last + 100)
    f.write(b"$WARD$")
os.rename(path + ".tmp", path)
PY
}

# ratios JSON NAME...: each command's mean time over the first's
ratios() {
  python3 - "$@" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]
for r in results:
    print(f"  {r['command']:<45} {r['mean']*1000:9.1f} ms ± {r['stddev']*1000:6.1f}   {r['mean']/base['mean']:5.2f} × the first")
PY
}

GiB=$((1 << 30))
case "$what" in
throughput)
  make random-1g $GiB random
  f=$data/random-1g
  hyperfine -N --warmup 2 --runs 10 --export-json "$data/throughput.json" \
    "$jabset $f" "dd if=$f bs=64k of=/dev/null status=none" "grep -c -F \$WARD\$ $f" >/dev/null
  ratios "$data/throughput.json"
  python3 - "$data/throughput.json" <<'PY'
import json, sys
r = [x["mean"] for x in json.load(open(sys.argv[1]))["results"]]
print(f"jabset / dd = {r[0]/r[1]:.2f} (target at most 1.3); grep / jabset = {r[2]/r[0]:.2f} (target at least 2.5)")
PY
  ;;
worst)
  make random-1g $GiB random
  make dollars-1g $GiB dollars
  make nearmiss-1g $GiB nearmiss
  hyperfine -N --warmup 2 --runs 10 --export-json "$data/worst.json" \
    "$jabset $data/random-1g" "$jabset $data/dollars-1g" "$jabset $data/nearmiss-1g" >/dev/null
  ratios "$data/worst.json"
  echo "targets: each at most 1.5 × the random-data time"
  ;;
memory)
  make random-1m $((1 << 20)) random
  make random-1g $GiB random
  for f in random-1m random-1g; do
    kib=$(/usr/bin/time -f %M "$jabset" "$data/$f" 2>&1 >/dev/null | tail -n 1)
    echo "  peak resident size, $f: $kib KiB"
    eval "rss_${f//-/_}=$kib"
  done
  echo "  difference: $((rss_random_1g - rss_random_1m)) KiB (target within 100 KiB)"
  echo "  heap, 1 GiB file (valgrind):"
  valgrind "$jabset" "$data/random-1g" 2>&1 | grep -E 'total heap usage' | sed 's/^==[0-9]*==/   /'
  ;;
small)
  make program-100k $((100 << 10)) random
  f=$data/program-100k
  hyperfine -N --warmup 20 --runs 300 --export-json "$data/small.json" \
    "$jabset $f" "cat $f" >/dev/null
  ratios "$data/small.json"
  echo "target: jabset no slower than cat"
  ;;
esac
