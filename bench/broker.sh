#!/usr/bin/env bash
# The local broker on loopback, optimised build. (1) One Function route call
# proxying 32 MiB each way (the page's body to the Function, the Function's
# answer to the page): the broker's peak resident memory may grow by less
# than 16 MiB over what it held after a small warm-up call. (2) Run-status
# GETs with a dev-session token over 8 keep-alive connections, paced at
# 2,000 a second for 10 s: every one answered 200, the achieved rate at
# least 1,950 a second, p99 under 5 ms (measured from when each request was
# due). Exits 1 when a budget is missed; appends the result to
# bench/results/broker.txt.
# Usage: bash bench/broker.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j 3 --target dev_broker_serve dev_broker_bench >/dev/null
dir=build-bench/sdk/cli/internal/domains/dev
serve=$dir/dev_broker_serve bench=$dir/dev_broker_bench

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$bench" function >"$work/function" &
pids+=($!)
until [ -s "$work/function" ]; do sleep 0.05; done
function_port=$(head -1 "$work/function")

token=$(python3 -c 'import secrets; print(secrets.token_hex(24))')
app_port=5173
"$serve" --token "$token" --app "bench=$app_port" --function "sink=$function_port" >"$work/broker" &
broker_pid=$!
pids+=("$broker_pid")
until [ -s "$work/broker" ]; do sleep 0.05; done
read -r origin run_id <"$work/broker"
broker_port=${origin##*:}

kib() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$broker_pid/status"; }

# Warm-up: the HTTP library loads and the first connections are made.
"$bench" proxy "$broker_port" "$token" sink 1024 >/dev/null
before=$(kib VmRSS)
proxied=$("$bench" proxy "$broker_port" "$token" sink $((32 * 1024 * 1024)))
peak=$(kib VmHWM)
growth=$(( (peak - before) / 1024 ))

status=$("$bench" status "$broker_port" "http://127.0.0.1:$app_port" "$run_id" 8 2000 10)
read -r _ requests _ failures _ rate _ p50 _ p99 _ max <<<"$status"

mkdir -p bench/results
{
  stamp
  echo "proxy 32 MiB each way: $proxied; RSS $((before / 1024)) MiB before, peak $((peak / 1024)) MiB, growth ${growth} MiB (budget < 16)"
  echo "run status, 8 connections at 2000/s: $requests requests, $failures failures, $rate/s, p50 $p50 ms, p99 $p99 ms (budget < 5), max $max ms"
} | tee -a bench/results/broker.txt
python3 - "$growth" "$failures" "$rate" "$p99" <<'PY'
import sys
growth, failures, rate, p99 = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
sys.exit(0 if growth < 16 and failures == 0 and rate >= 1950 and p99 < 5 else 1)
PY
