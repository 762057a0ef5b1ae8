#!/usr/bin/env bash
# Smoke test of the built front end in the real WebKitGTK window under Xvfb:
# starts build/tarnwick with fresh settings folders, waits for the main window,
# takes a screenshot of the screen and checks that the main view was drawn
# (the sidebar's dark surface #14161f covers a good part of the window, which
# neither a blank window nor the stand-in page shows). Prints one line
# "N passed, N failed"; skips (0 failed) when the app or Xvfb is missing.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
APP=${TARNWICK_APP:-$ROOT/build/tarnwick}
OUT=${TARNWICK_ARTIFACTS:-$ROOT/test-artifacts}
if [ ! -x "$APP" ] || ! command -v xvfb-run >/dev/null || [ ! -x /usr/bin/import ]; then
  echo "skipped: needs $APP, xvfb-run and ImageMagick's import"
  echo "0 passed, 0 failed"
  exit 0
fi
mkdir -p "$OUT"
WORK=$(mktemp -d /tmp/tarnwick-webkit.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home" "$WORK/config"
SHOT="$OUT/webkit-main.png"

HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" TARNWICK_SECRET_BACKEND=file \
  xvfb-run -a -s "-screen 0 1280x960x24" bash -c '
    "$0" >"$1/app.log" 2>&1 &
    pid=$!
    for i in $(seq 1 40); do sleep 0.25; kill -0 $pid 2>/dev/null || break; done
    sleep 3
    import -window root "$2"
    kill $pid 2>/dev/null; wait $pid 2>/dev/null; true
  ' "$APP" "$WORK" "$SHOT"

passed=0; failed=0
if [ -s "$SHOT" ]; then
  frac=$(/usr/bin/convert "$SHOT" -fuzz 3% -fill white -opaque '#14161f' -fill black +opaque white -format '%[fx:mean]' info: 2>/dev/null || echo 0)
  if awk -v f="$frac" 'BEGIN { exit !(f > 0.05) }'; then
    echo "ok: the main view is drawn (sidebar surface covers $frac of the screen)"; passed=$((passed + 1))
  else
    echo "FAIL: the main view is not drawn (sidebar surface covers $frac of the screen)"; failed=$((failed + 1))
    tail -20 "$WORK/app.log"
  fi
else
  echo "FAIL: no screenshot"; failed=$((failed + 1)); tail -20 "$WORK/app.log"
fi
if grep -q '\[App\] Root mounted on window: main' "$WORK/app.log"; then echo "ok: the root component mounted in window main"; fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
