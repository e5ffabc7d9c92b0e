#!/usr/bin/env bash
# A warm offline resolution of the fixture Build toolchain (the test release
# generator's linux/amd64 bundle): the manifest and signature verified, every
# source hashed, every runtime tree compared with its archive, the Function
# schema runtime loaded and the four version probes run one after another,
# with no request and no write. Fails (exit 1) above 30 ms (best of five) or
# when the offline run made a request or changed the cache. Uses an optimised
# build in build-bench/ and appends the result to bench/results/toolchain-resolve.txt.
# Usage: bash bench/toolchain-resolve.sh
set -euo pipefail
source "$(dirname "$0")/lib/toolchain-bench.sh"
key=$(python3 sdk/cli/cmd/vexamoor/testdata/make_releases.py "$work/tree" --toolchain | head -1)
"$bin" "$work/tree/toolchain" "$key" "$work/cache" online >/dev/null
state() { find "$work/cache" -printf '%p %m %s %T@\n' | sort | sha256sum; }
before=$(state)
best=
for _ in 1 2 3 4 5; do
  read -r t rss requests < <("$bin" "$work/tree/toolchain" "$key" "$work/cache" offline)
  [ "$requests" = 0 ] || { echo "FAIL: the offline resolution made $requests requests" >&2; exit 1; }
  if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
done
[ "$(state)" = "$before" ] || { echo "FAIL: the offline resolution changed the cache" >&2; exit 1; }
line="$(date -u +%Y-%m-%dT%H:%MZ) offline-resolve ${best} ms (limit 30 ms); peak RSS ${rss} KiB"
mkdir -p bench/results
echo "$line" | tee -a bench/results/toolchain-resolve.txt
awk -v t="$best" 'BEGIN { exit !(t < 30) }' || { echo "FAIL: over 30 ms" >&2; exit 1; }
