#!/usr/bin/env bash
# One change-watcher scan (the dev loop polls every 700 ms) over checkouts of
# 10,000 and 50,000 watched files spread over Functions and Queries, page
# cache warm, best of five scans each. Fails (exit 1) when the 10,000-file
# scan takes 70 ms or more, or when the 50,000-file scan takes more than 7
# times the 10,000-file one (linear growth; a plain walk with lstat of the
# same trees already grows about 5.2 times here, the file system's own share). Uses an
# optimised build in build-bench/ and appends the result to
# bench/results/dev-watch.txt.
# Usage: bash bench/dev-watch.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j 3 --target dev_watch_bench >/dev/null
bin=build-bench/sdk/cli/internal/domains/dev/dev_watch_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_tree() { # dir files: a checkout with that many watched files
  python3 - "$1" "$2" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
for f in ("vexamoor.toml", "pyproject.toml", "uv.lock", "package.json", "pnpm-lock.yaml"):
    open(os.path.join(root, f), "w").write("x\n")
for a in range(20):
    os.makedirs(os.path.join(root, "apps", f"app{a}"))
    open(os.path.join(root, "apps", f"app{a}", "vexamoor.toml"), "w").write("x\n")
left = n - 25
queries = left // 10
for q in range(queries):
    open(os.path.join(root, "queries", f"q{q}.sql") if os.path.isdir(os.path.join(root, "queries"))
         else (os.makedirs(os.path.join(root, "queries")) or os.path.join(root, "queries", f"q{q}.sql")), "w").write("select 1\n")
left -= queries
per = 50
for i in range(left):
    d = os.path.join(root, "functions", f"fn{i // per}", "pkg")
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, f"m{i % per}.py"), "w").write("x = 1\n")
    # Skipped content that must cost nothing.
    if i % per == 0:
        os.makedirs(os.path.join(d, "__pycache__"), exist_ok=True)
        open(os.path.join(d, "__pycache__", "m.pyc"), "w").write("")
PY
}
make_tree "$work/small" 10000
make_tree "$work/big" 50000

read -r small_files small_ms < <("$bin" "$work/small")
read -r big_files big_ms < <("$bin" "$work/big")
ratio=$(python3 -c "print(f'{$big_ms / max($small_ms, 0.01):.2f}')")
mkdir -p bench/results
{
  stamp
  echo "scan of ${small_files} files ${small_ms} ms (budget 70), of ${big_files} files ${big_ms} ms, ratio ${ratio} (budget 7.0)"
} | tee -a bench/results/dev-watch.txt
python3 -c "import sys; sys.exit(0 if $small_ms < 70 and $big_ms <= 7 * $small_ms else 1)"
