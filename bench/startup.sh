#!/usr/bin/env bash
# Start-up cost: `vexamoor --version` (and `--help`) against an empty C++ main,
# side by side with hyperfine. Prints the ratio; the budget is 2.5x. Also
# `completion bash` (run at every shell start) against `--version`; the
# budget is 3x. Then the bare help of a release build (version and key
# configured) whose update-check record is fresh: within 3x of the empty
# main, without loading libcurl or making a request.
# Usage: bench/startup.sh [path/to/vexamoor]   (default: a fresh release build)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-}
if [ -z "$bin" ]; then
  bash scripts/build >/dev/null
  bin=build/bin/vexamoor
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' > "$work/empty.cpp"
g++ -O2 -o "$work/empty" "$work/empty.cpp"
run() {
  local budget=${2:-2.5}
  hyperfine -N --warmup 50 --runs 1000 --export-json "$work/r.json" "$work/empty" "$1" >/dev/null 2>&1
  python3 - "$work/r.json" "$1" "$budget" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
empty, ours = r[0]["mean"], r[1]["mean"]
ratio, budget = ours / empty, float(sys.argv[3])
print(f"{sys.argv[2]!s:40} {ours*1000:.3f} ms vs empty main {empty*1000:.3f} ms: {ratio:.2f}x "
      f"({'within' if ratio <= budget else 'OVER'} the {budget:g}x budget)")
PY
}
run "$bin --version"
run "$bin --help"

hyperfine -N --warmup 50 --runs 1000 --output=pipe --export-json "$work/c.json" "$bin --version" \
  "$bin completion bash" >/dev/null 2>&1
python3 - "$work/c.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
version, completion = r[0]["mean"], r[1]["mean"]
ratio = completion / version
print(f"{'completion bash':40} {completion*1000:.3f} ms vs --version {version*1000:.3f} ms: {ratio:.2f}x "
      f"({'within' if ratio <= 3 else 'OVER'} the 3x budget)")
PY

# The bare help with a fresh update-check record: the test variant of an
# optimised build stamped 1.0.0, its origin a closed port (a request would
# fail and rewrite the record as a back-off).
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON -DVX_RELEASE_VERSION=1.0.0 >/dev/null
cmake --build build-bench --target vexamoor-release-test >/dev/null
variant=$PWD/build-bench/bin/vexamoor-release-test
export XDG_CACHE_HOME="$work/cache"
export VEXAMOOR_TEST_RELEASE_ORIGIN="https://127.0.0.1:1/"
export VEXAMOOR_TEST_RELEASE_KEY="$(openssl genpkey -algorithm ed25519 | openssl pkey -pubout -outform DER | tail -c 32 | base64)"
record="$XDG_CACHE_HOME/vexamoor/update-checks/v1/stable.json"
mkdir -p "$(dirname "$record")"
printf '{"schema_version":1,"checked_at":"%s","next_check_at":"%s","stable_version":"1.0.0"}\n' \
  "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$(date -u -d '+23 hours' +%Y-%m-%dT%H:%M:%SZ)" > "$record"
chmod 600 "$record"
before=$(cat "$record")
if LD_DEBUG=files "$variant" 2>&1 >/dev/null | grep -q libcurl; then echo "bare help loaded libcurl: OVER"; fi
run "$variant" 3
[ "$(cat "$record")" = "$before" ] && echo "update-check record untouched: no request" || echo "record rewritten: a request was made"
