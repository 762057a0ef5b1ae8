#!/usr/bin/env bash
# Configures and builds everything into build/ (Release with debug info,
# every core). Builds the front end first when it exists and changed.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

if [ -f frontend/package.json ]; then
  ./scripts/build-frontend.sh
fi

JOBS=$(nproc)
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j"$JOBS"
