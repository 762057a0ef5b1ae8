#!/usr/bin/env bash
# Configures and builds into the programs' tree (Release with debug info,
# JOBS jobs, every core by default). Builds the front end first when it
# exists and changed.
#   scripts/build.sh              everything, the test program included
#   scripts/build.sh --no-tests   the programs only (./test.sh builds the
#                                 test program in its sanitizer tree instead)
#   scripts/build.sh --app        the desktop program alone (./run.sh)
#   scripts/build.sh --tree       prints the programs' tree and builds nothing
# With CI set, compiler warnings are errors and the debug information is
# line tables only: backtraces keep their file:line, the build takes a
# seventh less time, and nobody steps through a CI build in a debugger.
# Either way the programs are in build/.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

TREE=build
WERROR=OFF
FLAGS="-O2 -g -DNDEBUG"
if [ -n "${CI:-}" ]; then WERROR=ON; FLAGS="-O2 -g1 -DNDEBUG"; fi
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
