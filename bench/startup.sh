#!/usr/bin/env bash
# Start-up of the runner: a fresh tarnwick-invoke answering get_app_settings
# (its whole process: loading, the first command, exit), against the
# sqlite3 shell answering `select 1` from an in-memory database, alternated
# as whole processes RUNS times each (bench/lib.sh). The median wall time of each counts; our answer must be
# the settings object and the peer's "1". Also says where our time goes:
# the libraries loaded and the dynamic loader's own time (LD_DEBUG).
#
#   bench/startup.sh [BUILD_DIR]      env: RUNS (30)
#   (needs BUILD_DIR/tarnwick-invoke, default build/: JOBS=3 scripts/build.sh --no-tests)
# Last line: "startup: <seconds>s (target 0.05s) ok|short".
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${RUNS:-30}
TARGET=0.05
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tw-bench-startup.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
BENCH_WORK=$WORK
. "$ROOT/bench/lib.sh"
INVOKE=$(bench_program "$BUILD" tarnwick-invoke tarnwick-invoke) || exit 2
mkdir -p "$WORK/config" "$WORK/home"
echo '{"id":1,"cmd":"get_app_settings","args":{}}' > "$WORK/in.jsonl"

# Exported rather than set through env(1), which would add a process start
# to ours only.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config TARNWICK_SECRET_BACKEND=file
ours=("$INVOKE")
ours_in=$WORK/in.jsonl
peer=(sqlite3 :memory: 'select 1')
check_answer() {  # side, output
  if [[ $1 == ours ]]; then
    grep -q '^{"id":1,"ok":{.*"historyMaxTotal":' "$2" || { echo "get_app_settings did not answer:" >&2; head -c 400 "$2" >&2; exit 1; }
  else
    [[ $(cat "$2") == 1 ]] || { echo "sqlite3 did not answer 1" >&2; exit 1; }
  fi
}

echo "load before: $(bench_load)"
# Wall clock only: /usr/bin/time around a process of a few milliseconds
# would be a good part of what is timed.
BENCH_RUSAGE=0 BENCH_AFTER=check_answer bench_pair startup "$RUNS" >"$WORK/runs.log"
echo "load after: $(bench_load)"

ours_m=$(bench_stat startup ours wall median); peer_m=$(bench_stat startup peer wall median)
echo "tarnwick-invoke get_app_settings: median ${ours_m}s, best $(bench_stat startup ours wall best)s"
echo "sqlite3 :memory: 'select 1':      median ${peer_m}s, best $(bench_stat startup peer wall best)s"
echo "ratio: $(bench_ratio "$ours_m" "$peer_m")x the peer"

libs=$(HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config TARNWICK_SECRET_BACKEND=file LD_DEBUG=files \
       "$INVOKE" < "$WORK/in.jsonl" 2>&1 >/dev/null | grep -c 'calling init:' || true)
loader=$(HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config TARNWICK_SECRET_BACKEND=file LD_DEBUG=statistics \
         "$INVOKE" < "$WORK/in.jsonl" 2>&1 >/dev/null | sed -n 's/.*total startup time in dynamic loader: *\([0-9]*\) cycles.*/\1/p' | head -1)
echo "ours: $libs objects initialised, ${loader:-?} cycles in the dynamic loader; $(readelf -d "$INVOKE" | grep -c NEEDED) direct libraries"

verdict=$(awk -v a="$ours_m" -v t="$TARGET" 'BEGIN { print (a <= t) ? "ok" : "short" }')
echo "startup: ${ours_m}s (target ${TARGET}s) $verdict"
