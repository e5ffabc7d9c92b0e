#!/usr/bin/env bash
# `connection call` of a 10 MiB JSON answer through the fake platform's egress
# gateway on loopback (release build, built here if needed): rendering it as
# JSON and as YAML each takes at most 3x the time curl takes to fetch the same
# answer from the same gateway (best of five runs each). The machine's load
# average goes with each result: other work on it slows every run.
# Appends the results to bench/results/connection-call.txt; exits 1 when the
# budget fails.
# Usage: bash bench/connection-call.sh [path/to/vexamoor]   (default: the release build)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
bash scripts/build >/dev/null
cmake --build build --target vexamoor-fake-platform >/dev/null
bin=${1:-build/bin/vexamoor}
work=$(mktemp -d)
token=vxbench-token
ws=f1a2b3c4-0000-4000-8000-000000000001
echo "{\"tokens\":[\"$token\"],\"workspaces\":[{\"id\":\"$ws\",\"name\":\"bench\",\"display_name\":\"Bench\"}]}" >"$work/seed.json"
build/bin/vexamoor-fake-platform "$work/seed.json" >"$work/url" &
fake=$!
trap 'kill $fake 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/url" ] && break; sleep 0.1; done
url=$(head -1 "$work/url")
export VEXAMOOR_TOKEN=$token VEXAMOOR_HOST=$url VEXAMOOR_TENANT_ID=7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6
export VEXAMOOR_CONFIG_HOME=$work/config
"$bin" connection create --custom --name bench --base-url https://api.example --workspace bench >/dev/null
size=$((10 * 1024 * 1024))
egress_token=$(curl -s -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d "{\"workspace_id\":\"$ws\"}" "$url/api/connections/call-session" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')

best() {  # best wall time in seconds of five runs of the command
  python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(5):
    t = time.perf_counter()
    subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
    d = time.perf_counter() - t
    best = d if best is None or d < best else best
print(f"{best:.4f}")
PY
}
curl_s=$(best curl -s -o /dev/null -H "Authorization: Bearer $egress_token" "$url/egress/v1/egress/bench/large/$size")
json_s=$(best "$bin" connection call bench --workspace bench --method GET --path /large/$size --max-bytes 20000000 -o json)
yaml_s=$(best "$bin" connection call bench --workspace bench --method GET --path /large/$size --max-bytes 20000000 -o yaml)
mkdir -p bench/results
# The verdicts are decided here, in the script's own shell: a status set in
# the group piped to tee would stay in that subshell.
status=0
report=$(stamp)$'\n'"curl fetch of 10 MiB:        ${curl_s}s"
for pair in "json:$json_s" "yaml:$yaml_s"; do
  fmt=${pair%%:*}; t=${pair#*:}
  ratio=$(python3 -c "print(f'{$t / $curl_s:.2f}')")
  verdict=$(python3 -c "print('ok' if $t <= 3 * $curl_s else 'OVER BUDGET')")
  [ "$verdict" = ok ] || status=1
  report+=$'\n'"connection call -o $fmt:    ${t}s (${ratio}x curl, budget 3x): $verdict"
done
echo "$report" | tee -a bench/results/connection-call.txt
exit $status
