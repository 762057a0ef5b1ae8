#!/usr/bin/env bash
# Benchmark of the MySQL driver on a throwaway MariaDB server (not a test).
#
# Ours is `tarnwick-invoke` `execute_query` (connect, then the query, the
# answer written to a file), the client `mariadb` in batch mode (-B -e)
# writing to a file, and the floor the same client at its fastest
# (--quick -N -B: each row written as it comes) with the same statement
# as ours, to /dev/null; they alternate as whole processes RUNS times
# (default 3, bench/lib.sh) and the best wall time of each counts. Our
# answer and the client's are checked row for row (bench/same_rows.py).
# The floor reads the text protocol, where the server writes every cell's
# text; ours reads a result with a DOUBLE over the binary protocol, where
# it does not (src/db/mysql/exact_floats.hpp), so ours may take less than
# the floor.
# 1. 1,000,000 rows x 10 columns, and our peak memory against the answer's
#    size (target at most 2.5x).
# 2. The large cells: TEXT_ROWS (200,000) rows of a 1 KB text and BLOB_ROWS
#    (100,000) rows of a 10 KB blob. Our answer writes a blob as hex
#    digits, so the client is given the same job in its fastest fair form:
#    the server writes the hex (SELECT id, HEX(b)), and the client passes
#    the digits on as text. (Its --binary-as-hex option formats every byte
#    on the client instead, which costs it about a hundred seconds of CPU
#    here and made ours look twenty times faster.)
# Each shape: ours within 0.5x the client, or within 1.2x the floor where
#    the floor itself takes more than 0.5x the client
#    (bench/select_shapes.inc.sh).
# 3. `get_objects` on a database of 5,000 tables with 10 columns each
#    (ours alone; target within 2 s).
# Last line: "mysql_select: wide <r>x the client|floor (target <t>x),
#   text ..., blob ... ok|short", each shape's ratio and what it is judged by.
#
#   usage: bench/mysql_select.sh [ROWS] [BUILD_DIR]     env: RUNS (3), TEXT_ROWS, BLOB_ROWS, TABLES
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

RUN=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
chmod 755 "$RUN"
BENCH_WORK=$RUN
. "$ROOT/bench/lib.sh"
. "$ROOT/bench/select_shapes.inc.sh"
INVOKE=${TARNWICK_INVOKE:-}
[[ -n $INVOKE ]] || INVOKE=$(bench_program "$BUILD" tarnwick-invoke tarnwick-invoke) || exit 2
cleanup() { bench_stop_server mariadb "$RUN/maria"; rm -rf "$RUN"; }
trap cleanup EXIT

bench_start_server mariadb "$RUN/maria" || exit 1
H=$TARNWICK_TEST_MYSQL_HOST U=$TARNWICK_TEST_MYSQL_USER PORT=$TARNWICK_TEST_MYSQL_PORT
export MYSQL_PWD=$TARNWICK_TEST_MYSQL_PASSWORD   # keeps the password off the command lines
CLIENT=(mariadb --no-defaults -h "$H" -P "$PORT" -u "$U")

echo "== preparing $ROWS rows x 10 columns"
"${CLIENT[@]}" -e "
  CREATE DATABASE bench; USE bench;
  CREATE TABLE bench.big (id INT PRIMARY KEY, a INT, b BIGINT, c DOUBLE, d DECIMAL(12,2), e VARCHAR(32),
    f VARCHAR(64), g DATETIME, h DATE, i TINYINT) ENGINE=InnoDB;
  INSERT INTO bench.big SELECT seq, seq * 7 % 100000, seq * 1000003, seq / 7, seq / 3,
    CONCAT('name-', seq), CONCAT('a somewhat longer text value number ', seq),
    '2024-01-01 00:00:00' + INTERVAL seq SECOND, '2024-01-01' + INTERVAL (seq % 3650) DAY, seq % 100
    FROM seq_1_to_$ROWS;
  CREATE TABLE bench.txt (id INT PRIMARY KEY, body TEXT) ENGINE=InnoDB;
  INSERT INTO bench.txt SELECT seq, CONCAT(LPAD(seq, 8, '0'), ' ', REPEAT('ab', 495), LEFT('0123456789', 1 + seq % 10))
    FROM seq_1_to_$TEXT_ROWS;
  CREATE TABLE bench.bin (id INT PRIMARY KEY, b LONGBLOB) ENGINE=InnoDB;
  INSERT INTO bench.bin SELECT seq, CONCAT(CAST(LPAD(seq, 8, '0') AS BINARY), REPEAT(0x00, 10232))
    FROM seq_1_to_$BLOB_ROWS;"

mkdir -p "$RUN/home"
CONN=$(printf '{"id":"b","name":"b","dbType":"mySQL","host":"%s","port":%s,"user":"%s","password":"%s","database":"bench","sslMode":null,"serverVersion":null}' \
  "$H" "$PORT" "$U" "$MYSQL_PWD")
SUMMARY=() STATUS=ok
for shape in "wide big $ROWS 2.5 *" "text txt $TEXT_ROWS - *" "blob bin $BLOB_ROWS - id, HEX(b) AS b"; do
  read -r name table rows mem client_columns <<<"$shape"
  select_shape "$name" "$rows" "$mem" "SELECT * FROM $table" bench tsv -- \
    "${CLIENT[@]}" -B bench -e "SELECT $client_columns FROM $table" \
    --floor "${CLIENT[@]}" --quick -N -B bench -e "SELECT * FROM $table"
  SUMMARY+=("$SHAPE_SUMMARY")
  [[ $SHAPE_OK == ok ]] || STATUS=short
done

echo "== get_objects on $TABLES tables x 10 columns"
python3 - "$TABLES" >"$RUN/tables.sql" <<'EOF'
import sys
n = int(sys.argv[1])
print("CREATE DATABASE many; USE many;")
for t in range(n):
    cols = ", ".join(f"c{k} VARCHAR(20)" for k in range(1, 10))
    print(f"CREATE TABLE t{t:05d} (id INT PRIMARY KEY, {cols}) ENGINE=InnoDB;")
EOF
"${CLIENT[@]}" <"$RUN/tables.sql"
CONN2=${CONN//\"database\":\"bench\"/\"database\":\"many\"}
CONN2=${CONN2//\"id\":\"b\"/\"id\":\"m\"}
printf '%s\n%s\n' \
  "{\"id\":1,\"cmd\":\"connect\",\"args\":{\"config\":$CONN2}}" \
  "{\"id\":2,\"cmd\":\"get_objects\",\"args\":{\"id\":\"m\"}}" >"$RUN/objects.in"
START=$(date +%s.%N)
HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home" TARNWICK_SECRET_BACKEND=file "$INVOKE" <"$RUN/objects.in" >"$RUN/objects.out"
END=$(date +%s.%N)
OT=$(python3 -c "print(f'{$END-$START:.2f}')")
NOBJ=$(grep '"id":2,"ok":' "$RUN/objects.out" | grep -o '"objectType":"table"' | wc -l)
NCOL=$(grep '"id":2,"ok":' "$RUN/objects.out" | grep -o '"dataType":' | wc -l)
OK_OBJ=$(python3 -c "print('ok' if $OT <= 2.0 and $NOBJ == $TABLES else 'short')")
echo "get_objects: $NOBJ tables, $NCOL columns in $OT s (connect included; target 2 s) $OK_OBJ"

echo "load after the runs: $(bench_load)"
printf -v LINE '%s, ' "${SUMMARY[@]}"
echo "mysql_select: ${LINE%, } $STATUS"
