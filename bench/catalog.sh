#!/usr/bin/env bash
# get_objects (the object tree with every column) of a database of 5,000
# tables x 10 columns, on SQLite, MariaDB and PostgreSQL, against the one
# listing statement a user would run in the engine's own client:
#   SQLite      sqlite3 with a join of pragma_table_info over sqlite_schema
#   MariaDB     mariadb -N -B with one information_schema.COLUMNS statement
#   PostgreSQL  psql -At with one pg_attribute statement
# Each run is a whole process: `tarnwick-invoke get_objects` (start, connect
# the saved connection, list, answer) and the client (start, connect,
# query, print), alternated RUNS times (bench/lib.sh); the best wall time
# of each counts.
# Both answers are checked: the same tables, each with the same columns in
# the same order. It starts its own MariaDB and PostgreSQL servers on free
# ports (an engine whose server is not installed is skipped) and stops them.
#
#   bench/catalog.sh [BUILD_DIR]        env: TABLES (5000), RUNS (5), KEEP=1
#   (needs BUILD_DIR/tarnwick-invoke, default build/: JOBS=3 scripts/build.sh --no-tests)
# Last line: "catalog: <worst ratio>x (target 1.0x) ok|short", the ratio
# being ours / the client's.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
TABLES=${TABLES:-5000}
RUNS=${RUNS:-5}
TARGET=1.0
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed to check the answers" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tw-bench-catalog.XXXXXX)
chmod 755 "$WORK"
BENCH_WORK=$WORK
. "$ROOT/bench/lib.sh"
INVOKE=$(bench_program "$BUILD" tarnwick-invoke tarnwick-invoke) || exit 2
cleanup() {
  bash "$ROOT/scripts/test-servers/mariadb.stop.sh" "$WORK/maria" >/dev/null 2>&1 || true
  bash "$ROOT/scripts/test-servers/postgres.stop.sh" "$WORK/pg" >/dev/null 2>&1 || true
  [[ ${KEEP:-0} == 1 ]] || rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/home"
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home TARNWICK_SECRET_BACKEND=file

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "machine: $(nproc) cores, load $(load) at the start"

# The tables, as CREATE statements in one transaction (TYPE is the column type).
tables_sql() {  # tables_sql TYPE
  python3 - "$TABLES" "$1" <<'PY'
import sys
n, kind = int(sys.argv[1]), sys.argv[2]
print("BEGIN;")
for t in range(n):
    cols = ", ".join(f"c{k} {kind}" for k in range(1, 10))
    print(f"CREATE TABLE t{t:05d} (id INT PRIMARY KEY, {cols});")
print("COMMIT;")
PY
}

# Checks that our answer ($1, get_objects JSON) and the client's ($2, one
# "table<TAB>column" line per column) list the same tables with the same
# columns in the same order; prints the counts.
check() {
  python3 - "$1" "$2" "$TABLES" <<'PY'
import json, sys
ours_path, peer_path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
ours = {}
for o in json.load(open(ours_path)):
    if o.get("objectType") == "table":
        ours[o["name"]] = [c["name"] for c in (o.get("columns") or [])]
peer = {}
for line in open(peer_path, encoding="utf-8"):
    line = line.rstrip("\n")
    if line:
        table, column = line.split("\t")[:2]
        peer.setdefault(table, []).append(column)
if ours != peer:
    missing = sorted(set(peer) - set(ours))[:5]
    extra = sorted(set(ours) - set(peer))[:5]
    differ = [t for t in sorted(set(ours) & set(peer)) if ours[t] != peer[t]][:5]
    sys.exit(f"answers differ: missing {missing}, extra {extra}, other columns {differ}")
if len(ours) != n:
    sys.exit(f"expected {n} tables, both list {len(ours)}")
print(f"{len(ours)} tables, {sum(len(c) for c in ours.values())} columns in both answers")
PY
}

# The runner's own start-up (a command that touches no database), best of
# RUNS: printed beside each engine's figures, since it is a fixed part of
# every whole-process run of ours.
START_BEST=""
for ((run = 1; run <= RUNS; run++)); do
  t0=$(now); "$INVOKE" get_app_settings '{}' >/dev/null; t1=$(now)
  t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  if [[ -z $START_BEST ]] || awk -v a="$t" -v b="$START_BEST" 'BEGIN { exit !(a < b) }'; then START_BEST=$t; fi
done
echo "tarnwick-invoke start-up (get_app_settings): best ${START_BEST} s"

RESULTS=()  # "engine ratio"
# bench_engine NAME CONNECTION_JSON PEER_COMMAND...
bench_engine() {
  local name=$1 conn=$2; shift 2
  # Through standard input: the password stays off the command lines.
  printf '{"id":1,"cmd":"save_connection","args":{"config":%s}}\n' "$conn" | "$INVOKE" >"$WORK/$name.save.out"
  grep -q '"ok"' "$WORK/$name.save.out" || { echo "$name: save_connection failed: $(head -c 300 "$WORK/$name.save.out")"; exit 1; }
  local id
  id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$conn")
  ours=("$INVOKE" get_objects "{\"id\":\"$id\"}")
  peer=("$@")
  echo "$name: ours is tarnwick-invoke, the peer $(basename "$1")"
  # Wall clock only, as each run is a fraction of a second.
  BENCH_RUSAGE=0 bench_pair "$name" "$RUNS"
  local best_ours best_peer
  best_ours=$(bench_stat "$name" ours wall best) best_peer=$(bench_stat "$name" peer wall best)
  check "$WORK/$name.ours" "$WORK/$name.peer" || { echo "$name: answers checked: FAILED"; RESULTS+=("$name fail"); return; }
  local ratio
  ratio=$(awk -v a="$best_ours" -v b="$best_peer" 'BEGIN { printf "%.2f", a / (b > 0.001 ? b : 0.001) }')
  echo "$name: best ours ${best_ours} s, client ${best_peer} s: ${ratio}x (the runner alone starts in ${START_BEST} s)"
  # For reading the figure only: the part of ours after the runner's own
  # start-up, against the whole client (the verdict counts whole processes).
  awk -v n="$name" -v a="$best_ours" -v s="$START_BEST" -v b="$best_peer" \
    'BEGIN { d = a - s; printf "%s: ours past the runner start-up %.3f s: %.2fx the client\n", n, d, d / (b > 0.001 ? b : 0.001) }'
  RESULTS+=("$name $ratio")
}

echo "== SQLite: $TABLES tables x 10 columns"
DB=$WORK/catalog.db
tables_sql "VARCHAR(20)" | sqlite3 "$DB"
SQLITE_JOIN="SELECT m.name, c.name, c.type FROM sqlite_schema AS m JOIN pragma_table_info(m.name) AS c
  WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
bench_engine sqlite \
  "{\"id\":\"cat-sqlite\",\"name\":\"cat-sqlite\",\"dbType\":\"sqlite\",\"host\":\"$DB\",\"port\":0,\"user\":\"\"}" \
  sqlite3 -separator $'\t' "$DB" "$SQLITE_JOIN"

echo "== MariaDB: $TABLES tables x 10 columns"
PORT=$(free_port)
if START=$(bash "$ROOT/scripts/test-servers/mariadb.start.sh" "$WORK/maria" "$PORT" 2>&1); then
  eval "$(grep '^TARNWICK_TEST_MYSQL_' <<<"$START" | sed 's/^/export /')"
  export MYSQL_PWD=$TARNWICK_TEST_MYSQL_PASSWORD  # keeps the password off the command lines
  MARIADB=(mariadb --no-defaults -h "$TARNWICK_TEST_MYSQL_HOST" -P "$PORT" -u "$TARNWICK_TEST_MYSQL_USER")
  "${MARIADB[@]}" -e "CREATE DATABASE many"
  tables_sql "VARCHAR(20)" | "${MARIADB[@]}" many
  bench_engine mariadb \
    "{\"id\":\"cat-maria\",\"name\":\"cat-maria\",\"dbType\":\"mySQL\",\"host\":\"$TARNWICK_TEST_MYSQL_HOST\",\"port\":$PORT,\"user\":\"$TARNWICK_TEST_MYSQL_USER\",\"password\":\"$MYSQL_PWD\",\"database\":\"many\"}" \
    "${MARIADB[@]}" -N -B many -e "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS
      WHERE TABLE_SCHEMA = 'many' ORDER BY TABLE_NAME, ORDINAL_POSITION"
  bash "$ROOT/scripts/test-servers/mariadb.stop.sh" "$WORK/maria" >/dev/null 2>&1 || true
else
  echo "MariaDB skipped: $START" | head -3
fi

echo "== PostgreSQL: $TABLES tables x 10 columns"
PORT=$(free_port)
if START=$(bash "$ROOT/scripts/test-servers/postgres.start.sh" "$WORK/pg" "$PORT" 2>&1); then
  eval "$(grep '^TARNWICK_TEST_POSTGRES_' <<<"$START" | sed 's/^/export /')"
  export PGPASSWORD=$TARNWICK_TEST_POSTGRES_PASSWORD
  PSQL=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)/psql
  CLIENT=("$PSQL" -X -q -h "$TARNWICK_TEST_POSTGRES_HOST" -p "$PORT" -U "$TARNWICK_TEST_POSTGRES_USER")
  "${CLIENT[@]}" -d postgres -c "CREATE DATABASE many" >/dev/null
  tables_sql "varchar(20)" | "${CLIENT[@]}" -d many -v ON_ERROR_STOP=1 >/dev/null
  bench_engine postgres \
    "{\"id\":\"cat-pg\",\"name\":\"cat-pg\",\"dbType\":\"postgreSQL\",\"host\":\"$TARNWICK_TEST_POSTGRES_HOST\",\"port\":$PORT,\"user\":\"$TARNWICK_TEST_POSTGRES_USER\",\"password\":\"$PGPASSWORD\",\"database\":\"many\"}" \
    "${CLIENT[@]}" -d many -At -F $'\t' -c "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod)
      FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace
      WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND a.attnum > 0 AND NOT a.attisdropped
      ORDER BY c.relname, a.attnum"
  bash "$ROOT/scripts/test-servers/postgres.stop.sh" "$WORK/pg" >/dev/null 2>&1 || true
else
  echo "PostgreSQL skipped: $START" | head -3
fi

echo "machine: load $(load) at the end"
worst=""; verdict=ok
for r in "${RESULTS[@]}"; do
  read -r engine ratio <<<"$r"
  echo "  $engine: ${ratio}x"
  if [[ $ratio == fail ]]; then verdict=short; continue; fi
  if [[ -z $worst ]] || awk -v a="$ratio" -v b="$worst" 'BEGIN { exit !(a > b) }'; then worst=$ratio; fi
done
[[ -n $worst ]] || { echo "catalog: none measured (target ${TARGET}x) short"; exit 1; }
awk -v r="$worst" -v t="$TARGET" 'BEGIN { exit !(r <= t) }' || verdict=short
echo "catalog: ${worst}x (target ${TARGET}x) $verdict"
