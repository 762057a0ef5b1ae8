#!/usr/bin/env bash
# add_query_history and the history list against one full parse of the file.
#
# A history file of ENTRIES entries with a query text of ENTRY_KB KB each is
# made in a fresh data folder. In the same run:
#   - python3 json.load of that file, in-process (no interpreter start-up);
#   - one long-lived tarnwick-invoke (line mode) that has listed the history
#     once, then RUNS times: one add_query_history, and one
#     get_query_history (the history window's list), each timed from the
#     request line written to its answer line read.
# The best time of each counts. Targets: an add costs at most 0.1x a full
# parse (it must not re-read the file), a list at most 1.0x.
#
#   bench/history.sh [BUILD_DIR]      env: ENTRIES (1000), ENTRY_KB (10), RUNS (7), KEEP=1
# Last line: "history: add <a>x list <l>x (target add 0.1x list 1.0x) ok|short".
set -euo pipefail

BUILD=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
INVOKE=$BUILD/tarnwick-invoke
ENTRIES=${ENTRIES:-1000}
ENTRY_KB=${ENTRY_KB:-10}
RUNS=${RUNS:-7}

[[ -x $INVOKE ]] || { echo "no $INVOKE (build first)" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tw-bench-history.XXXXXX)
if [[ ${KEEP:-0} != 1 ]]; then trap 'rm -rf "$WORK"' EXIT; fi
mkdir -p "$WORK/config"

export HOME=$WORK XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data TARNWICK_SECRET_BACKEND=file

# The data folder is the settings folder: let the app make it, then fill it.
"$INVOKE" get_query_history '{}' >/dev/null
FILE=$(find "$WORK/config" -path '*/history' -type d)/query-history.json

/usr/bin/python3 - "$INVOKE" "$FILE" "$ENTRIES" "$ENTRY_KB" "$RUNS" <<'PY'
import json, random, subprocess, sys, time

invoke, path, entries, kb, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rnd = random.Random(20)  # fixed seed: the same file every run

def entry(i):
    text = "SELECT " + ",".join("c%d" % rnd.randrange(10**6) for _ in range(kb * 1024 // 8))
    return {"id": "e%d" % i, "query": text[: kb * 1024], "timestamp": "2025-03-01T10:00:00.000Z",
            "connectionId": "c%d" % (i % 5), "durationMs": i, "status": "success", "affectedRows": i,
            "scriptId": "tab-%d" % (i % 20), "errorMessage": None}

with open(path, "w", encoding="utf-8") as f:
    f.write(json.dumps([entry(i) for i in range(entries)], indent=2, ensure_ascii=False))
size = len(open(path, "rb").read())

parse = []
for _ in range(runs):
    t = time.perf_counter()
    with open(path, encoding="utf-8") as f:
        json.load(f)
    parse.append(time.perf_counter() - t)

p = subprocess.Popen([invoke], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=16 << 20)
def call(n, cmd, args):
    line = json.dumps({"id": n, "cmd": cmd, "args": args}) + "\n"
    t = time.perf_counter()
    p.stdin.write(line.encode())
    p.stdin.flush()
    answer = p.stdout.readline()
    took = time.perf_counter() - t
    if b'"error"' in answer[:40]:
        sys.exit("bench: %s failed: %s" % (cmd, answer[:300]))
    return took, len(answer)

call(0, "get_query_history", {})  # the first call reads the file
add, listing = [], []
for r in range(runs):
    add.append(call(1, "add_query_history", {"entry": entry(entries + r)})[0])
    took, n = call(2, "get_query_history", {})
    listing.append(took)
p.stdin.close()
p.wait()

best_parse, best_add, best_list = min(parse), min(add), min(listing)
ra, rl = best_add / best_parse, best_list / best_parse
print("file %.1f MB; json.load %.1f ms; add %.1f ms; list %.1f ms (answer %.1f MB)"
      % (size / 1e6, best_parse * 1e3, best_add * 1e3, best_list * 1e3, n / 1e6))
ok = ra <= 0.1 and rl <= 1.0
print("history: add %.2fx list %.2fx (target add 0.1x list 1.0x) %s" % (ra, rl, "ok" if ok else "short"))
PY
