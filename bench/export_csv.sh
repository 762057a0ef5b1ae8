#!/usr/bin/env bash
# Exports a ROWS-row, 10-column table to CSV through the export of the app
# (tarnwick-bench-io) and through the engine's own client, alternately as
# whole processes RUNS times (bench/lib.sh), on SQLite (sqlite3 -csv
# -header), MariaDB (mariadb --quick -B, each row written as it comes) and
# PostgreSQL (psql running COPY ... TO STDOUT in CSV, the server writing the
# file's text): each engine's fastest path of its own, each to a file. The
# servers are throwaway ones the bench starts itself; an engine whose
# server is not installed is skipped. Both files are checked row for row
# (bench/same_rows.py). The figure of an engine is the median, over the
# rounds, of ours / the client's wall time within the round (the two run
# back to back, so a burst of load on a shared machine strikes both sides
# of a round, where the best time of each side may come from rounds of
# different load; which of the two goes first alternates from round to
# round, bench/lib.sh); the best time of each side is printed beside it. The
# xlsx export of the SQLite rows is reported beside them.
#   bench/export_csv.sh [BUILD_DIR]      env: ROWS (1000000), RUNS (5)
#   (needs BUILD_DIR/tarnwick-bench-io, default build/: JOBS=3 scripts/build.sh --no-tests,
#    then cmake --build build --target tarnwick-bench-io)
# Last line: "export_csv: <ratio>x the client, <MB> MB peak (target 1.0x, 100 MB) ok|short",
# the ratio being the median of ours / the client's time, the worst engine's: ours may
# take no longer than the client. (The CPU seconds of each run are printed
# beside its time, for a machine too busy for the times to say much.)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
ROWS=${ROWS:-1000000}
RUNS=${RUNS:-5}
TARGET=1.0
MEM_TARGET=100
WORK=$(mktemp -d /tmp/tw-bench-exp.XXXXXX)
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

worst_ratio=""
worst_mem=0
# compare NAME PEER_FORMAT: checks the last runs' files, prints the figures
# and keeps the worst.
compare() {
  local name=$1 format=$2 ours_t peer_t ratio mem
  bench_same_rows "$ROWS" csv "$WORK/$name.csv" "$format" "$WORK/$name.peer" || { echo "$name: the files differ"; exit 1; }
  ours_t=$(bench_stat "$name" ours wall best) peer_t=$(bench_stat "$name" peer wall best)
  mem=$(awk -v k="$(bench_stat "$name" ours peak max)" 'BEGIN { printf "%.1f", k / 1024 }')
  # The median of the rounds' ratios (each round: ours and the client, back to back).
  ratio=$(paste -d' ' "$WORK/$name.ours.runs" "$WORK/$name.peer.runs" |
    awk '{ b = $6 < 0.01 ? 0.01 : $6; print $2 / b }' | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m }')
  echo "$name: ours $ours_t s (cpu $(bench_stat "$name" ours cpu best) s), client $peer_t s" \
    "(cpu $(bench_stat "$name" peer cpu best) s) at best ($(bench_ratio "$ours_t" "$peer_t")x);" \
    "${ratio}x the client over the rounds (median), our peak $mem MB"
  if [[ -z $worst_ratio ]] || ! bench_within "$ratio" "$worst_ratio"; then worst_ratio=$ratio; fi
  if ! bench_within "$mem" "$worst_mem"; then worst_mem=$mem; fi
}

echo "== SQLite: $ROWS rows"
sqlite3 "$WORK/t.db" "CREATE TABLE t (c0 INTEGER, c1 INTEGER, c2 REAL, c3 TEXT, c4 TEXT, c5 INTEGER, c6 REAL, c7 TEXT, c8 INTEGER, c9 TEXT);
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $ROWS)
  INSERT INTO t SELECT i, i % 1000, i / 7.0, 'name ' || i, 'note, ' || i, i * 3, i / 13.0, 'city' || (i % 50), i % 2, 'comment ' || i FROM n"
ours=("$BENCH" export sqlite "$WORK/t.db" t csv "$WORK/sqlite.csv")
peer=(sqlite3 -csv -header "$WORK/t.db" "SELECT * FROM t")
bench_pair sqlite "$RUNS"
compare sqlite csv
/usr/bin/time -v "$BENCH" export sqlite "$WORK/t.db" t excel "$WORK/ours.xlsx" 2>"$WORK/xlsx.time"
echo "sqlite xlsx (beside, no target): $(awk '/Elapsed/ { n = split($NF, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$WORK/xlsx.time") s," \
  "peak $(awk '/Maximum resident/ { printf "%.1f", $NF / 1024 }' "$WORK/xlsx.time") MB"
