#!/usr/bin/env bash
# Our git credential helper against git's own: a no-op `git fetch` of a
# Workspace checkout through `vexamoor workspace git-credential` (a profile
# whose credential sits in a real secret service on a private session bus),
# side by side with the same fetch through git's store helper holding the same
# token, both against the loopback fake platform serving the repository with
# git's http-backend. Fails (exit 1) when ours adds more than 30 ms to the
# mean. Builds an optimised, unsanitised copy in build-bench/, runs the modern
# git of scripts/modern-git.sh, and appends the result to
# bench/results/git-credential.txt.
# Usage: bash bench/git-credential.sh [RUNS]
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON >/dev/null
cmake --build build-bench -j 3 --target git_credential_bench >/dev/null
git_prefix=${VX_TEST_GIT_PREFIX:-/opt/vexamoor-test-git}
mkdir -p bench/results
# pipefail: the benchmark's own exit status is the script's.
{
  stamp
  PATH="$git_prefix/bin:$PATH" VX_BINARY_DIR="$PWD/build-bench" VX_SOURCE_DIR="$PWD" \
    build-bench/sdk/cli/cmd/vexamoor/git_credential_bench "${1:-30}"
} | tee -a bench/results/git-credential.txt
