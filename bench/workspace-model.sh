#!/usr/bin/env bash
# Resolution of a Workspace checkout as it grows: the release build of
# workspace-model-json resolves generated checkouts of 1,000 and 10,000 Apps
# (100 Queries fixed), then of 1,000 and 10,000 Queries (100 Apps fixed).
# Ten times the items may cost at most 12 times the time and the peak RSS;
# the script fails (exit 1) otherwise and appends its result to
# bench/results/workspace-model.txt.
# Usage: bash bench/workspace-model.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF >/dev/null
cmake --build build --target workspace-model-json -j "${VX_BENCH_JOBS:-3}" >/dev/null
tool=build/toolchain/workspace-model/workspace-model-json

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p bench/results
python3 - "$tool" "$work" <<'PY' | tee -a bench/results/workspace-model.txt
import datetime, os, resource, subprocess, sys, time, uuid

tool, work = sys.argv[1], sys.argv[2]

def checkout(name, apps, queries):
    root = os.path.join(work, name)
    os.makedirs(os.path.join(root, "apps"))
    os.makedirs(os.path.join(root, "queries"))
    with open(os.path.join(root, "vexamoor.toml"), "w") as f:
        f.write('[workspace]\ncontract = 2\n\n[toolchain]\nchannel = "stable"\n')
    for q in range(queries):
        slug = f"query-{q:05d}"
        with open(os.path.join(root, "queries", slug + ".sql"), "w") as f:
            f.write(f"select id, total\r\nfrom orders_{q}\r\nwhere region = :region\r\n\r\n")
        with open(os.path.join(root, "queries", slug + ".schema.json"), "w") as f:
            f.write('{"schemaVersion": 1, "generatedBy": "bench", "query": "%s", '
                    '"parameters": [{"name": "region", "type": "VARCHAR", "required": true}], '
                    '"result": {"columns": [{"name": "id", "type": "BIGINT"}, {"name": "total", "type": "DOUBLE"}]}}\n' % slug)
    for a in range(apps):
        d = os.path.join(root, "apps", f"app-{a:05d}")
        os.makedirs(os.path.join(d, "src"))
        open(os.path.join(d, "src", "main.tsx"), "w").close()
        open(os.path.join(d, "index.html"), "w").close()
        open(os.path.join(d, "vite.config.ts"), "w").close()
        named = ", ".join(f'"query-{(a + k) % queries:05d}"' for k in range(3))
        with open(os.path.join(d, "vexamoor.toml"), "w") as f:
            f.write(f'[app]\nid = "{uuid.uuid4()}"\ntitle = "App {a}"\n\n[capabilities]\nqueries = [{named}]\n')
    return root

def run(root):
    """Wall time and peak RSS (KiB) of one resolution."""
    t = time.perf_counter()
    child = subprocess.Popen([tool, root], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - t
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{tool} {root} exited {child.returncode}")
    return elapsed, usage.ru_maxrss

def measure(root, runs=5):
    run(root)  # warm the page cache
    samples = [run(root) for _ in range(runs)]
    return min(t for t, _ in samples), max(r for _, r in samples)

rev = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
print(f"# {datetime.datetime.utcnow().strftime('%Y-%m-%dT%H:%M:%SZ')} {rev or 'unknown'}")
ok = True
for label, small, large in (("Apps", (1000, 100), (10000, 100)), ("Queries", (100, 1000), (100, 10000))):
    results = []
    for apps, queries in (small, large):
        root = checkout(f"{label}-{apps}-{queries}", apps, queries)
        results.append(measure(root))
    (t1, r1), (t10, r10) = results
    time_ratio, rss_ratio = t10 / t1, r10 / r1
    within = time_ratio <= 12 and rss_ratio <= 12
    ok = ok and within
    n1, n10 = (small[0], large[0]) if label == "Apps" else (small[1], large[1])
    print(f"{label:8} {n1:>6}: {t1*1000:8.1f} ms {r1/1024:7.1f} MiB   {n10:>6}: {t10*1000:8.1f} ms {r10/1024:7.1f} MiB   "
          f"x{time_ratio:.1f} time, x{rss_ratio:.1f} RSS ({'within' if within else 'OVER'} the 12x budget)")
sys.exit(0 if ok else 1)
PY
