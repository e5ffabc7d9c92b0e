#!/usr/bin/env bash
# doctor's costs. `doctor --python` over a checkout of 100 Functions of
# 512 KiB each (imports, docstrings and comments) must finish in under 1 s,
# and its peak memory must stay flat: at most 8 MiB more than over 10 such
# Functions. The engine with eleven probes of one second each must finish
# within 1.2 times what four workers need for the table (three rounds: 3 s).
# Uses an optimised build in build-bench/ and appends the result to
# bench/results/doctor.txt. Fails (exit 1) when a budget is exceeded.
# Usage: bash bench/doctor.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j "${VX_BENCH_JOBS:-3}" --target vexamoor doctor_engine_bench >/dev/null
bin=build-bench/bin/vexamoor
engine=build-bench/sdk/cli/internal/domains/doctor/doctor_engine_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_checkout() { # dir count
  mkdir -p "$1"
  printf '[workspace]\ncontract = 1\n' >"$1/vexamoor.toml"
  mkdir -p "$1/.git"
  python3 - "$1" "$2" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
chunk = ('import os, json\nfrom fastapi import (\n    FastAPI,\n    Request)\n"""docstring import boto3"""\n'
         '# import openai\nx = "import duckdb"  # a comment\n@app.get("/items")\ndef f(): return lake.sync\n')
body = (chunk * (524288 // len(chunk) + 1))[:524288]
for i in range(n):
    d = os.path.join(root, "functions", "f%03d" % i)
    os.makedirs(d)
    open(os.path.join(d, "function.py"), "w").write(body)
PY
}
make_checkout "$work/big" 100
make_checkout "$work/small" 10

now() { date +%s%N; }
best_ms() { # dir: the fastest of five runs of doctor --python, in milliseconds
  local best= start end t
  for _ in 1 2 3 4 5; do
    start=$(now)
    (cd "$1" && "$OLDPWD/$bin" doctor --python -o json >/dev/null) || true
    end=$(now)
    t=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
rss_kb() { # dir: peak resident memory of one run, in KiB
  (cd "$1" && /usr/bin/time -o "$work/time" -f %M "$OLDPWD/$bin" doctor --python -o json >/dev/null) || true
  tail -1 "$work/time"
}
report=$(cd "$work/big" && "$OLDPWD/$bin" doctor --python -o json) || true
case "$report" in *'"applicable":true'*'"path":"functions/f099/function.py"'*) ;; *) echo "the checkout was not inspected: ${report:0:300}"; exit 1 ;; esac
python_ms=$(best_ms "$work/big")
big_rss=$(rss_kb "$work/big")
small_rss=$(rss_kb "$work/small")
engine_ms=$("$engine" 1000)

fail=0
line="doctor --python 100 x 512 KiB: ${python_ms} ms (budget 1000); peak RSS ${big_rss} KiB vs ${small_rss} KiB for 10;"
line+=" engine 11 x 1 s: ${engine_ms} ms (budget 3600)"
[ "$python_ms" -lt 1000 ] || fail=1
[ $((big_rss - small_rss)) -le 8192 ] || fail=1
[ "$engine_ms" -le 3600 ] || fail=1
mkdir -p bench/results
echo "$(date -u +%FT%TZ) $line; $(load_average)" | tee -a bench/results/doctor.txt
[ "$fail" -eq 0 ] || { echo "OVER BUDGET"; exit 1; }
