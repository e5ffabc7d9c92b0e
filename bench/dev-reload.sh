#!/usr/bin/env bash
# The development loop's reload time: a checkout of 50 Functions (10 served
# over HTTP) and one App on the real pnpm 10.27.0 and Vite. 20 edits of one
# function.py, each until the loop has the restarted serve process ready (its
# probe answered): p95 under 1.5 s (a 700 ms tick, re-resolution of the
# Workspace Model, the restart). 5 edits of the root package.json, each until
# the restarted Vite is ready again: each under 3 s. The test variant gets a
# signed Function execution runtime from a loopback origin. Uses an
# optimised build in build-bench/ (pnpm and Vite installed there from npm
# once by scripts/install-build-tools) and CPython 3.12 from pyenv for the
# Model, and appends the result to bench/results/dev-reload.txt.
# Usage: bash bench/dev-reload.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j 3 --target dev_reload_bench >/dev/null
tools=$PWD/build-bench/node-build-tools
bash scripts/install-build-tools "$tools" 10.27.0 toolchain/workspace-build/nodeapp/testdata/node-app >/dev/null
python=${VEXAMOOR_WORKSPACE_MODEL_PYTHON:-$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12.*/bin/python3.12 2>/dev/null | sort -V | tail -n 1)}
mkdir -p bench/results
{
  stamp
  VX_BINARY_DIR=$PWD/build-bench VX_SOURCE_DIR=$PWD VEXAMOOR_WORKSPACE_MODEL_PYTHON=$python \
    build-bench/sdk/cli/cmd/vexamoor/dev_reload_bench build-bench/bin/vexamoor-release-test "$tools" "$PWD"
} | tee -a bench/results/dev-reload.txt
