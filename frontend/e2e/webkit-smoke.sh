#!/usr/bin/env bash
# Smoke test of the built front end in the real WebKitGTK window under Xvfb:
# starts build/tarnwick with fresh settings folders, waits for the root
# component to mount in the main window, then takes screenshots of the screen
# until one shows the main view drawn (the sidebar's dark surface #14161f
# covers a good part of the window, which a blank window does not show) or
# 40 s have passed since the start. Prints one line "N passed, N failed"; skips (0 failed) when the app or Xvfb is missing.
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
rm -f "$SHOT"

# The share of the screen in the sidebar's colour; drawn when above 5 %.
cat >"$WORK/drawn.sh" <<'DRAWN'
#!/usr/bin/env bash
frac=$(/usr/bin/convert "$1" -fuzz 3% -fill white -opaque '#14161f' -fill black +opaque white -format '%[fx:mean]' info: 2>/dev/null || echo 0)
echo "$frac"
awk -v f="$frac" 'BEGIN { exit !(f > 0.05) }'
DRAWN

# Inside the X server: start the app, wait for the mount line in its log
# (the page's console goes to the app's output with TARNWICK_DEVTOOLS), then
# for a drawn screenshot, both against one deadline; stop the app.
cat >"$WORK/inner.sh" <<'INNER'
#!/usr/bin/env bash
app_bin=$1 work=$2 shot=$3
"$app_bin" >"$work/app.log" 2>&1 &
pid=$!
deadline=$((SECONDS + 40))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
  grep -q '\[App\] Root mounted on window: main' "$work/app.log" && break
  sleep 0.2
done
echo "webkit: mount line after $SECONDS s"
# At least one screenshot, even past the deadline, to show what was there.
while kill -0 "$pid" 2>/dev/null; do
  import -window root "$shot.tmp.png" 2>/dev/null && mv -f "$shot.tmp.png" "$shot"
  [ -s "$shot" ] && bash "$work/drawn.sh" "$shot" >/dev/null && break
  [ "$SECONDS" -lt "$deadline" ] || break
  sleep 0.3
done
echo "webkit: last screenshot after $SECONDS s"
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; true
INNER

start=$SECONDS
HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" TARNWICK_SECRET_BACKEND=file TARNWICK_DEVTOOLS=1 \
  timeout -k 5 60 xvfb-run -a -s "-screen 0 1280x960x24" bash "$WORK/inner.sh" "$APP" "$WORK" "$SHOT"
echo "webkit run: $((SECONDS - start)) s"

passed=0; failed=0
if [ -s "$SHOT" ]; then
  if frac=$(bash "$WORK/drawn.sh" "$SHOT"); then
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
