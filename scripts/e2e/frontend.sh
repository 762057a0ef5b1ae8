#!/usr/bin/env bash
# End-to-end tests of the front end: headless Chromium through the loopback
# test bridge, then the real WebKitGTK window under Xvfb. Ends with one
# "N passed, N failed" line over both.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT/frontend"
passed=0; failed=0
# Each test file drives its own browser, bridge and servers, and waits on
# them more than it computes: three files at a time keep two cores busy,
# four more cores.
if [ -z "${TARNWICK_E2E_JOBS:-}" ]; then
  TARNWICK_E2E_JOBS=4
  [ "$(nproc)" -le 2 ] && TARNWICK_E2E_JOBS=3
  export TARNWICK_E2E_JOBS
fi
out=$(npm run --silent e2e 2>&1); rc=$?
echo "$out"
p=$(grep -E '^# pass [0-9]+' <<<"$out" | tail -1 | grep -oE '[0-9]+' || echo 0)
f=$(grep -E '^# fail [0-9]+' <<<"$out" | tail -1 | grep -oE '[0-9]+' || echo 0)
[ "$rc" -ne 0 ] && [ "${f:-0}" -eq 0 ] && f=1
passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
out=$(npm run --silent e2e:webkit 2>&1); rc=$?
echo "$out"
counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed' <<<"$out" | tail -1)
p=$(cut -d' ' -f1 <<<"${counts:-0 passed, 1 failed}"); f=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"${counts:-0 passed, 1 failed}")
[ "$rc" -ne 0 ] && [ "$f" -eq 0 ] && f=1
passed=$((passed + p)); failed=$((failed + f))
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
