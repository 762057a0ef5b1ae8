#!/usr/bin/env bash
# execute_query on large results, end to end through tarnwick-invoke,
# against sqlite3 -json writing the same rows to a file in the same run.
#
# A SQLite file is made once with three shapes:
#   wide  ROWS rows x 10 columns (integers, reals, texts, NULLs)
#   text  TEXT_ROWS rows of an id and a 1 KB text
#   blob  BLOB_ROWS rows of an id and a 10 KB blob (sqlite3 writes hex(b),
#         the digits our "0x..." cells hold)
# then for each shape, RUNS times alternately, `SELECT *` runs through
#   - sqlite3 -json                     > file
#   - tarnwick-invoke (save_connection, connect, execute_query lines) > file
# under /usr/bin/time -v. The best wall time of each counts; both answers
# must hold the same rows (their count, the first and the last row's
# cells), and the peak memory (maximum resident set) of tarnwick-invoke
# must stay within 2.5 times the size of the execute_query answer.
#
#   bench/execute_query.sh [BUILD_DIR]
#   env: ROWS (1000000), TEXT_ROWS (200000), BLOB_ROWS (100000), RUNS (3),
#        SHAPES ("wide text blob"), KEEP=1
# Last line: "execute_query: wide <r>x, text <r>x, blob <r>x
#   (target 0.7x / 0.8x / 0.8x) ok|short".
set -euo pipefail

BUILD=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
INVOKE=$BUILD/tarnwick-invoke
ROWS=${ROWS:-1000000}
TEXT_ROWS=${TEXT_ROWS:-200000}
BLOB_ROWS=${BLOB_ROWS:-100000}
SHAPES=${SHAPES:-wide text blob}
RUNS=${RUNS:-3}
MEM_FACTOR=2.5

[[ -x $INVOKE ]] || { echo "no $INVOKE (build first)" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tw-bench-eq.XXXXXX)
if [[ ${KEEP:-0} != 1 ]]; then trap 'rm -rf "$WORK"' EXIT; fi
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
lower() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# The row count of an answer, then its first and last rows as JSON arrays
# of cells: ours (the execute_query line's "rows") or sqlite3's (objects in
# column order); a "0x" cell is compared by its digits, a number by its
# value (sqlite3 writes 500.0 where we write 500).
rows_of() {
  python3 -c '
import json, sys
kind, path = sys.argv[1], sys.argv[2]
rows = []
with open(path, encoding="utf-8") as f:
    if kind == "ours":
        for line in f:
            if line.startswith("{\"id\":\"q\","):
                rows = [list(r.values()) for r in json.loads(line)["ok"]["rows"]]
                break
    else:
        text = f.read()
        rows = [list(r.values()) for r in json.loads(text)] if text.strip() else []
def cell(c):
    if isinstance(c, str) and c.startswith("0x"):
        return c[2:].upper()
    return float(c) if isinstance(c, (int, float)) and not isinstance(c, bool) else c
print(len(rows))
for r in (rows[0], rows[-1]) if rows else ():
    print(json.dumps([cell(c) for c in r], ensure_ascii=False))
' "$1" "$2"
}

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
  echo "== $shape: $rows rows (load $(uptime | sed 's/.*load average: //'))"
  best_sqlite=""; best_tw=""; rss_sqlite=0; rss_tw=0
  for ((run = 1; run <= RUNS; run++)); do
    read -r t r < <(measure "$WORK/sqlite.json" sqlite3 -json "$DB" "$peer_query")
    echo "run $run  sqlite3 -json    ${t}s  peak $((r / 1024)) MiB"
    if [[ -z $best_sqlite ]] || lower "$t" "$best_sqlite"; then best_sqlite=$t; fi
    (( r > rss_sqlite )) && rss_sqlite=$r

    read -r t r < <(XDG_CONFIG_HOME=$CFG TARNWICK_SECRET_BACKEND=file \
                    measure "$WORK/tarnwick.jsonl" "$INVOKE" < "$WORK/lines.jsonl")
    echo "run $run  tarnwick-invoke  ${t}s  peak $((r / 1024)) MiB"
    if [[ -z $best_tw ]] || lower "$t" "$best_tw"; then best_tw=$t; fi
    (( r > rss_tw )) && rss_tw=$r
  done

  if ! grep -q '^{"id":"q","ok":{"columns":' "$WORK/tarnwick.jsonl"; then
    echo "execute_query did not answer its rows:" >&2
    grep '^{"id":"q"' "$WORK/tarnwick.jsonl" | head -c 400 >&2; echo >&2
    echo "execute_query: failed on $shape (target 0.7x / 0.8x / 0.8x) short"
    exit 1
  fi
  rows_of ours "$WORK/tarnwick.jsonl" > "$WORK/ours.rows"
  rows_of peer "$WORK/sqlite.json" > "$WORK/peer.rows"
  if [[ $(head -1 "$WORK/ours.rows") != "$rows" ]] || ! cmp -s "$WORK/ours.rows" "$WORK/peer.rows"; then
    echo "the answers differ ($shape):" >&2
    diff <(cut -c1-200 "$WORK/ours.rows") <(cut -c1-200 "$WORK/peer.rows") >&2 || true
    echo "execute_query: failed on $shape (target 0.7x / 0.8x / 0.8x) short"
    exit 1
  fi
  line_bytes=$(grep '^{"id":"q",' "$WORK/tarnwick.jsonl" | wc -c)
  prefix='{"id":"q","ok":'
  answer_bytes=$((line_bytes - ${#prefix} - 2))  # less the closing brace and the newline
  sqlite_bytes=$(stat -c %s "$WORK/sqlite.json")
  ratio=$(awk -v a="$best_tw" -v b="$best_sqlite" 'BEGIN { printf "%.2f", a / b }')
  mem_ratio=$(awk -v r="$rss_tw" -v s="$answer_bytes" 'BEGIN { printf "%.2f", r * 1024 / s }')
  echo "answer size: $((answer_bytes / 1048576)) MiB (sqlite3 -json: $((sqlite_bytes / 1048576)) MiB)"
  echo "best time: sqlite3 -json ${best_sqlite}s, tarnwick-invoke ${best_tw}s = ${ratio}x (target ${target}x)"
  echo "peak memory: sqlite3 $((rss_sqlite / 1024)) MiB, tarnwick-invoke $((rss_tw / 1024)) MiB = ${mem_ratio}x the answer (limit ${MEM_FACTOR}x)"
  awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }' || verdict=short
  awk -v m="$mem_ratio" -v f="$MEM_FACTOR" 'BEGIN { exit !(m <= f) }' || verdict=short
  summary+="${summary:+, }$shape ${ratio}x"
  targets+="${targets:+ / }${target}x"
  rm -f "$WORK/tarnwick.jsonl" "$WORK/sqlite.json"
done
echo "load after the runs: $(uptime | sed 's/.*load average: //')"
echo "execute_query: $summary (target $targets) $verdict"
