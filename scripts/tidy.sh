#!/usr/bin/env bash
# clang-tidy over the back end's own sources (src/ and tools/) with the
# checks of .clang-tidy; any finding fails. It reads the compile commands of
# a configured build tree, by default the sanitizer tree that ./test.sh has
# just built: there each folder's sources are one batch, parsed once.
#   scripts/tidy.sh [BUILD_TREE]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
TREE=${1:-build-asan}
JOBS=${JOBS:-$(nproc)}
[ -f "$TREE/compile_commands.json" ] || { echo "no $TREE/compile_commands.json: configure $TREE first"; exit 1; }

# The batches of the core library, and the sources of src/ and tools/ that
# are compiled on their own; never the tests or the generated files.
mapfile -t files < <(python3 - "$TREE/compile_commands.json" "$ROOT" <<'PY'
import json, sys
db, root = json.load(open(sys.argv[1])), sys.argv[2]
seen = set()
for entry in db:
    f = entry["file"]
    own = f.startswith(root + "/src/") or f.startswith(root + "/tools/")
    batch = "/Unity/unity_src_" in f or "/Unity/unity_tools_" in f
    if (own or batch) and f not in seen:
        seen.add(f)
        print(f)
PY
)
echo "clang-tidy: ${#files[@]} files, $JOBS jobs"
printf '%s\n' "${files[@]}" | xargs -P "$JOBS" -n 1 clang-tidy -p "$TREE" --quiet 2>/dev/null >"$TREE/tidy.log" || true
# xargs keeps going past a failing file; the log decides.
sed 's/\x1b\[[0-9;]*m//g' "$TREE/tidy.log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning):' | sort -u >"$TREE/tidy-findings.txt" || true
if [ -s "$TREE/tidy-findings.txt" ]; then
  cat "$TREE/tidy-findings.txt"
  echo "clang-tidy: $(wc -l <"$TREE/tidy-findings.txt") findings"
  exit 1
fi
echo "clang-tidy: clean"
