#!/usr/bin/env bash
# Starts our own TDS 7.4 test server (tests/servers/tds) on 127.0.0.1 for
# the SQL Server driver's tests, and prints the TARNWICK_TEST_SQLSERVER_*
# lines test.sh exports. The password is made fresh for each run.
#   usage: tds.start.sh DIR PORT
set -euo pipefail
DIR=$(realpath -m "$1"); PORT=$2
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$DIR"; mkdir -p "$DIR"
PASSWORD=$(/usr/bin/python3 -c 'import secrets; print("tw-" + secrets.token_hex(8))')
(cd "$DIR" && exec /usr/bin/python3 "$ROOT/tests/servers/tds/tds_server.py" "$PORT" tarnwick "$PASSWORD" \
  "$DIR/ready") </dev/null >"$DIR/server.log" 2>&1 &
echo $! >"$DIR/server.pid"
for _ in $(seq 1 100); do
  if [ -f "$DIR/ready" ]; then
    echo "TARNWICK_TEST_SQLSERVER_HOST=127.0.0.1"
    echo "TARNWICK_TEST_SQLSERVER_PORT=$PORT"
    echo "TARNWICK_TEST_SQLSERVER_USER=tarnwick"
    echo "TARNWICK_TEST_SQLSERVER_PASSWORD=$PASSWORD"
    exit 0
  fi
  kill -0 "$(cat "$DIR/server.pid")" 2>/dev/null || { echo "tds test server died:"; cat "$DIR/server.log"; exit 1; }
  sleep 0.05
done
echo "tds test server not ready in 5 s"; cat "$DIR/server.log"
kill "$(cat "$DIR/server.pid")" 2>/dev/null || true
exit 1
