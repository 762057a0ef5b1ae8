#!/usr/bin/env bash
# Smoke test of the desktop shell under Xvfb (ends by itself within ~60 s).
#
# Starts build/tarnwick with the shell's self-test switched on
# (TARNWICK_SHELL_SELFTEST=1): the main window opens with the embedded front
# end, the page does an invoke round trip (get_app_settings) and an event
# delivery, opens the settings window (open_settings) at /settings?window=true
# and checks that local storage and the storage event are shared both ways,
# that the history window may call no plugin command, that pages carry the
# content-security policy and that navigation away is refused. When the
# self-test reports, a screenshot of the screen is taken and checked not to
# be blank. HOME and the XDG folders point into a temporary folder, so the
# user's own settings and web storage are never touched. Prints PASS/FAIL
# lines and ends with "N passed, N failed". The screenshot and the logs are
# kept in test-artifacts/.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${TARNWICK_BIN:-$ROOT/build/tarnwick}
ART=${TARNWICK_SMOKE_ARTIFACTS:-$ROOT/test-artifacts}
mkdir -p "$ART"
TMP=$(mktemp -d /tmp/tarnwick-smoke.XXXXXX)
trap 'sleep 0.5; rm -rf "$TMP" 2>/dev/null' EXIT

PASS=0
FAIL=0
ok() { echo "PASS: $1"; PASS=$((PASS + 1)); }
bad() { echo "FAIL: $1"; FAIL=$((FAIL + 1)); }
finish() { echo "$PASS passed, $FAIL failed"; [ "$FAIL" -eq 0 ]; exit $?; }

[ -x "$BIN" ] || { bad "no executable at $BIN"; finish; }
for tool in xvfb-run import /usr/bin/convert; do
  command -v "$tool" >/dev/null || { bad "$tool is not installed (scripts/install-deps.sh)"; finish; }
done

mkdir -p "$TMP/home" "$TMP/config" "$TMP/data" "$TMP/cache" "$TMP/run"
chmod 700 "$TMP/run"
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/config" XDG_DATA_HOME="$TMP/data" \
       XDG_CACHE_HOME="$TMP/cache" XDG_RUNTIME_DIR="$TMP/run" NO_AT_BRIDGE=1
export TARNWICK_SHELL_SELFTEST=1 TARNWICK_SHELL_SELFTEST_READY="$TMP/ready" TARNWICK_SHELL_SELFTEST_HOLD_MS=20000
SHOT="$ART/shell-smoke.png"
rm -f "$SHOT"

# Not blank: the screen shows more than a handful of colours, and a part of
# the main window that the settings window (opened at 0,0) does not cover was
# painted by the page (an unpainted view stays GTK's light grey #f6f5f4).
cat >"$TMP/painted.sh" <<'PAINTED'
#!/usr/bin/env bash
CONVERT=/usr/bin/convert  # a stand-in may shadow ImageMagick's convert on PATH
colours=$("$CONVERT" "$1" -format '%k' info: 2>/dev/null || echo 0)
region=$("$CONVERT" "$1" -crop 400x300+900+560 +repage -format '%k %[fx:mean]' info: 2>/dev/null || echo "0 1")
echo "$colours colours; main-window region: ${region% *} colours, mean ${region#* }"
[ "${colours:-0}" -gt 16 ] && awk -v r="$region" 'BEGIN { split(r, a, " "); exit !(a[1] > 1 || a[2] < 0.9) }'
PAINTED

# Inside the X server: start the app, wait for the self-test, take
# screenshots until one is painted (the last frames may still be drawing)
# or 10 s have passed, stop the app and pass on its exit code.
cat >"$TMP/inner.sh" <<'INNER'
#!/usr/bin/env bash
"$1" >"$2" 2>"$3" &
app=$!
for _ in $(seq 1 450); do
  [ -e "$TARNWICK_SHELL_SELFTEST_READY" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if [ -e "$TARNWICK_SHELL_SELFTEST_READY" ]; then
  deadline=$((SECONDS + 10))
  while :; do
    import -window root "$4" 2>>"$3"
    bash "$5" "$4" >/dev/null && break
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.3
  done
fi
kill -TERM "$app" 2>/dev/null
wait "$app"
INNER
chmod +x "$TMP/inner.sh"

start=$(date +%s)
timeout -k 5 60 xvfb-run -a -s "-screen 0 1600x1000x24" "$TMP/inner.sh" "$BIN" "$TMP/out.log" "$TMP/err.log" \
  "$SHOT" "$TMP/painted.sh"
rc=$?
echo "shell run: exit $rc after $(( $(date +%s) - start )) s"
cp "$TMP/out.log" "$ART/shell-smoke.out.log" 2>/dev/null
cp "$TMP/err.log" "$ART/shell-smoke.err.log" 2>/dev/null

if grep -q '^SELFTEST PASS' "$TMP/out.log"; then
  ok "$(grep '^SELFTEST PASS' "$TMP/out.log")"
else
  bad "self-test: $(grep '^SELFTEST FAIL' "$TMP/out.log" || echo 'no result (see test-artifacts/shell-smoke.*.log)')"
  tail -20 "$TMP/err.log"
fi
if [ "$rc" -eq 0 ]; then ok "the application exited with 0"; else bad "the application exited with $rc"; fi

if [ -s "$SHOT" ]; then
  if verdict=$(bash "$TMP/painted.sh" "$SHOT"); then
    ok "screenshot is not blank ($verdict): $SHOT"
  else
    bad "screenshot looks blank ($verdict): $SHOT"
  fi
else
  bad "no screenshot taken"
fi
finish
