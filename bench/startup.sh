#!/usr/bin/env bash
# Start-up of the runner: a fresh tarnwick-invoke answering get_app_settings
# (its whole process: loading, the first command, exit), against the
# sqlite3 shell answering `select 1` from an in-memory database, alternated,
# RUNS times each. The median wall time of each counts; our answer must be
# the settings object and the peer's "1". Also says where our time goes:
# the libraries loaded and the dynamic loader's own time (LD_DEBUG).
#
#   bench/startup.sh [BUILD_DIR]      env: RUNS (30)
# Last line: "startup: <seconds>s (target 0.05s) ok|short".
set -euo pipefail

BUILD=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
INVOKE=$BUILD/tarnwick-invoke
RUNS=${RUNS:-30}
TARGET=0.05
[[ -x $INVOKE ]] || { echo "no $INVOKE (build first)" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tw-bench-startup.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/config" "$WORK/home"
echo '{"id":1,"cmd":"get_app_settings","args":{}}' > "$WORK/in.jsonl"

ours() {
  HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config TARNWICK_SECRET_BACKEND=file "$INVOKE" < "$WORK/in.jsonl"
}
peer() { sqlite3 :memory: 'select 1'; }

# Wall seconds of one whole process, its output kept in $WORK/$1.out.
clock() {
  local name=$1 start end
  start=$(date +%s%N)
  "$name" > "$WORK/$name.out" 2>"$WORK/$name.err"
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

echo "load before: $(uptime | sed 's/.*load average: //')"
: > "$WORK/ours.us"; : > "$WORK/peer.us"
for ((run = 1; run <= RUNS; run++)); do
  clock ours >> "$WORK/ours.us"
  grep -q '^{"id":1,"ok":{.*"historyMaxTotal":' "$WORK/ours.out" ||
    { echo "get_app_settings did not answer:" >&2; head -c 400 "$WORK/ours.out" "$WORK/ours.err" >&2; exit 1; }
  clock peer >> "$WORK/peer.us"
  [[ $(cat "$WORK/peer.out") == 1 ]] || { echo "sqlite3 did not answer 1" >&2; exit 1; }
done
echo "load after: $(uptime | sed 's/.*load average: //')"

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1e6 }'; }
best() { sort -n "$1" | head -1 | awk '{ printf "%.3f", $1 / 1e6 }'; }
ours_m=$(median "$WORK/ours.us"); peer_m=$(median "$WORK/peer.us")
echo "tarnwick-invoke get_app_settings: median ${ours_m}s, best $(best "$WORK/ours.us")s"
echo "sqlite3 :memory: 'select 1':      median ${peer_m}s, best $(best "$WORK/peer.us")s"
echo "ratio: $(awk -v a="$ours_m" -v b="$peer_m" 'BEGIN { printf "%.2f", a / b }')x the peer"

libs=$(HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config TARNWICK_SECRET_BACKEND=file LD_DEBUG=files \
       "$INVOKE" < "$WORK/in.jsonl" 2>&1 >/dev/null | grep -c 'calling init:' || true)
loader=$(HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config TARNWICK_SECRET_BACKEND=file LD_DEBUG=statistics \
         "$INVOKE" < "$WORK/in.jsonl" 2>&1 >/dev/null | sed -n 's/.*total startup time in dynamic loader: *\([0-9]*\) cycles.*/\1/p' | head -1)
echo "ours: $libs objects initialised, ${loader:-?} cycles in the dynamic loader; $(readelf -d "$INVOKE" | grep -c NEEDED) direct libraries"

verdict=$(awk -v a="$ours_m" -v t="$TARGET" 'BEGIN { print (a <= t) ? "ok" : "short" }')
echo "startup: ${ours_m}s (target ${TARGET}s) $verdict"
