#!/usr/bin/env bash
# Installs the front end's packages (npm ci) and builds frontend/dist, each
# only when its inputs changed since the last run.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT/frontend"

stamp_of() { cat "$@" 2>/dev/null | sha256sum | cut -c1-64; }

lock_stamp=$(stamp_of package-lock.json package.json)
if [ ! -d node_modules ] || [ "$(cat node_modules/.tw-stamp 2>/dev/null)" != "$lock_stamp" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_stamp" > node_modules/.tw-stamp
fi

src_stamp=$( (find src public index.html vite.config.* tsconfig*.json package.json -type f 2>/dev/null | sort | xargs cat 2>/dev/null) | sha256sum | cut -c1-64)
if [ ! -f dist/index.html ] || [ "$(cat dist/.tw-stamp 2>/dev/null)" != "$src_stamp" ]; then
  # The bundle alone: the type check (vue-tsc) is a step of its own in
  # ./test.sh, and running it here as well cost every build half a minute.
  npx --no-install vite build --logLevel warn
  echo "$src_stamp" > dist/.tw-stamp
fi
