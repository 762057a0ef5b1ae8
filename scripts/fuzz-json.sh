#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with address and undefined-behaviour
# sanitizers into build/fuzz/ and runs a fixed number of inputs from a fixed
# seed, so every run of one commit tries the same inputs and gives the same
# verdict.
#   scripts/fuzz-json.sh [runs]     (default 100000)
#   FUZZ_SEED=N scripts/fuzz-json.sh   explores from another seed (by hand)
# The seeds are fuzz/corpus and fuzz/regressions (read only; new inputs go to
# a fresh folder that is dropped afterwards). Exits 0 when no input broke the
# reader's rules; a failing input is kept as build/fuzz/crash-* and printed:
# add it to fuzz/regressions/, where the unit tests replay it.
set -euo pipefail

runs="${1:-100000}"
seed="${FUZZ_SEED:-20261215}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/fuzz"
mkdir -p "$out"

bin="$out/json_reader_fuzz"
sources=("$root/fuzz/json_reader_fuzz.cpp" "$root/fuzz/json_reader_checks.hpp" "$root"/src/json/*.cpp "$root"/src/json/*.hpp "$root"/src/models/*.hpp)
stale=0
[ -x "$bin" ] || stale=1
for s in "${sources[@]}"; do [ "$s" -nt "$bin" ] && stale=1; done
if [ "$stale" -eq 1 ]; then
  clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" \
    "$root/fuzz/json_reader_fuzz.cpp" "$root"/src/json/*.cpp \
    -o "$bin"
fi

work=$(mktemp -d "$out/corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$out"
# Without address randomisation the same seed walks the same inputs.
setarch "$(uname -m)" -R ./json_reader_fuzz -seed="$seed" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
  -reload=0 -print_final_stats=1 "$work" "$root/fuzz/corpus" "$root/fuzz/regressions"
