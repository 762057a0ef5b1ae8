#!/usr/bin/env bash
# Installs what is missing, builds, starts the test servers on 127.0.0.1,
# runs every test suite, stops what it started and ends with one line:
# "N passed, N failed".
set -uo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
cd "$ROOT"

./scripts/install-deps.sh || { echo "dependency install failed"; echo "0 passed, 1 failed"; exit 1; }
# The CPU seconds the finished steps' processes used (user + system): on a
# shared machine a step's wall time says more about the load than about the
# step, its CPU time does not.
cpu_seconds() {  # of the finished children of this shell ($$ is it, in a subshell too)
  awk -v tck="$(getconf CLK_TCK)" '{ printf "%d", ($16 + $17) / tck }' "/proc/$$/stat"
}
LAST_CPU=0
CPU_STEP=0
cpu_step() {  # sets CPU_STEP to the CPU seconds since the last call (not in a subshell: it keeps LAST_CPU)
  local now
  now=$(cpu_seconds)
  CPU_STEP=$((now - LAST_CPU))
  LAST_CPU=$now
}
# One build tree: the sanitizer tree (build-asan/) builds the test program
# and the programs the end-to-end suites drive, so every source is compiled
# once (a second, optimised tree of the same sources cost a third of the
# run) and the suites run the programs under the sanitizers as well. CI
# builds with warnings as errors.
WERROR=OFF
[ -n "${CI:-}" ] && WERROR=ON
TARNWICK_WERROR=$WERROR ./scripts/sanitize-tests.sh --build || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }
cpu_step
echo "== build: ${SECONDS}s (${CPU_STEP}s CPU)"
TREE="$ROOT/build-asan"
export TARNWICK_TREE=$TREE
export TARNWICK_APP=${TARNWICK_APP:-$TREE/tarnwick} TARNWICK_BIN=${TARNWICK_BIN:-$TREE/tarnwick}
export TARNWICK_BRIDGE=${TARNWICK_BRIDGE:-$TREE/tarnwick-bridge} TARNWICK_INVOKE=${TARNWICK_INVOKE:-$TREE/tarnwick-invoke}
# Their sanitizer options: any report fails the suite whose program made it.
. scripts/sanitizer-env.sh

RUN=$(mktemp -d /tmp/tarnwick-test.XXXXXX)
chmod 755 "$RUN"
export TARNWICK_TEST_RUN="$RUN"
mkdir -p "$ROOT/test-artifacts"

STOPPERS=()
cleanup() {
  for s in "${STOPPERS[@]}"; do eval "$s" >/dev/null 2>&1 || true; done
  rm -rf "$RUN"
}
trap cleanup EXIT

