#!/usr/bin/env bash
# Benchmark of the SQL Server driver on our own TDS test server (not a test).
#
# ROWS rows x 10 columns (default 1,000,000) read by `tarnwick-invoke`
# `execute_query` (connect, then the query, the answer written out) and by
# FreeTDS's own `tsql` client (its rows written out), whole processes
# alternated RUNS times (default 3, bench/lib.sh) against the same server: the client CPU
# (user + system) of each run, and the ratio of the medians. A first run of
# each writes to files and their answers are checked row for row; the timed
# runs write to /dev/null, so that the figure is the clients' work of
# reading and writing the rows, not the file system's work of storing texts
# of two sizes (the JSON answer is half again tsql's text); a sink reading
# the pipe checks that each timed run answered all its rows. Both read the
# same stream from the same server, so the ratio is the clients' own.
# Then the memory at 200,000 rows: the program's peak resident size against
# the answer's size, which is the figure judged (the whole process: its
# code, the libraries it maps and touches, and the answer), and for
# reference the same net of the program's peak for a one-row answer (the
# part of the peak the answer takes).
# The machine is shared: the load is printed before and after; run it a
# few times. Last line:
#   "sqlserver_select: <cpu>x CPU, <mem>x memory (target 1.0x CPU, 1.5x memory) ok|short"
#
#   usage: bench/sqlserver_select.sh [ROWS] [RUNS] [BUILD_DIR]
#   (needs BUILD_DIR/tarnwick-invoke, default build/: JOBS=3 scripts/build.sh --no-tests)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROWS=${1:-1000000}
RUNS=${2:-3}
MEM_ROWS=200000
BUILD=${3:-$ROOT/build}
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (package time)"; exit 1; }
command -v tsql >/dev/null || { echo "tsql is missing (package freetds-bin)"; exit 1; }

RUN=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
BENCH_WORK=$RUN
. "$ROOT/bench/lib.sh"
cleanup() { bash "$ROOT/scripts/test-servers/tds.stop.sh" "$RUN/tds" >/dev/null 2>&1 || true; rm -rf "$RUN"; }
trap cleanup EXIT
INVOKE=${TARNWICK_INVOKE:-}
[[ -n $INVOKE ]] || INVOKE=$(bench_program "$BUILD" tarnwick-invoke tarnwick-invoke) || exit 2

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
eval "$(bash "$ROOT/scripts/test-servers/tds.start.sh" "$RUN/tds" "$PORT" | grep '^TARNWICK_TEST_SQLSERVER_' | sed 's/^/export /')"
H=$TARNWICK_TEST_SQLSERVER_HOST U=$TARNWICK_TEST_SQLSERVER_USER PW=$TARNWICK_TEST_SQLSERVER_PASSWORD
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# The password of this throwaway server (made fresh by tds.start.sh) is on
# tsql's command line: tsql takes it from nowhere else.
query() { echo "SELECT TOP ($1) * FROM tw_wide ORDER BY c1"; }
run_tsql() {  # rows, time file, output file
  printf '%s\ngo\nexit\n' "$(query "$1")" >"$RUN/tsql.in"
  TDSVER=7.4 /usr/bin/time -f '%U %S %M' -o "$2" tsql -H "$H" -p "$PORT" -U "$U" -P "$PW" -o q \
    <"$RUN/tsql.in" >"$3" 2>"$RUN/tsql.err"
}
mkdir -p "$RUN/home"
CONN=$(printf '{"id":"b","name":"b","dbType":"sqlServer","host":"%s","port":%s,"user":"%s","password":"%s","database":"tarnwick_test","sslMode":"disabled","serverVersion":null}' \
  "$H" "$PORT" "$U" "$PW")
