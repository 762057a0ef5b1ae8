#!/usr/bin/env bash
# Configures and builds into the programs' tree (Release with debug info,
# JOBS jobs, every core by default). Builds the front end first when it
# exists and changed.
#   scripts/build.sh              everything, the test program included
#   scripts/build.sh --no-tests   the programs only
#   scripts/build.sh --app        the desktop program alone (./run.sh)
#   scripts/build.sh --tree       prints the programs' tree and builds nothing
# Compiler warnings are errors and the debug information is line tables
# only: backtraces keep their file:line and the build takes a seventh less
# time. (./test.sh builds no tree here: its suites run the sanitizer tree's
# programs, scripts/sanitize-tests.sh --build.)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

TREE=build
WERROR=ON
FLAGS="-O2 -g1 -DNDEBUG"
if [ "${1:-}" = "--tree" ]; then
  echo "$TREE"
  exit 0
fi

if [ -f frontend/package.json ]; then
  ./scripts/build-frontend.sh
fi

JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$TREE" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_UNITY="${TARNWICK_UNITY:-ON}" \
  -DTARNWICK_WERROR="$WERROR" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$FLAGS" >/dev/null
case "${1:-}" in
  --no-tests) cmake --build "$TREE" -j"$JOBS" --target tarnwick tarnwick-invoke tarnwick-bridge ;;
  --app) cmake --build "$TREE" -j"$JOBS" --target tarnwick ;;
  *) cmake --build "$TREE" -j"$JOBS" ;;
esac
