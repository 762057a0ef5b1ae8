#!/usr/bin/env bash
# Start of the desktop window: the time from starting build/tarnwick until the
# window the user gets is on the screen, against two bare WebKitGTK windows
# (bench/bare_window.c): one showing an empty page (one line of text, no
# script: the floor of the toolkit on this machine, which no application of
# it can go below) and one showing the same built front end from disk without
# a back end. All run under one Xvfb, each with a home folder of its own that
# persists over its runs, alternating: one warm-up each, then RUNS (default 5)
# each. bench/first_frame.c does the timing by grabbing the screen every 10 ms.
#
# The time is that of the window's own picture (first_frame's "settled"): the
# first frame showing what the window then stays on, the welcome page drawn by
# the application itself. A likeness of that page painted before the
# application has run (a static stand-in) would not be it: it takes no click
# and no key, and it cannot show the application's state (the connection
# list, or the note that there is none). Each home's desktop settings turn
# animations off (gtk-enable-animations=false, which pages see as
# prefers-reduced-motion), so that a picture comes to rest: the welcome
# page's logo floats otherwise. The time of the first content (whatever drew
# it) is printed beside it.
#
# Prints the load, every run, the load again, then one line:
#   first_paint: <ours>s vs empty-page floor <floor>s = <ratio>x (target <=1.2x); bare window with our front end <bare>s = <ratio>x ok|short
# with the medians of the runs. "ok" needs our time within 1.2 times the
# floor's.
# BUILD_DIR picks the build folder with tarnwick (default: build beside this
# folder; build it first: JOBS=3 scripts/build.sh --app); DIST the built front end for the bare window (default:
# frontend/dist, which is what the build embeds); FIRST_FRAME_CPU=1 adds the
# CPU seconds of every process up to the window's picture.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
app="$build/tarnwick"
dist="${DIST:-$here/frontend/dist}"
runs="${RUNS:-5}"
command -v Xvfb >/dev/null || { echo "needs Xvfb (Debian package xvfb)" >&2; exit 2; }
pkg-config --exists webkit2gtk-4.1 x11 xext || { echo "needs libwebkit2gtk-4.1-dev, libx11-dev, libxext-dev" >&2; exit 2; }
[ -f "$dist/index.html" ] || { echo "no built front end at $dist (scripts/build-frontend.sh)" >&2; exit 2; }
[ -x "$app" ] || cmake --build "$build" --target tarnwick >/dev/null

work="$(mktemp -d)"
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

# Runs one program with a home folder of its own ($1: ours|floor|bare), prints
# the time of its picture and of its first content in seconds (and appends the
# whole line to the log).
run_one() {
  local who="$1" home="$work/home-$1" line
  mkdir -p "$home/config/gtk-3.0"
  printf '[Settings]\ngtk-enable-animations=false\n' >"$home/config/gtk-3.0/settings.ini"
  local envs=(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
              TARNWICK_SECRET_BACKEND=file)
  case "$who" in
    ours) line=$(env "${envs[@]}" "$work/first_frame" 60 "$app" 2>>"$work/$who.log") || true ;;
    floor) line=$(env "${envs[@]}" "$work/first_frame" 60 "$work/bare_window" - 1200 900 2>>"$work/$who.log") || true ;;
    bare) line=$(env "${envs[@]}" "$work/first_frame" 60 "$work/bare_window" "$dist" 1200 900 2>>"$work/$who.log") || true ;;
  esac
  echo "$who: $line" >>"$work/runs.log"
  # "content" (field 6) is the first frame with content, "settled" (field 8)
  # the window's own picture; printed as "settled content".
  echo "$line" | awk '/^mapped/ { print $8, $6 }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
for who in ours floor bare; do run_one "$who" >/dev/null; done
ours=() floor=() bare=() stand=()
for ((i = 1; i <= runs; i++)); do
  read -r o oc <<<"$(run_one ours)"
  read -r f _ <<<"$(run_one floor)"
  read -r b _ <<<"$(run_one bare)"
  printf 'run %d: ours %ss (first content %ss)  floor %ss  bare %ss\n' "$i" "$o" "$oc" "$f" "$b"
  [ "${o:--}" = - ] || ours+=("$o")
  [ "${oc:--}" = - ] || stand+=("$oc")
  [ "${f:--}" = - ] || floor+=("$f")
  [ "${b:--}" = - ] || bare+=("$b")
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -z "${FIRST_FRAME_CPU:-}" ] || sed 's/^/  /' "$work/runs.log"
if [ ${#ours[@]} -eq 0 ] || [ ${#floor[@]} -eq 0 ] || [ ${#bare[@]} -eq 0 ]; then
  echo "no picture came to rest (see the logs)" >&2
  tail -n 20 "$work"/*.log >&2
  echo "first_paint: - vs empty-page floor - = -x (target <=1.2x); bare window with our front end - = -x short"
  exit 1
fi
[ ${#stand[@]} -eq 0 ] || echo "ours, first content (of any picture): median $(median "${stand[@]}")s"
mo=$(median "${ours[@]}")
mf=$(median "${floor[@]}")
mb=$(median "${bare[@]}")
awk -v o="$mo" -v f="$mf" -v b="$mb" 'BEGIN {
  r = o / f
  printf "first_paint: %.2fs vs empty-page floor %.2fs = %.2fx (target <=1.2x); bare window with our front end %.2fs = %.2fx %s\n", o, f, r, b, o / b, r <= 1.2 ? "ok" : "short"
}'
