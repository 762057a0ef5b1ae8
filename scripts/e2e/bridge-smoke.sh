#!/usr/bin/env bash
# The loopback test bridge smoke test.
exec bash "$(dirname "$0")/../../tools/bridge/smoke.sh"
