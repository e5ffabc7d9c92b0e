#!/usr/bin/env bash
# Self-update memory: the test variant updates a copy of itself from a signed
# 100 MiB archive over TLS on loopback; peak memory must stay under twice the
# archive plus 32 MiB. Builds an optimised, unsanitised copy in build-bench/
# and appends the result to bench/results/update.txt.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench --target update_bench vexamoor-release-test >/dev/null
mkdir -p bench/results
{
  stamp
  build-bench/sdk/cli/cmd/vexamoor/update_bench build-bench/bin/vexamoor-release-test
} | tee -a bench/results/update.txt
