#!/usr/bin/env bash
# Imports a ROWS-row, 10-column CSV into SQLite, MariaDB and PostgreSQL
# through the import of the app (tarnwick-bench-io) and through the
# engine's own loader (sqlite3 .import, LOAD DATA LOCAL INFILE, psql's
# \copy), alternately as whole processes RUNS times (bench/lib.sh), each
# into a fresh table of its own. The servers are throwaway ones the bench
# starts itself; an engine whose server is not installed is skipped. After
# every run both tables must hold the file's rows (PostgreSQL: the same
# rows both ways, EXCEPT ALL; MariaDB: the count and a checksum of every
# row's text; SQLite: the count, the sums of every column and the lengths
# of the texts); the best wall time of each side counts. MariaDB and
# PostgreSQL have targets of their own, each in a line
# "import_csv mariadb|postgres: <ours/loader>x the loader's time (target 1.2x|1.3x) ok|short"
# before the last.
#   bench/import_csv.sh [BUILD_DIR]      env: ROWS (1000000), RUNS (3),
#                                        ENGINES ("sqlite mariadb postgres": the engines to run)
#   (needs BUILD_DIR/tarnwick-bench-io, default build/: JOBS=3 scripts/build.sh --no-tests,
#    then cmake --build build --target tarnwick-bench-io)
# Last line: "import_csv: <ratio>x the loader, <MB> MB peak (target 2.00x, 100 MB) ok|short",
# the ratio being ours / the loader's time, the worst engine's: ours may
# take up to twice the loader's time, the target this bench always had (it
# printed the loader's time over ours, at least 0.5x).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
ROWS=${ROWS:-1000000}
RUNS=${RUNS:-3}
ENGINES=" ${ENGINES:-sqlite mariadb postgres} "
TARGET=2.00
MEM_TARGET=100
WORK=$(mktemp -d /tmp/tw-bench-imp.XXXXXX)
chmod 755 "$WORK"
BENCH_WORK=$WORK
. "$ROOT/bench/lib.sh"
BENCH=$(bench_program "$BUILD" tarnwick-bench-io tarnwick-bench-io) || exit 2
cleanup() {
  bench_stop_server mariadb "$WORK/maria"
  bench_stop_server postgres "$WORK/pg"
  rm -rf "$WORK"
}
trap cleanup EXIT
echo "load at the start: $(bench_load) on $(nproc) cores"
CSV=$WORK/rows.csv
chmod 755 "$WORK"
awk -v n="$ROWS" 'BEGIN { print "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9";
  for (i = 1; i <= n; i++) printf "%d,%d,%.2f,name %d,\"note, %d\",%d,%.3f,city%d,%d,comment %d\n", i, i % 1000, i / 7, i, i, i * 3, i / 13, i % 50, i % 2, i }' >"$CSV"
chmod 644 "$CSV"

worst_ratio=""
worst_mem=0
# report NAME [TARGET]: prints the figures of the pair NAME, keeps the
# worst; with a TARGET also sets LINE to the engine's own verdict line.
report() {
  local name=$1 ours_t peer_t ratio mem
  ours_t=$(bench_stat "$name" ours wall best) peer_t=$(bench_stat "$name" peer wall best)
  mem=$(awk -v k="$(bench_stat "$name" ours peak max)" 'BEGIN { printf "%.1f", k / 1024 }')
  ratio=$(bench_ratio "$ours_t" "$peer_t")
  echo "$name: ours $ours_t s, loader $peer_t s: ${ratio}x the loader, our peak $mem MB"
  if [[ -z $worst_ratio ]] || ! bench_within "$ratio" "$worst_ratio"; then worst_ratio=$ratio; fi
  if ! bench_within "$mem" "$worst_mem"; then worst_mem=$mem; fi
  [[ -z ${2:-} ]] || LINE="import_csv $name: ${ratio}x the loader's time (target ${2}x) $(bench_verdict "$ratio" "$2")"
}

wants() { [[ $ENGINES == *" $1 "* ]]; }

if wants sqlite; then
  echo "== SQLite: $ROWS rows"
  # Each side loads into a new file; after both, the files must hold the same rows.
  sqlite_fresh() { rm -f "$WORK/$1.db"; [[ $1 == native ]] || sqlite3 "$WORK/$1.db" "SELECT 1" >/dev/null; }  # the driver opens existing files only
  sqlite_before() { if [[ $1 == ours ]]; then sqlite_fresh ours; else sqlite_fresh native; fi; }
  # The same figures of both files' rows, whatever type each side gave a column.
  sqlite_sums() {
    sqlite3 "$WORK/$1.db" "SELECT count(*), total(c0), total(c1), printf('%.2f', total(c2)), total(c5),
      printf('%.3f', total(c6)), total(c8), total(length(c3) + length(c4) + length(c7) + length(c9)),
      count(DISTINCT c3 || c4 || c7 || c9) FROM t"
  }
  sqlite_after() {
    [[ $1 == peer ]] || return 0
    local ours native
    ours=$(sqlite_sums ours) native=$(sqlite_sums native)
    [[ $ours == "$native" && ${ours%%|*} == "$ROWS" ]] || { echo "sqlite: rows differ: ours $ours, loader $native" >&2; exit 1; }
    echo "sqlite run $3: both files hold the $ROWS rows alike"
  }
  ours=("$BENCH" import sqlite "$WORK/ours.db" "$CSV" t)
  peer=(sqlite3 "$WORK/native.db" ".import --csv $CSV t")
  BENCH_BEFORE=sqlite_before BENCH_AFTER=sqlite_after bench_pair sqlite "$RUNS"
  report sqlite
  rm -f "$WORK/ours.db" "$WORK/native.db"
fi

