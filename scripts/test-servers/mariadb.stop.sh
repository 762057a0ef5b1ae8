#!/usr/bin/env bash
# Stops the server that mariadb.start.sh started in DIR: an orderly shutdown
# first, then by pid. A zombie counts as stopped (its parent may reap late).
#   usage: mariadb.stop.sh DIR
DIR=$(realpath -m "$1")
DATA=$(cat "$DIR/datadir" 2>/dev/null || true)
cleanup_data() { case "$DATA" in /dev/shm/tarnwick-mariadb.*) rm -rf "$DATA";; esac; }
PID=$(cat "$DIR/server.pid" 2>/dev/null) || { cleanup_data; exit 0; }
gone() { local st; st=$(awk '{print $3}' "/proc/$PID/stat" 2>/dev/null); [ -z "$st" ] || [ "$st" = Z ]; }
gone && { cleanup_data; exit 0; }
timeout 25 mariadb-admin --no-defaults --socket="$DIR/mysqld.sock" -uroot --shutdown-timeout=20 shutdown \
  >/dev/null 2>&1 || kill "$PID" 2>/dev/null
for _ in $(seq 1 100); do gone && { cleanup_data; exit 0; }; sleep 0.1; done
kill -9 "$PID" 2>/dev/null
sleep 0.2
cleanup_data
exit 0
