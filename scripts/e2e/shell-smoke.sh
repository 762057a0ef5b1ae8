#!/usr/bin/env bash
# The desktop shell smoke test under Xvfb.
exec bash "$(dirname "$0")/../shell-smoke.sh"
