#!/usr/bin/env bash
# query capture's parameter typing over a 100 KB SQL text with 50
# placeholders that only their names type, each in a comparison and a
# condition whose patterns read the whole text before failing: under 50 ms,
# and the same placeholders in 200 KB at most 2.5 times that (linear growth),
# the 100 KB time taken as 1 ms when it is shorter, where timer noise would
# outweigh the ratio. Uses an optimised build in build-bench/ and appends the
# result to bench/results/query-infer.txt.
# Usage: bash bench/query-infer.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench --target capture_infer_bench -j "${VX_BENCH_JOBS:-3}" >/dev/null
bin=build-bench/sdk/cli/internal/domains/scaffold/capture_infer_bench

small=$("$bin" 100000)
big=$("$bin" 200000)
mkdir -p bench/results
verdict=$(python3 - "$small" "$big" <<'PY'
import sys
small, big = float(sys.argv[1]), float(sys.argv[2])
ok = small < 50 and big <= 2.5 * max(small, 1.0)
print(("PASS" if ok else "FAIL") + f" 100KB {small:.2f} ms, 200KB {big:.2f} ms (x{big / max(small, 0.01):.2f})")
PY
)
echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) $verdict; $(load_average)" | tee -a bench/results/query-infer.txt
[[ $verdict == PASS* ]]
