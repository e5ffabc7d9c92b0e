#!/usr/bin/env bash
# The Studio status answer (every open Local Studio page polls it each 2 s)
# for a Workspace of 50 Apps and 200 Functions, asked 500 times over one
# loopback keep-alive connection with the Studio token. Fails (exit 1) when
# the 99th percentile reaches 5 ms. Uses an optimised build in build-bench/
# and appends the result to bench/results/studio-status.txt.
# Usage: bash bench/studio-status.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j 3 --target dev_studio_status_bench >/dev/null
bin=build-bench/sdk/cli/internal/domains/dev/dev_studio_status_bench

read -r bytes p50 p99 max < <("$bin")
mkdir -p bench/results
{
  stamp
  echo "status document of ${bytes} bytes: median ${p50} ms, p99 ${p99} ms (budget 5), max ${max} ms"
} | tee -a bench/results/studio-status.txt
python3 -c "import sys; sys.exit(0 if $p99 < 5 else 1)"
