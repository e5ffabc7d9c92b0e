#!/usr/bin/env bash
# Start-up cost: `vexamoor --version` and `--help` against an empty C++ main,
# side by side with hyperfine (medians of 1,000 runs each); the budget is
# 2.5x. Also `completion bash` (run at every shell start) against
# `--version`; the budget is 3x. Then the bare help of a release build
# (version and key configured) whose update-check record is fresh: within 3x
# of the empty main, without loading libcurl or making a request.
# Exits 1 when any of these is missed. The load average goes with each
# figure: other work on the machine slows every run.
# Usage: bench/startup.sh [path/to/vexamoor]   (default: a fresh release build)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
bin=${1:-}
if [ -z "$bin" ]; then
  bash scripts/build >/dev/null
  bin=build/bin/vexamoor
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' > "$work/empty.cpp"
g++ -O2 -o "$work/empty" "$work/empty.cpp"
status=0
# compare BASE OURS BUDGET LABEL: one hyperfine run of both commands; prints
# the medians and their ratio, and fails the script over the budget.
compare() {
  local base=$1 ours=$2 budget=$3 label=$4
  hyperfine -N --warmup 50 --runs 1000 --output=pipe --export-json "$work/r.json" "$base" "$ours" >/dev/null 2>&1
  python3 - "$work/r.json" "$label" "$budget" "$(load_average)" <<'PY' || status=1
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base, ours = r[0]["median"], r[1]["median"]
label, budget, load = sys.argv[2], float(sys.argv[3]), sys.argv[4]
ratio = ours / base
base_name = "empty main" if "empty" in r[0]["command"] else "--version"
print(f"{label:40} {ours*1000:.3f} ms vs {base_name} {base*1000:.3f} ms: {ratio:.2f}x "
      f"({'within' if ratio <= budget else 'OVER'} the {budget:g}x budget; {load})")
sys.exit(0 if ratio <= budget else 1)
PY
}
compare "$work/empty" "$bin --version" 2.5 "$bin --version"
compare "$work/empty" "$bin --help" 2.5 "$bin --help"
compare "$bin --version" "$bin completion bash" 3 "completion bash"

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
if LD_DEBUG=files "$variant" 2>&1 >/dev/null | grep -q libcurl; then
  echo "bare help loaded libcurl: OVER"
  status=1
fi
compare "$work/empty" "$variant" 3 "$variant"
if [ "$(cat "$record")" = "$before" ]; then
  echo "update-check record untouched: no request"
else
  echo "record rewritten: a request was made: OVER"
  status=1
fi
exit "$status"
