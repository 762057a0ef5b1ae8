#!/usr/bin/env bash
# Imports a ROWS-row, 10-column CSV into SQLite (and MariaDB and PostgreSQL
# when TARNWICK_TEST_MYSQL_* / TARNWICK_TEST_POSTGRES_* name a server)
# through the import of the app (tarnwick-bench-io) and through the native
# loader in the same run (sqlite3 .import, LOAD DATA LOCAL INFILE, psql's
# \copy), under /usr/bin/time -v. The MariaDB runs alternate twice with the
# loader, the PostgreSQL runs TRIES times; both check the rows alike and end
# in a line "import_csv mariadb|postgres: <ours/loader>x the loader's time
# (target 1.2x|1.3x) ok|short" before the last.
#   bench/import_csv.sh [BUILD_DIR]      env: ROWS (1000000), TRIES (3)
# Last line: "import_csv: <ratio>x of the loader, <MB> MB peak (target 0.5x, 100 MB) ok|short".
set -euo pipefail
BUILD=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
BENCH=$BUILD/tarnwick-bench-io
ROWS=${ROWS:-1000000}
[[ -x $BENCH ]] || { echo "no $BENCH (build first)" >&2; exit 2; }
WORK=$(mktemp -d /tmp/tw-bench-imp.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
CSV=$WORK/rows.csv
awk -v n="$ROWS" 'BEGIN { print "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9";
  for (i = 1; i <= n; i++) printf "%d,%d,%.2f,name %d,\"note, %d\",%d,%.3f,city%d,%d,comment %d\n", i, i % 1000, i / 7, i, i, i * 3, i / 13, i % 50, i % 2, i }' >"$CSV"
