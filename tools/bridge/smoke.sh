#!/usr/bin/env bash
# Smoke test of tarnwick-bridge with curl (no browser): the address line, the
# token and Host checks (403), the origin checks (a foreign Origin or a
# same-site/cross-site Sec-Fetch-Site is refused before the command runs;
# the cookie counts only with a same-origin mark), the entry page with the
# injected bridge script and the token cookie, an invoke round trip, a large
# query answer whole, a body
# nested too deep refused while the bridge lives on, a body too large
# refused unread, a refused plugin command
# for the "history" window, an event over server-sent events, the bound on
# open event streams, idle clients that neither delay a request nor stay,
# and a window opened by a command reported on stdout and at
# /__tarnwick/windows; then a second bridge serving a folder with --dist,
# which never leaves that folder. Fresh HOME/XDG folders; ends with
# "N passed, N failed".
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${TARNWICK_BRIDGE:-$ROOT/build/tarnwick-bridge}
TMP=$(mktemp -d /tmp/tarnwick-bridge-smoke.XXXXXX)
PASS=0
FAIL=0
check() { if eval "$2"; then echo "PASS: $1"; PASS=$((PASS + 1)); else echo "FAIL: $1"; FAIL=$((FAIL + 1)); fi; }
# wait_for CONDITION: waits (up to 20 s) until the condition holds, so a
# check of what the bridge does in its own time waits for it instead of
# guessing how long that takes on a loaded machine.
wait_for() { for _ in $(seq 1 200); do eval "$1" && return 0; sleep 0.1; done; return 1; }
cleanup() { [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$TMP"; }
trap cleanup EXIT
[ -x "$BIN" ] || { echo "FAIL: no executable at $BIN"; echo "0 passed, 1 failed"; exit 1; }

mkdir -p "$TMP/home" "$TMP/config" "$TMP/data"
HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/config" XDG_DATA_HOME="$TMP/data" timeout 600 "$BIN" >"$TMP/out" 2>"$TMP/err" &
pid=$!
for _ in $(seq 1 100); do [ -s "$TMP/out" ] && break; sleep 0.1; done
URL=$(head -1 "$TMP/out")
check "first line is the address with a token" '[[ "$URL" =~ ^http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{48}$ ]]'
TOKEN=${URL##*token=}
BASE=${URL%%/\?token=*}
H=(-H "X-Tarnwick-Token: $TOKEN")

check "a request without the token is refused" '[ "$(curl -s -o /dev/null -w %{http_code} "$BASE/")" = 403 ]'
check "a wrong token is refused" '[ "$(curl -s -o /dev/null -w %{http_code} "$BASE/?token=0$TOKEN")" = 403 ]'
check "a foreign Host header is refused" '[ "$(curl -s -o /dev/null -w %{http_code} -H "Host: evil.example" "${H[@]}" "$BASE/")" = 403 ]'
curl -s -D "$TMP/page.h" -o "$TMP/page" "$URL"
check "the entry page loads the bridge script first" 'grep -q "<head><script src=\"/__tarnwick/bridge.js?token=$TOKEN\"></script>" "$TMP/page"'
check "the entry page sets the token cookie and the policy" 'grep -qi "^Set-Cookie: tarnwick_token=$TOKEN" "$TMP/page.h" && grep -qi "^Content-Security-Policy: default-src" "$TMP/page.h"'
check "a deep route answers the entry page" 'curl -s "${H[@]}" "$BASE/settings?window=true" | grep -q "id=\"app\""'
check "the cookie authorises a request the browser marks as same-origin" '[ "$(curl -s -o /dev/null -w %{http_code} -H "Cookie: tarnwick_token=$TOKEN" -H "Sec-Fetch-Site: same-origin" "$BASE/__tarnwick/windows")" = 200 ]'
check "the cookie without a browser mark is refused" '[ "$(curl -s -o /dev/null -w %{http_code} -H "Cookie: tarnwick_token=$TOKEN" "$BASE/__tarnwick/windows")" = 403 ]'

# Pages of other origins: the cookie reaches the bridge from any port of
# 127.0.0.1, so the browser's marks decide. Nothing of a refused request runs.
PORT=${BASE##*:}
FOREIGN="http://127.0.0.1:$((PORT + 1))"
C=(-H "Cookie: tarnwick_token=$TOKEN")
code() { curl -s -o "$TMP/code.body" -w %{http_code} "$@"; }
check "a command from another port's page is refused before it runs" '[ "$(code "${C[@]}" -H "Origin: $FOREIGN" -H "Sec-Fetch-Site: same-site" -X POST "$BASE/__tarnwick/invoke" -d "{\"cmd\":\"open_settings\",\"args\":{},\"label\":\"main\"}")" = 403 ] && sleep 0.2 && ! grep -q "^window-opened" "$TMP/out"'
check "a foreign Origin is refused even with the token" '[ "$(code "${H[@]}" -H "Origin: $FOREIGN" -X POST "$BASE/__tarnwick/invoke" -d "{\"cmd\":\"get_app_settings\"}")" = 403 ] && grep -q "another origin" "$TMP/code.body"'
check "same-site and cross-site requests are refused" 'for site in same-site cross-site; do [ "$(code "${H[@]}" -H "Sec-Fetch-Site: $site" -X POST "$BASE/__tarnwick/invoke" -d "{\"cmd\":\"get_app_settings\"}")" = 403 ] || exit 1; done'
check "the event stream refuses another origin" '[ "$(code "${C[@]}" -H "Origin: $FOREIGN" "$BASE/__tarnwick/events?label=main")" = 403 ] && [ "$(code "${C[@]}" -H "Sec-Fetch-Site: same-site" "$BASE/__tarnwick/events?label=main")" = 403 ]'
check "the bridge script is not served to another site" '[ "$(code "${C[@]}" -H "Sec-Fetch-Site: same-site" "$BASE/__tarnwick/bridge.js")" = 403 ]'
check "the own origin with the cookie runs the command" '[ "$(code "${C[@]}" -H "Origin: $BASE" -H "Sec-Fetch-Site: same-origin" -X POST "$BASE/__tarnwick/invoke" -d "{\"cmd\":\"get_app_settings\",\"args\":{},\"label\":\"main\"}")" = 200 ] && grep -q historyMaxTotal "$TMP/code.body"'

invoke() { curl -s -D "$TMP/inv.h" "${H[@]}" -X POST "$BASE/__tarnwick/invoke" -d "$1"; }
out=$(invoke '{"cmd":"get_app_settings","args":{},"label":"main"}')
check "invoke answers the JSON text" 'grep -qi "^X-Tarnwick-Answer: ok" "$TMP/inv.h" && [[ "$out" == \{*historyMaxTotal* ]]'
out=$(invoke '{"cmd":"no_such_command","args":{},"label":"main"}')
check "an unknown command answers its error text" 'grep -qi "^X-Tarnwick-Answer: error" "$TMP/inv.h" && [ "$out" = "Command no_such_command not found" ]'
# A large query answer (its head is a piece of its own) arrives whole: Content-Length and JSON.
sqlite3 "$TMP/big.db" "CREATE TABLE t(x);" 2>/dev/null
CONN="{\"id\":\"big\",\"name\":\"big\",\"dbType\":\"sqlite\",\"host\":\"$TMP/big.db\",\"port\":0,\"user\":\"\"}"
invoke "{\"cmd\":\"connect\",\"args\":{\"config\":$CONN},\"label\":\"main\"}" >/dev/null
invoke '{"cmd":"execute_query","args":{"id":"big","query":"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 30000) SELECT n, '\''row '\'' || n || '\'' of the answer'\'' AS t FROM c"},"label":"main"}' >"$TMP/big.json"
check "a large query answer arrives whole" 'grep -qi "^X-Tarnwick-Answer: ok" "$TMP/inv.h" && [ "$(tr -d "\r" <"$TMP/inv.h" | sed -n "s/^[Cc]ontent-[Ll]ength: //p")" = "$(wc -c <"$TMP/big.json")" ] && python3 -c "import json,sys; a=json.load(open(sys.argv[1])); assert a[\"columns\"]==[\"n\",\"t\"] and len(a[\"rows\"])==30000 and a[\"rows\"][-1]==dict(n=30000,t=\"row 30000 of the answer\")" "$TMP/big.json"'
# A body nested 50,000 deep: refused with a clear error, and the bridge lives on.
deep=$(printf '%*s' 50000 '' | tr ' ' '[')$(printf '%*s' 50000 '' | tr ' ' ']')
printf '{"cmd":"get_app_settings","args":%s,"label":"main"}' "$deep" >"$TMP/deep.json"
check "a body nested too deep is refused" '[ "$(code "${H[@]}" -H "Content-Type: application/json" -X POST "$BASE/__tarnwick/invoke" --data-binary @"$TMP/deep.json")" = 400 ] && grep -q "nested deeper than 127 levels" "$TMP/code.body"'
check "and the bridge still answers" '[[ "$(invoke "{\"cmd\":\"get_app_settings\",\"args\":{},\"label\":\"main\"}")" == \{*historyMaxTotal* ]]'
printf '{"kind":"open","answer":%s}' "$deep" >"$TMP/deep.json"
check "a dialog answer nested too deep is refused" '[ "$(code "${H[@]}" -H "Content-Type: application/json" -X POST "$BASE/__tarnwick/dialog" --data-binary @"$TMP/deep.json")" = 400 ] && grep -q "nested deeper than 127 levels" "$TMP/code.body"'

# 60 idle clients (half of them send half a request head) hang around while
# a normal request is answered; a client that sends nothing is dropped.
idle=()
for i in $(seq 1 60); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$PORT" && idle+=("$fd")
  [ $((i % 2)) = 0 ] && printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n' "$PORT" >&"$fd"
done
check "60 idle clients do not delay a normal request" '[ "${#idle[@]}" = 60 ] && [[ "$(curl -s --max-time 10 "${H[@]}" -X POST "$BASE/__tarnwick/invoke" -d "{\"cmd\":\"get_app_settings\",\"args\":{},\"label\":\"main\"}")" == \{*historyMaxTotal* ]]'
check "a client that sends no request is dropped" 'timeout 20 cat <&"${idle[0]}" >/dev/null'
for fd in "${idle[@]}"; do exec {fd}>&-; done

# A body over the bound is refused from its head, with a text, unread.
head -c 40000000 /dev/zero >"$TMP/big.body"
check "a body over 32 MB is refused at once with 413" '[ "$(code "${H[@]}" -X POST "$BASE/__tarnwick/invoke" --data-binary @"$TMP/big.body")" = 413 ] && grep -q "larger than the bridge takes (32 MB)" "$TMP/code.body"'
rm -f "$TMP/big.body"

out=$(invoke '{"cmd":"plugin:event|listen","args":{"event":"tw-theme-update"},"label":"history"}')
check "the history window may not listen" '[[ "$out" == *"not allowed"* ]]'

curl -s -N "${H[@]}" "$BASE/__tarnwick/events?label=import" >"$TMP/sse" &
sse=$!
# The stream's first bytes say it is open, so the event cannot pass it by.
wait_for '[ -s "$TMP/sse" ]'
invoke '{"cmd":"plugin:event|listen","args":{"event":"tw-smoke"},"label":"import"}' >/dev/null
invoke '{"cmd":"plugin:event|emit","args":{"event":"tw-smoke","payload":{"n":1}},"label":"main"}' >/dev/null
EVENT_LINE='^data: {"event":"tw-smoke","payload":{"n":1},"windowLabel":"main"}'
check "an event reaches the listening page with the sender" 'wait_for "grep -q '\''$EVENT_LINE'\'' \"\$TMP/sse\""'
kill "$sse" 2>/dev/null

# Open event streams are bounded: the next one is refused with a clear text.
streams=()
for i in $(seq 1 32); do
  curl -s -N "${H[@]}" "$BASE/__tarnwick/events?label=main" >"$TMP/sse.$i" &
  streams+=($!)
done
for i in $(seq 1 32); do
  for _ in $(seq 1 100); do [ -s "$TMP/sse.$i" ] && break; sleep 0.1; done
done
check "an event stream beyond the bound is refused" '[ "$(code "${H[@]}" "$BASE/__tarnwick/events?label=main")" = 503 ] && grep -q "too many open event streams (at most 32)" "$TMP/code.body"'
kill "${streams[@]}" 2>/dev/null
wait "${streams[@]}" 2>/dev/null

invoke '{"cmd":"open_settings","args":{},"label":"main"}' >/dev/null
OPENED_LINE="^window-opened settings $BASE/settings?window=true&tw_label=settings&token=$TOKEN\$"
check "a window opened by a command is printed" 'wait_for "grep -q '\''$OPENED_LINE'\'' \"\$TMP/out\""'
check "and listed" 'curl -s "${H[@]}" "$BASE/__tarnwick/windows" | grep -q "\"label\":\"settings\""'
out=$(invoke '{"cmd":"open_settings","args":{},"label":"main"}')
check "a second open_settings answers that the label exists" '[[ "$out" == *"already exists"* ]]'

kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null

# --dist: files come from the folder; paths that climb out of it answer the
# entry page, never a file outside.
mkdir -p "$TMP/dist/assets" "$TMP/outside"
printf '<!doctype html><html><head><title>t</title></head><body id="app"></body></html>' >"$TMP/dist/index.html"
printf 'export const x = 1;' >"$TMP/dist/assets/a.js"
printf 'secret' >"$TMP/outside/secret.txt"
HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/config" XDG_DATA_HOME="$TMP/data" timeout 600 "$BIN" --dist "$TMP/dist" >"$TMP/out2" 2>"$TMP/err2" &
pid=$!
for _ in $(seq 1 100); do [ -s "$TMP/out2" ] && break; sleep 0.1; done
URL=$(head -1 "$TMP/out2")
TOKEN=${URL##*token=}
BASE=${URL%%/\?token=*}
H=(-H "X-Tarnwick-Token: $TOKEN")
check "--dist serves the folder's page with the bridge script" 'curl -s "$URL" | grep -q "<head><script src=\"/__tarnwick/bridge.js?token=$TOKEN\"></script><title>t</title>"'
check "--dist serves a script with its type" '[ "$(curl -s -o /dev/null -w %{content_type} "${H[@]}" "$BASE/assets/a.js")" = "text/javascript; charset=utf-8" ]'
check "--dist never serves a file outside its folder" '! curl -s --path-as-is "${H[@]}" "$BASE/../outside/secret.txt" | grep -q secret && ! curl -s --path-as-is "${H[@]}" "$BASE/%2e%2e/outside/secret.txt" | grep -q secret'
check "--dist without an index.html is refused" '! timeout 5 "$BIN" --dist "$TMP/outside" >/dev/null 2>&1'

echo "$PASS passed, $FAIL failed"
[ "$FAIL" -eq 0 ]