run_invoke() {  # rows, time file, output file
  printf '%s\n%s\n' "{\"id\":1,\"cmd\":\"connect\",\"args\":{\"config\":$CONN}}" \
    "{\"id\":2,\"cmd\":\"execute_query\",\"args\":{\"id\":\"b\",\"query\":\"$(query "$1")\"}}" >"$RUN/select.in"
  HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home" TARNWICK_SECRET_BACKEND=file \
    /usr/bin/time -f '%U %S %M' -o "$2" "$INVOKE" <"$RUN/select.in" >"$3"
  [ -f "$3" ] || return 0
  grep -q '"id":2,"ok":' "$3" || { echo "execute_query failed:"; head -c 600 "$3"; exit 1; }
}
cpu() { awk '{printf "%.2f", $1 + $2}' "$1"; }
# Reads a timed run's output from its pipe: the count of lines, and
# whether the driver's answer to the query came (not timed: another process).
sink() { /usr/bin/python3 -c '
import sys
marker, tail, lines, ok = b"\"id\":2,\"ok\":", b"", 0, False
for block in iter(lambda: sys.stdin.buffer.read(1 << 20), b""):
    lines += block.count(b"\n")
    ok = ok or marker in tail + block
    tail = block[-16:]
print(lines, int(ok))' >"$1"; }
peak() { awk '{print $3}' "$1"; }

# Row for row: tsql's text of each cell against the driver's JSON cell
# (floats as the same double, bit as 0/1, the date to the minute as tsql
# prints it), and the same number of rows on both sides.
cat >"$RUN/check.py" <<'PY'
import json, sys
from datetime import datetime
tsv, answer, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
text = open(answer, encoding="utf-8").read()
start = text.index('"rows":[') + len('"rows":[')
dec = json.JSONDecoder()
def ours():
    at = start
    while text[at] != "]":
        row, at = dec.raw_decode(text, at)
        yield row
        if text[at] == ",":
            at += 1
def cell(name, v):
    if v is None:
        return "NULL"
    if name == "c5":
        return "1" if v else "0"
    if name == "c7":
        d = datetime.strptime(v[:16], "%Y-%m-%d %H:%M")
        return d.strftime("%b ") + ("%2d" % d.day) + d.strftime(" %Y ") + ("%2d" % (d.hour % 12 or 12)) + \
            d.strftime(":%M") + ("AM" if d.hour < 12 else "PM")
    return str(v)
n = 0
with open(tsv, encoding="utf-8") as f:
    names = f.readline().rstrip("\n").split("\t")
    for row, line in zip(ours(), f):
        theirs = line.rstrip("\n").split("\t")
        for name, t in zip(names, theirs):
            v = row[name]
            same = float(t) == v if name == "c4" else cell(name, v) == t
            if not same:
                sys.exit("row %d column %s: ours %r, tsql %r" % (n + 1, name, v, t))
        n += 1
    if f.readline():
        sys.exit("tsql read more rows than the driver")
if n != rows:
    sys.exit("%d rows compared, %d expected" % (n, rows))
print("answers checked: %d rows, every cell the same" % n)
PY

echo "== $ROWS rows: the answers"
run_tsql "$ROWS" "$RUN/t.time" "$RUN/tsql.tsv"
run_invoke "$ROWS" "$RUN/i.time" "$RUN/invoke.out"
printf 'to files: tsql %s s CPU, tarnwick-invoke %s s CPU\n' "$(cpu "$RUN/t.time")" "$(cpu "$RUN/i.time")"
/usr/bin/python3 "$RUN/check.py" "$RUN/tsql.tsv" "$RUN/invoke.out" "$ROWS"
rm -f "$RUN/tsql.tsv" "$RUN/invoke.out"

echo "== $ROWS rows, $RUNS runs each, alternated"
printf '%s\ngo\nexit\n' "$(query "$ROWS")" >"$RUN/tsql.in"
printf '%s\n%s\n' "{\"id\":1,\"cmd\":\"connect\",\"args\":{\"config\":$CONN}}" \
  "{\"id\":2,\"cmd\":\"execute_query\",\"args\":{\"id\":\"b\",\"query\":\"$(query "$ROWS")\"}}" >"$RUN/select.in"
peer=(env TDSVER=7.4 tsql -H "$H" -p "$PORT" -U "$U" -P "$PW" -o q)
peer_in=$RUN/tsql.in peer_pipe=peer_sink
ours=(env HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home" TARNWICK_SECRET_BACKEND=file "$INVOKE")
ours_in=$RUN/select.in ours_pipe=ours_sink
peer_sink() { sink "$RUN/t.sink"; }
ours_sink() { sink "$RUN/i.sink"; }
check_sink() {  # side
  if [[ $1 == peer ]]; then
    [ "$(cat "$RUN/t.sink")" = "$((ROWS + 1)) 0" ] || { echo "tsql answered $(cat "$RUN/t.sink") (lines, ok)"; exit 1; }
  else
    [ "$(cut -d' ' -f2 "$RUN/i.sink")" = 1 ] || { echo "execute_query did not answer"; exit 1; }
  fi
}
BENCH_AFTER=check_sink bench_runs select "$RUNS" peer ours
MT=$(bench_stat select peer cpu median) MO=$(bench_stat select ours cpu median)
RATIO=$(bench_ratio "$MO" "$MT")

echo "== memory at $MEM_ROWS rows"
run_invoke 1 "$RUN/base.time" "$RUN/base.out"
run_invoke "$MEM_ROWS" "$RUN/mem.time" "$RUN/mem.out"
ANSWER=$(grep '"id":2,"ok":' "$RUN/mem.out" | wc -c)
BASE=$(peak "$RUN/base.time") PEAK=$(peak "$RUN/mem.time")
MEM=$(/usr/bin/python3 -c "print(f'{($PEAK-$BASE)*1024/$ANSWER:.2f}')")
RAW=$(/usr/bin/python3 -c "print(f'{$PEAK*1024/$ANSWER:.2f}')")
printf 'tsql           : median %5s s CPU\n' "$MT"
printf 'tarnwick-invoke: median %5s s CPU   (%sx)\n' "$MO" "$RATIO"
printf 'memory         : peak %d KiB for an answer of %d bytes (%sx), %d KiB of it the program itself (%sx net)\n' \
  "$PEAK" "$ANSWER" "$RAW" "$BASE" "$MEM"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
STATUS=$(/usr/bin/python3 -c "print('ok' if $RATIO <= 1.0 and $RAW <= 1.5 else 'short')")
echo "sqlserver_select: ${RATIO}x CPU, ${RAW}x memory (target 1.0x CPU, 1.5x memory) $STATUS"
