#!/usr/bin/env bash
# The App artifact collector over 10,000 files of 200 MiB in all, side by side
# with sha256sum over the same files (page cache warm, best of five runs
# each). Fails (exit 1) when the collector takes more than 1.3 times
# sha256sum's time or its peak memory reaches 64 MiB, or when a child writing
# 20 MiB to each stream leaves the runner's captures above their bounds
# (1 MiB each, plus the 30-byte truncation marker on the combined one). Uses
# an optimised build in build-bench/ and appends the result to
# bench/results/build-artifacts.txt.
# Usage: bash bench/build-artifacts.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench --target build_artifacts_bench -j "${VX_BENCH_JOBS:-3}" >/dev/null
bin=build-bench/toolchain/workspace-build/build_artifacts_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 100 directories of 100 files; sizes spread around 20,970 bytes so that the
# whole stays just under the 200 MiB per-App limit.
python3 - "$work/app" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
limit = 200 * 1024 * 1024
n = 10000
base = (limit - 4096) // n
os.makedirs(root)
with open(os.path.join(root, "index.html"), "wb") as f:
    f.write(b"<!doctype html>")
for d in range(100):
    sub = os.path.join(root, "assets", "d%03d" % d)
    os.makedirs(sub)
    for i in range(100 if d < 99 else 99):
        size = base + rng.randint(-200, 200)
        with open(os.path.join(sub, "f%03d.js" % i), "wb") as f:
            f.write(os.urandom(size))
PY
(cd "$work/app" && find . -type f -print0 | sort -z >"$work/list")
(cd "$work/app" && xargs -0 cat <"$work/list" >/dev/null) # warm the page cache

mkdir -p bench/results
{
  stamp
  python3 - "$bin" "$work" <<'PY'
import os, subprocess, sys, time

bin, work = sys.argv[1], sys.argv[2]
app = os.path.join(work, "app")
names = open(os.path.join(work, "list"), "rb").read().split(b"\0")[:-1]

def run(argv, cwd=None):
    """Wall time, peak RSS (KiB) and standard output of one run."""
    t = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - t
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} exited {os.waitstatus_to_exitcode(status)}")
    return elapsed, usage.ru_maxrss, out.decode()

def best(argv, cwd=None, runs=5):
    samples = [run(argv, cwd) for _ in range(runs)]
    return min(t for t, _, _ in samples), max(r for _, r, _ in samples), samples[0][2]

# sha256sum over the same files in one process (the list fits one command line).
theirs_t, _, _ = best(["sha256sum", "--"] + [n.decode() for n in names], cwd=app)
ours_t, ours_rss, summary = best([bin, "collect", app])
_, capture_rss, capture = run([bin, "capture", str(20 * 1024 * 1024)])
capture = capture.strip()

ratio = ours_t / theirs_t
want_capture = "output 1048606 truncated 1 stdout 1048576 truncated 1"
ok = ratio <= 1.3 and ours_rss < 65536 and capture == want_capture
print(f"collect: {summary.split(' ', 1)[1].strip()}")
print(f"collect {ours_t*1000:.0f} ms, sha256sum {theirs_t*1000:.0f} ms: x{ratio:.2f} "
      f"({'within' if ratio <= 1.3 else 'OVER'} the 1.3x budget)")
print(f"collect peak RSS {ours_rss/1024:.1f} MiB ({'within' if ours_rss < 65536 else 'OVER'} the 64 MiB budget)")
print(f"20 MiB child: {capture} ({'at' if capture == want_capture else 'NOT at'} the bounds), "
      f"peak RSS {capture_rss/1024:.1f} MiB")
sys.exit(0 if ok else 1)
PY
} | tee -a bench/results/build-artifacts.txt
