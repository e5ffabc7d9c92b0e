#!/usr/bin/env bash
# HTTP adapter benchmark on loopback: peak memory of a 256 MiB download to a
# file (budget 64 MiB) and connection reuse over 1,000 sequential requests.
# Builds an optimised, unsanitised copy in build-bench/ and appends the result
# to bench/results/http.txt.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench --target http_bench >/dev/null
mkdir -p bench/results
{
  stamp
  build-bench/sdk/cli/internal/adapters/filetransfer/http_bench
} | tee -a bench/results/http.txt