mariadb_line=""
wants mariadb && echo "== MariaDB: $ROWS rows"
if wants mariadb && bench_start_server mariadb "$WORK/maria"; then
  H=$TARNWICK_TEST_MYSQL_HOST P=$TARNWICK_TEST_MYSQL_PORT U=$TARNWICK_TEST_MYSQL_USER
  # The password goes through the environment, off the command lines.
  export MYSQL_PWD=$TARNWICK_TEST_MYSQL_PASSWORD TARNWICK_BENCH_PASSWORD=$TARNWICK_TEST_MYSQL_PASSWORD
  M=(mariadb --no-defaults -h "$H" -P "$P" -u "$U" --local-infile=1)
  COLS="c0, c1, c2, c3, c4, c5, c6, c7, c8, c9"
  "${M[@]}" -e "CREATE DATABASE tw_bench_imp"
  sum_of() { "${M[@]}" -N -B tw_bench_imp -e "SELECT COUNT(*), BIT_XOR(CRC32(CONCAT_WS(0x1f, $COLS))) FROM $1"; }
  expected=""
  maria_before() {
    if [[ $1 == ours ]]; then
      "${M[@]}" tw_bench_imp -e "DROP TABLE IF EXISTS ours"
    else
      "${M[@]}" tw_bench_imp -e "DROP TABLE IF EXISTS native;
        CREATE TABLE native (c0 TEXT, c1 TEXT, c2 TEXT, c3 TEXT, c4 TEXT, c5 TEXT, c6 TEXT, c7 TEXT, c8 TEXT, c9 TEXT)"
    fi
  }
  maria_after() {
    local sum
    sum=$(sum_of "$([[ $1 == ours ]] && echo ours || echo native)")
    [[ -n $expected ]] || expected=$sum
    [[ $sum == "$expected" && $(cut -f1 <<<"$sum") == "$ROWS" ]] || { echo "mariadb: rows differ: $1 $sum, first $expected" >&2; exit 1; }
    echo "mariadb run $3 ($1): the $ROWS rows alike"
  }
  ours=("$BENCH" import mysql "$H:$P:$U::tw_bench_imp" "$CSV" ours)
  peer=("${M[@]}" tw_bench_imp -e "LOAD DATA LOCAL INFILE '$CSV' INTO TABLE native
      FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' IGNORE 1 LINES")
  BENCH_BEFORE=maria_before BENCH_AFTER=maria_after bench_pair mariadb "$RUNS"
  report mariadb 1.2
  mariadb_line=$LINE
  bench_stop_server mariadb "$WORK/maria"
fi

postgres_line=""
wants postgres && echo "== PostgreSQL: $ROWS rows"
if wants postgres && bench_start_server postgres "$WORK/pg"; then
  H=$TARNWICK_TEST_POSTGRES_HOST P=$TARNWICK_TEST_POSTGRES_PORT U=$TARNWICK_TEST_POSTGRES_USER
  export PGPASSWORD=$TARNWICK_TEST_POSTGRES_PASSWORD TARNWICK_BENCH_PASSWORD=$TARNWICK_TEST_POSTGRES_PASSWORD
  export PGOPTIONS="-c client_min_messages=warning"
  PSQL=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)/psql
  Q=("$PSQL" -X -q -v ON_ERROR_STOP=1 -h "$H" -p "$P" -U "$U")
  "${Q[@]}" -d postgres -c "CREATE DATABASE tw_bench_imp"
  COLS="c0 TEXT, c1 TEXT, c2 TEXT, c3 TEXT, c4 TEXT, c5 TEXT, c6 TEXT, c7 TEXT, c8 TEXT, c9 TEXT"
  pg_before() {
    if [[ $1 == ours ]]; then
      "${Q[@]}" -d tw_bench_imp -c "DROP TABLE IF EXISTS ours"
    else
      "${Q[@]}" -d tw_bench_imp -c "DROP TABLE IF EXISTS native" -c "CREATE TABLE native ($COLS)"
    fi
  }
  pg_after() {
    [[ $1 == peer ]] || return 0
    local differ
    differ=$("${Q[@]}" -d tw_bench_imp -At -c "SELECT (SELECT count(*) FROM ours),
      (SELECT count(*) FROM (SELECT * FROM native EXCEPT ALL SELECT * FROM ours) d),
      (SELECT count(*) FROM (SELECT * FROM ours EXCEPT ALL SELECT * FROM native) d)")
    [[ $differ == "$ROWS|0|0" ]] || { echo "postgres: rows differ (ours, missing, extra): $differ" >&2; exit 1; }
    echo "postgres run $3: both tables hold the $ROWS rows alike"
  }
  ours=("$BENCH" import postgres "$H:$P:$U::tw_bench_imp" "$CSV" ours)
  peer=("${Q[@]}" -d tw_bench_imp -c "\\copy native FROM '$CSV' WITH (FORMAT csv, HEADER true)")
  BENCH_BEFORE=pg_before BENCH_AFTER=pg_after bench_pair postgres "$RUNS"
  report postgres 1.3
  postgres_line=$LINE
  bench_stop_server postgres "$WORK/pg"
fi

echo "load at the end: $(bench_load) on $(nproc) cores"
[[ -n $mariadb_line ]] && echo "$mariadb_line"
[[ -n $postgres_line ]] && echo "$postgres_line"
verdict=short
if bench_within "$worst_ratio" "$TARGET" && awk -v m="$worst_mem" -v t="$MEM_TARGET" 'BEGIN { exit !(m < t) }'; then verdict=ok; fi
echo "import_csv: ${worst_ratio}x the loader, ${worst_mem} MB peak (target ${TARGET}x, ${MEM_TARGET} MB) $verdict"
