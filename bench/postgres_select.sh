#!/usr/bin/env bash
# Benchmark of the PostgreSQL driver on a throwaway PostgreSQL server (not a
# test).
#
# 1. 1,000,000 rows x 10 columns read through `tarnwick-invoke`
#    `execute_query` (connect, then the query, answer written to a file)
#    against `psql --csv -c` writing to a file, in the same run, each the
#    best of three: wall times, ratio (target at most 0.7x psql), peak
#    memory of each (/usr/bin/time -v), and the peak against the answer's
#    size (target at most 1.5x).
# 2. The large cells, the same way: TEXT_ROWS (200,000) rows of a 1 KB text
#    and BLOB_ROWS (100,000) rows of a 10 KB bytea (target at most 0.8x
#    psql each); the row counts and the first and last rows are compared.
# 3. `get_objects` on a database of 5,000 tables with 10 columns each
#    (target within 1 s, connect included).
# Last line: "postgres_select: wide <r>x, text <r>x, blob <r>x
#   (target 0.7x / 0.8x / 0.8x) ok|short".
#
#   usage: bench/postgres_select.sh [ROWS]     (needs a built build/tarnwick-invoke)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROWS=${1:-1000000}
TABLES=${TABLES:-5000}
TRIES=3
TEXT_ROWS=${TEXT_ROWS:-200000}
BLOB_ROWS=${BLOB_ROWS:-100000}
. "$ROOT/bench/large_cells.inc.sh"
INVOKE=${TARNWICK_INVOKE:-$ROOT/build/tarnwick-invoke}
[ -x "$INVOKE" ] || { echo "build/tarnwick-invoke is missing: build first"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (package time)"; exit 1; }
PSQL=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)/psql

RUN=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
chmod 755 "$RUN"
cleanup() { bash "$ROOT/scripts/test-servers/postgres.stop.sh" "$RUN/pg" >/dev/null 2>&1 || true; rm -rf "$RUN"; }
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
eval "$(bash "$ROOT/scripts/test-servers/postgres.start.sh" "$RUN/pg" "$PORT" | grep '^TARNWICK_TEST_POSTGRES_' | sed 's/^/export /')"
H=$TARNWICK_TEST_POSTGRES_HOST U=$TARNWICK_TEST_POSTGRES_USER
export PGPASSWORD=$TARNWICK_TEST_POSTGRES_PASSWORD   # keeps the password off the command lines
CLIENT=("$PSQL" -X -q -h "$H" -p "$PORT" -U "$U")

echo "== preparing $ROWS rows x 10 columns"
"${CLIENT[@]}" -d postgres -c "CREATE DATABASE bench" >/dev/null
"${CLIENT[@]}" -d bench -v ON_ERROR_STOP=1 -c "
  CREATE TABLE big (id int PRIMARY KEY, a int, b bigint, c float8, d numeric(12,2), e varchar(32),
    f varchar(64), g timestamp, h date, i smallint);
  INSERT INTO big SELECT s, s * 7 % 100000, s::bigint * 1000003, s / 7.0, s / 3.0, 'name-' || s,
    'a somewhat longer text value number ' || s, timestamp '2024-01-01' + s * interval '1 second',
    date '2024-01-01' + (s % 3650), s % 100
    FROM generate_series(1, $ROWS) s;" >/dev/null
"${CLIENT[@]}" -d bench -v ON_ERROR_STOP=1 -c "
  CREATE TABLE txt (id int PRIMARY KEY, body text);
  INSERT INTO txt SELECT s, lpad(s::text, 8, '0') || ' ' || repeat('ab', 495) || left('0123456789', 1 + s % 10)
    FROM generate_series(1, $TEXT_ROWS) s;
  CREATE TABLE bin (id int PRIMARY KEY, b bytea);
  INSERT INTO bin SELECT s, convert_to(lpad(s::text, 8, '0'), 'UTF8') || decode(repeat('00', 10232), 'hex')
    FROM generate_series(1, $BLOB_ROWS) s;" >/dev/null
