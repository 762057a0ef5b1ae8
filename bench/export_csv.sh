#!/usr/bin/env bash
# Exports a ROWS-row, 10-column table to CSV from SQLite (and MariaDB when
# TARNWICK_TEST_MYSQL_* name a server) through the export of the app
# (tarnwick-bench-io) and through the native client in the same run
# (sqlite3 -csv, mariadb -B, each to a file), under /usr/bin/time -v; the
# xlsx export of the same rows is reported beside it.
#   bench/export_csv.sh [BUILD_DIR]      env: ROWS (1000000)
# Last line: "export_csv: <ratio>x of the client, <MB> MB peak (target 0.7x, 100 MB) ok|short".
set -euo pipefail
BUILD=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
BENCH=$BUILD/tarnwick-bench-io
ROWS=${ROWS:-1000000}
[[ -x $BENCH ]] || { echo "no $BENCH (build first)" >&2; exit 2; }
WORK=$(mktemp -d /tmp/tw-bench-exp.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
secs() { awk '/Elapsed/ { n = split($NF, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1"; }
peak_mb() { awk '/Maximum resident/ { printf "%.1f", $NF / 1024 }' "$1"; }
FILL="WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $ROWS)
  INSERT INTO t SELECT i, i % 1000, i / 7.0, 'name ' || i, 'note, ' || i, i * 3, i / 13.0, 'city' || (i % 50), i % 2, 'comment ' || i FROM n"
sqlite3 "$WORK/t.db" "CREATE TABLE t (c0 INTEGER, c1 INTEGER, c2 REAL, c3 TEXT, c4 TEXT, c5 INTEGER, c6 REAL, c7 TEXT, c8 INTEGER, c9 TEXT); $FILL"

worst_ratio=""
worst_mem=0
report() {
  local r; r=$(awk -v a="$3" -v b="$2" 'BEGIN { printf "%.2f", a / b }')
  echo "$1: ours $2 s, client $3 s, ratio ${r}x, peak $4 MB"
  if [[ -z $worst_ratio ]] || awk -v a="$r" -v b="$worst_ratio" 'BEGIN { exit !(a < b) }'; then worst_ratio=$r; fi
  if awk -v a="$4" -v b="$worst_mem" 'BEGIN { exit !(a > b) }'; then worst_mem=$4; fi
}
/usr/bin/time -v sqlite3 -csv -header "$WORK/t.db" "SELECT * FROM t" >"$WORK/native.csv" 2>"$WORK/native.time"
/usr/bin/time -v "$BENCH" export sqlite "$WORK/t.db" t csv "$WORK/ours.csv" 2>"$WORK/ours.time"
report sqlite "$(secs "$WORK/ours.time")" "$(secs "$WORK/native.time")" "$(peak_mb "$WORK/ours.time")"
/usr/bin/time -v "$BENCH" export sqlite "$WORK/t.db" t excel "$WORK/ours.xlsx" 2>"$WORK/xlsx.time"
echo "sqlite xlsx (beside, no target): $(secs "$WORK/xlsx.time") s, peak $(peak_mb "$WORK/xlsx.time") MB"

if [[ -n ${TARNWICK_TEST_MYSQL_PORT:-} ]]; then
  H=${TARNWICK_TEST_MYSQL_HOST:-127.0.0.1} P=$TARNWICK_TEST_MYSQL_PORT U=${TARNWICK_TEST_MYSQL_USER:-root}
  PW=${TARNWICK_TEST_MYSQL_PASSWORD:-}
  M=(mariadb --no-defaults -h "$H" -P "$P" -u "$U")
  MYSQL_PWD=$PW "${M[@]}" -e "DROP DATABASE IF EXISTS tw_bench_exp; CREATE DATABASE tw_bench_exp;
    CREATE TABLE tw_bench_exp.t (c0 INT, c1 INT, c2 DOUBLE, c3 TEXT, c4 TEXT, c5 INT, c6 DOUBLE, c7 TEXT, c8 INT, c9 TEXT);"
  MYSQL_PWD=$PW "${M[@]}" tw_bench_exp -e "INSERT INTO t WITH RECURSIVE a(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM a WHERE x < 999)
    SELECT i, i % 1000, i / 7, CONCAT('name ', i), CONCAT('note, ', i), i * 3, i / 13, CONCAT('city', i % 50), i % 2, CONCAT('comment ', i)
    FROM (SELECT a1.x * 1000 + a2.x + 1 AS i FROM a a1, a a2) n WHERE i <= $ROWS"
  MYSQL_PWD=$PW /usr/bin/time -v "${M[@]}" -B tw_bench_exp -e "SELECT * FROM t" >"$WORK/native-my.tsv" 2>"$WORK/native-my.time"
  /usr/bin/time -v "$BENCH" export mysql "$H:$P:$U:$PW:tw_bench_exp" t csv "$WORK/ours-my.csv" 2>"$WORK/ours-my.time"
  report mariadb "$(secs "$WORK/ours-my.time")" "$(secs "$WORK/native-my.time")" "$(peak_mb "$WORK/ours-my.time")"
  MYSQL_PWD=$PW "${M[@]}" -e "DROP DATABASE tw_bench_exp"
fi
verdict=short
if awk -v r="$worst_ratio" -v m="$worst_mem" 'BEGIN { exit !(r >= 0.7 && m < 100) }'; then verdict=ok; fi
echo "export_csv: ${worst_ratio}x of the client, ${worst_mem} MB peak (target 0.7x, 100 MB) $verdict"
