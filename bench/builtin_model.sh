#!/usr/bin/env bash
# Decode speed of the built-in model on synthetic Qwen2-0.5B-shaped models
# (Q4_0 and Q8_0, random weights made by the fixture writer, not committed)
# against the memory-bandwidth floor measured in the same run (a streaming
# read of all weight bytes on all cores). Prompt processing of a 512-token
# prompt is reported beside it. Target: decode at least 0.6 of the floor.
#   bench/builtin_model.sh [decode_tokens]     (default 32)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$root/build/tarnwick-bench-builtin"
[ -x "$bin" ] || cmake --build "$root/build" --target tarnwick-bench-builtin >/dev/null
work=$(mktemp -d /tmp/builtin-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
worst=""
for kind in q4_0 q8_0; do
  /usr/bin/python3 "$root/tests/ai/builtin/make_tiny_qwen2.py" --synthetic-0.5b "$work/$kind.gguf" "$kind"
  out=$("$bin" "$work/$kind.gguf" "${1:-32}" 512)
  rm -f "$work/$kind.gguf"
  floor=$(awk '/^floor_tps/ {print $2}' <<<"$out")
  dec=$(awk '/^decode_tps/ {print $2}' <<<"$out")
  best=$(awk '/^decode_best_tps/ {print $2}' <<<"$out")
  pre=$(awk '/^prefill_tps/ {print $2}' <<<"$out")
  ratio=$(awk -v d="$dec" -v f="$floor" 'BEGIN {printf "%.2f", d / f}')
  best_ratio=$(awk -v d="$best" -v f="$floor" 'BEGIN {printf "%.2f", d / f}')
  echo "$kind: $(head -1 <<<"$out"); decode $dec tok/s (fastest step $best), floor $floor tok/s," \
    "ratio $ratio (fastest step $best_ratio); prefill (512 tokens) $pre tok/s"
  worst=$(awk -v w="${worst:-99}" -v r="$ratio" 'BEGIN {print (r < w) ? r : w}')
done
awk -v r="$worst" 'BEGIN {printf "builtin_model: %.2f of the bandwidth floor (target 0.6) %s\n", r, (r >= 0.6) ? "ok" : "short"}'
