#!/usr/bin/env bash
# An agent's morning: the open obligations of 100 clients with one kept agent sign-in, through the
# real neld-cli process against hmrc-sim on the loopback, beside 100 bare GETs of the same
# addresses (one curl process, one connection, as a bare client would make them).
#   bench/agents_morning.sh BIN_DIR RUNS OUT_FILE
# Writes lines "label seconds kbytes" to OUT_FILE:
#   lifted   neld-cli, [network] rate lifted (0: no pacing)
#   bare     100 bare GETs
#   paced    neld-cli with [network] rate=3, HMRC's rate
set -euo pipefail
bin="$1"
runs="$2"
out="$3"
clients=100
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

redirect="http://localhost:8096"
"$bin/hmrc-sim" --port 0 --test-hooks --auto-grant --redirect-uri "$redirect" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/sim.out" 2>/dev/null && break
  sleep 0.1
done
base="$(sed -n 's/^hmrc-sim listening on \(http:[^ ]*\)$/\1/p' "$work/sim.out")"
[ -n "$base" ] || { echo "hmrc-sim did not start" >&2; exit 1; }
# The application's own token (client-credentials grant), as for every application-restricted call.
app_token="$(curl -s -d "grant_type=client_credentials&client_id=neld-sandbox-client&client_secret=neld-sandbox-secret" \
  "${base}oauth/token" | python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')"
app=(-H "Accept: application/vnd.hmrc.1.0+json" -H "Content-Type: application/json"
     -H "Authorization: Bearer $app_token")

# 100 businesses, then the agent (created last: the user auto-grant signs in as), authorised by all.
: >"$work/clients.txt"
for _ in $(seq "$clients"); do
  curl -s "${app[@]}" -d '{"serviceNames":["mtd-vat"]}' "${base}create-test-user/organisations" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["vrn"])' >>"$work/clients.txt"
done
agent="$(curl -s "${app[@]}" -d '{"serviceNames":["agent-services"]}' "${base}create-test-user/agents" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["userId"])')"
python3 -c 'import json,sys; print(json.dumps({"vrns": open(sys.argv[1]).read().split()}))' "$work/clients.txt" |
  curl -s -o /dev/null -H "Content-Type: application/json" -d @- "${base}__sim/agents/$agent/clients"

# The agent's sign-in, kept as neld-cli keeps it (a private file), made once beforehand.
location="$(curl -s -o /dev/null -w '%{redirect_url}' \
  "${base}oauth/authorize?response_type=code&client_id=neld-sandbox-client&scope=read:vat&redirect_uri=$(python3 -c 'import urllib.parse,sys; print(urllib.parse.quote(sys.argv[1], safe=""))' "$redirect")")"
code="$(python3 -c 'import urllib.parse,sys; print(urllib.parse.parse_qs(urllib.parse.urlparse(sys.argv[1]).query)["code"][0])' "$location")"
curl -s -d "grant_type=authorization_code&client_id=neld-sandbox-client&client_secret=neld-sandbox-secret&redirect_uri=$redirect&code=$code" \
  "${base}oauth/token" >"$work/token.json"
access="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["access_token"])' "$work/token.json")"
python3 - "$work/token.json" "$work/secrets" <<'PY'
import json, os, sys
t = json.load(open(sys.argv[1]))
with open(sys.argv[2], "w") as f:
    json.dump({"sandbox/agent/access_token": t["access_token"], "sandbox/agent/refresh_token": t["refresh_token"]}, f)
os.chmod(sys.argv[2], 0o600)
PY

cat >"$work/NELD.ini" <<INI
[sandbox]
base_url=$base
client_id=neld-sandbox-client
[oauth]
redirect_uri=$redirect
browser=false
[network]
probe_url=
[journal]
file=$work/journal.jsonl
[keyring]
backend=file
file=$work/secrets
[user]
type=agent
INI
chmod 600 "$work/NELD.ini"

to="$(date +%F)"
from="$(date -d "$to -365 days" +%F)"
: >"$work/urls"
while read -r vrn; do
  echo "url = \"${base}organisations/vat/$vrn/obligations?from=$from&to=$to\"" >>"$work/urls"
  echo "output = /dev/null" >>"$work/urls"
done <"$work/clients.txt"

run() { # label command... -> "label seconds kbytes"
  local label="$1"
  shift
  /usr/bin/time -v -o "$work/time" "$@" >"$work/run.out" 2>"$work/run.err" || { cat "$work/run.err" >&2; exit 1; }
  awk -F': ' -v l="$label" '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = t[n] + (n > 1 ? t[n-1] * 60 : 0)}
              /Maximum resident set size/ {m = $2}
              END {print l, s, m}' "$work/time"
}
# The two commands as scripts of their own, so that /usr/bin/time measures each whole process.
cat >"$work/cli.sh" <<SH
#!/bin/sh
exec env -u DISPLAY NELD_SETTINGS="$work/NELD.ini" NELD_SANDBOX_CLIENT_SECRET=neld-sandbox-secret NELD_NETWORK_RATE="\$1" \
  "$bin/neld-cli" --sandbox --agent --clients "$work/clients.txt" --json obligations --open
SH
cat >"$work/bare.sh" <<SH
#!/bin/sh
exec curl -s --fail -K "$work/urls" -H "Accept: application/vnd.hmrc.1.0+json" -H "Authorization: Bearer $access"
SH
chmod +x "$work/cli.sh" "$work/bare.sh"
run lifted "$work/cli.sh" 0 >/dev/null # warm-up (and a check that every client answers)
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert len(d["results"]) == 100 and all(r["ok"] for r in d["results"]), "not every client answered"' "$work/run.out"
: >"$out"
for _ in $(seq "$runs"); do
  run lifted "$work/cli.sh" 0 >>"$out"
  run bare "$work/bare.sh" >>"$out"
done
[ "${NELD_BENCH_PACED:-1}" = 0 ] || run paced "$work/cli.sh" 3 >>"$out"
