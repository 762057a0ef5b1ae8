#!/usr/bin/env bash
# Peak memory of execute_query on large results, against the answer's size.
#
# For each size (10,000, 100,000 and 1,000,000 rows x 10 columns of a
# SQLite file: integers, reals, texts, NULLs), tarnwick-invoke runs, under
# /usr/bin/time, a statement that reads every row of the table but answers
# one (the baseline: program, libraries, SQLite's page cache) and `SELECT *`
# (the answer written to a file), alternately as whole processes
# (bench/lib.sh). The figure of a size is
#   (peak resident set of SELECT * - peak of the baseline) / answer bytes,
# the memory the answer itself costs; the best of RUNS runs counts. The
# figure reported is the worst size's.
#
#   bench/answer_memory.sh [BUILD_DIR]      env: SIZES ("10000 100000 1000000"), RUNS (3), KEEP=1
#   (needs BUILD_DIR/tarnwick-invoke, default build/: JOBS=3 scripts/build.sh --no-tests)
# Last line: "answer_memory: <worst ratio>x (target 1.3x) ok|short".
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
SIZES=${SIZES:-10000 100000 1000000}
RUNS=${RUNS:-3}
TARGET=1.3

command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tw-bench-mem.XXXXXX)
if [[ ${KEEP:-0} != 1 ]]; then trap 'rm -rf "$WORK"' EXIT; fi
mkdir -p "$WORK/config"
BENCH_WORK=$WORK
. "$ROOT/bench/lib.sh"
INVOKE=${TARNWICK_INVOKE:-}
[[ -n $INVOKE ]] || INVOKE=$(bench_program "$BUILD" tarnwick-invoke tarnwick-invoke) || exit 2

make_db() {  # make_db FILE ROWS
  sqlite3 "$1" <<SQL
CREATE TABLE t(
  id INTEGER PRIMARY KEY, qty INTEGER, price REAL, name TEXT, note TEXT,
  code INTEGER, ratio REAL, city TEXT, flags INTEGER, comment TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
INSERT INTO t
SELECT i, i % 1000, i * 0.25, 'name-' || i,
       CASE WHEN i % 3 = 0 THEN NULL ELSE 'note "' || (i % 97) || '" here' END,
       i * 7919 % 1000003,
       CASE WHEN i % 5 = 0 THEN NULL ELSE (i % 1000) / 7.0 END,
       CASE i % 4 WHEN 0 THEN 'Zürich' WHEN 1 THEN 'Oslo' WHEN 2 THEN 'Kraków' ELSE NULL END,
       CASE WHEN i % 2 = 0 THEN NULL ELSE i % 16 END,
       'line ' || i || char(10) || 'tab' || char(9) || 'end'
FROM n;
SQL
}

# The lines of one run: connect the file, run QUERY.
lines() {  # lines DB QUERY OUT
  local config='{"id":"m","name":"m","dbType":"sqlite","host":"'"$1"'","port":0,"user":""}'
  printf '%s\n%s\n' \
    '{"id":"connect","cmd":"connect","args":{"config":'"$config"'}}' \
    '{"id":"q","cmd":"execute_query","args":{"id":"m","query":"'"$2"'"}}' >"$3"
}
answered() {  # side, output
  grep -q '^{"id":"q","ok":' "$2" || { echo "execute_query failed ($1):" >&2; head -c 400 "$2" >&2; exit 1; }
}
export XDG_CONFIG_HOME=$WORK/config TARNWICK_SECRET_BACKEND=file
base=("$INVOKE") answer=("$INVOKE")

worst=0
for rows in $SIZES; do
  db=$WORK/rows-$rows.db
  make_db "$db" "$rows"
  lines "$db" "SELECT max(length(name || ifnull(note, '') || comment)) AS m FROM t" "$WORK/base.jsonl"
  lines "$db" "SELECT * FROM t" "$WORK/answer.jsonl"
  base_in=$WORK/base.jsonl answer_in=$WORK/answer.jsonl
  # The baseline and the answer alternate as whole processes (bench/lib.sh).
  BENCH_AFTER=answered bench_runs "rows-$rows" "$RUNS" base answer
  line=$(grep '^{"id":"q","ok":' "$WORK/rows-$rows.answer" | wc -c)
  prefix='{"id":"q","ok":'
  bytes=$((line - ${#prefix} - 2))  # less the closing brace and the newline
  best=""
  while read -r _ _ _ b && read -r _ _ _ p <&3; do
    ratio=$(awk -v p="$p" -v b="$b" -v a="$bytes" 'BEGIN { printf "%.2f", (p - b) * 1024 / a }')
    echo "rows $rows: answer $((bytes / 1024)) KiB, peak $p KiB, baseline $b KiB: ${ratio}x"
    if [[ -z $best ]] || awk -v a="$ratio" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$ratio; fi
  done <"$WORK/rows-$rows.base.runs" 3<"$WORK/rows-$rows.answer.runs"
  echo "rows $rows: ${best}x the answer (target ${TARGET}x)"
  if awk -v a="$best" -v b="$worst" 'BEGIN { exit !(a > b) }'; then worst=$best; fi
  rm -f "$WORK/rows-$rows.answer" "$WORK/rows-$rows.base" "$db"
done

verdict=ok
awk -v r="$worst" -v t="$TARGET" 'BEGIN { exit !(r <= t) }' || verdict=short
echo "answer_memory: ${worst}x (target ${TARGET}x) $verdict"
