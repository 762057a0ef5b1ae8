#!/usr/bin/env bash
# execute_query on a large result, end to end through tarnwick-invoke,
# against sqlite3 -json writing the same rows to a file in the same run.
#
# A SQLite file of ROWS rows x 10 columns (integers, reals, texts, NULLs) is
# made once; then, RUNS times each, `SELECT *` runs through
#   - sqlite3 -json                     > file
#   - tarnwick-invoke (save_connection, connect, execute_query lines) > file
# under /usr/bin/time -v. The best wall time of each counts; the peak memory
# (maximum resident set) of tarnwick-invoke must stay within 2.5 times the
# size of the execute_query answer.
#
#   bench/execute_query.sh [BUILD_DIR]      env: ROWS (1000000), RUNS (3), KEEP=1
# Last line: "execute_query: <ratio>x (target 1.5x) ok|short".
set -euo pipefail

BUILD=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
INVOKE=$BUILD/tarnwick-invoke
ROWS=${ROWS:-1000000}
RUNS=${RUNS:-3}
TARGET=1.5
MEM_FACTOR=2.5

[[ -x $INVOKE ]] || { echo "no $INVOKE (build first)" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tw-bench-eq.XXXXXX)
if [[ ${KEEP:-0} != 1 ]]; then trap 'rm -rf "$WORK"' EXIT; fi
DB=$WORK/rows.db

echo "making $ROWS rows x 10 columns in $DB"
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
SQL

CFG=$WORK/config
mkdir -p "$CFG"
cat > "$WORK/lines.jsonl" <<JSON
{"id":"save","cmd":"save_connection","args":{"config":{"id":"bench","name":"bench","dbType":"sqlite","host":"$DB","port":0,"user":""}}}
{"id":"connect","cmd":"connect","args":{"config":{"id":"bench","name":"bench","dbType":"sqlite","host":"$DB","port":0,"user":""}}}
{"id":"q","cmd":"execute_query","args":{"id":"bench","query":"SELECT * FROM t","execId":"bench-1"}}
JSON

# Runs "$@" under /usr/bin/time -v; prints "<seconds> <max_rss_kb>".
measure() {
  local out=$1; shift
  /usr/bin/time -v -o "$WORK/time.txt" "$@" > "$out"
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time.txt")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
  awk -v w="$wall" -v r="$rss" 'BEGIN {
    n = split(w, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.3f %d\n", s, r }'
}

best_sqlite=""; best_tw=""; rss_sqlite=0; rss_tw=0
for ((run = 1; run <= RUNS; run++)); do
  read -r t r < <(measure "$WORK/sqlite.json" sqlite3 -json "$DB" "SELECT * FROM t")
  echo "run $run  sqlite3 -json    ${t}s  peak $((r / 1024)) MiB"
  if [[ -z $best_sqlite ]] || awk -v a="$t" -v b="$best_sqlite" 'BEGIN { exit !(a < b) }'; then best_sqlite=$t; fi
  (( r > rss_sqlite )) && rss_sqlite=$r

  read -r t r < <(XDG_CONFIG_HOME=$CFG TARNWICK_SECRET_BACKEND=file \
                  measure "$WORK/tarnwick.jsonl" "$INVOKE" < "$WORK/lines.jsonl")
  echo "run $run  tarnwick-invoke  ${t}s  peak $((r / 1024)) MiB"
  if [[ -z $best_tw ]] || awk -v a="$t" -v b="$best_tw" 'BEGIN { exit !(a < b) }'; then best_tw=$t; fi
  (( r > rss_tw )) && rss_tw=$r
done

# The answer of execute_query is the "ok" member of its line.
answer_line=$(grep -c '' "$WORK/tarnwick.jsonl")
line_bytes=$(grep '^{"id":"q",' "$WORK/tarnwick.jsonl" | wc -c)
if ! grep -q '^{"id":"q","ok":{"columns":\["id","qty","price","name","note","code","ratio","city","flags","comment"\]' "$WORK/tarnwick.jsonl"; then
  echo "execute_query did not answer its rows:" >&2
  grep '^{"id":"q"' "$WORK/tarnwick.jsonl" | head -c 400 >&2; echo >&2
  echo "execute_query: failed (target ${TARGET}x) short"
  exit 1
fi
prefix='{"id":"q","ok":'
answer_bytes=$((line_bytes - ${#prefix} - 2))  # less the closing brace and the newline
sqlite_bytes=$(stat -c %s "$WORK/sqlite.json")

ratio=$(awk -v a="$best_tw" -v b="$best_sqlite" 'BEGIN { printf "%.2f", a / b }')
mem_ratio=$(awk -v r="$rss_tw" -v s="$answer_bytes" 'BEGIN { printf "%.2f", r * 1024 / s }')
echo "rows: $ROWS x 10 columns; $answer_line answer lines"
echo "answer size: $((answer_bytes / 1048576)) MiB (sqlite3 -json: $((sqlite_bytes / 1048576)) MiB)"
echo "best time: sqlite3 -json ${best_sqlite}s, tarnwick-invoke ${best_tw}s"
echo "peak memory: sqlite3 $((rss_sqlite / 1024)) MiB, tarnwick-invoke $((rss_tw / 1024)) MiB = ${mem_ratio}x the answer (limit ${MEM_FACTOR}x)"

verdict=ok
awk -v r="$ratio" -v t="$TARGET" 'BEGIN { exit !(r <= t) }' || verdict=short
awk -v m="$mem_ratio" -v f="$MEM_FACTOR" 'BEGIN { exit !(m <= f) }' || verdict=short
echo "execute_query: ${ratio}x (target ${TARGET}x) $verdict"
