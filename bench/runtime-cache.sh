#!/usr/bin/env bash
# Ensure of a cached Function execution runtime (150 MB in 15,000 files): the
# whole re-verification (stored manifest and signature, the archive's digest,
# its entries, and every unpacked file) against sha256sum over the archive and
# the unpacked files (page cache warm, best of three runs each). Fails (exit
# 1) when ours takes more than 2.5 times sha256sum's time, or when its peak
# RSS exceeds the archive's size plus 64 MiB. Uses an optimised build in
# build-bench/ and appends the result to bench/results/runtime-cache.txt.
# Usage: bash bench/runtime-cache.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j 3 --target runtime_cache_bench >/dev/null
bin=build-bench/sdk/cli/internal/domains/release/runtime_cache_bench

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
key=$(python3 bench/make_runtime_bench.py "$work/tree" 15000 150000000)
archive=$(find "$work/tree" -name '*.tar.gz')

"$bin" "$work/tree" "$key" "$work/cache" >/dev/null  # downloads and builds the entry
best() { # a command printing its milliseconds first: the fastest of three
  local b= t rss peak=
  for _ in 1 2 3; do
    read -r t rss < <("$@")
    if [ -z "$b" ] || [ "${t%.*}" -lt "$b" ]; then b=${t%.*}; fi
    if [ -z "$peak" ] || [ "$rss" -gt "$peak" ]; then peak=$rss; fi
  done
  echo "$b $peak"
}
read -r ours_ms peak_kib < <(best "$bin" "$work/tree" "$key" "$work/cache")
entry=$(find "$work/cache" -type d -name linux-amd64)
theirs() {
  local start end
  start=$(date +%s%N)
  { echo "$archive"; find "$entry/function-execution-runtime" -type f; } | xargs -d '\n' sha256sum >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
theirs_ms=$(theirs)
for _ in 1 2; do t=$(theirs); [ "$t" -lt "$theirs_ms" ] && theirs_ms=$t; done

archive_kib=$(($(stat -c %s "$archive") / 1024))
limit_kib=$((archive_kib + 64 * 1024))
ratio=$(awk -v a="$ours_ms" -v b="$theirs_ms" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }')
line="$(date -u +%Y-%m-%dT%H:%MZ) ensure-cached ${ours_ms} ms, sha256sum ${theirs_ms} ms (x${ratio}); peak RSS ${peak_kib} KiB, limit ${limit_kib} KiB; $(load_average)"
mkdir -p bench/results
echo "$line" | tee -a bench/results/runtime-cache.txt
ok=1
awk -v r="$ratio" 'BEGIN { exit !(r <= 2.5) }' || { echo "FAIL: more than 2.5 times sha256sum" >&2; ok=0; }
[ "$peak_kib" -le "$limit_kib" ] || { echo "FAIL: peak RSS over the archive plus 64 MiB" >&2; ok=0; }
[ "$ok" = 1 ]
