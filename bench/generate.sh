#!/usr/bin/env bash
# Client generation as a Workspace grows: the release executable runs
# `generate` (writing every client) and `generate --check` on generated
# checkouts of 500 Queries and 10 Apps, 1,000 Queries and 10 Apps, and 500
# Queries and 20 Apps. Every App has its own ceiling (all Queries but a tenth
# of them), so each App costs a rendering of its own. 500 Queries and 10 Apps
# must take under 1 s; doubling Queries or Apps may cost at most 3 times the
# time. The script fails (exit 1) otherwise and appends its result to
# bench/results/generate.txt.
# Usage: bash bench/generate.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF >/dev/null
cmake --build build --target vexamoor -j "${VX_BENCH_JOBS:-3}" >/dev/null
exe=$PWD/build/bin/vexamoor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p bench/results
{
  stamp
  python3 - "$exe" "$work" <<'PY'
import os, subprocess, sys, time

exe, work = sys.argv[1], sys.argv[2]

def checkout(queries, apps):
    root = os.path.join(work, f"q{queries}-a{apps}")
    os.makedirs(os.path.join(root, "queries"))
    with open(os.path.join(root, "vexamoor.toml"), "w") as f:
        f.write('[workspace]\ncontract = 1\n')
    # Apps need the root manifest and an agreeing lockfile.
    with open(os.path.join(root, "package.json"), "w") as f:
        f.write('{}\n')
    with open(os.path.join(root, "pnpm-lock.yaml"), "w") as f:
        f.write("lockfileVersion: '9.0'\nimporters:\n  .: {}\n")
    for q in range(queries):
        slug = f"query-{q:05d}"
        with open(os.path.join(root, "queries", slug + ".sql"), "w") as f:
            f.write(f"select id, region, total, placed_at\nfrom orders_{q}\nwhere region = $region and total > $min_total\n")
        with open(os.path.join(root, "queries", slug + ".schema.json"), "w") as f:
            f.write('{"schemaVersion": 1, "query": "%s", "parameters": ['
                    '{"name": "region", "type": "VARCHAR", "required": true}, '
                    '{"name": "min_total", "type": "DECIMAL(18, 2)", "required": false}], '
                    '"result": {"columns": [{"name": "id", "type": "BIGINT"}, {"name": "region", "type": "VARCHAR"}, '
                    '{"name": "total", "type": "DOUBLE"}, {"name": "placed_at", "type": "TIMESTAMP"}]}}\n' % slug)
    for a in range(apps):
        d = os.path.join(root, "apps", f"app-{a:03d}")
        os.makedirs(os.path.join(d, "src"))
        open(os.path.join(d, "src", "main.tsx"), "w").close()
        named = ", ".join(f'"query-{q:05d}"' for q in range(queries) if q % 10 != a % 10 or q % apps == a)
        with open(os.path.join(d, "vexamoor.toml"), "w") as f:
            f.write(f'[capabilities]\nqueries = [{named}]\n')
    return root

def timed(root, *args, want=0):
    t = time.perf_counter()
    r = subprocess.run([exe, "generate", *args], cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - t
    if r.returncode != want:
        sys.exit(f"vexamoor generate {' '.join(args)} in {root} exited {r.returncode}: {r.stderr}")
    return elapsed

def measure(queries, apps, runs=5):
    root = checkout(queries, apps)
    timed(root, "--check", want=1)  # warm the page cache
    write = timed(root)
    check = min(timed(root, "--check") for _ in range(runs))
    again = min(timed(root) for _ in range(runs))
    return write, check, again

ok = True
base = None
for queries, apps in ((500, 10), (1000, 10), (500, 20)):
    write, check, again = measure(queries, apps)
    worst = max(write, check, again)
    verdict = ""
    if base is None:
        base = worst
        within = worst < 1.0
        verdict = "within the 1 s budget" if within else "OVER the 1 s budget"
    else:
        within = worst <= 3 * base
        verdict = f"x{worst / base:.1f} for twice the items ({'within' if within else 'OVER'} the 3x budget)"
    ok = ok and within
    print(f"{queries:5} Queries {apps:3} Apps: write {write*1000:7.1f} ms, check {check*1000:7.1f} ms, "
          f"rewrite {again*1000:7.1f} ms  {verdict}; load average {os.getloadavg()[0]:.2f}", flush=True)
sys.exit(0 if ok else 1)
PY
} | tee -a bench/results/generate.txt
