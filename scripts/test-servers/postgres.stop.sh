#!/usr/bin/env bash
# Stops the server that postgres.start.sh started in DIR with `pg_ctl stop`
# (fast: open sessions are ended), and by pid when that fails.
#   usage: postgres.stop.sh DIR
DIR=$(realpath -m "$1")
BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -f "$DIR/data/postmaster.pid" ] || exit 0
export PATH="$PATH:/usr/sbin:/sbin"
runuser -u postgres -- "$BIN/pg_ctl" -D "$DIR/data" -m fast -w -t 30 stop >/dev/null 2>&1 && exit 0
PID=$(head -1 "$DIR/data/postmaster.pid" 2>/dev/null)
[ -n "$PID" ] && kill -9 "$PID" 2>/dev/null
exit 0
