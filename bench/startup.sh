#!/usr/bin/env bash
# Start-up cost: `vexamoor --version` (and `--help`) against an empty C++ main,
# side by side with hyperfine. Prints the ratio; the budget is 2.5x. Also
# `completion bash` (run at every shell start) against `--version`; the
# budget is 3x.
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
  hyperfine -N --warmup 50 --runs 1000 --export-json "$work/r.json" "$work/empty" "$1" >/dev/null 2>&1
  python3 - "$work/r.json" "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
empty, ours = r[0]["mean"], r[1]["mean"]
ratio = ours / empty
print(f"{sys.argv[2]!s:40} {ours*1000:.3f} ms vs empty main {empty*1000:.3f} ms: {ratio:.2f}x "
      f"({'within' if ratio <= 2.5 else 'OVER'} the 2.5x budget)")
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
