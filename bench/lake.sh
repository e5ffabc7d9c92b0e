#!/usr/bin/env bash
# Lake data through the commands against loopback fake platforms (release
# build, built here if needed):
#  - `query execute` of a 15 MiB answer (50,000 rows of 20 mixed cells) in
#    JSON, YAML and table: twice the rows (25,000 -> 50,000) takes at most
#    2.2x the time, peak RSS stays within 5x the answer's size, and every
#    number of the answer reaches the output with all its digits;
#  - `file upload` and `file download` of 256 MiB (to a file and to standard
#    output): peak RSS under 64 MiB, the bytes intact.
# Appends the results to bench/results/lake.txt; exits 1 when a budget fails.
# Usage: bash bench/lake.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
bash scripts/build >/dev/null
cmake --build build --target vexamoor-fake-platform >/dev/null
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# Peak RSS is read by a small runner: a child forked from the large Python
# harness would report the harness's own memory as its peak.
cat >"$work/peak.c" <<'C'
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
/* peak OUT PROGRAM ARGS...: runs PROGRAM, writes its peak RSS in KiB to OUT,
   exits with its status. */
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) return 2;
    FILE* f = fopen(argv[1], "w");
    if (!f) return 2;
    fprintf(f, "%ld\n", ru.ru_maxrss);
    fclose(f);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
C
cc -O2 -o "$work/peak" "$work/peak.c"
mkdir -p bench/results
{
  stamp
  python3 bench/lake_bench.py build/bin/vexamoor build/bin/vexamoor-fake-platform "$work/peak"
} 2>&1 | tee -a bench/results/lake.txt
exit "${PIPESTATUS[0]}"
