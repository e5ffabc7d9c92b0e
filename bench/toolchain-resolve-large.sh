#!/usr/bin/env bash
# A warm offline resolution of a cached 500 MB, 25,000-file Build toolchain
# (bench/make_toolchain_bench.py: 250 MB of random files unpacked, the same
# again in its cached sources) against its floor: sha256sum over every cached
# file plus the four version probes run alone, one after another. Every
# resolution re-verifies the whole entry, so it cannot beat that floor; it
# fails (exit 1) above 1.3 times it (best of three runs each, page cache
# warm). Uses an optimised build in build-bench/ and appends the result to
# bench/results/toolchain-resolve-large.txt.
# Usage: bash bench/toolchain-resolve-large.sh
set -euo pipefail
source "$(dirname "$0")/lib/toolchain-bench.sh"
key=$(python3 bench/make_toolchain_bench.py "$work/tree" 25000 250000000)
"$bin" "$work/tree/toolchain" "$key" "$work/cache" online >/dev/null
entry=$work/cache/v1/cli-v1.2.3/linux-amd64
files=$(find "$entry" -type f | wc -l)
bytes=$(find "$entry" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
min() { if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }
node=$(find "$entry/runtime/node" -path '*/bin/node')
python=$(find "$entry/runtime/python" -path '*/bin/python3')
uv=$(find "$entry/runtime/uv" -name uv -type f)
pnpm=$entry/runtime/pnpm/pnpm
ours= hash= probes=
for _ in 1 2 3; do
  read -r t _ requests < <("$bin" "$work/tree/toolchain" "$key" "$work/cache" offline)
  [ "$requests" = 0 ] || { echo "FAIL: the offline resolution made $requests requests" >&2; exit 1; }
  ours=$(min "$ours" "${t%.*}")
  start=$(date +%s%N)
  find "$entry" -type f -print0 | xargs -0 sha256sum >/dev/null
  hash=$(min "$hash" "$(ms_since "$start")")
  start=$(date +%s%N)
  for exe in "$node" "$pnpm" "$python" "$uv"; do "$exe" --version >/dev/null; done
  probes=$(min "$probes" "$(ms_since "$start")")
done
floor=$((hash + probes))
line="$(date -u +%Y-%m-%dT%H:%MZ) offline-resolve-large ${ours} ms; sha256sum ${hash} ms + probes ${probes} ms"
line+=" (limit 1.3 x ${floor} ms); ${files} files, ${bytes} bytes cached; $(load_average)"
mkdir -p bench/results
echo "$line" | tee -a bench/results/toolchain-resolve-large.txt
awk -v o="$ours" -v f="$floor" 'BEGIN { exit !(o <= 1.3 * f) }' || { echo "FAIL: over 1.3 x the floor" >&2; exit 1; }
