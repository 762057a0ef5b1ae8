#!/usr/bin/env bash
# Builds the GGUF reader's libFuzzer target with address and undefined-behaviour
# sanitizers into build/fuzz/ and runs a fixed number of inputs from a fixed
# seed, so every run of one commit tries the same inputs and gives the same
# verdict.
#   scripts/fuzz-gguf.sh [runs]     (default 100000)
#   FUZZ_SEED=N scripts/fuzz-gguf.sh   explores from another seed (by hand)
# The seeds are small GGUF files written by fuzz/make_gguf_seeds.py into a
# fresh folder that is dropped afterwards. Exits 0 when no input read out of
# bounds, crashed or threw anything but the reader's error; a failing input is
# kept as build/fuzz/crash-* and printed.
set -euo pipefail

runs="${1:-100000}"
seed="${FUZZ_SEED:-20261215}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/fuzz"
mkdir -p "$out"

bin="$out/gguf_reader_fuzz"
lib=(gguf_file.cpp qwen2_model.cpp quant_kernels.cpp quant_dot.cpp worker_pool.cpp rows_dot.cpp weight_panel.cpp attention.cpp)
sources=("$root/fuzz/gguf_reader_fuzz.cpp" "$root"/src/ai/builtin/*.hpp)
for f in "${lib[@]}"; do sources+=("$root/src/ai/builtin/$f"); done
stale=0
[ -x "$bin" ] || stale=1
for s in "${sources[@]}"; do [ "$s" -nt "$bin" ] && stale=1; done
if [ "$stale" -eq 1 ]; then
  args=()
  for f in "${lib[@]}"; do args+=("$root/src/ai/builtin/$f"); done
  clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" "$root/fuzz/gguf_reader_fuzz.cpp" "${args[@]}" -lpthread \
    -o "$bin"
fi

work=$(mktemp -d "$out/gguf-corpus.XXXXXX")
seeds=$(mktemp -d "$out/gguf-seeds.XXXXXX")
trap 'rm -rf "$work" "$seeds"' EXIT
/usr/bin/python3 "$root/fuzz/make_gguf_seeds.py" "$seeds"
cd "$out"
# Without address randomisation the same seed walks the same inputs.
setarch "$(uname -m)" -R ./gguf_reader_fuzz -seed="$seed" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
  -max_len=16384 -reload=0 -print_final_stats=1 "$work" "$seeds"
