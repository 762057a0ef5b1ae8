#!/usr/bin/env bash
# Stops the server tds.start.sh started in DIR, by its pid. A zombie counts
# as stopped (its parent may reap it late).
#   usage: tds.stop.sh DIR
DIR=$(realpath -m "$1")
PID=$(cat "$DIR/server.pid" 2>/dev/null) || exit 0
gone() { local st; st=$(awk '{print $3}' "/proc/$PID/stat" 2>/dev/null); [ -z "$st" ] || [ "$st" = Z ]; }
gone && exit 0
kill "$PID" 2>/dev/null
for _ in $(seq 1 50); do gone && exit 0; sleep 0.1; done
kill -9 "$PID" 2>/dev/null
exit 0
