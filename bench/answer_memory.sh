#!/usr/bin/env bash
# Peak memory of execute_query on large results, against the answer's size.
#
# For each size (10,000, 100,000 and 1,000,000 rows x 10 columns of a
# SQLite file: integers, reals, texts, NULLs), tarnwick-invoke runs, under
# /usr/bin/time -v, once a statement that reads every row of the table but
# answers one (the baseline: program, libraries, SQLite's page cache) and
# once `SELECT *` (the answer written to a file). The figure of a size is
#   (peak resident set of SELECT * - peak of the baseline) / answer bytes,
# the memory the answer itself costs; the best of RUNS runs counts. The
# figure reported is the worst size's.
#
#   bench/answer_memory.sh [BUILD_DIR]      env: SIZES ("10000 100000 1000000"), RUNS (3), KEEP=1
# Last line: "answer_memory: <worst ratio>x (target 1.3x) ok|short".
set -euo pipefail

BUILD=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
INVOKE=${TARNWICK_INVOKE:-$BUILD/tarnwick-invoke}
SIZES=${SIZES:-10000 100000 1000000}
RUNS=${RUNS:-3}
TARGET=1.3

[[ -x $INVOKE ]] || { echo "no $INVOKE (build first)" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tw-bench-mem.XXXXXX)
if [[ ${KEEP:-0} != 1 ]]; then trap 'rm -rf "$WORK"' EXIT; fi
mkdir -p "$WORK/config"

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

# run_invoke DB QUERY OUT: prints the peak resident set in KiB.
run_invoke() {
  local db=$1 query=$2 out=$3
  local config='{"id":"m","name":"m","dbType":"sqlite","host":"'"$db"'","port":0,"user":""}'
  printf '%s\n%s\n' \
    '{"id":"connect","cmd":"connect","args":{"config":'"$config"'}}' \
    '{"id":"q","cmd":"execute_query","args":{"id":"m","query":"'"$query"'"}}' > "$WORK/lines.jsonl"
  XDG_CONFIG_HOME=$WORK/config TARNWICK_SECRET_BACKEND=file \
    /usr/bin/time -v -o "$WORK/time.txt" "$INVOKE" < "$WORK/lines.jsonl" > "$out"
  grep -q '^{"id":"q","ok":' "$out" || { echo "execute_query failed:" >&2; head -c 400 "$out" >&2; exit 1; }
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt"
}

worst=0
for rows in $SIZES; do
  db=$WORK/rows-$rows.db
  make_db "$db" "$rows"
  best=""
  for ((run = 1; run <= RUNS; run++)); do
    base=$(run_invoke "$db" "SELECT max(length(name || ifnull(note, '') || comment)) AS m FROM t" "$WORK/base.out")
    peak=$(run_invoke "$db" "SELECT * FROM t" "$WORK/answer.out")
    line=$(grep '^{"id":"q","ok":' "$WORK/answer.out" | wc -c)
    prefix='{"id":"q","ok":'
    answer=$((line - ${#prefix} - 2))  # less the closing brace and the newline
    ratio=$(awk -v p="$peak" -v b="$base" -v a="$answer" 'BEGIN { printf "%.2f", (p - b) * 1024 / a }')
    echo "rows $rows run $run: answer $((answer / 1024)) KiB, peak $peak KiB, baseline $base KiB: ${ratio}x"
    if [[ -z $best ]] || awk -v a="$ratio" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$ratio; fi
  done
  echo "rows $rows: ${best}x the answer (target ${TARGET}x)"
  if awk -v a="$best" -v b="$worst" 'BEGIN { exit !(a > b) }'; then worst=$best; fi
done

verdict=ok
awk -v r="$worst" -v t="$TARGET" 'BEGIN { exit !(r <= t) }' || verdict=short
echo "answer_memory: ${worst}x (target ${TARGET}x) $verdict"
