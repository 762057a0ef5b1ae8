#!/usr/bin/env bash
# Benchmark of the PostgreSQL driver on a throwaway PostgreSQL server (not a
# test).
#
# Ours is `tarnwick-invoke` `execute_query` (connect, then the query, the
# answer written to a file), the client `psql --csv -c` writing to a file,
# and the floor the server's fastest path, `COPY (query) TO STDOUT`, to
# /dev/null; they alternate as whole processes RUNS times (default 3,
# bench/lib.sh) and the best wall time of each counts. Our answer and the
# client's are checked row for row (bench/same_rows.py).
# 1. 1,000,000 rows x 10 columns, and our peak memory against the answer's
#    size (target at most 1.5x).
# 2. The large cells: TEXT_ROWS (200,000) rows of a 1 KB text and BLOB_ROWS
#    (100,000) rows of a 10 KB bytea; psql gets the bytea's hex from the
#    server ("\x..." digits, the server's bytea_output), as our answer holds
#    hex digits too.
# Each shape: ours within 0.5x the client, or within 1.2x the floor where
#    the floor itself takes more than 0.5x the client
#    (bench/select_shapes.inc.sh).
# 3. `get_objects` on a database of 5,000 tables with 10 columns each
#    (ours alone; target within 1 s, connect included).
# Last line: "postgres_select: wide <r>x the client|floor (target <t>x),
#   text ..., blob ... ok|short", each shape's ratio and what it is judged by.
#
#   usage: bench/postgres_select.sh [ROWS] [BUILD_DIR]     env: RUNS (3), TEXT_ROWS, BLOB_ROWS, TABLES
#   (needs BUILD_DIR/tarnwick-invoke, default build/: JOBS=3 scripts/build.sh --no-tests)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROWS=${1:-1000000}
BUILD=${2:-$ROOT/build}
TABLES=${TABLES:-5000}
RUNS=${RUNS:-3}
TEXT_ROWS=${TEXT_ROWS:-200000}
BLOB_ROWS=${BLOB_ROWS:-100000}
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (package time)"; exit 1; }
PSQL=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)/psql

RUN=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
chmod 755 "$RUN"
BENCH_WORK=$RUN
. "$ROOT/bench/lib.sh"
. "$ROOT/bench/select_shapes.inc.sh"
INVOKE=${TARNWICK_INVOKE:-}
[[ -n $INVOKE ]] || INVOKE=$(bench_program "$BUILD" tarnwick-invoke tarnwick-invoke) || exit 2
cleanup() { bench_stop_server postgres "$RUN/pg"; rm -rf "$RUN"; }
trap cleanup EXIT

bench_start_server postgres "$RUN/pg" || exit 1
H=$TARNWICK_TEST_POSTGRES_HOST U=$TARNWICK_TEST_POSTGRES_USER PORT=$TARNWICK_TEST_POSTGRES_PORT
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

mkdir -p "$RUN/home"
CONN=$(printf '{"id":"b","name":"b","dbType":"postgreSQL","host":"%s","port":%s,"user":"%s","password":"%s","database":"bench","sslMode":null,"serverVersion":null}' \
  "$H" "$PORT" "$U" "$PGPASSWORD")
SUMMARY=() STATUS=ok
for shape in "wide big $ROWS 1.5" "text txt $TEXT_ROWS -" "blob bin $BLOB_ROWS -"; do
  read -r name table rows mem <<<"$shape"
  select_shape "$name" "$rows" "$mem" "SELECT * FROM $table" bench csv -- "${CLIENT[@]}" -d bench --csv -c "SELECT * FROM $table" \
    --floor "${CLIENT[@]}" -d bench -c "COPY (SELECT * FROM $table) TO STDOUT"
  SUMMARY+=("$SHAPE_SUMMARY")
  [[ $SHAPE_OK == ok ]] || STATUS=short
done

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
for try in $(seq 1 "$RUNS"); do
  START=$(date +%s.%N)
  HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home" TARNWICK_SECRET_BACKEND=file "$INVOKE" <"$RUN/objects.in" >"$RUN/objects.out"
  END=$(date +%s.%N)
  OTS+=("$(python3 -c "print(f'{$END-$START:.3f}')")")
done
OT=$(printf "%s\n" "${OTS[@]}" | sort -g | head -1)
NOBJ=$(grep '"id":2,"ok":' "$RUN/objects.out" | grep -o '"objectType":"table"' | wc -l)
NCOL=$(grep '"id":2,"ok":' "$RUN/objects.out" | grep -o '"dataType":' | wc -l)
OK_OBJ=$(python3 -c "print('ok' if $OT <= 1.0 and $NOBJ == $TABLES else 'short')")
echo "get_objects: $NOBJ tables, $NCOL columns in $OT s (connect included; target 1 s) $OK_OBJ"

echo "load after the runs: $(bench_load)"
printf -v LINE '%s, ' "${SUMMARY[@]}"
echo "postgres_select: ${LINE%, } $STATUS"
