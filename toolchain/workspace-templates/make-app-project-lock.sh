#!/usr/bin/env bash
# Makes templates/app-project/pnpm-lock.yaml.tmpl, the lockfile of the root
# App project, with pnpm 10.27.0 from npm (installed into a temporary
# directory). The direct dependencies are first locked at the pinned versions
# below, then the manifest's ranges are put back and the lockfile refreshed,
# so every importer specifier equals its range while the resolved versions
# stay. The result is committed; run this again only to remake it.
# Usage: bash toolchain/workspace-templates/make-app-project-lock.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/templates/app-project"
tool=$(mktemp -d)
trap 'rm -rf "$tool"' EXIT
npm install --prefix "$tool" --no-audit --no-fund --silent pnpm@10.27.0 >/dev/null
pnpm="$tool/node_modules/.bin/pnpm"
"$pnpm" --version
work="$tool/project"
mkdir -p "$work"
# The pinned resolution of each range of package.json.tmpl.
sed -e 's/"\^1\.1\.15"/"1.1.23"/; s/"\^0\.7\.1"/"0.7.1"/; s/"\^2\.1\.1"/"2.1.1"/; s/"\^0\.563\.0"/"0.563.0"/' \
    -e 's/"react": "\^19\.2\.0"/"react": "19.3.0"/; s/"react-dom": "\^19\.2\.0"/"react-dom": "19.3.0"/' \
    -e 's/"\^3\.4\.0"/"3.6.0"/; s/"\^4\.1\.18"/"4.3.3"/g; s/"\^19\.2\.0"/"19.3.0"/g; s/"\^6\.0\.3"/"6.1.1"/' \
    -e 's/"\^5\.9\.3"/"5.9.3"/; s/"\^8\.1\.4"/"8.3.0"/' "$out/package.json.tmpl" >"$work/package.json"
if grep -q '\^' "$work/package.json"; then echo "a range was left unpinned" >&2; exit 1; fi
(cd "$work" && "$pnpm" install --lockfile-only --ignore-scripts --config.store-dir="$tool/store" >/dev/null)
cp "$out/package.json.tmpl" "$work/package.json"
(cd "$work" && "$pnpm" install --lockfile-only --ignore-scripts --config.store-dir="$tool/store" >/dev/null)
cp "$work/pnpm-lock.yaml" "$out/pnpm-lock.yaml.tmpl"
echo "made $out/pnpm-lock.yaml.tmpl"
