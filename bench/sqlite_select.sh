#!/usr/bin/env bash
# Times SELECT * of 1,000,000 rows x 10 columns from a SQLite file through
# the driver (tarnwick-bench-sqlite writes the QueryResult's JSON, as
# execute_query answers it) against the sqlite3 shell's own JSON output,
# alternately as whole processes RUNS times (default 3, bench/lib.sh); the
# best wall time of each counts, and both answers are checked row for row
# (bench/same_rows.py). Prints both times and peak memories, then one line:
#   sqlite_select: <ratio>x (target 1.5x) ok|short
# the ratio being ours / sqlite3's; "ok" needs ratio <= 1.5 and our peak
# memory <= 2.5 x the answer's size.
# BUILD_DIR picks the build folder (default: build beside this folder),
# which must hold tarnwick-bench-sqlite (JOBS=3 scripts/build.sh --no-tests,
# then cmake --build build --target tarnwick-bench-sqlite).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
rows="${ROWS:-1000000}"
runs="${RUNS:-3}"
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "needs the sqlite3 shell (Debian package sqlite3)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
BENCH_WORK=$work
. "$here/bench/lib.sh"
bin=$(bench_program "$build" tarnwick-bench-sqlite tarnwick-bench-sqlite) || exit 2
db="$work/bench.db"
sqlite3 "$db" <<SQL
CREATE TABLE t (id INTEGER PRIMARY KEY, qty INTEGER, price REAL, name TEXT, note TEXT,
                score REAL, code TEXT, flag INTEGER, extra TEXT, ratio REAL);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $rows)
INSERT INTO t SELECT x, x * 7 % 1000, x * 0.25, 'name ' || x,
  CASE WHEN x % 3 = 0 THEN NULL ELSE 'a "quoted" note' || char(10) || x END,
  x / 7.0, hex(x * 31), x % 2, CASE WHEN x % 5 = 0 THEN NULL ELSE 'extra' END, 1.0 / x
FROM c;
SQL

ours=("$bin" "$db" "$work/ours.json")
ours_out=/dev/null
peer=(sqlite3 -json "$db" 'SELECT * FROM t')
bench_pair select "$runs"
bench_same_rows "$rows" ours "$work/ours.json" json "$work/select.peer" || { echo "the answers differ" >&2; exit 1; }
our_s=$(bench_stat select ours wall best) our_kib=$(bench_stat select ours peak max)
ref_s=$(bench_stat select peer wall best) ref_kib=$(bench_stat select peer peak max)
answer=$(stat -c %s "$work/ours.json")
ref_size=$(stat -c %s "$work/select.peer")

printf 'tarnwick-bench-sqlite: %.2f s, peak %d MiB, answer %d MiB\n' "$our_s" $((our_kib / 1024)) $((answer / 1048576))
printf 'sqlite3 -json:        %.2f s, peak %d MiB, output %d MiB\n' "$ref_s" $((ref_kib / 1024)) $((ref_size / 1048576))
awk -v o="$our_s" -v r="$ref_s" -v peak="$our_kib" -v size="$answer" 'BEGIN {
  ratio = o / ((r < 0.01) ? 0.01 : r)
  mem = peak * 1024 / size
  printf "memory: peak %.2f x answer size (limit 2.5)\n", mem
  printf "sqlite_select: %.2fx (target 1.5x) %s\n", ratio, (ratio <= 1.5 && mem <= 2.5) ? "ok" : "short"
}'
