#!/usr/bin/env bash
# Configures and builds everything into build/ (Release with debug info,
# every core). Builds the front end first when it exists and changed.
#   scripts/build.sh              everything, the test program included
#   scripts/build.sh --no-tests   the programs only (./test.sh builds the
#                                 test program in its sanitizer tree instead)
# With CI set, compiler warnings are errors and the debug information is
# line tables only: backtraces keep their file:line, the build takes a
# seventh less time, and nobody steps through a CI build in a debugger.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

if [ -f frontend/package.json ]; then
  ./scripts/build-frontend.sh
fi

JOBS=${JOBS:-$(nproc)}
WERROR=OFF
FLAGS="-O2 -g -DNDEBUG"
if [ -n "${CI:-}" ]; then WERROR=ON; FLAGS="-O2 -g1 -DNDEBUG"; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_UNITY="${TARNWICK_UNITY:-ON}" \
  -DTARNWICK_WERROR="$WERROR" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$FLAGS" >/dev/null
if [ "${1:-}" = "--no-tests" ]; then
  cmake --build build -j"$JOBS" --target tarnwick tarnwick-invoke tarnwick-bridge
else
  cmake --build build -j"$JOBS"
fi
