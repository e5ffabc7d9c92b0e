#!/usr/bin/env bash
# Cost of shell completion: sourcing each generated script, and answering one
# completion in bash. Budgets on this machine: sourcing under 50 ms, one bash
# completion under 10 ms. bash and fish are timed as whole shells with and
# without the script (hyperfine, medians of 40 runs). zsh's script needs
# compinit, which alone takes far longer than the script and varies more
# than the script costs, so zsh runs compinit once and times each source of
# the script inside that shell (median of 21). The load average goes with
# the figures; exits 1 when a budget is missed.
# Usage: bench/completion.sh [path/to/vexamoor]   (default: a fresh release build)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
bin=${1:-}
if [ -z "$bin" ]; then
  bash scripts/build >/dev/null
  bin=build/bin/vexamoor
fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
for shell in bash zsh fish; do "$bin" completion "$shell" > "$work/vexamoor.$shell"; done
cat > "$work/one.bash" <<SH
source $work/vexamoor.bash
COMP_WORDS=(vexamoor --grammar canonical lakehouse list --output '')
COMP_CWORD=6
_vexamoor_complete
SH
# zsh: compinit once, then each of 21 sources of the script timed inside the
# shell; the first is what a shell start pays, the median is the figure.
cat > "$work/source.zsh" <<'ZSH'
zmodload zsh/datetime zsh/mathfunc
autoload -Uz compinit; compinit -u -D
typeset -a times
for i in {1..21}; do
  start=$EPOCHREALTIME
  source $1
  times+=$(( int((EPOCHREALTIME - start) * 1e6) ))  # microseconds
done
sorted=(${(on)times})
print -- $(( sorted[11] / 1000.0 )) $(( times[1] / 1000.0 ))
ZSH
read -r zsh_ms zsh_first < <(zsh -f "$work/source.zsh" "$work/vexamoor.zsh")
[ -n "$zsh_ms" ] || { echo "zsh: the script could not be timed" >&2; exit 1; }
hyperfine -N -i --warmup 5 --runs 40 --export-json "$work/r.json" \
  "bash --norc --noprofile -c :" \
  "bash --norc --noprofile -c 'source $work/vexamoor.bash'" \
  "bash --norc --noprofile $work/one.bash" \
  "fish --no-config -c :" \
  "fish --no-config -c 'source $work/vexamoor.fish'" >/dev/null 2>&1
python3 - "$work/r.json" "$zsh_ms" "$zsh_first" "$(load_average)" <<'PY'
import json, sys
r = [x["median"] * 1000 for x in json.load(open(sys.argv[1]))["results"]]
zsh_ms, zsh_first, load = float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
ok = True
def line(name, ms, budget):
    global ok
    within = ms < budget
    ok = ok and within
    print(f"{name:28} {ms:7.2f} ms ({'within' if within else 'OVER'} {budget} ms)")
print(f"# {load}")
line("bash: source script", r[1] - r[0], 50)
line("bash: one completion", r[2] - r[1], 10)
line("zsh: source script", zsh_ms, 50)
print(f"{'  (first source in the shell)':28} {zsh_first:7.2f} ms")
line("fish: source script", r[4] - r[3], 50)
sys.exit(0 if ok else 1)
PY
