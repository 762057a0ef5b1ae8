#!/usr/bin/env bash
# Builds the back-end test program with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs it through CTest
# (with the test servers' variables of the caller, so the driver tests run
# against the same servers). Any report fails the test that caused it.
#   scripts/sanitize-tests.sh [ctest args...]
# With TARNWICK_TEST_SHARDS=N the program runs as N shards
# (scripts/test-shards.sh) instead of one CTest process per test; the shards'
# logs go to TARNWICK_SHARD_LOGS (default build-asan/shards).
#   scripts/sanitize-tests.sh --build   builds the test program and the
#       programs (tarnwick, tarnwick-invoke, tarnwick-bridge and the modules
#       they open) and runs nothing: ./test.sh runs its end-to-end suites on
#       these programs, so the sources are compiled once, in this tree
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

JOBS=${JOBS:-$(nproc)}
# The programs embed the front end, which must be built before configuring.
if [ "${1:-}" = "--build" ] && [ -f frontend/package.json ]; then
  ./scripts/build-frontend.sh
fi
# -Og keeps the build quick and the stacks readable: it compiles in a third
# less time than -O1 and the programs still run at close to its speed; the
# checks are the same. Line tables are all a report's stack needs. The
# tests' own sources are built at -O0 (tests/CMakeLists.txt): they compile
# in half the time.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-Og -g1" -DTARNWICK_SANITIZE=ON -DTARNWICK_UNITY="${TARNWICK_UNITY:-ON}" -DTARNWICK_WERROR="${TARNWICK_WERROR:-OFF}" >/dev/null
if [ "${1:-}" = "--build" ]; then
  exec cmake --build build-asan -j"$JOBS" --target tarnwick_tests tarnwick tarnwick-invoke tarnwick-bridge
fi
cmake --build build-asan -j"$JOBS" --target tarnwick_tests

. scripts/sanitizer-env.sh
if [ -n "${TARNWICK_TEST_SHARDS:-}" ]; then
  exec scripts/test-shards.sh build-asan/tarnwick_tests "$TARNWICK_TEST_SHARDS" "${TARNWICK_TEST_JOBS:-$JOBS}" "${TARNWICK_SHARD_LOGS:-build-asan/shards}"
fi
ctest --test-dir build-asan -j"$JOBS" --output-on-failure --timeout 600 "$@"
