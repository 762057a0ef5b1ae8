#!/usr/bin/env bash
# Installs what is missing, builds the desktop program (and nothing else:
# no test program, no test tools), and starts Tarnwick.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
cd "$ROOT"
./scripts/install-deps.sh
./scripts/build.sh --app
exec "./$(./scripts/build.sh --tree)/tarnwick" "$@"
