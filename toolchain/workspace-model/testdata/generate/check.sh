#!/usr/bin/env bash
# Type-checks every golden client with `tsc --strict` (failing on any error),
# then runs runtime_test.mjs against the compiled modules.
# Usage: check.sh TSC   (the path of TypeScript's bin/tsc)
set -euo pipefail
tsc=$1
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
node "$tsc" --strict --noEmitOnError --target ES2022 --module ES2022 --outDir "$out" "$here"/*.ts
echo '{"type": "module"}' > "$out/package.json"
node "$here/runtime_test.mjs" "$out"
