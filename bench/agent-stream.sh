#!/usr/bin/env bash
# One `agent send` turn of 10,000 small delta frames and the terminal event
# through the real command, agent service and WebSocket dialer on loopback,
# written to a pipe: from frame received to bytes written, p99 under 2 ms, and
# at least 20,000 events a second, in the plain view and the typed JSON
# stream. Builds an optimised, unsanitised copy in build-bench/ and appends
# the result to bench/results/agent-stream.txt; exits 1 over budget.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j 3 --target agent_stream_bench >/dev/null
mkdir -p bench/results
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
{
  stamp
  build-bench/sdk/cli/internal/command/agent_stream_bench
} >"$out" || status=$?
tee -a bench/results/agent-stream.txt <"$out"
exit "$status"
