#!/usr/bin/env bash
# Starts a throwaway MongoDB wire-protocol peer for the tests, bound to
# 127.0.0.1:PORT, keeping its data in memory. No MongoDB server is packaged
# for this system, so the peer is the CongoDB server from the npm package
# @push.rocks/smartmongo@2.2.0, fetched at test time (never committed) into
# a cache below build/ keyed by the version, so later runs fetch nothing.
# Prints the TARNWICK_TEST_MONGO_* lines that test.sh exports; the peer's
# pid is kept in DIR/server.pid for mongo.stop.sh. Every step that talks to
# the registry has a time-out: an unreachable registry fails the start with
# one clear line and the MongoDB tests skip.
#   usage: mongo.start.sh DIR PORT
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
DIR=$(realpath -m "$1"); PORT=$2
VERSION=2.2.0
CACHE=${TARNWICK_MONGO_PEER_CACHE:-$ROOT/build/test-peers/smartmongo-$VERSION}
command -v node >/dev/null && command -v npm >/dev/null || { echo "mongo peer: node and npm are needed"; exit 1; }
rm -rf "$DIR"; mkdir -p "$DIR"

install_peer() {
  # Built in a scratch folder and moved into place whole, so an interrupted
  # install never leaves a half cache that looks complete.
  local tmp
  mkdir -p "$(dirname "$CACHE")"
  tmp=$(mktemp -d "$CACHE.tmp.XXXXXX")
  trap 'rm -rf "$tmp"' RETURN
  # Each step chained with &&: `set -e` does not hold inside a `( … ) ||`.
  (
    cd "$tmp" &&
    timeout 60 npm pack --silent --fetch-retries=0 --fetch-timeout=20000 "@push.rocks/smartmongo@$VERSION" >/dev/null &&
    tar xzf "push.rocks-smartmongo-$VERSION.tgz" package/dist_ts/congodb package/license &&
    mv package/dist_ts/congodb congodb && mv package/license LICENSE.smartmongo && rm -rf package ./*.tgz &&
    cp "$ROOT/scripts/test-servers/mongo-peer/package.json" package.json &&
    timeout 180 npm install --silent --no-fund --no-audit --ignore-scripts --fetch-retries=0 \
        --fetch-timeout=20000 >/dev/null &&
    touch .complete
  ) >"$DIR/install.log" 2>&1 || return 1
  rm -rf "$CACHE"
  mv -T "$tmp" "$CACHE" 2>/dev/null || true  # a starter running at the same time may win
}

if [ ! -f "$CACHE/.complete" ]; then
  install_peer || {
    echo "mongo peer: could not fetch @push.rocks/smartmongo@$VERSION from the npm registry; MongoDB tests skip"
    tail -5 "$DIR/install.log" 2>/dev/null || true
    exit 1
  }
fi

# The server script is run from DIR, beside links to the cached package and
# its dependencies: the cache is keyed by the package's version only, and an
# edit of the script must take effect at the next start.
cp "$ROOT/scripts/test-servers/mongo-peer/server.mjs" "$DIR/server.mjs"
ln -s "$CACHE/congodb" "$DIR/congodb"
ln -s "$CACHE/node_modules" "$DIR/node_modules"
node "$DIR/server.mjs" "$PORT" </dev/null >"$DIR/server.log" 2>&1 &
echo $! >"$DIR/server.pid"
for _ in $(seq 1 100); do   # up to ~10 s
  if grep -q '^ready' "$DIR/server.log" 2>/dev/null; then
    echo "TARNWICK_TEST_MONGO_HOST=127.0.0.1"
    echo "TARNWICK_TEST_MONGO_PORT=$PORT"
    exit 0
  fi
  kill -0 "$(cat "$DIR/server.pid")" 2>/dev/null || { echo "mongo peer died:"; cat "$DIR/server.log"; exit 1; }
  sleep 0.1
done
echo "mongo peer not ready in 10 s"; cat "$DIR/server.log"
kill "$(cat "$DIR/server.pid")" 2>/dev/null || true
exit 1
