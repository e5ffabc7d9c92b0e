#!/usr/bin/env bash
# A Build toolchain component archive of 20,000 files and 200 MB: extracting
# it against `tar -xzf` of the same archive (budget 1.5x), and validating the
# extracted, frozen tree against sha256sum over its files (budget 1.3x), page
# cache warm, best of three runs each. Memory beyond the archive held stays
# flat: the extraction's peak RSS less the archive's size may grow by at most
# 16 MiB from a 20 MB archive of 2,000 files to the 200 MB one. Uses an
# optimised build in build-bench/ and appends the result to
# bench/results/component-extract.txt.
# Usage: bash bench/component-extract.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j 3 --target component_extract_bench >/dev/null
bin=build-bench/sdk/cli/internal/domains/release/component_extract_bench

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
python3 bench/make_component_bench.py "$work/big.tar.gz" 20000 200000000
python3 bench/make_component_bench.py "$work/small.tar.gz" 2000 20000000
cat "$work/big.tar.gz" >/dev/null

now() { date +%s%N; }
fresh() { mktemp -d -p "$work"; }
best_ms() { # command...: the fastest of three runs, in milliseconds
  local best= start end t
  for _ in 1 2 3; do
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    t=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
tar_x() { tar -xzf "$work/big.tar.gz" -C "$(fresh)"; }
ours_x() { "$bin" extract "$work/big.tar.gz" "$(fresh)"; }
tar_ms=$(best_ms tar_x)
extract_ms=$(best_ms ours_x)

tree=$(fresh)
"$bin" extract "$work/big.tar.gz" "$tree" >/dev/null
"$bin" validate "$work/big.tar.gz" "$tree" >/dev/null  # freezes the tree
(cd "$tree" && find . -type f -print0 | sort -z) >"$work/list"
sha_ms=$(best_ms sh -c "cd '$tree' && xargs -0 sha256sum <'$work/list'")
validate_ms=$(for _ in 1 2 3; do "$bin" validate "$work/big.tar.gz" "$tree"; done | sort -n | head -1)
validate_ms=${validate_ms%.*}

rss() { /usr/bin/time -f %M "$bin" extract "$1" "$(fresh)" 2>&1 >/dev/null | tail -1; }
small_kib=$(rss "$work/small.tar.gz")
big_kib=$(rss "$work/big.tar.gz")
small_archive_kib=$(($(stat -c %s "$work/small.tar.gz") / 1024))
big_archive_kib=$(($(stat -c %s "$work/big.tar.gz") / 1024))
small_beyond=$((small_kib - small_archive_kib))
big_beyond=$((big_kib - big_archive_kib))

ratio() { python3 -c "print(f'{$1 / max($2, 1):.2f}')"; }
x_ratio=$(ratio "$extract_ms" "$tar_ms")
v_ratio=$(ratio "$validate_ms" "$sha_ms")
mkdir -p bench/results
{
  stamp
  echo "extract ${extract_ms} ms, tar -xzf ${tar_ms} ms, ratio ${x_ratio} (budget 1.50)"
  echo "validate ${validate_ms} ms, sha256sum ${sha_ms} ms, ratio ${v_ratio} (budget 1.30)"
  echo "peak RSS beyond the archive ${small_beyond} KiB at 20 MB, ${big_beyond} KiB at 200 MB (budget +16384 KiB)"
} | tee -a bench/results/component-extract.txt
ok=1
python3 -c "import sys; sys.exit(0 if $x_ratio <= 1.5 else 1)" || { echo "FAIL: extraction over 1.5x tar" >&2; ok=0; }
python3 -c "import sys; sys.exit(0 if $v_ratio <= 1.3 else 1)" || { echo "FAIL: validation over 1.3x sha256sum" >&2; ok=0; }
[ "$big_beyond" -le $((small_beyond + 16384)) ] || { echo "FAIL: memory beyond the archive grows" >&2; ok=0; }
[ "$ok" = 1 ]
