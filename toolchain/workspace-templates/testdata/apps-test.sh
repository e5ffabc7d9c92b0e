#!/usr/bin/env bash
# One Workspace holding a blank App and the three templated Apps, each added
# by the real binary. One root install from the lockfile serves them all (as
# Workspace builds install), each App builds with Vite as Workspace builds run
# it and type-checks with tsc, the committed clients are current, and the
# environment binding's tests run under Vitest against loopback fakes. The
# Workspace stays in WORK for the page test.
# Usage: apps-test.sh VEXAMOOR TOOLS TESTDATA WORK
set -euo pipefail
vexamoor=$1 tools=$2 data=$3 work=$4
export PATH="$tools/node_modules/.bin:/usr/bin:/bin" HOME="$tools/home" CI=true
rm -rf "$work"
mkdir -p "$work/ws"
cd "$work/ws"

step() { echo "== $*"; }

step "workspace init and add app"
"$vexamoor" workspace init >/dev/null
"$vexamoor" add app plain >/dev/null
"$vexamoor" add app board --template dashboard >/dev/null
"$vexamoor" add app roster --template list >/dev/null
"$vexamoor" add app record --template detail >/dev/null
"$vexamoor" generate --check >/dev/null

step "pnpm install --frozen-lockfile --ignore-workspace"
pnpm install --frozen-lockfile --ignore-workspace --offline --store-dir "$tools/pnpm-store" --reporter=silent

for app in plain board roster record; do
  step "build and type-check apps/$app"
  node node_modules/vite/bin/vite.js build "apps/$app" --outDir "$work/out/$app" --emptyOutDir --logLevel error
  test -f "$work/out/$app/index.html"
  (cd "apps/$app" && ../../node_modules/.bin/tsc --noEmit)
done

step "binding tests"
mkdir -p apps/roster/test
cp "$data/binding.test.ts" "$data/fake-platform.mjs" apps/roster/test/
cp "$data/vitest.config.mjs" apps/roster/
(cd apps/roster && vitest run --config vitest.config.mjs)
