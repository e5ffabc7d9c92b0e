#!/usr/bin/env bash
# Completes a command line in a real shell through the shell's own completion
# machinery and prints what the shell shows. bash and zsh run interactively
# under tmux (the line is typed and Tab pressed once); fish answers `complete -C`.
# Usage: complete_in_shell.sh SHELL SCRIPT 'LINE' [VEXAMOOR_GRAMMAR]
set -euo pipefail
shell=$1 script=$2 line=$3 grammar=${4:-}
if [ "$shell" = fish ]; then
  exec env VEXAMOOR_GRAMMAR="$grammar" fish --no-config -c "source $(printf %q "$script"); complete -C$(printf %q "$line")"
fi
dir=$(mktemp -d)
sock="$dir/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$dir"' EXIT
case "$shell" in
  bash)
    printf '%s\n' "PS1='PROMPT> '" "bind 'set show-all-if-ambiguous on'" "bind 'set completion-query-items 0'" \
      "bind 'set page-completions off'" "source '$script'" > "$dir/rc"
    cmd="env -i HOME=$dir TERM=xterm PATH=/usr/bin:/bin VEXAMOOR_GRAMMAR=$grammar bash --noprofile --rcfile $dir/rc -i"
    ;;
  zsh)
    printf '%s\n' "PROMPT='PROMPT> '" "autoload -Uz compinit" "compinit -u -D" "source '$script'" \
      "setopt nobeep" "LISTMAX=0" > "$dir/.zshrc"
    cmd="env -i HOME=$dir ZDOTDIR=$dir TERM=xterm PATH=/usr/bin:/bin VEXAMOOR_GRAMMAR=$grammar zsh -i"
    ;;
  *) echo "unknown shell $shell" >&2; exit 2 ;;
esac
tmux -S "$sock" new-session -d -x 300 -y 60 "$cmd"
# Wait for the first prompt.
for _ in $(seq 100); do
  tmux -S "$sock" capture-pane -p | grep -q 'PROMPT>' && break
  sleep 0.05
done
tmux -S "$sock" send-keys -l "$line"
tmux -S "$sock" send-keys Tab
# Wait until the shell has answered: the screen stops changing.
prev=
for _ in $(seq 40); do
  sleep 0.1
  cur=$(tmux -S "$sock" capture-pane -p -S -)
  [ "$cur" = "$prev" ] && [ -n "$prev" ] && break
  prev=$cur
done
tmux -S "$sock" capture-pane -p -S - | sed -e 's/[[:space:]]*$//' | grep -v '^$'
