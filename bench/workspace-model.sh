#!/usr/bin/env bash
# Resolution of a Workspace checkout as it grows: the release build of
# workspace-model-json resolves generated checkouts of 1,000 and 10,000 Apps
# (100 Queries fixed), of 1,000 and 10,000 Queries (100 Apps fixed), both
# with the Node pair and the build graph in, of 1,000 and 10,000 Functions
# (10 Apps and 10 Queries fixed), and of a pnpm-lock.yaml with 1,000 and
# 10,000 locked dependencies. Ten times the items may cost at most 12 times
# the time and the peak RSS; every resolution with Functions must start the
# declaration extractor exactly once (children are counted through a wrapper
# of the interpreter). The script fails (exit 1) otherwise and appends its
# result to bench/results/workspace-model.txt. It needs a CPython 3.12 in
# pyenv's versions directory (or VEXAMOOR_WORKSPACE_MODEL_PYTHON).
# Usage: bash bench/workspace-model.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF >/dev/null
cmake --build build --target workspace-model-json -j "${VX_BENCH_JOBS:-3}" >/dev/null
tool=build/toolchain/workspace-model/workspace-model-json

python=${VEXAMOOR_WORKSPACE_MODEL_PYTHON:-$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12.*/bin/python3.12 2>/dev/null | sort -V | tail -n 1)}
if [ -z "$python" ] || [ ! -x "$python" ]; then
  echo "bench/workspace-model.sh: no CPython 3.12 (set VEXAMOOR_WORKSPACE_MODEL_PYTHON)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p bench/results
{
  stamp
  python3 - "$tool" "$work" "$python" <<'PY'
import os, subprocess, sys, time, uuid

tool, work, python = sys.argv[1], sys.argv[2], sys.argv[3]

# The interpreter the resolver sees: a wrapper that logs each start (probe
# or extractor run) and then becomes the real CPython 3.12.
children = os.path.join(work, "children.log")
wrapper = os.path.join(work, "python")
with open(wrapper, "w") as f:
    f.write(f'#!/bin/sh\necho "$*" >> "{children}"\nexec "{python}" "$@"\n')
os.chmod(wrapper, 0o755)
os.environ["VEXAMOOR_WORKSPACE_MODEL_PYTHON"] = wrapper

FUNCTION = """from typing import Any

import vexamoor

fn = vexamoor.function(
    id="{id}",
    name="Function {n}",
    access="key",
    timeout="15m",
    schedule="*/30 * * * MON-FRI",
)


@fn.get("/items")
def items(region: str | None = None, *, limit: int = 50) -> list[dict[str, Any]]:
    return []


@fn.action
def refresh(payload: dict[str, Any]) -> dict[str, int]:
    return {{}}
"""

def node_pair(root, dependencies=1):
    names = [f"pkg-{d:05d}" for d in range(dependencies)]
    with open(os.path.join(root, "package.json"), "w") as f:
        f.write('{"dependencies": {' + ", ".join(f'"{n}": "^1.{i}.0"' for i, n in enumerate(names)) + '}}\n')
    with open(os.path.join(root, "pnpm-lock.yaml"), "w") as f:
        f.write("lockfileVersion: '9.0'\n\nimporters:\n\n  .:\n    dependencies:\n")
        for i, n in enumerate(names):
            f.write(f"      {n}:\n        specifier: ^1.{i}.0\n        version: 1.{i}.3\n")
        f.write("\npackages:\n\n")
        for i, n in enumerate(names):
            f.write(f"  {n}@1.{i}.3:\n    resolution: {{integrity: sha512-{'A' * 86}==}}\n\n")

def python_pair(root):
    with open(os.path.join(root, "pyproject.toml"), "w") as f:
        f.write('[project]\nname = "bench"\nversion = "0.1.0"\n')
    with open(os.path.join(root, "uv.lock"), "w") as f:
        f.write('version = 1\nrequires-python = ">=3.12"\n\n[[package]]\nname = "bench"\nversion = "0.1.0"\nsource = { virtual = "." }\n')

def checkout(name, apps, queries, functions=0, dependencies=1):
    root = os.path.join(work, name)
    os.makedirs(os.path.join(root, "apps"))
    os.makedirs(os.path.join(root, "queries"))
    with open(os.path.join(root, "vexamoor.toml"), "w") as f:
        f.write('[workspace]\ncontract = 2\n\n[toolchain]\nchannel = "stable"\n')
    node_pair(root, dependencies)
    if functions:
        python_pair(root)
    for n in range(functions):
        d = os.path.join(root, "functions", f"fn-{n:05d}")
        os.makedirs(d)
        with open(os.path.join(d, "function.py"), "w") as f:
            f.write(FUNCTION.format(id=uuid.uuid4(), n=n))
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
        named = ", ".join(f'"query-{(a + k) % queries:05d}"' for k in range(min(3, queries)))
        with open(os.path.join(d, "vexamoor.toml"), "w") as f:
            f.write(f'[app]\nid = "{uuid.uuid4()}"\ntitle = "App {a}"\n\n[capabilities]\nqueries = [{named}]\n')
    return root

def run(root, expect_functions, check=False):
    """Wall time and peak RSS (KiB) of one resolution; with check, also that
    the checkout has no diagnostics and the extractor ran once."""
    open(children, "w").close()
    output = os.path.join(work, "model.json")
    t = time.perf_counter()
    with open(output if check else os.devnull, "wb") as out:
        child = subprocess.Popen([tool, root], stdout=out)
        _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - t
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{tool} {root} exited {child.returncode}")
    with open(children) as f:
        runs = sum(1 for line in f if "vexamoor-extractor-" in line)
    if runs != (1 if expect_functions else 0):
        sys.exit(f"{tool} {root}: {runs} extractor runs in one resolution")
    if check:
        with open(output, "rb") as f:
            f.seek(max(0, os.path.getsize(output) - 64))
            if not f.read().endswith(b'"diagnostics": []\n}\n'):
                sys.exit(f"{tool} {root}: the generated checkout has diagnostics")
        os.remove(output)
    return elapsed, usage.ru_maxrss

def measure(root, functions, runs=5):
    run(root, functions, check=True)  # also warms the page cache
    samples = [run(root, functions) for _ in range(runs)]
    return min(t for t, _ in samples), max(r for _, r in samples)

ok = True
# (label, (apps, queries, functions, locked dependencies) small, then large)
series = (
    ("Apps", (1000, 100, 0, 1), (10000, 100, 0, 1)),
    ("Queries", (100, 1000, 0, 1), (100, 10000, 0, 1)),
    ("Functions", (10, 10, 1000, 1), (10, 10, 10000, 1)),
    ("Locked", (1, 1, 0, 1000), (1, 1, 0, 10000)),
)
for label, small, large in series:
    grows = [i for i in range(4) if small[i] != large[i]][0]
    results = []
    for counts in (small, large):
        root = checkout(f"{label}-{counts[grows]}", *counts)
        results.append(measure(root, counts[2] > 0))
    (t1, r1), (t10, r10) = results
    time_ratio, rss_ratio = t10 / t1, r10 / r1
    within = time_ratio <= 12 and rss_ratio <= 12
    ok = ok and within
    n1, n10 = small[grows], large[grows]
    print(f"{label:9} {n1:>6}: {t1*1000:8.1f} ms {r1/1024:7.1f} MiB   {n10:>6}: {t10*1000:8.1f} ms {r10/1024:7.1f} MiB   "
          f"x{time_ratio:.1f} time, x{rss_ratio:.1f} RSS ({'within' if within else 'OVER'} the 12x budget); "
          f"load average {os.getloadavg()[0]:.2f}", flush=True)
sys.exit(0 if ok else 1)
PY
} | tee -a bench/results/workspace-model.txt