rm -f "$WORK/sqlite.csv" "$WORK/sqlite.peer" "$WORK/ours.xlsx" "$WORK/t.db"

echo "== MariaDB: $ROWS rows"
if bench_start_server mariadb "$WORK/maria"; then
  H=$TARNWICK_TEST_MYSQL_HOST P=$TARNWICK_TEST_MYSQL_PORT U=$TARNWICK_TEST_MYSQL_USER
  # The password goes through the environment, off the command lines.
  export MYSQL_PWD=$TARNWICK_TEST_MYSQL_PASSWORD TARNWICK_BENCH_PASSWORD=$TARNWICK_TEST_MYSQL_PASSWORD
  M=(mariadb --no-defaults -h "$H" -P "$P" -u "$U")
  "${M[@]}" -e "CREATE DATABASE tw_bench_exp;
    CREATE TABLE tw_bench_exp.t (c0 INT, c1 INT, c2 DOUBLE, c3 TEXT, c4 TEXT, c5 INT, c6 DOUBLE, c7 TEXT, c8 INT, c9 TEXT);"
  "${M[@]}" tw_bench_exp -e "INSERT INTO t SELECT seq, seq % 1000, seq / 7, CONCAT('name ', seq), CONCAT('note, ', seq),
    seq * 3, seq / 13, CONCAT('city', seq % 50), seq % 2, CONCAT('comment ', seq) FROM seq_1_to_$ROWS"
  ours=("$BENCH" export mysql "$H:$P:$U::tw_bench_exp" t csv "$WORK/mariadb.csv")
  peer=("${M[@]}" --quick -B tw_bench_exp -e "SELECT * FROM t")
  bench_pair mariadb "$RUNS"
  compare mariadb tsv
  rm -f "$WORK/mariadb.csv" "$WORK/mariadb.peer"
  bench_stop_server mariadb "$WORK/maria"
fi

echo "== PostgreSQL: $ROWS rows"
if bench_start_server postgres "$WORK/pg"; then
  H=$TARNWICK_TEST_POSTGRES_HOST P=$TARNWICK_TEST_POSTGRES_PORT U=$TARNWICK_TEST_POSTGRES_USER
  export PGPASSWORD=$TARNWICK_TEST_POSTGRES_PASSWORD TARNWICK_BENCH_PASSWORD=$TARNWICK_TEST_POSTGRES_PASSWORD
  PSQL=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)/psql
  Q=("$PSQL" -X -q -v ON_ERROR_STOP=1 -h "$H" -p "$P" -U "$U")
  "${Q[@]}" -d postgres -c "CREATE DATABASE tw_bench_exp"
  # The table as a settled one is (every page all-visible, the rows' hint
  # bits set), the same for every run: the test server commits without
  # waiting for the log (synchronous_commit off), so a VACUUM straight after
  # the INSERT can mark no page all-visible, every scan then checks each
  # row's visibility, and the first scan, ours in the first round, also
  # writes the hint bits. The CHECKPOINT flushes the log first.
  "${Q[@]}" -d tw_bench_exp -c "CREATE TABLE t (c0 int, c1 int, c2 float8, c3 text, c4 text, c5 int, c6 float8, c7 text, c8 int, c9 text)" \
    -c "INSERT INTO t SELECT i, i % 1000, i / 7.0, 'name ' || i, 'note, ' || i, i * 3, i / 13.0, 'city' || (i % 50), i % 2, 'comment ' || i
        FROM generate_series(1, $ROWS) i" -c "CHECKPOINT" -c "VACUUM ANALYZE t"
  ours=("$BENCH" export postgres "$H:$P:$U::tw_bench_exp" t csv "$WORK/postgres.csv")
  peer=("${Q[@]}" -d tw_bench_exp -c "COPY (SELECT * FROM t) TO STDOUT WITH (FORMAT csv, HEADER true)")
  bench_pair postgres "$RUNS"
  compare postgres csv
  rm -f "$WORK/postgres.csv" "$WORK/postgres.peer"
  bench_stop_server postgres "$WORK/pg"
fi

echo "load at the end: $(bench_load)"
[[ -n $worst_ratio ]] || { echo "export_csv: none measured (target ${TARGET}x, ${MEM_TARGET} MB) short"; exit 1; }
verdict=short
if bench_within "$worst_ratio" "$TARGET" && awk -v m="$worst_mem" -v t="$MEM_TARGET" 'BEGIN { exit !(m < t) }'; then verdict=ok; fi
echo "export_csv: ${worst_ratio}x the client, ${worst_mem} MB peak (target ${TARGET}x, ${MEM_TARGET} MB) $verdict"
