# Sourced by every bench/*.sh script. Other work on the machine slows every
# run, so each result goes out with the load average it was measured under.
#
#   load_average   "load average 1.23 0.98 0.87" (1, 5 and 15 minutes)
#   stamp          "# <UTC time> <commit> load average ...": the first line of
#                  each result appended to bench/results/
#
# A script exits non-zero when it misses a budget; the budgets themselves are
# the scripts' own.

load_average() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"; }

stamp() {
  echo "# $(date -u +%Y-%m-%dT%H:%M:%SZ) $(git rev-parse --short HEAD 2>/dev/null || echo unknown) $(load_average)"
}
