#!/usr/bin/env bash
# The result grid on a SELECT * of 200,000 rows x 20 columns from a SQLite file,
# run in an SQL tab through the query store, in headless Chromium through the
# loopback test bridge (grid_scroll.mjs does the measuring). Prints the grid's
# figures beside the peer's (a native JSON.parse plus a plain <table> of the
# first 100 rows of the same answer, in the same page), then one line:
#   grid_scroll: <first rows> ms first rows, <frame> ms longest frame, <heap>x answer heap (target 300 ms, 50 ms, 3x) ok|short
# "ok" needs first rows <= 300 ms, the longest scroll frame <= 50 ms and the
# heap held by the run < 3 x the answer's JSON size.
# Then the large case (grid_gaps.mjs): SELECT * of 1,000,000 rows x 10 columns,
# and one line:
#   grid_scroll large: <first rows> ms first rows, <gap> ms longest main-thread gap until all rows held (target 300 ms, 50 ms) ok|short
# where the gap is the longest interval without a frame from the answer's
# arrival until all its rows are in the store. LARGE_ROWS sets its row count;
# LARGE_ROWS=0 leaves it out.
# BUILD_DIR picks the build folder with tarnwick-bridge (default: build beside
# this folder; the bench builds nothing there: JOBS=3 scripts/build.sh
# --no-tests first); DIST a built front end (default: built here into a temporary
# folder); ROWS the row count. The machine's load is printed before and after
# each case: the frame figures depend on it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
bridge="$build/tarnwick-bridge"
rows="${ROWS:-200000}"
large_rows="${LARGE_ROWS:-1000000}"
command -v sqlite3 >/dev/null || { echo "needs the sqlite3 shell (Debian package sqlite3)" >&2; exit 2; }
[ -x /usr/bin/chromium ] || { echo "needs /usr/bin/chromium (Debian package chromium)" >&2; exit 2; }
[ -x "$bridge" ] || { echo "no $bridge: build it first (JOBS=3 scripts/build.sh --no-tests), or give BUILD_DIR" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dist="${DIST:-}"
if [ -z "$dist" ]; then
  dist="$work/dist"
  (cd "$here/frontend" && npx vite build --outDir "$dist" --emptyOutDir >/dev/null 2>&1) ||
    { echo "the front end did not build" >&2; exit 1; }
fi

db="$work/grid.db"
sqlite3 "$db" <<SQL
CREATE TABLE t (id INTEGER PRIMARY KEY, qty INTEGER, stock INTEGER, views INTEGER, flag INTEGER,
                price REAL, ratio REAL, score REAL, name TEXT, email TEXT, city TEXT, code TEXT,
                status TEXT, note TEXT, created_at TIMESTAMP, updated_at TIMESTAMP, category TEXT,
                tags TEXT, big INTEGER, ref TEXT);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $rows)
INSERT INTO t SELECT x, x * 7 % 1000, x % 250, x * 13 % 100000, x % 2,
  x * 0.25, 1.0 / x, (x % 1000) / 10.0, 'name ' || x, 'user' || x || '@example.com',
  CASE x % 5 WHEN 0 THEN 'Hanoi' WHEN 1 THEN 'Lyon' WHEN 2 THEN 'Oslo' WHEN 3 THEN 'Lima' ELSE 'Pune' END,
  hex(x * 31), CASE WHEN x % 3 = 0 THEN 'active' ELSE 'archived' END,
  CASE WHEN x % 4 = 0 THEN NULL ELSE 'a "quoted" note ' || x END,
  '2024-03-' || printf('%02d', x % 28 + 1) || 'T10:' || printf('%02d', x % 60) || ':00.123+00:00',
  '2025-01-' || printf('%02d', x % 28 + 1) || ' 08:30:00',
  'cat-' || (x % 40), 'a,b,' || (x % 9), x * 1000003, lower(hex(randomblob(8)))
FROM c;
SQL

load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"; }

export TARNWICK_BRIDGE="$bridge" TARNWICK_BRIDGE_ARGS="--dist $dist"
load
out="$(cd "$here/frontend" && node "$here/bench/grid_scroll.mjs" "$db" "$rows" 2>"$work/err")" ||
  { cat "$work/err" >&2; echo "$out" >&2; exit 1; }
load
json="$(printf '%s\n' "$out" | tail -n 1)"

