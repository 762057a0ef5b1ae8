#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tarnwick.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
cd "$ROOT"
./scripts/install-deps.sh
./scripts/build.sh
exec ./build/tarnwick "$@"
