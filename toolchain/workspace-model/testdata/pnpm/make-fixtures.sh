#!/usr/bin/env bash
# Makes the pnpm-lock.yaml fixtures of the dependency tests with pnpm 10.27.0
# from npm, installed into a temporary directory (never into the repository).
# The fixtures are committed; run this again only to remake them.
# Usage: bash toolchain/workspace-model/testdata/pnpm/make-fixtures.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(mktemp -d)
trap 'rm -rf "$tool"' EXIT
npm install --prefix "$tool" --no-audit --no-fund --silent pnpm@10.27.0 >/dev/null
pnpm="$tool/node_modules/.bin/pnpm"
"$pnpm" --version

# single: one root importer with all three dependency groups.
# workspace: the root importer and apps/web, whose manifest is its own.
for fixture in single workspace; do
  dir="$here/$fixture"
  rm -f "$dir/pnpm-lock.yaml"
  (cd "$dir" && "$pnpm" install --lockfile-only --ignore-scripts --config.store-dir="$tool/store" >/dev/null)
  echo "made $dir/pnpm-lock.yaml"
done
