#!/usr/bin/env bash
# The main road against a loopback fake platform: `vexamoor lakehouse list
# --workspace <uuid> -o json` with an environment token, side by side with
# curl fetching the same /api/lakehouses page the gateway requests. Fails
# (exit 1) when our mean exceeds twice curl's. Uses the release build (built
# here if needed) and appends the result to bench/results/lakehouse-list.txt.
# Usage: bash bench/lakehouse-list.sh
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$(dirname "$0")/.."
bash scripts/build >/dev/null
# The fake platform needs no test framework; it builds in the release tree.
cmake --build build --target vexamoor-fake-platform >/dev/null
bin=build/bin/vexamoor
fake=build/bin/vexamoor-fake-platform

work=$(mktemp -d)
fake_pid=
cleanup() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

token=vxbench-token
tenant=7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6 # the fake's Tenant for seeded tokens
ws=f1a2b3c4-0000-4000-8000-000000000001
python3 - "$work/seed.json" "$token" "$ws" <<'PY'
import json, sys
path, token, ws = sys.argv[1:]
lakes = [{"id": f"5a1e5000-0000-4000-8000-{n:012d}", "name": f"lake-{n:02d}", "slug": f"lake-{n:02d}",
          "workspace_id": ws, "workspace_name": "finance", "description": f"Lakehouse number {n}",
          "schemas": ["bronze", "silver", "gold"]} for n in range(1, 41)]
json.dump({"tokens": [token], "workspaces": [{"id": ws, "name": "finance", "display_name": "Finance"}],
           "lakehouses": lakes}, open(path, "w"))
PY

mkfifo "$work/url"
"$fake" "$work/seed.json" >"$work/url" &
fake_pid=$!
read -r url <"$work/url"

export VEXAMOOR_TOKEN=$token VEXAMOOR_HOST=$url VEXAMOOR_TENANT_ID=$tenant VEXAMOOR_CONFIG_HOME=$work/config
ours="$bin lakehouse list --workspace $ws -o json"
theirs="curl -s -H 'Authorization: Bearer $token' '$url/api/lakehouses?page=1&size=50&workspace_id=$ws'"

# Both must work before they are timed: one JSON line listing all 40.
out=$($ours)
python3 - "$out" <<'PY'
import json, sys
rows = json.loads(sys.argv[1])
assert len(rows) == 40 and sys.argv[1].count("\n") == 0, "unexpected listing"
PY
[ "$(eval "$theirs" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["items"]))')" = 40 ]

hyperfine -N --warmup 20 --runs 300 --export-json "$work/r.json" \
  -n vexamoor "$ours" -n curl "$theirs" >"$work/hyperfine.log" 2>&1 || {
  cat "$work/hyperfine.log" >&2
  exit 1
}
mkdir -p bench/results
{
  stamp
  python3 - "$work/r.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, curl = r[0], r[1]
ratio = ours["mean"] / curl["mean"]
for x in (ours, curl):
    print(f"{x['command']:9} mean {x['mean']*1000:.2f} ms +- {x['stddev']*1000:.2f} ms "
          f"(min {x['min']*1000:.2f}, max {x['max']*1000:.2f}, {len(x['times'])} runs)")
print(f"vexamoor / curl: {ratio:.2f}x ({'within' if ratio <= 2 else 'OVER'} the 2x budget)")
PY
} | tee -a bench/results/lakehouse-list.txt
python3 - "$work/r.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
sys.exit(0 if r[0]["mean"] <= 2 * r[1]["mean"] else 1)
PY
