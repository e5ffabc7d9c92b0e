#!/usr/bin/env bash
# The Function schema runtime payload digest over a runtime tree of 10,000
# files and 150 MB, side by side with sha256sum over the same files (page
# cache warm, best of five runs each). Fails (exit 1) when ours takes more
# than 1.3 times sha256sum's time, or when its peak memory grows with the
# payload (the 150 MB tree against a 15 MB tree of 1,000 files: at most
# 8 MiB more). Uses an optimised build in build-bench/ and appends the result
# to bench/results/runtime-digest.txt.
# Usage: bash bench/runtime-digest.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench --target runtime_digest_bench >/dev/null
bin=build-bench/toolchain/workspace-build/schemaruntime/runtime_digest_bench
gen=toolchain/workspace-build/schemaruntime/testdata/make_fixture_runtime.py

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
python3 "$gen" "$work/small" --extra-files 1000 --extra-bytes 15000000 >/dev/null
python3 "$gen" "$work/big" --extra-files 10000 --extra-bytes 150000000 >/dev/null

files() { (cd "$1" && find bin libexec venv -type f -print0 | sort -z); }
files "$work/big" >"$work/list"
(cd "$work/big" && xargs -0 cat <"$work/list" >/dev/null)

now() { date +%s%N; }
best_ms() { # command...: the fastest of five runs, in milliseconds
  local best= start end t
  for _ in 1 2 3 4 5; do
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    t=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
theirs() { (cd "$work/big" && xargs -0 sha256sum <"$work/list"); }
ours() { "$bin" "$work/big"; }
theirs_ms=$(best_ms theirs)
ours_ms=$(best_ms ours)
rss() { /usr/bin/time -f %M "$bin" "$1" 2>&1 >/dev/null | tail -1; }
small_kib=$(rss "$work/small")
big_kib=$(rss "$work/big")

ratio=$(python3 -c "print(f'{$ours_ms / max($theirs_ms, 1):.2f}')")
mkdir -p bench/results
{
  stamp
  echo "payload digest ${ours_ms} ms, sha256sum ${theirs_ms} ms, ratio ${ratio} (budget 1.30)"
  echo "peak RSS ${small_kib} KiB over 15 MB, ${big_kib} KiB over 150 MB (budget +8192 KiB)"
} | tee -a bench/results/runtime-digest.txt
python3 -c "import sys; sys.exit(0 if $ours_ms <= 1.3 * $theirs_ms and $big_kib <= $small_kib + 8192 else 1)"
