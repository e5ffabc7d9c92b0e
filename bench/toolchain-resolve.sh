#!/usr/bin/env bash
# A warm offline resolution of the fixture Build toolchain (the test release
# generator's linux/amd64 bundle): the manifest and signature verified, every
# source hashed, every runtime tree compared with its archive, the Function
# schema runtime loaded and the four version probes run one after another,
# with no request and no write. The probes are child processes, so their cost
# is this machine's process-spawn floor: the budget is set from that floor,
# measured here as a shell running the four probes alone, one after another.
# Fails (exit 1) above 1.3 times the floor (best of five each), or when the
# offline run made a request or changed the cache. Uses an optimised build in
# build-bench/ and appends the result to bench/results/toolchain-resolve.txt.
# Usage: bash bench/toolchain-resolve.sh
set -euo pipefail
source "$(dirname "$0")/lib/toolchain-bench.sh"
key=$(python3 sdk/cli/cmd/vexamoor/testdata/make_releases.py "$work/tree" --toolchain | head -1)
"$bin" "$work/tree/toolchain" "$key" "$work/cache" online >/dev/null
entry=$work/cache/v1/cli-v1.2.3/linux-amd64
node=$(find "$entry/runtime/node" -path '*/bin/node')
python=$(find "$entry/runtime/python" -path '*/bin/python3')
uv=$(find "$entry/runtime/uv" -name uv -type f)
pnpm=$entry/runtime/pnpm/pnpm
state() { find "$work/cache" -printf '%p %m %s %T@\n' | sort | sha256sum; }
before=$(state)
faster() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }
best= probes=
for _ in 1 2 3 4 5; do
  read -r t rss requests < <("$bin" "$work/tree/toolchain" "$key" "$work/cache" offline)
  [ "$requests" = 0 ] || { echo "FAIL: the offline resolution made $requests requests" >&2; exit 1; }
  if faster "$t" "$best"; then best=$t; fi
  start=$(date +%s%N)
  for exe in "$node" "$pnpm" "$python" "$uv"; do "$exe" --version >/dev/null; done
  p=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", ns / 1e6 }')
  if faster "$p" "$probes"; then probes=$p; fi
done
[ "$(state)" = "$before" ] || { echo "FAIL: the offline resolution changed the cache" >&2; exit 1; }
limit=$(awk -v p="$probes" 'BEGIN { printf "%.1f", 1.3 * p }')
line="$(date -u +%Y-%m-%dT%H:%MZ) offline-resolve ${best} ms; probes alone ${probes} ms (limit 1.3 x that: ${limit} ms);"
line+=" peak RSS ${rss} KiB; $(load_average)"
mkdir -p bench/results
echo "$line" | tee -a bench/results/toolchain-resolve.txt
awk -v t="$best" -v l="$limit" 'BEGIN { exit !(t <= l) }' || { echo "FAIL: over 1.3 times the probes alone" >&2; exit 1; }
