#!/usr/bin/env bash
# Start of the desktop window: the time from starting build/tarnwick to the
# first frame with content on the screen (text and icons drawn), against two
# bare WebKitGTK windows (bench/bare_window.c): one showing an empty page (one
# line of text, no script: the floor of the toolkit on this machine, which no
# application of it can go below) and one showing the same built front end
# from disk without a back end. All run under one Xvfb, each with a home
# folder of its own that persists over its runs, alternating: one warm-up
# each, then RUNS (default 5) each. bench/first_frame.c does the timing by
# grabbing the screen every 10 ms. Prints the load, every run, the load again,
# then one line:
#   first_paint: <ours>s vs empty-page floor <floor>s = <ratio>x (target <=1.2x); bare window with our front end <bare>s = <ratio>x ok|short
# with the medians of the runs. "ok" needs our time within 1.2 times the
# floor's.
# BUILD_DIR picks the build folder with tarnwick (default: build beside this
# folder; build it first: JOBS=3 scripts/build.sh --app); DIST the built front end for the bare window (default:
# frontend/dist, which is what the build embeds); FIRST_FRAME_CPU=1 adds the
# CPU seconds of every process up to the first content.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
dist="${DIST:-$here/frontend/dist}"
runs="${RUNS:-5}"
command -v Xvfb >/dev/null || { echo "needs Xvfb (Debian package xvfb)" >&2; exit 2; }
pkg-config --exists webkit2gtk-4.1 x11 xext || { echo "needs libwebkit2gtk-4.1-dev, libx11-dev, libxext-dev" >&2; exit 2; }
[ -f "$dist/index.html" ] || { echo "no built front end at $dist (scripts/build-frontend.sh)" >&2; exit 2; }
work="$(mktemp -d)"
BENCH_WORK=$work
. "$here/bench/lib.sh"
app=$(bench_program "$build" tarnwick tarnwick) || exit 2
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/first_frame" "$here/bench/first_frame.c" $(pkg-config --cflags --libs x11 xext)
cc -O2 -o "$work/bare_window" "$here/bench/bare_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

# A display of our own: Xvfb picks a free number and writes it to fd 3 once it
# accepts clients.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -br -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
display=
for _ in $(seq 200); do
  display=$(cat "$work/display")
  [ -n "$display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

# One program with a home folder of its own ($1: ours|floor|bare), timed by
# first_frame; its line goes to standard output (and to the log).
paint() {
  local who="$1" home="$work/home-$1"
  shift
  mkdir -p "$home"
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    TARNWICK_SECRET_BACKEND=file "$work/first_frame" 60 "$@" 2>>"$work/$who.log" || true
}
# The run's figure: the content time of first_frame's line, "-" for none.
content_time() {
  echo "${1##*.}: $(cat "$1")" >>"$work/runs.log"
  awk '/^mapped/ { t = $6 } END { print (t == "") ? "-" : t }' "$1"
}
ours=(paint ours "$app") ours_figure=content_time
floor=(paint floor "$work/bare_window" - 1200 900) floor_figure=content_time
bare=(paint bare "$work/bare_window" "$dist" 1200 900) bare_figure=content_time

echo "load average: $(bench_load) ($(nproc) cores)"
# One warm-up round, then the timed ones, the three alternating (bench/lib.sh).
BENCH_RUSAGE=0 bench_runs warmup 1 ours floor bare >/dev/null
BENCH_RUSAGE=0 bench_runs paint "$runs" ours floor bare
echo "load average: $(bench_load)"
[ -z "${FIRST_FRAME_CPU:-}" ] || sed 's/^/  /' "$work/runs.log"
mo=$(bench_stat paint ours figure median)
mf=$(bench_stat paint floor figure median)
mb=$(bench_stat paint bare figure median)
if [ -z "$mo" ] || [ -z "$mf" ] || [ -z "$mb" ]; then
  echo "no content was painted (see the logs)" >&2
  tail -n 20 "$work"/*.log >&2
  echo "first_paint: - vs empty-page floor - = -x (target <=1.2x); bare window with our front end - = -x short"
  exit 1
fi
mo=$(median "${ours[@]}")
mf=$(median "${floor[@]}")
mb=$(median "${bare[@]}")
awk -v o="$mo" -v f="$mf" -v b="$mb" 'BEGIN {
  r = o / f
  printf "first_paint: %.2fs vs empty-page floor %.2fs = %.2fx (target <=1.2x); bare window with our front end %.2fs = %.2fx %s\n", o, f, r, b, o / b, r <= 1.2 ? "ok" : "short"
}'