for t in big txt bin; do "${CLIENT[@]}" -d bench -c "VACUUM ANALYZE $t" >/dev/null; done

QUERY="SELECT * FROM big"
mkdir -p "$RUN/home"
CONN=$(printf '{"id":"b","name":"b","dbType":"postgreSQL","host":"%s","port":%s,"user":"%s","password":"%s","database":"bench","sslMode":null,"serverVersion":null}' \
  "$H" "$PORT" "$U" "$PGPASSWORD")
wide_shape "$ROWS" 1.5 "$QUERY" bench "psql --csv" -- "${CLIENT[@]}" -d bench --csv -c "$QUERY"
RATIO=$WIDE_RATIO
PEER_HEADER=1 PEER_SEP=, large_cell_shape text "$TEXT_ROWS" 0.8 "SELECT * FROM txt" bench -- \
  "${CLIENT[@]}" -d bench --csv -c "SELECT * FROM txt"
TEXT_RATIO=$SHAPE_RATIO TEXT_OK=$SHAPE_OK
PEER_HEADER=1 PEER_SEP=, large_cell_shape blob "$BLOB_ROWS" 0.8 "SELECT * FROM bin" bench -- \
  "${CLIENT[@]}" -d bench --csv -c "SELECT * FROM bin"
BLOB_RATIO=$SHAPE_RATIO BLOB_OK=$SHAPE_OK

echo "== get_objects on $TABLES tables x 10 columns"
python3 - "$TABLES" >"$RUN/tables.sql" <<'PY'
import sys
n = int(sys.argv[1])
print("BEGIN;")
for t in range(n):
    cols = ", ".join(f"c{k} varchar(20)" for k in range(1, 10))
    print(f"CREATE TABLE t{t:05d} (id int PRIMARY KEY, {cols});")
print("COMMIT;")
PY
"${CLIENT[@]}" -d postgres -c "CREATE DATABASE many" >/dev/null
"${CLIENT[@]}" -d many -v ON_ERROR_STOP=1 -f "$RUN/tables.sql" >/dev/null
CONN2=${CONN//\"database\":\"bench\"/\"database\":\"many\"}
CONN2=${CONN2//\"id\":\"b\"/\"id\":\"m\"}
printf '%s\n%s\n' \
  "{\"id\":1,\"cmd\":\"connect\",\"args\":{\"config\":$CONN2}}" \
  "{\"id\":2,\"cmd\":\"get_objects\",\"args\":{\"id\":\"m\"}}" >"$RUN/objects.in"
OTS=()
for try in $(seq 1 $TRIES); do
  START=$(date +%s.%N)
  HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home" TARNWICK_SECRET_BACKEND=file "$INVOKE" <"$RUN/objects.in" >"$RUN/objects.out"
  END=$(date +%s.%N)
  OTS+=("$(python3 -c "print(f'{$END-$START:.3f}')")")
done
OT=$(best "${OTS[@]}")
NOBJ=$(grep '"id":2,"ok":' "$RUN/objects.out" | grep -o '"objectType":"table"' | wc -l)
NCOL=$(grep '"id":2,"ok":' "$RUN/objects.out" | grep -o '"dataType":' | wc -l)
OK_OBJ=$(python3 -c "print('ok' if $OT <= 1.0 and $NOBJ == $TABLES else 'short')")
echo "get_objects: $NOBJ tables, $NCOL columns in $OT s (connect included; target 1 s) $OK_OBJ"

STATUS=ok
for v in $WIDE_OK $TEXT_OK $BLOB_OK; do [ "$v" = ok ] || STATUS=short; done
echo "load after the runs: $(uptime | sed 's/.*load average: //')"
echo "postgres_select: wide ${RATIO}x, text ${TEXT_RATIO}x, blob ${BLOB_RATIO}x (target 0.7x / 0.8x / 0.8x) $STATUS"
