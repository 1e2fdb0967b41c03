#!/usr/bin/env bash
# Unpacking a large source archive: our unzip against bsdtar -xf and unzip -q,
# interleaved in one run on the same disk with the page cache warm. The
# archive is generated once (seeded) and cached in build/bench-data.
# Inflating alone (nothing written) shows how far unpacking could go.
# Usage: bench/unzip.sh BUILD_DIR. Last line: our MB/s, bsdtar's and the ratio.
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
data=build/bench-data
mkdir -p "$data"
gen_sum=$(sha256sum "$here/unzip_gen.py" | cut -c1-16)
zip="$data/name-main-$gen_sum.zip"
if [ ! -f "$zip" ]; then
  rm -f "$data"/name-main-*.zip
  echo "generating $zip ..." >&2
  python3 "$here/unzip_gen.py" "$zip.part"
  mv "$zip.part" "$zip"
fi
out="$data/out"
trap 'rm -rf "$out"' EXIT
rounds=${ROUNDS:-5}

python3 - "$build/unzip_bench" "$zip" "$out" "$rounds" <<'PY'
import json, os, shutil, statistics, subprocess, sys, time, zipfile
bench, zpath, out, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
infos = zipfile.ZipFile(zpath).infolist()
size = sum(i.file_size for i in infos)
files = sum(1 for i in infos if not i.filename.endswith("/"))
folders = len(infos) - files
print(f"archive: {files} files, {folders} folders, {size/1e6:.0f} MB unpacked, "
      f"{os.path.getsize(zpath)/1e6:.0f} MB zipped", file=sys.stderr)
# Warm the page cache with the archive.
with open(zpath, "rb") as f:
    while f.read(1 << 24):
        pass

def benchmark(name):
    def run():
        env = dict(os.environ, KESTRO_UNZIP_ZIP=zpath, KESTRO_UNZIP_DEST=out)
        r = subprocess.run([bench, "--benchmark_format=json", "--benchmark_filter=^" + name + "/"], env=env,
                           check=True, capture_output=True, text=True)
        b = json.loads(r.stdout)["benchmarks"][0]
        if b.get("error_occurred"):
            sys.exit(name + " failed: " + b.get("error_message", ""))
        return b["real_time"] / 1000.0  # ms -> s
    return run

def timed(cmd):
    def run():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        t = time.perf_counter()
        subprocess.run(cmd, check=True, cwd=out)
        return time.perf_counter() - t
    return run

# "inflate" reads every entry into memory and writes nothing: the bound.
tools = {
    "ours": benchmark("unpackArchive"),
    "inflate": benchmark("inflateOnly"),
    "bsdtar": timed(["bsdtar", "-xf", os.path.abspath(zpath)]),
    "unzip": timed(["unzip", "-q", os.path.abspath(zpath)]),
}
times = {k: [] for k in tools}
for r in range(rounds):
    for k, fn in tools.items():
        shutil.rmtree(out, ignore_errors=True)
        os.sync()
        times[k].append(fn())
    print(f"round {r+1}: " + ", ".join(f"{k} {size/1e6/times[k][-1]:.0f} MB/s" for k in tools), file=sys.stderr)
rate = {k: size / 1e6 / statistics.median(v) for k, v in times.items()}
print(f"unzip -q: {rate['unzip']:.0f} MB/s (median of {rounds})")
print(f"inflating alone: {rate['inflate']:.0f} MB/s: {rate['inflate']/rate['bsdtar']:.1f}x bsdtar")
print(f"unzip: ours {rate['ours']:.0f} MB/s, bsdtar {rate['bsdtar']:.0f} MB/s: {rate['ours']/rate['bsdtar']:.1f}x")
PY
