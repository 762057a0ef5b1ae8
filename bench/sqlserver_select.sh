#!/usr/bin/env bash
# Benchmark of the SQL Server driver on our own TDS test server (not a test).
#
# 200,000 rows x 10 columns read through `tarnwick-invoke` `execute_query`
# (connect, then the query, answer written to a file) against FreeTDS's
# own `tsql` client reading the same result to a file, in the same run:
# wall times, ratio, peak memory of each (/usr/bin/time -v) and the
# driver's peak against the answer's size (target at most 1.5x). Both read
# the same stream from the same server, so the ratio is the clients' own.
# Last line: "sqlserver_select: <ratio>x (target 1.0x) ok|short".
#
#   usage: bench/sqlserver_select.sh [ROWS]     (needs a built build/tarnwick-invoke)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROWS=${1:-200000}
INVOKE=${TARNWICK_INVOKE:-$ROOT/build/tarnwick-invoke}
[ -x "$INVOKE" ] || { echo "build/tarnwick-invoke is missing: build first"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (package time)"; exit 1; }
command -v tsql >/dev/null || { echo "tsql is missing (package freetds-bin)"; exit 1; }

RUN=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
cleanup() { bash "$ROOT/scripts/test-servers/tds.stop.sh" "$RUN/tds" >/dev/null 2>&1 || true; rm -rf "$RUN"; }
trap cleanup EXIT

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
eval "$(bash "$ROOT/scripts/test-servers/tds.start.sh" "$RUN/tds" "$PORT" | grep '^TARNWICK_TEST_SQLSERVER_' | sed 's/^/export /')"
H=$TARNWICK_TEST_SQLSERVER_HOST U=$TARNWICK_TEST_SQLSERVER_USER PW=$TARNWICK_TEST_SQLSERVER_PASSWORD

peak_kb() { grep 'Maximum resident set size' "$1" | awk '{print $NF}'; }
wall_s() {  # elapsed "h:mm:ss" or "m:ss.ss" to seconds
  grep 'Elapsed (wall clock)' "$1" | awk '{print $NF}' | awk -F: '{ if (NF==3) print $1*3600+$2*60+$3; else print $1*60+$2 }'
}

QUERY="SELECT TOP ($ROWS) * FROM tw_wide ORDER BY c1"
echo "== tsql"
# The password of this throwaway server (made fresh by tds.start.sh) is on
# tsql's command line: tsql takes it from nowhere else.
printf '%s\ngo\nexit\n' "$QUERY" >"$RUN/tsql.in"
TDSVER=7.4 /usr/bin/time -v -o "$RUN/client.time" tsql -H "$H" -p "$PORT" -U "$U" -P "$PW" -o q \
  <"$RUN/tsql.in" >"$RUN/client.tsv" 2>"$RUN/client.err"
GOT_C=$(grep -c 'ascii ' "$RUN/client.tsv" || true)
[ "$GOT_C" -eq "$ROWS" ] || { echo "tsql read $GOT_C rows, expected $ROWS"; head -5 "$RUN/client.err"; exit 1; }

echo "== tarnwick-invoke execute_query"
mkdir -p "$RUN/home"
CONN=$(printf '{"id":"b","name":"b","dbType":"sqlServer","host":"%s","port":%s,"user":"%s","password":"%s","database":"tarnwick_test","sslMode":"disabled","serverVersion":null}' \
  "$H" "$PORT" "$U" "$PW")
printf '%s\n%s\n' \
  "{\"id\":1,\"cmd\":\"connect\",\"args\":{\"config\":$CONN}}" \
  "{\"id\":2,\"cmd\":\"execute_query\",\"args\":{\"id\":\"b\",\"query\":\"$QUERY\"}}" >"$RUN/select.in"
HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home" TARNWICK_SECRET_BACKEND=file \
  /usr/bin/time -v -o "$RUN/invoke.time" "$INVOKE" <"$RUN/select.in" >"$RUN/invoke.out"
grep -q '"id":2,"ok":' "$RUN/invoke.out" || { echo "execute_query failed:"; head -c 600 "$RUN/invoke.out"; exit 1; }
ANSWER=$(grep '"id":2,"ok":' "$RUN/invoke.out" | wc -c)
GOT=$(grep -o '"ascii [0-9]*"' "$RUN/invoke.out" | wc -l)
[ "$GOT" -eq "$ROWS" ] || { echo "expected $ROWS rows, found $GOT"; exit 1; }

CT=$(wall_s "$RUN/client.time"); IT=$(wall_s "$RUN/invoke.time")
CM=$(peak_kb "$RUN/client.time"); IM=$(peak_kb "$RUN/invoke.time")
RATIO=$(/usr/bin/python3 -c "print(f'{max($IT,0.01)/max($CT,0.01):.2f}')")
MEM=$(/usr/bin/python3 -c "print(f'{$IM*1024/$ANSWER:.2f}')")
printf 'tsql           : %6.2f s  peak %7d KiB  output %d bytes\n' "$CT" "$CM" "$(wc -c <"$RUN/client.tsv")"
printf 'tarnwick-invoke: %6.2f s  peak %7d KiB  answer %d bytes (peak / answer = %sx, target 1.5x)\n' "$IT" "$IM" "$ANSWER" "$MEM"
STATUS=$(/usr/bin/python3 -c "print('ok' if $RATIO <= 1.0 and $MEM <= 1.5 else 'short')")
echo "sqlserver_select: ${RATIO}x (target 1.0x) $STATUS"
