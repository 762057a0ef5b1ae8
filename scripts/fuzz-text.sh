#!/usr/bin/env bash
# Builds one libFuzzer target of a reader of outside text with address and
# undefined-behaviour sanitizers into build/fuzz/ and runs a fixed number of
# inputs from a fixed seed, so every run of one commit tries the same inputs
# and gives the same verdict.
#   scripts/fuzz-text.sh TARGET [runs]   (runs: the target's default below)
#   FUZZ_SEED=N scripts/fuzz-text.sh …   explores from another seed (by hand)
# TARGET (fuzz/<name>_fuzz.cpp states the rules each one checks):
#   csv           the CSV reader and its record count (src/io/csv_reader.cpp)
#   sql           statement analysis and the SQL text helpers (src/db/sql_text.cpp)
#   sqlite-table  SQLite's stored CREATE TABLE / INDEX reader (src/db/sqlite/table_text.cpp)
#   mongo-query   MongoDB's query texts (src/db/mongo/query_text.cpp)
#   mongo-json    the JSON and BSON conversions (src/db/mongo/bson_json.cpp)
# The seeds are fuzz/seeds/TARGET (read only; new inputs go to a fresh
# folder that is dropped afterwards). Exits 0 when no input broke a rule; a
# failing input is kept as build/fuzz/crash-* and printed: add it to the
# target's seeds, where every later run tries it first.
set -euo pipefail

target=${1:?usage: scripts/fuzz-text.sh TARGET [runs]}
seed="${FUZZ_SEED:-20261215}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/fuzz"
mkdir -p "$out"
cd "$root"

read -ra glib_flags < <(pkg-config --cflags glib-2.0)
read -ra glib_libs < <(pkg-config --libs glib-2.0)
read -ra bson_flags < <(pkg-config --cflags libbson-1.0)
read -ra bson_libs < <(pkg-config --libs libbson-1.0)
spdlog=(-DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL -DSPDLOG_SHARED_LIB -DFMT_SHARED)
json=(src/json/*.cpp)
# Each target: its runs (the input cost differs a hundredfold: the CSV
# reader reads a file four ways), its sources and its flags and libraries.
case "$target" in
  csv)
    runs_default=3000
    sources=(fuzz/csv_reader_fuzz.cpp src/io/csv_reader.cpp src/app/text.cpp src/util/atomic_file.cpp)
    flags=()
    libs=(-lcsv)
    ;;
  sql)
    runs_default=30000
    sources=(fuzz/sql_text_fuzz.cpp src/db/sql_text.cpp src/app/text_scan.cpp src/app/text.cpp)
    flags=("${glib_flags[@]}")
    libs=("${glib_libs[@]}")
    ;;
  sqlite-table)
    runs_default=30000
    sources=(fuzz/sqlite_table_text_fuzz.cpp src/db/sqlite/table_text.cpp src/db/sql_text.cpp src/app/text_scan.cpp src/app/text.cpp)
    flags=("${glib_flags[@]}")
    libs=("${glib_libs[@]}")
    ;;
  mongo-query)
    runs_default=30000
    sources=(fuzz/mongo_query_text_fuzz.cpp src/db/mongo/query_text.cpp src/db/mongo/bson_json.cpp src/db/sql_text.cpp src/app/text_scan.cpp
      src/app/text.cpp "${json[@]}")
    flags=("${glib_flags[@]}" "${bson_flags[@]}" "${spdlog[@]}")
    libs=("${bson_libs[@]}" -lcrypto -lspdlog -lfmt "${glib_libs[@]}")
    ;;
  mongo-json)
    runs_default=30000
    sources=(fuzz/bson_json_fuzz.cpp src/db/mongo/bson_json.cpp "${json[@]}")
    flags=("${bson_flags[@]}" "${spdlog[@]}")
    libs=("${bson_libs[@]}" -lcrypto -lspdlog -lfmt)
    ;;
  *)
    echo "unknown target: $target" >&2
    exit 2
    ;;
esac
runs="${2:-$runs_default}"

# Each source is compiled once into build/fuzz/obj/ for every target that
# links it (several share the JSON reader and the SQL helpers), all of them
# at once; an object is rebuilt when its source or any header is newer.
bin="$out/${target}_fuzz"
cflags=(-std=c++20 -O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=undefined -I"$root/src" -I"$root" "${flags[@]}")
newest_header=$(find src fuzz -name '*.hpp' -printf '%T@\n' | sort -n | tail -1)
objects=()
stale=()
for s in "${sources[@]}"; do
  o="$out/obj/${s%.cpp}.o"
  objects+=("$o")
  if [ ! -f "$o" ] || [ "$s" -nt "$o" ] || [ "$(stat -c %Y "$o")" -lt "${newest_header%.*}" ]; then stale+=("$s"); fi
done
if [ ${#stale[@]} -gt 0 ]; then
  export out
  printf '%s\n' "${stale[@]}" | xargs -P "$(nproc)" -I{} bash -c \
    'o="$out/obj/${1%.cpp}.o"; mkdir -p "$(dirname "$o")" && clang++ "${@:2}" -c "$1" -o "$o.$$" && mv "$o.$$" "$o"' \
    _ {} "${cflags[@]}"
fi
newest=$(stat -c %Y "${objects[@]}" | sort -n | tail -1)
if [ ! -x "$bin" ] || [ "$(stat -c %Y "$bin")" -lt "$newest" ]; then
  clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" "${libs[@]}" -o "$bin.tmp"
  mv "$bin.tmp" "$bin"
fi

work=$(mktemp -d "$out/$target-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$out"
# Without address randomisation the same seed walks the same inputs.
setarch "$(uname -m)" -R "$bin" -seed="$seed" -runs="$runs" -timeout=10 -rss_limit_mb=2048 \
  -reload=0 -print_final_stats=1 "$work" "$root/fuzz/seeds/$target"