node - "$json" <<'JS'
const r = JSON.parse(process.argv[2]);
const mb = (b) => (b / 1048576).toFixed(1);
const f = r.first;
const s = r.scroll;
const held = r.heap.withGrid - r.heap.before;
const peerHeld = r.heap.peer - r.heap.beforePeer;
const ratio = held / r.answerBytes;
console.log(`answer: ${r.rows} rows, ${mb(r.answerBytes)} MiB of JSON`);
console.log(`grid first rows: ${f.firstRowsMs.toFixed(0)} ms (parse ${f.parseStoreMs.toFixed(0)} ms, store and render ${f.renderMs.toFixed(0)} ms, paint ${f.paintMs.toFixed(0)} ms; ${f.drawnRows} rows drawn)`);
console.log(`peer first rows: ${r.peer.firstRowsMs.toFixed(0)} ms (native JSON.parse ${r.peer.parseMs.toFixed(0)} ms, plain <table> of 100 rows)`);
console.log(`grid scroll to the end: ${s.frames} frames, longest ${s.longestMs.toFixed(1)} ms, p95 ${s.p95Ms.toFixed(1)} ms, median ${s.medianMs.toFixed(1)} ms; last row drawn ${s.lastRow}, ${s.drawn} rows in the page`);
console.log(`peer scroll (plain <table> of 2000 rows, all in the page, same box): longest ${r.peer.scrollLongestMs.toFixed(1)} ms, median ${r.peer.scrollMedianMs.toFixed(1)} ms`);
console.log(`peer redraw (plain <table> of the drawn rows, texts set directly at the same 400 steps): longest ${r.peer.redrawLongestMs.toFixed(1)} ms, p95 ${r.peer.redrawP95Ms.toFixed(1)} ms, median ${r.peer.redrawMedianMs.toFixed(1)} ms`);
console.log(`heap held by the run: ${mb(held)} MiB = ${ratio.toFixed(2)}x the answer (limit 3x); parsed rows alone (peer): ${mb(peerHeld)} MiB = ${(peerHeld / r.peerAnswerBytes).toFixed(2)}x`);
const ok = f.firstRowsMs <= 300 && s.longestMs <= 50 && ratio < 3 && s.lastRow === r.rows - 1;
console.log(`grid_scroll: ${f.firstRowsMs.toFixed(0)} ms first rows, ${s.longestMs.toFixed(0)} ms longest frame, ${ratio.toFixed(2)}x answer heap (target 300 ms, 50 ms, 3x) ${ok ? 'ok' : 'short'}`);
JS

[ "$large_rows" -gt 0 ] || exit 0
large="$work/large.db"
sqlite3 "$large" <<SQL
CREATE TABLE t (id INTEGER PRIMARY KEY, qty INTEGER, price REAL, ratio REAL, name TEXT, email TEXT,
                city TEXT, status TEXT, created_at TIMESTAMP, note TEXT);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $large_rows)
INSERT INTO t SELECT x, x * 7 % 1000, x * 0.25, 1.0 / x, 'name ' || x, 'user' || x || '@example.com',
  CASE x % 5 WHEN 0 THEN 'Hanoi' WHEN 1 THEN 'Lyon' WHEN 2 THEN 'Oslo' WHEN 3 THEN 'Lima' ELSE 'Pune' END,
  CASE WHEN x % 3 = 0 THEN 'active' ELSE 'archived' END,
  '2024-03-' || printf('%02d', x % 28 + 1) || ' 10:' || printf('%02d', x % 60) || ':00',
  CASE WHEN x % 4 = 0 THEN NULL ELSE 'a "quoted" note ' || x END
FROM c;
SQL
load
out="$(cd "$here/frontend" && node "$here/bench/grid_gaps.mjs" "$large" "$large_rows" 2>"$work/err")" ||
  { cat "$work/err" >&2; echo "$out" >&2; exit 1; }
load
json="$(printf '%s\n' "$out" | grep '^{' | tail -n 1)"
node - "$json" <<'JS'
const r = JSON.parse(process.argv[2]);
const ms = (x) => x.toFixed(0);
console.log(`large answer: ${r.rows} rows, ${(r.answerChars / 1048576).toFixed(1)} MiB of JSON`);
console.log(`large first rows: ${ms(r.firstRowsMs)} ms; all rows held after ${ms(r.allRowsMs)} ms (${r.frames} frames meanwhile)`);
console.log(`large longest gap without a frame: ${ms(r.longestGapMs)} ms from the arrival, ${ms(r.longestGapAfterPaintMs)} ms after the first rows were painted`);
console.log(`peer (the same page idle for as long): longest gap without a frame ${ms(r.idleLongestGapMs)} ms`);
console.log(`large longest task (tasks of 50 ms and more): ${ms(r.longestTaskMs)} ms from the arrival, ${ms(r.longestTaskAfterPaintMs)} ms after the first rows were painted`);
const ok = r.firstRowsMs <= 300 && r.longestGapMs <= 50;
console.log(`grid_scroll large: ${ms(r.firstRowsMs)} ms first rows, ${ms(r.longestGapMs)} ms longest main-thread gap until all rows held (target 300 ms, 50 ms) ${ok ? 'ok' : 'short'}`);
JS
