#!/usr/bin/env bash
# Stops the peer that mongo.start.sh started in DIR: SIGTERM first (the
# server closes its port), then SIGKILL. A zombie counts as stopped.
#   usage: mongo.stop.sh DIR
DIR=$(realpath -m "$1")
PID=$(cat "$DIR/server.pid" 2>/dev/null) || exit 0
gone() { local st; st=$(awk '{print $3}' "/proc/$PID/stat" 2>/dev/null); [ -z "$st" ] || [ "$st" = Z ]; }
gone && exit 0
kill "$PID" 2>/dev/null
for _ in $(seq 1 50); do gone && exit 0; sleep 0.1; done
kill -9 "$PID" 2>/dev/null
exit 0
