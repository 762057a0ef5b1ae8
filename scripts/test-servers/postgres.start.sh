#!/usr/bin/env bash
# Starts a throwaway PostgreSQL server for the tests: a fresh cluster in
# DIR/data, listening on 127.0.0.1:PORT only (its socket in DIR), owned by
# the `postgres` system user because initdb refuses to run as root. Prints
# the TARNWICK_TEST_POSTGRES_* lines that test.sh exports.
#   usage: postgres.start.sh DIR PORT
set -euo pipefail
# runuser lives in the administrator's folders, which a minimal PATH lacks.
export PATH="$PATH:/usr/sbin:/sbin"
DIR=$(realpath -m "$1"); PORT=$2
BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$BIN/initdb" ] || { echo "postgresql is not installed"; exit 1; }
RUNAS=postgres
id "$RUNAS" >/dev/null 2>&1 || { echo "no '$RUNAS' system user (it comes with postgresql-common)"; exit 1; }
PASSWORD=tarnwick-test-pw
rm -rf "$DIR"; mkdir -p "$DIR"
# The server user must be able to reach DIR: every parent must be
# traversable by it (a folder under a 700 home is not).
p="$DIR"
while [ "$p" != / ]; do
  runuser -u "$RUNAS" -- test -x "$p" || { echo "$RUNAS cannot traverse $p; use a folder under /tmp"; exit 1; }
  p=$(dirname "$p")
done
chown "$RUNAS": "$DIR"; chmod 700 "$DIR"
printf '%s\n' "$PASSWORD" >"$DIR/pwfile"; chown "$RUNAS": "$DIR/pwfile"; chmod 600 "$DIR/pwfile"
runuser -u "$RUNAS" -- "$BIN/initdb" -D "$DIR/data" -U postgres --pwfile="$DIR/pwfile" \
    -E UTF8 --locale=C.UTF-8 --auth-host=scram-sha-256 --auth-local=trust >"$DIR/initdb.log" 2>&1 \
    || { cat "$DIR/initdb.log"; exit 1; }
rm -f "$DIR/pwfile"
runuser -u "$RUNAS" -- "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -w -t 30 \
    -o "-c listen_addresses=127.0.0.1 -c port=$PORT -c unix_socket_directories=$DIR -c fsync=off -c full_page_writes=off -c synchronous_commit=off -c max_connections=200" \
    start >"$DIR/pg_ctl.log" 2>&1 || { cat "$DIR/pg_ctl.log" "$DIR/server.log"; exit 1; }
head -1 "$DIR/data/postmaster.pid" >"$DIR/server.pid"
runuser -u "$RUNAS" -- "$BIN/psql" -h "$DIR" -p "$PORT" -U postgres -d postgres -qAt -v ON_ERROR_STOP=1 \
    -c "CREATE DATABASE tarnwick_test" >"$DIR/setup.log" 2>&1 || { cat "$DIR/setup.log"; exit 1; }
echo "TARNWICK_TEST_POSTGRES_HOST=127.0.0.1"
echo "TARNWICK_TEST_POSTGRES_PORT=$PORT"
echo "TARNWICK_TEST_POSTGRES_USER=postgres"
echo "TARNWICK_TEST_POSTGRES_PASSWORD=$PASSWORD"
echo "TARNWICK_TEST_POSTGRES_DATABASE=tarnwick_test"
echo "TARNWICK_TEST_POSTGRES_SOCKET_DIR=$DIR"
