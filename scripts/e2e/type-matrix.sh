#!/usr/bin/env bash
# The type-matrix suite: every engine whose test server is up, each cell as
# the grid shows it against the engine's own client, edits read back, and
# each table's round trips: exported from the table to SQL, CSV and xlsx by
# the export window, the files read back (the SQL replayed into an empty
# copy by the engine's client: sqlite3, mariadb, psql, FreeTDS tsql; the
# xlsx read by /usr/bin/python3's openpyxl), the CSV imported into an empty
# copy by the import window, and every cell held against the source.
# Ends with one "N passed, N failed" line.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT/frontend"
out=$(NO_COLOR=1 FORCE_COLOR=0 npx vitest run --config vitest.matrix.config.ts --reporter=default 2>&1 | sed 's/\x1b\[[0-9;]*m//g')
rc=$?
echo "$out"
line=$(grep -E '^\s*Tests\s' <<<"$out" | tail -1)
p=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
f=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
[ "$rc" -ne 0 ] && [ "${f:-0}" -eq 0 ] && f=1
echo "${p:-0} passed, ${f:-0} failed"
[ "${f:-0}" -eq 0 ]
