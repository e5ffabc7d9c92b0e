#!/usr/bin/env bash
# Cost of shell completion: sourcing each generated script, and answering one
# completion in bash. Budgets on this machine: sourcing under 50 ms, one bash
# completion under 10 ms.
# Usage: bench/completion.sh [path/to/vexamoor]   (default: a fresh release build)
set -euo pipefail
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
hyperfine -N -i --warmup 5 --runs 40 --export-json "$work/r.json" \
  "bash --norc --noprofile -c :" \
  "bash --norc --noprofile -c 'source $work/vexamoor.bash'" \
  "bash --norc --noprofile $work/one.bash" \
  "zsh -f -c 'autoload -Uz compinit; compinit -u -D'" \
  "zsh -f -c 'autoload -Uz compinit; compinit -u -D; source $work/vexamoor.zsh'" \
  "fish --no-config -c :" \
  "fish --no-config -c 'source $work/vexamoor.fish'" >/dev/null 2>&1
python3 - "$work/r.json" <<'PY'
import json, sys
r = [x["mean"] * 1000 for x in json.load(open(sys.argv[1]))["results"]]
def line(name, ms, budget=None):
    verdict = "" if budget is None else (" (within %d ms)" % budget if ms < budget else " (OVER %d ms)" % budget)
    print(f"{name:28} {ms:7.2f} ms{verdict}")
line("bash: source script", r[1] - r[0], 50)
line("bash: one completion", r[2] - r[1], 10)
line("zsh: source script", r[4] - r[3], 50)
line("fish: source script", r[6] - r[5], 50)
PY
