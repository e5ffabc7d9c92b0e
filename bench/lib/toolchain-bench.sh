# Sourced by the bench/toolchain-*.sh scripts after `set -euo pipefail`:
# moves to the repository root, builds toolchain_resolve_bench in the
# optimised build-bench/ tree and sets $bin to it, and $work to a scratch
# directory removed on exit (made writable first: cached toolchain entries
# are frozen read-only).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j 3 --target toolchain_resolve_bench >/dev/null
bin=build-bench/sdk/cli/internal/domains/release/toolchain_resolve_bench

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
