#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with address and undefined-behaviour
# sanitizers into build/fuzz/ and runs it for a bounded time.
#   scripts/fuzz-json.sh [seconds]     (default 20)
# Exits 0 when no input crashed the reader; a crash leaves its input in
# build/fuzz/ (crash-*) and exits non-zero.
set -euo pipefail

seconds="${1:-20}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/fuzz"
mkdir -p "$out/corpus"

clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/fuzz/json_reader_fuzz.cpp" "$root"/src/json/*.cpp \
  -o "$out/json_reader_fuzz"

cd "$out"
# New inputs go to build/fuzz/corpus; the seeds in fuzz/corpus are only read.
exec ./json_reader_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus "$root/fuzz/corpus"
