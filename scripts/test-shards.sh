#!/usr/bin/env bash
# Runs a GoogleTest program as SHARDS processes, JOBS at a time, instead of
# one process per test: the sanitized program takes about a second to start,
# which over some nine hundred tests costs more than most of them take to run.
# GoogleTest deals the tests to the shards in turn, so the long ones spread
# out. Each shard's output is kept in LOG_DIR/shard-N.log.
#   scripts/test-shards.sh PROGRAM SHARDS JOBS LOG_DIR
# Prints every failed test and ends with "N passed, N failed", counted by
# test: a test that did not report (its shard crashed or timed out) fails.
set -uo pipefail
prog=$(realpath "$1")
shards=$2
jobs=$3
logs=$(realpath -m "$4")
# A shard that hangs is stopped; the longest shard takes about a minute.
SHARD_TIMEOUT=${SHARD_TIMEOUT:-900}
mkdir -p "$logs"
rm -f "$logs"/shard-*.log "$logs"/*.list

run_shard() {  # run_shard INDEX
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$1 GTEST_COLOR=no \
    timeout -k 10 "$SHARD_TIMEOUT" "$prog" >"$logs/shard-$1.log" 2>&1
  echo "exit $?" >>"$logs/shard-$1.log"
}
export -f run_shard
export prog shards logs SHARD_TIMEOUT
# The tests run where CTest would run them: the test program's folder.
cd "$(dirname "$prog")/tests" 2>/dev/null || cd "$(dirname "$prog")"
seq 0 $((shards - 1)) | xargs -P "$jobs" -I{} bash -c 'run_shard {}'

# Every test the program has must report OK or SKIPPED in some shard.
# --gtest_list_tests prints "Suite." lines and indented test names (a
# parameterised one followed by "# GetParam() = ...").
"$prog" --gtest_list_tests 2>/dev/null | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}' | sort -u >"$logs/all.list"
cat "$logs"/shard-*.log | grep -E '^\[ +(OK|SKIPPED) +\] ' | sed -E 's/^\[[^]]*\] ([^ ]+).*/\1/' | sort -u >"$logs/reported.list"
passed=$(comm -12 "$logs/all.list" "$logs/reported.list" | grep -c .)
failed=$(comm -23 "$logs/all.list" "$logs/reported.list" | grep -c .)
for ((i = 0; i < shards; i++)); do
  log="$logs/shard-$i.log"
  if ! grep -q '^exit 0$' "$log"; then
    echo "--- shard $i ($log):"
    grep -E '^\[  FAILED  \] [^ ]+\.|Failure$|runtime error:|ERROR: [A-Za-z]+Sanitizer|^exit [1-9]' "$log" | sort -u | head -20
    # A shard whose every test ended and passed can still fail on its way
    # out (a crash in a destructor, a sanitizer report at exit): that counts
    # as one more failure. (A test that never ended is counted above.)
    started=$(grep -c '^\[ RUN      \] ' "$log")
    ended=$(grep -cE '^\[ +(OK|SKIPPED) +\] [^ ]+ \([0-9]+ ms\)$' "$log")
    if [ "$started" -eq "$ended" ]; then failed=$((failed + 1)); fi
  fi
done
comm -23 "$logs/all.list" "$logs/reported.list" | sed 's/^/failed: /'
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
