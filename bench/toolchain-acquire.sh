#!/usr/bin/env bash
# Acquisition of a 400 MB Build toolchain bundle (bench/make_toolchain_bench.py:
# 25,000 random files of 400 MB in all, signed) from a file-backed origin into
# an empty cache: download, verification, unpacking, freezing, validation and
# the four version probes. Fails (exit 1) when the process's peak RSS (VmHWM,
# from /usr/bin/time -v) reaches 1.5 GiB, or when the resolution fails. Uses
# an optimised build in build-bench/ and appends the result to
# bench/results/toolchain-acquire.txt.
# Usage: bash bench/toolchain-acquire.sh
set -euo pipefail
source "$(dirname "$0")/lib/toolchain-bench.sh"
key=$(python3 bench/make_toolchain_bench.py "$work/tree" 25000 400000000)
bundle=$(find "$work/tree" -name '*_linux_amd64.tar.gz' -printf '%s\n')
/usr/bin/time -v -o "$work/time" "$bin" "$work/tree/toolchain" "$key" "$work/cache" online >"$work/out"
read -r ms _ requests <"$work/out"
peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
limit=$((3 << 19))  # 1.5 GiB in KiB
line="$(date -u +%Y-%m-%dT%H:%MZ) acquire ${bundle}-byte bundle: ${ms} ms, ${requests} requests, peak RSS ${peak} KiB"
line+=" (limit ${limit} KiB); $(load_average)"
mkdir -p bench/results
echo "$line" | tee -a bench/results/toolchain-acquire.txt
[ "$peak" -lt "$limit" ] || { echo "FAIL: peak RSS at or over 1.5 GiB" >&2; exit 1; }
