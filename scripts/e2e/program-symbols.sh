#!/usr/bin/env bash
# The driver and library modules take the core's functions from the program
# that opens them, so every program must carry (and export) all of the
# core, not only what its own code calls. Checks, for each program that
# opens modules, that each function and object the core archive defines is
# in the program's dynamic symbol table; a missing one names the symbol a
# module would fail to load on.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# The tree whose programs the suites run (./test.sh names it), else the
# programs' tree.
TREE=${TARNWICK_TREE:-$ROOT/$("$ROOT/scripts/build.sh" --tree)}
CORE="$TREE/libtarnwick_core.a"
[ -f "$CORE" ] || { echo "no $CORE (build first)"; echo "0 passed, 1 failed"; exit 1; }

WORK=$(mktemp -d /tmp/tw-program-symbols.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# Global code and data the core defines (weak and unique ones included),
# but the compiler's hidden references to the exception personality
# (DW.ref.*), which never leave an object.
nm --defined-only -g "$CORE" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TDBRVWu]$/ && $3 !~ /^DW\.ref\./ { print $3 }' |
  sort -u >"$WORK/core"
[ -s "$WORK/core" ] || { echo "no symbols read from $CORE"; echo "0 passed, 1 failed"; exit 1; }

passed=0 failed=0
for program in tarnwick tarnwick-invoke tarnwick-bridge; do
  [ -x "$TREE/$program" ] || { echo "$program: not built"; failed=$((failed + 1)); continue; }
  nm -D --defined-only "$TREE/$program" | awk 'NF == 3 { print $3 }' | sort -u >"$WORK/$program"
  missing=$(comm -23 "$WORK/core" "$WORK/$program")
  if [ -z "$missing" ]; then
    echo "$program: all $(wc -l <"$WORK/core") core symbols exported"
    passed=$((passed + 1))
  else
    echo "$program: $(wc -l <<<"$missing") core symbols missing, for instance:"
    head -5 <<<"$missing" | c++filt | sed 's/^/  /'
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
