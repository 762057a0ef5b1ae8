#!/usr/bin/env bash
# execute_query on large results, end to end through tarnwick-invoke,
# against sqlite3 -json writing the same rows to a file in the same run.
#
# A SQLite file is made once with three shapes:
#   wide  ROWS rows x 10 columns (integers, reals, texts, NULLs)
#   text  TEXT_ROWS rows of an id and a 1 KB text
#   blob  BLOB_ROWS rows of an id and a 10 KB blob (sqlite3 writes hex(b),
#         the digits our "0x..." cells hold)
# then for each shape, RUNS times alternately as whole processes
# (bench/lib.sh), `SELECT *` runs through
#   - tarnwick-invoke (save_connection, connect, execute_query lines) > file
#   - sqlite3 -json                     > file
# The best wall time of each counts (the ratio is ours / sqlite3's); both
# answers must hold the same rows, cell for cell (bench/same_rows.py), and
# the peak memory (maximum resident set) of tarnwick-invoke
# must stay within 2.5 times the size of the execute_query answer.
#
#   bench/execute_query.sh [BUILD_DIR]   (needs BUILD_DIR/tarnwick-invoke, default build/:
#                                         JOBS=3 scripts/build.sh --no-tests)
#   env: ROWS (1000000), TEXT_ROWS (200000), BLOB_ROWS (100000), RUNS (3),
#        SHAPES ("wide text blob"), KEEP=1
# Last line: "execute_query: wide <r>x, text <r>x, blob <r>x
#   (target 0.7x / 0.8x / 0.8x) ok|short".
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
ROWS=${ROWS:-1000000}
TEXT_ROWS=${TEXT_ROWS:-200000}
BLOB_ROWS=${BLOB_ROWS:-100000}
SHAPES=${SHAPES:-wide text blob}
RUNS=${RUNS:-3}
MEM_FACTOR=2.5

command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tw-bench-eq.XXXXXX)
if [[ ${KEEP:-0} != 1 ]]; then trap 'rm -rf "$WORK"' EXIT; fi
BENCH_WORK=$WORK
. "$ROOT/bench/lib.sh"
INVOKE=$(bench_program "$BUILD" tarnwick-invoke tarnwick-invoke) || exit 2
DB=$WORK/rows.db

echo "making the rows in $DB ($ROWS x 10, $TEXT_ROWS x 1 KB text, $BLOB_ROWS x 10 KB blob)"
sqlite3 "$DB" <<SQL
CREATE TABLE t(
  id INTEGER PRIMARY KEY, qty INTEGER, price REAL, name TEXT, note TEXT,
  code INTEGER, ratio REAL, city TEXT, flags INTEGER, comment TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $ROWS)
INSERT INTO t
SELECT i,
       i % 1000,
       i * 0.25,
       'name-' || i,
       CASE WHEN i % 3 = 0 THEN NULL ELSE 'note "' || (i % 97) || '" here' END,
       i * 7919 % 1000003,
       CASE WHEN i % 5 = 0 THEN NULL ELSE (i % 1000) / 7.0 END,
       CASE i % 4 WHEN 0 THEN 'Zürich' WHEN 1 THEN 'Oslo' WHEN 2 THEN 'Kraków' ELSE NULL END,
       CASE WHEN i % 2 = 0 THEN NULL ELSE i % 16 END,
       'line ' || i || char(10) || 'tab' || char(9) || 'end'
FROM n;
CREATE TABLE txt(id INTEGER PRIMARY KEY, body TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $TEXT_ROWS)
INSERT INTO txt
SELECT i, printf('%08d ', i) || replace(hex(zeroblob(495)), '00', 'ab') || substr('0123456789', 1, 1 + i % 10) FROM n;
CREATE TABLE bin(id INTEGER PRIMARY KEY, b BLOB);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $BLOB_ROWS)
INSERT INTO bin SELECT i, CAST(printf('%08d', i) || hex(zeroblob(5116)) AS BLOB) FROM n;
SQL