secs() { awk '/Elapsed/ { n = split($NF, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1"; }
peak_mb() { awk '/Maximum resident/ { printf "%.1f", $NF / 1024 }' "$1"; }

worst_ratio=""
worst_mem=0
report() {  # name ours_time loader_time ours_mem
  local r; r=$(awk -v a="$3" -v b="$2" 'BEGIN { printf "%.2f", a / b }')
  echo "$1: ours $2 s, loader $3 s, ratio ${r}x, peak $4 MB"
  if [[ -z $worst_ratio ]] || awk -v a="$r" -v b="$worst_ratio" 'BEGIN { exit !(a < b) }'; then worst_ratio=$r; fi
  if awk -v a="$4" -v b="$worst_mem" 'BEGIN { exit !(a > b) }'; then worst_mem=$4; fi
}

/usr/bin/time -v sqlite3 "$WORK/native.db" ".import --csv $CSV t" 2>"$WORK/native.time"
sqlite3 "$WORK/ours.db" "SELECT 1" >/dev/null  # the driver opens existing files only
/usr/bin/time -v "$BENCH" import sqlite "$WORK/ours.db" "$CSV" t >/dev/null 2>"$WORK/ours.time" || { cat "$WORK/ours.time"; exit 1; }
report sqlite "$(secs "$WORK/ours.time")" "$(secs "$WORK/native.time")" "$(peak_mb "$WORK/ours.time")"

mariadb_line=""
if [[ -n ${TARNWICK_TEST_MYSQL_PORT:-} ]]; then
  # Ours and LOAD DATA LOCAL INFILE alternate, each a whole process, twice;
  # each run's rows are checked against the file's (count and a checksum of
  # every row's text) and the best of each side is compared.
  H=${TARNWICK_TEST_MYSQL_HOST:-127.0.0.1} P=$TARNWICK_TEST_MYSQL_PORT U=${TARNWICK_TEST_MYSQL_USER:-root}
  PW=${TARNWICK_TEST_MYSQL_PASSWORD:-}
  M=(mariadb --no-defaults -h "$H" -P "$P" -u "$U" --local-infile=1)
  COLS="c0, c1, c2, c3, c4, c5, c6, c7, c8, c9"
  sum_of() { MYSQL_PWD=$PW "${M[@]}" -N -B tw_bench_imp -e "SELECT COUNT(*), BIT_XOR(CRC32(CONCAT_WS(0x1f, $COLS))) FROM $1"; }
  best_ours="" best_loader="" expected=""
  for round in 1 2; do
    MYSQL_PWD=$PW "${M[@]}" -e "DROP DATABASE IF EXISTS tw_bench_imp; CREATE DATABASE tw_bench_imp;
      CREATE TABLE tw_bench_imp.native (c0 TEXT, c1 TEXT, c2 TEXT, c3 TEXT, c4 TEXT, c5 TEXT, c6 TEXT, c7 TEXT, c8 TEXT, c9 TEXT)"
    MYSQL_PWD=$PW /usr/bin/time -v "${M[@]}" tw_bench_imp -e "LOAD DATA LOCAL INFILE '$CSV' INTO TABLE native
      FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' IGNORE 1 LINES" 2>"$WORK/native-my.time"
    /usr/bin/time -v "$BENCH" import mysql "$H:$P:$U:$PW:tw_bench_imp" "$CSV" ours >/dev/null 2>"$WORK/ours-my.time" || { cat "$WORK/ours-my.time"; exit 1; }
    native_sum=$(sum_of native) ours_sum=$(sum_of ours)
    [[ -z $expected ]] && expected=$native_sum
    [[ $native_sum == "$expected" && $ours_sum == "$expected" ]] || { echo "rows differ: loader $native_sum, ours $ours_sum" >&2; exit 1; }
    o=$(secs "$WORK/ours-my.time") n=$(secs "$WORK/native-my.time")
    echo "mariadb round $round: ours $o s (CPU $(awk '/User time/ {u=$NF} /System time/ {s=$NF} END {print u+s}' "$WORK/ours-my.time") s), loader $n s, $(cut -f1 <<<"$expected") rows alike"
    if [[ -z $best_ours ]] || awk -v a="$o" -v b="$best_ours" 'BEGIN { exit !(a < b) }'; then best_ours=$o; fi
    if [[ -z $best_loader ]] || awk -v a="$n" -v b="$best_loader" 'BEGIN { exit !(a < b) }'; then best_loader=$n; fi
  done
  report mariadb "$best_ours" "$best_loader" "$(peak_mb "$WORK/ours-my.time")"
  my_ratio=$(awk -v a="$best_ours" -v b="$best_loader" 'BEGIN { printf "%.2f", a / b }')
  my_verdict=short
  if awk -v r="$my_ratio" 'BEGIN { exit !(r <= 1.2) }'; then my_verdict=ok; fi
  mariadb_line="import_csv mariadb: ${my_ratio}x the loader's time (target 1.2x) $my_verdict"
  MYSQL_PWD=$PW "${M[@]}" -e "DROP DATABASE tw_bench_imp"
fi
postgres_line=""
if [[ -n ${TARNWICK_TEST_POSTGRES_PORT:-} ]]; then
  # Ours and psql's \copy into a table of the same columns alternate, each a
  # whole process, TRIES times; the two tables must hold the same rows, and
  # the best of each side is compared.
  H=${TARNWICK_TEST_POSTGRES_HOST:-127.0.0.1} P=$TARNWICK_TEST_POSTGRES_PORT U=${TARNWICK_TEST_POSTGRES_USER:-postgres}
  export PGPASSWORD=${TARNWICK_TEST_POSTGRES_PASSWORD:-} PGOPTIONS="-c client_min_messages=warning"
  PSQL=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)/psql
  Q=("$PSQL" -X -q -v ON_ERROR_STOP=1 -h "$H" -p "$P" -U "$U")
  "${Q[@]}" -d postgres -c "DROP DATABASE IF EXISTS tw_bench_imp" -c "CREATE DATABASE tw_bench_imp"
  COLS="c0 TEXT, c1 TEXT, c2 TEXT, c3 TEXT, c4 TEXT, c5 TEXT, c6 TEXT, c7 TEXT, c8 TEXT, c9 TEXT"
  best_ours="" best_loader=""
  for try in $(seq 1 "${TRIES:-3}"); do
    "${Q[@]}" -d tw_bench_imp -c "DROP TABLE IF EXISTS native" -c "DROP TABLE IF EXISTS ours" -c "CREATE TABLE native ($COLS)"
    /usr/bin/time -v "${Q[@]}" -d tw_bench_imp -c "\\copy native FROM '$CSV' WITH (FORMAT csv, HEADER true)" \
      2>"$WORK/native-pg.time"
    # The password goes through the environment, off the command line.
    TARNWICK_BENCH_PASSWORD=$PGPASSWORD /usr/bin/time -v "$BENCH" import postgres "$H:$P:$U::tw_bench_imp" "$CSV" ours \
      >/dev/null 2>"$WORK/ours-pg.time" || { cat "$WORK/ours-pg.time"; exit 1; }
    differ=$("${Q[@]}" -d tw_bench_imp -At -c "SELECT (SELECT count(*) FROM ours),
      (SELECT count(*) FROM (SELECT * FROM native EXCEPT ALL SELECT * FROM ours) d),
      (SELECT count(*) FROM (SELECT * FROM ours EXCEPT ALL SELECT * FROM native) d)")
    [[ $differ == "$ROWS|0|0" ]] || { echo "rows differ (ours, missing, extra): $differ" >&2; exit 1; }
    o=$(secs "$WORK/ours-pg.time") n=$(secs "$WORK/native-pg.time")
    echo "postgres run $try: ours $o s (CPU $(awk '/User time/ {u=$NF} /System time/ {s=$NF} END {print u+s}' "$WORK/ours-pg.time") s), psql \\copy $n s, $ROWS rows alike (load $(cut -d' ' -f1 /proc/loadavg))"
    if [[ -z $best_ours ]] || awk -v a="$o" -v b="$best_ours" 'BEGIN { exit !(a < b) }'; then best_ours=$o; fi
    if [[ -z $best_loader ]] || awk -v a="$n" -v b="$best_loader" 'BEGIN { exit !(a < b) }'; then best_loader=$n; fi
  done
  report postgres "$best_ours" "$best_loader" "$(peak_mb "$WORK/ours-pg.time")"
  pg_ratio=$(awk -v a="$best_ours" -v b="$best_loader" 'BEGIN { printf "%.2f", a / b }')
  pg_verdict=short
  if awk -v r="$pg_ratio" 'BEGIN { exit !(r <= 1.3) }'; then pg_verdict=ok; fi
  postgres_line="import_csv postgres: ${pg_ratio}x the loader's time (target 1.3x) $pg_verdict"
  "${Q[@]}" -d postgres -c "DROP DATABASE tw_bench_imp"
fi
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
[[ -n $mariadb_line ]] && echo "$mariadb_line"
[[ -n $postgres_line ]] && echo "$postgres_line"
verdict=short
if awk -v r="$worst_ratio" -v m="$worst_mem" 'BEGIN { exit !(r >= 0.5 && m < 100) }'; then verdict=ok; fi
echo "import_csv: ${worst_ratio}x of the loader, ${worst_mem} MB peak (target 0.5x, 100 MB) $verdict"
