#!/usr/bin/env bash
# clang-tidy over the back end's own sources (src/ and tools/) with the
# checks of .clang-tidy; any finding fails. It reads the compile commands of
# a configured build tree, by default the sanitizer tree that ./test.sh has
# just built: there each folder's sources are one batch, parsed once.
#   scripts/tidy.sh [BUILD_TREE]              every source
#   scripts/tidy.sh --since REV [BUILD_TREE]  only the batches with a source
#       changed since REV (or not committed yet), or a source that includes
#       a header changed since then
# A whole run costs some six minutes of CPU, so ./test.sh checks what
# changed since the commit named in .tidy-base, the last one found clean by
# a whole run; move it on after one (scripts/tidy.sh && git rev-parse HEAD
# > .tidy-base).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
SINCE=
if [ "${1:-}" = "--since" ]; then
  SINCE=$2
  shift 2
fi
TREE=${1:-build-asan}
JOBS=${JOBS:-$(nproc)}
[ -f "$TREE/compile_commands.json" ] || { echo "no $TREE/compile_commands.json: configure $TREE first"; exit 1; }

changed=()
if [ -n "$SINCE" ]; then
  if ! git cat-file -e "$SINCE^{commit}" 2>/dev/null; then
    echo "clang-tidy: no commit $SINCE here (a shallow clone?): checking every source"
    SINCE=
  fi
fi
if [ -n "$SINCE" ]; then
  mapfile -t changed < <({ git diff --name-only "$SINCE" -- src tools; git ls-files --others --exclude-standard -- src tools; } | sort -u)
fi

# The batches of the core library, and the sources of src/ and tools/ that
# are compiled on their own; never the tests or the generated files. With
# --since, only those that hold or include what changed.
mapfile -t files < <(python3 - "$TREE/compile_commands.json" "$ROOT" "$SINCE" "${changed[@]}" <<'PY'
import json, os, re, sys
db, root, since, changed = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3], set(sys.argv[4:])
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

def rel(path):
    return os.path.relpath(path, root)

def sources_of(path):
    """The sources a compile command compiles: a batch's included .cpp files, or the file itself."""
    if "/Unity/" not in path:
        return [path]
    text = open(path, encoding="utf-8", errors="replace").read()
    return [p for p in include.findall(text) if p.endswith(".cpp")]

def touches(source):
    if rel(source) in changed:
        return True
    try:
        text = open(source, encoding="utf-8", errors="replace").read()
    except OSError:
        return False
    for name in include.findall(text):
        for base in ("src", "tools", os.path.dirname(rel(source))):
            if os.path.normpath(os.path.join(base, name)) in changed:
                return True
    return False

seen = set()
for entry in db:
    f = entry["file"]
    own = f.startswith(root + "/src/") or f.startswith(root + "/tools/")
    batch = "/Unity/unity_src_" in f or "/Unity/unity_tools_" in f
    if not (own or batch) or f in seen:
        continue
    seen.add(f)
    if since and not any(touches(s) for s in sources_of(f)):
        continue
    print(f)
PY
)
if [ ${#files[@]} -eq 0 ]; then
  echo "clang-tidy: nothing changed since $SINCE"
  exit 0
fi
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