PASSED=0
FAILED=0
FAILED_SUITES=()
LAST_TALLY=$SECONDS
tally() {  # tally SUITE PASSED FAILED  (with the seconds since the last step)
  PASSED=$((PASSED + $2))
  FAILED=$((FAILED + $3))
  if [ "$3" -gt 0 ]; then FAILED_SUITES+=("$1"); fi
  cpu_step
  echo "== $1: $2 passed, $3 failed ($((SECONDS - LAST_TALLY))s, ${CPU_STEP}s CPU)"
  LAST_TALLY=$SECONDS
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- test servers -----------------------------------------------------------
for starter in scripts/test-servers/*.start.sh; do
  [ -e "$starter" ] || continue
  name=$(basename "$starter" .start.sh)
  port=$(free_port)
  if out=$(bash "$starter" "$RUN/$name" "$port" 2>&1); then
    STOPPERS+=("bash scripts/test-servers/$name.stop.sh '$RUN/$name'")
    # A starter prints KEY=VALUE lines for the tests (ports, users, ...).
    while IFS= read -r kv; do
      case "$kv" in TARNWICK_TEST_*=*) export "${kv?}";; esac
    done <<<"$out"
  else
    echo "$out"
    tally "server $name" 0 1
  fi
done

cpu_step
echo "== servers started: $((SECONDS - LAST_TALLY))s (${CPU_STEP}s CPU)"
LAST_TALLY=$SECONDS

# --- back end: GoogleTest, built with ASan + UBSan ---------------------------
# The test program is built in the sanitizer tree, so every back-end test
# also checks memory and undefined behaviour. It runs as
# 32 shards (scripts/test-shards.sh), twice as many at a time as there are
# cores and at least eight: many tests wait on a server, a child process or
# a timeout.
CTEST_LOG="$RUN/ctest.log"
TEST_JOBS=$(($(nproc) * 2))
[ "$TEST_JOBS" -lt 8 ] && TEST_JOBS=8
RUNNER=()
[ -x scripts/with-keyring.sh ] && RUNNER=(./scripts/with-keyring.sh)
TARNWICK_WERROR=$WERROR TARNWICK_TEST_SHARDS=32 TARNWICK_TEST_JOBS=$TEST_JOBS \
  TARNWICK_SHARD_LOGS="$ROOT/test-artifacts/shards" "${RUNNER[@]}" ./scripts/sanitize-tests.sh >"$CTEST_LOG" 2>&1
counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$CTEST_LOG" | tail -1)
if [ -n "$counts" ]; then
  p=$(cut -d' ' -f1 <<<"$counts"); f=$(sed -E 's/.* ([0-9]+) failed/\1/' <<<"$counts")
  [ "$f" -gt 0 ] && grep -vE '^[0-9]+ passed' "$CTEST_LOG" | tail -60
  tally gtest "$p" "$f"
else
  tail -50 "$CTEST_LOG"
  tally gtest 0 1
fi
cp "$CTEST_LOG" "$ROOT/test-artifacts/gtest.log" 2>/dev/null || true

# --- static checks (clang-tidy) of what changed since the last whole run ------
# scripts/tidy.sh explains .tidy-base; the compile commands are the
# sanitizer tree's.
if [ -f .tidy-base ] && [ -f build-asan/compile_commands.json ]; then
  if ./scripts/tidy.sh --since "$(cat .tidy-base)" build-asan >"$RUN/tidy.log" 2>&1; then
    tally tidy 1 0
  else
    tail -40 "$RUN/tidy.log"
    tally tidy 0 1
  fi
fi

# --- bounded fuzzers, the front end's type check, format and lint ------------
# Each of these is one process that keeps one core busy, and none needs
# another's result, so they run side by side, as many at a time as there
# are cores (on two cores this halves their time); their verdicts are
# tallied afterwards in a fixed order, each with its own wall time.
SIDE_STEPS=()
side_step() {  # side_step NAME COMMAND...: starts COMMAND in the background
  local name=$1
  shift
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
  (
    start=$SECONDS
    "$@" >"$RUN/$name.log" 2>&1
    echo "$? $((SECONDS - start))" >"$RUN/$name.rc"
  ) &
  SIDE_STEPS+=("$name")
}
# The costliest first, so that the last to end is a short one.
[ -x scripts/fuzz-json.sh ] && side_step fuzz ./scripts/fuzz-json.sh
[ -x scripts/fuzz-gguf.sh ] && side_step fuzz-gguf ./scripts/fuzz-gguf.sh
side_step lint ./scripts/lint.sh
for target in mongo-query csv mongo-json sql sqlite-table; do
  side_step "fuzz-$target" ./scripts/fuzz-text.sh "$target"
done
[ -f frontend/package.json ] && side_step typecheck bash -c 'cd frontend && npx vue-tsc --noEmit'
wait
SIDE_START=$LAST_TALLY
for name in "${SIDE_STEPS[@]}"; do
  read -r rc secs <"$RUN/$name.rc"
  PASSED_NOW=1 FAILED_NOW=0
  if [ "$rc" -ne 0 ]; then tail -40 "$RUN/$name.log"; PASSED_NOW=0 FAILED_NOW=1; FAILED_SUITES+=("$name"); fi
  PASSED=$((PASSED + PASSED_NOW))
  FAILED=$((FAILED + FAILED_NOW))
  echo "== $name: $PASSED_NOW passed, $FAILED_NOW failed (${secs}s, side by side)"
done
cpu_step
echo "== side by side: $((SECONDS - SIDE_START))s (${CPU_STEP}s CPU)"
LAST_TALLY=$SECONDS

# --- front end: Vitest --------------------------------------------------------
if [ -f frontend/package.json ] && grep -q '"test"' frontend/package.json; then
  (cd frontend && NO_COLOR=1 FORCE_COLOR=0 npx vitest run --reporter=default) 2>&1 |
    sed 's/\x1b\[[0-9;]*m//g' >"$RUN/vitest.log"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '^\s*Tests\s' "$RUN/vitest.log" | tail -1)
  p=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
  f=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
  if [ "$rc" -ne 0 ] && [ "${f:-0}" -eq 0 ]; then f=1; tail -40 "$RUN/vitest.log"; fi
  [ "${f:-0}" -gt 0 ] && tail -60 "$RUN/vitest.log"
  tally vitest "${p:-0}" "${f:-0}"
fi

# --- end-to-end and window smoke tests --------------------------------------
for suite in scripts/e2e/*.sh; do
  [ -e "$suite" ] || continue
  name=$(basename "$suite" .sh)
  bash "$suite" >"$RUN/$name.log" 2>&1
  rc=$?
  # The whole log stays in test-artifacts/ (only its tail is printed).
  cp "$RUN/$name.log" "$ROOT/test-artifacts/$name.log" 2>/dev/null || true
  # A suite may end with its own "N passed, N failed" line.
  counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$RUN/$name.log" | tail -1)
  if [ -n "$counts" ]; then
    p=$(cut -d' ' -f1 <<<"$counts"); f=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$counts")
  elif [ "$rc" -eq 0 ]; then p=1; f=0; else p=0; f=1; fi
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  [ "$f" -gt 0 ] && tail -40 "$RUN/$name.log"
  tally "$name" "$p" "$f"
done

if [ ${#FAILED_SUITES[@]} -gt 0 ]; then echo "failing: ${FAILED_SUITES[*]}"; fi
echo "== total: ${SECONDS}s ($(cpu_seconds)s CPU)"
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
