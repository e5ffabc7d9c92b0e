#!/bin/sh
# Regenerates the Unicode tables of the text package (case mappings and
# format characters) from the system's ICU (Debian package libicu-dev; needed only to regenerate, never to build).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O1 -o "$tmp/gen" "$root/scripts/casefold/gen.cpp" $(pkg-config --cflags --libs icu-uc)
"$tmp/gen" >"$root/sdk/cli/internal/text/casefold_table.inc"
"$tmp/gen" format >"$root/sdk/cli/internal/text/format_table.inc"
