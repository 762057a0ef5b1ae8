#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring (Secret Service), so the keyring tests can run on a machine
# without a desktop session. The keyring lives in a temporary folder that is
# removed afterwards; the user's own keyrings are never touched.
#
#   scripts/with-keyring.sh build/tarnwick_tests --gtest_filter='KeyringBackend.*'
#
# The command sees TARNWICK_KEYRING_TEST=1, which switches the keyring tests
# on. Its exit status is passed on.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tw-keyring-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p -m 0700 "$tmp/data" "$tmp/runtime"

# gnome-keyring keeps its files under XDG_DATA_HOME/keyrings and its socket
# under XDG_RUNTIME_DIR; both point into the temporary folder.
XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/runtime" TARNWICK_KEYRING_TEST=1 \
  dbus-run-session -- bash -c '
    set -e
    # --unlock creates the login keyring with this password and unlocks it;
    # the daemon lives as long as the session bus.
    printf %s tarnwick-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"
  ' with-keyring "$@" 2> >(grep -v "Failed to set fd limit" >&2)