CFG=$WORK/config
mkdir -p "$CFG"

verdict=ok; summary=""; targets=""
for shape in $SHAPES; do
  case $shape in
    wide) query="SELECT * FROM t"; peer_query=$query; rows=$ROWS; target=0.7 ;;
    text) query="SELECT * FROM txt"; peer_query=$query; rows=$TEXT_ROWS; target=0.8 ;;
    blob) query="SELECT * FROM bin"; peer_query="SELECT id, hex(b) AS b FROM bin"; rows=$BLOB_ROWS; target=0.8 ;;
    *) echo "unknown shape $shape" >&2; exit 2 ;;
  esac
  cat > "$WORK/lines.jsonl" <<JSON
{"id":"save","cmd":"save_connection","args":{"config":{"id":"bench","name":"bench","dbType":"sqlite","host":"$DB","port":0,"user":""}}}
{"id":"connect","cmd":"connect","args":{"config":{"id":"bench","name":"bench","dbType":"sqlite","host":"$DB","port":0,"user":""}}}
{"id":"q","cmd":"execute_query","args":{"id":"bench","query":"$query","execId":"bench-1"}}
JSON
  echo "== $shape: $rows rows (load $(bench_load))"
  ours=(env XDG_CONFIG_HOME="$CFG" TARNWICK_SECRET_BACKEND=file "$INVOKE")
  ours_in=$WORK/lines.jsonl
  peer=(sqlite3 -json "$DB" "$peer_query")
  bench_pair "$shape" "$RUNS"

  if ! grep -q '^{"id":"q","ok":{"columns":' "$WORK/$shape.ours"; then
    echo "execute_query did not answer its rows:" >&2
    grep '^{"id":"q"' "$WORK/$shape.ours" | head -c 400 >&2; echo >&2
    echo "execute_query: failed on $shape (target 0.7x / 0.8x / 0.8x) short"
    exit 1
  fi
  if ! bench_same_rows "$rows" ours "$WORK/$shape.ours" json "$WORK/$shape.peer"; then
    echo "execute_query: the answers differ on $shape (target 0.7x / 0.8x / 0.8x) short"
    exit 1
  fi
  line_bytes=$(grep '^{"id":"q",' "$WORK/$shape.ours" | wc -c)
  prefix='{"id":"q","ok":'
  answer_bytes=$((line_bytes - ${#prefix} - 2))  # less the closing brace and the newline
  sqlite_bytes=$(stat -c %s "$WORK/$shape.peer")
  best_tw=$(bench_stat "$shape" ours wall best) best_sqlite=$(bench_stat "$shape" peer wall best)
  rss_tw=$(bench_stat "$shape" ours peak max) rss_sqlite=$(bench_stat "$shape" peer peak max)
  ratio=$(bench_ratio "$best_tw" "$best_sqlite")
  mem_ratio=$(awk -v r="$rss_tw" -v s="$answer_bytes" 'BEGIN { printf "%.2f", r * 1024 / s }')
  echo "answer size: $((answer_bytes / 1048576)) MiB (sqlite3 -json: $((sqlite_bytes / 1048576)) MiB)"
  echo "best time: sqlite3 -json ${best_sqlite}s, tarnwick-invoke ${best_tw}s = ${ratio}x (target ${target}x)"
  echo "peak memory: sqlite3 $((rss_sqlite / 1024)) MiB, tarnwick-invoke $((rss_tw / 1024)) MiB = ${mem_ratio}x the answer (limit ${MEM_FACTOR}x)"
  bench_within "$ratio" "$target" || verdict=short
  bench_within "$mem_ratio" "$MEM_FACTOR" || verdict=short
  summary+="${summary:+, }$shape ${ratio}x"
  targets+="${targets:+ / }${target}x"
  rm -f "$WORK/$shape.ours" "$WORK/$shape.peer"
done
echo "load after the runs: $(bench_load)"
echo "execute_query: $summary (target $targets) $verdict"
