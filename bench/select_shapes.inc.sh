# shellcheck shell=bash
# Sourced by the server select benches (after bench/lib.sh): one shape of
# rows read through tarnwick-invoke's execute_query and through the
# engine's own client, alternately (bench_pair), both answers checked row
# for row.

# select_shape NAME ROWS TARGET MEM_TARGET QUERY DATABASE PEER_FORMAT -- PEER_CMD...
# Needs INVOKE, RUN (a scratch folder with home/), CONN (the connection's
# JSON, its "id" "b") and RUNS. The peer's output is read as PEER_FORMAT
# (bench/same_rows.py: tsv or csv) and must hold the same ROWS rows as our
# answer. The figure is the best wall time of ours over the peer's; with a
# MEM_TARGET (not "-") our peak memory must also stay within that many
# times the answer's size. Prints the shape's figures and sets SHAPE_RATIO
# and SHAPE_OK (ok|short).
select_shape() {
  local name=$1 rows=$2 target=$3 mem_target=$4 query=$5 database=$6 format=$7
  shift 8
  printf '%s\n%s\n' \
    "{\"id\":1,\"cmd\":\"connect\",\"args\":{\"config\":$CONN}}" \
    "{\"id\":2,\"cmd\":\"execute_query\",\"args\":{\"id\":\"b\",\"query\":\"$query\",\"database\":\"$database\"}}" \
    >"$RUN/$name.in"
  echo "== $name: $rows rows (load $(bench_load))"
  ours=(env HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home" TARNWICK_SECRET_BACKEND=file "$INVOKE")
  ours_in=$RUN/$name.in
  peer=("$@")
  bench_pair "$name" "$RUNS"
  local ours_out=$BENCH_WORK/$name.ours peer_out=$BENCH_WORK/$name.peer
  grep -q '"id":2,"ok":' "$ours_out" || { echo "execute_query failed:"; head -c 600 "$ours_out"; exit 1; }
  bench_same_rows "$rows" ours "$ours_out" "$format" "$peer_out" || { echo "$name: the answers differ"; exit 1; }
  local ot pt op answer mem="" mem_ok=ok
  ot=$(bench_stat "$name" ours wall best) pt=$(bench_stat "$name" peer wall best)
  op=$(bench_stat "$name" ours peak max)
  answer=$(grep '"id":2,"ok":' "$ours_out" | wc -c)
  SHAPE_RATIO=$(bench_ratio "$ot" "$pt")
  SHAPE_OK=$(bench_verdict "$SHAPE_RATIO" "$target")
  if [[ $mem_target != - ]]; then
    mem=$(awk -v p="$op" -v a="$answer" 'BEGIN { printf "%.2f", p * 1024 / a }')
    mem_ok=$(bench_verdict "$mem" "$mem_target")
    [[ $mem_ok == ok ]] || SHAPE_OK=short
  fi
  printf '%s: peer %s s (peak %d KiB, output %d bytes), tarnwick-invoke %s s (peak %d KiB, answer %d bytes%s)\n' \
    "$name" "$pt" "$(bench_stat "$name" peer peak max)" "$(wc -c <"$peer_out")" "$ot" "$op" "$answer" \
    "${mem:+; peak / answer ${mem}x, target ${mem_target}x}"
  echo "$name: ${SHAPE_RATIO}x (target ${target}x) $SHAPE_OK"
  rm -f "$ours_out" "$peer_out"
}
