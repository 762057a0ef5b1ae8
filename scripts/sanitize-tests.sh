#!/usr/bin/env bash
# Builds the back-end test program with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs it through CTest
# (with the test servers' variables of the caller, so the driver tests run
# against the same servers). Any report fails the test that caused it.
#   scripts/sanitize-tests.sh [ctest args...]
# With TARNWICK_TEST_SHARDS=N the program runs as N shards
# (scripts/test-shards.sh) instead of one CTest process per test; the shards'
# logs go to TARNWICK_SHARD_LOGS (default build-asan/shards).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

JOBS=${JOBS:-$(nproc)}
# -O1 keeps the build quick and the stacks readable; the checks are the same.
# Line tables are all a report's stack needs. The tests' own sources are
# built at -O0 (tests/CMakeLists.txt): they compile in half the time.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DTARNWICK_SANITIZE=ON -DTARNWICK_UNITY="${TARNWICK_UNITY:-ON}" -DTARNWICK_WERROR="${TARNWICK_WERROR:-OFF}" >/dev/null
cmake --build build-asan -j"$JOBS" --target tarnwick_tests

# Leaks are not checked: client libraries keep process-wide caches that
# LeakSanitizer reports as lost.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ -n "${TARNWICK_TEST_SHARDS:-}" ]; then
  exec scripts/test-shards.sh build-asan/tarnwick_tests "$TARNWICK_TEST_SHARDS" "${TARNWICK_TEST_JOBS:-$JOBS}" "${TARNWICK_SHARD_LOGS:-build-asan/shards}"
fi
ctest --test-dir build-asan -j"$JOBS" --output-on-failure --timeout 600 "$@"
