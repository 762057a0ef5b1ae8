#!/usr/bin/env bash
# Prompt processing and decode speed of the built-in model against llama.cpp
# (the prebuilt CPU build of the npm package node-llama-cpp, installed on
# first use into build-bench/llama-peer, or BENCH_PEERS/llama-peer, and never
# committed; the program comes from BUILD_DIR, default build/, built first), on synthetic
# Qwen2-0.5B-shaped models (Q4_0 and Q8_0, random weights made by the fixture
# writer with a placeholder vocabulary for llama.cpp's loader; not committed).
#
# Both sides run the same file and the same 512 prompt ids, pinned with
# taskset to 1 and then 2 cores, alternating whole processes, ROUNDS times
# (default 2); each side's median is compared. Random weights give no answer
# worth comparing: the numpy reference tests check ours. Decode on all the
# cores the bench may use (every core, or those of an outer taskset, one
# thread each) is also set against the memory-bandwidth floor measured in the
# same run on the same threads.
# Targets: prompt tokens/s at least those of llama.cpp and 3 times our own
# decode at the same threads; decode on all cores at least 0.6 of the floor.
# The floor is read again after every decode step, so that each step is set
# against a read made under the same load.
#   bench/builtin_model.sh [rounds]     (default 2)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bin="$build/tarnwick-bench-builtin"
rounds=${1:-2}
decode=32
prompt=512
# The bench builds nothing in the checkout's trees: the program is the caller's.
[ -x "$bin" ] || { echo "no $bin: build it first (cmake --build $build --target tarnwick-bench-builtin" \
  "after JOBS=3 scripts/build.sh --no-tests), or give BUILD_DIR" >&2; exit 2; }
# The peer's packages go to a folder of the bench's own, never into a build tree.
peer="${BENCH_PEERS:-$root/build-bench}/llama-peer"
if [ ! -d "$peer/node_modules/@node-llama-cpp/linux-x64" ]; then
  mkdir -p "$peer"
  [ -f "$peer/package.json" ] || echo '{"private": true}' >"$peer/package.json"
  (cd "$peer" && npm install --ignore-scripts --no-audit --no-fund --omit=optional \
    node-llama-cpp@3.22.1 @node-llama-cpp/linux-x64@3.22.1 >/dev/null)
fi
work=$(mktemp -d /tmp/builtin-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
field() { awk -v k="$1" '$1 == k {print $2}'; }
worst_peer=99 worst_decode=99 worst_floor=99
for kind in q4_0 q8_0; do
  /usr/bin/python3 "$root/tests/ai/builtin/make_tiny_qwen2.py" --synthetic-0.5b "$work/$kind.gguf" "$kind" --vocab
  out=$("$bin" "$work/$kind.gguf" "$decode" 64)
  floor=$(field floor_tps <<<"$out")
  dec=$(field decode_tps <<<"$out")
  best=$(field decode_best_tps <<<"$out")
  ratio=$(field floor_share <<<"$out")
  echo "$kind: $(grep '^weights' <<<"$out"); decode on the bench's cores $dec tok/s (fastest step $best), floor $floor tok/s," \
    "ratio $ratio (median of each step against the read after it); load $(cut -d' ' -f1 /proc/loadavg)"
  worst_floor=$(awk -v w="$worst_floor" -v r="$ratio" 'BEGIN {print (r < w) ? r : w}')
  for threads in 1 2; do
    cpus=$([ "$threads" = 1 ] && echo 0 || echo 0,1)
    : >"$work/ours" && : >"$work/ours_dec" && : >"$work/peer" && : >"$work/peer_dec"
    for ((r = 1; r <= rounds; ++r)); do
      o=$(BENCH_THREADS=$threads BENCH_FLOOR=0 taskset -c "$cpus" "$bin" "$work/$kind.gguf" "$decode" "$prompt")
      p=$(taskset -c "$cpus" node "$root/bench/builtin_model_peer.mjs" "$peer/node_modules" "$work/$kind.gguf" \
        "$threads" "$decode" "$prompt")
      field prefill_tps <<<"$o" >>"$work/ours"
      field decode_tps <<<"$o" >>"$work/ours_dec"
      field prefill_tps <<<"$p" >>"$work/peer"
      field decode_tps <<<"$p" >>"$work/peer_dec"
      echo "  $kind $threads thread(s) round $r: ours prompt $(field prefill_tps <<<"$o") decode" \
        "$(field decode_tps <<<"$o") tok/s; llama.cpp prompt $(field prefill_tps <<<"$p") decode" \
        "$(field decode_tps <<<"$p") tok/s; load $(cut -d' ' -f1 /proc/loadavg)"
    done
    op=$(median <"$work/ours") od=$(median <"$work/ours_dec") pp=$(median <"$work/peer") pd=$(median <"$work/peer_dec")
    vs_peer=$(awk -v a="$op" -v b="$pp" 'BEGIN {printf "%.2f", a / b}')
    vs_decode=$(awk -v a="$op" -v b="$od" 'BEGIN {printf "%.2f", a / b}')
    echo "$kind $threads thread(s), medians: ours prompt $op decode $od tok/s; llama.cpp prompt $pp decode $pd tok/s;" \
      "prompt ${vs_peer}x llama.cpp's, ${vs_decode}x our decode"
    worst_peer=$(awk -v w="$worst_peer" -v r="$vs_peer" 'BEGIN {print (r < w) ? r : w}')
    worst_decode=$(awk -v w="$worst_decode" -v r="$vs_decode" 'BEGIN {print (r < w) ? r : w}')
  done
  rm -f "$work/$kind.gguf"
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v p="$worst_peer" -v d="$worst_decode" -v f="$worst_floor" 'BEGIN {
  ok = p >= 1 && d >= 3 && f >= 0.6
  printf "builtin_model: prompt %.2fx llama.cpp, %.2fx decode, decode %.2f of the floor (target 1.0x, 3x, 0.6) %s\n",
    p, d, f, ok ? "ok" : "short"
}'
