#!/usr/bin/env bash
# Exports a ROWS-row, 10-column SQLite table to xlsx through the export of
# the app (tarnwick-bench-io) and through a small C program writing the same
# cells with libxlsxwriter in constant-memory mode (bench/export_xlsx_peer.c,
# built into the bench's own work folder), alternately as whole processes
# RUNS times (bench/lib.sh). The reals are ones a number cell holds (at most
# 16 significant digits), so both files hold the same cells: their
# worksheets are compared byte for byte. The best wall time of each side
# counts.
#   bench/export_xlsx.sh [BUILD_DIR]      env: ROWS (1000000), RUNS (3)
#   (needs BUILD_DIR/tarnwick-bench-io, default build/: JOBS=3 scripts/build.sh --no-tests,
#    then cmake --build build --target tarnwick-bench-io)
# Last line: "export_xlsx: <ratio>x the peer (target 1.3x) ok|short", the
# ratio being ours / the peer's time.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
ROWS=${ROWS:-1000000}
RUNS=${RUNS:-3}
TARGET=1.3
WORK=$(mktemp -d /tmp/tw-bench-xlsx.XXXXXX)
BENCH_WORK=$WORK
. "$ROOT/bench/lib.sh"
BENCH=$(bench_program "$BUILD" tarnwick-bench-io tarnwick-bench-io) || exit 2
trap 'rm -rf "$WORK"' EXIT
echo "load at the start: $(bench_load) on $(nproc) cores"

cc -O2 -o "$WORK/peer" "$ROOT/bench/export_xlsx_peer.c" -lxlsxwriter -lsqlite3
sqlite3 "$WORK/t.db" "CREATE TABLE t (c0 INTEGER, c1 INTEGER, c2 REAL, c3 TEXT, c4 TEXT, c5 INTEGER, c6 REAL, c7 TEXT, c8 INTEGER, c9 TEXT);
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $ROWS)
  INSERT INTO t SELECT i, i % 1000, round(i / 7.0, 6), 'name ' || i, 'note, ' || i, i * 3, i * 0.25, 'city' || (i % 50), i % 2,
    'comment ' || i FROM n"
ours=("$BENCH" export sqlite "$WORK/t.db" t excel "$WORK/ours.xlsx")
peer=("$WORK/peer" "$WORK/t.db" t "$WORK/peer.xlsx")
bench_pair xlsx "$RUNS"
sheet=xl/worksheets/sheet1.xml
if ! cmp -s <(unzip -p "$WORK/ours.xlsx" "$sheet") <(unzip -p "$WORK/peer.xlsx" "$sheet"); then
  echo "xlsx: the worksheets differ"
  cmp <(unzip -p "$WORK/ours.xlsx" "$sheet") <(unzip -p "$WORK/peer.xlsx" "$sheet") | head -3 || true
  exit 1
fi
ours_t=$(bench_stat xlsx ours wall best) peer_t=$(bench_stat xlsx peer wall best)
ratio=$(bench_ratio "$ours_t" "$peer_t")
echo "xlsx: ours $ours_t s, peer $peer_t s, our peak $(awk -v k="$(bench_stat xlsx ours peak max)" 'BEGIN { printf "%.1f", k / 1024 }') MB"
echo "load at the end: $(bench_load)"
echo "export_xlsx: ${ratio}x the peer (target ${TARGET}x) $(bench_verdict "$ratio" "$TARGET")"
