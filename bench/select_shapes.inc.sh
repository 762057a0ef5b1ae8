# shellcheck shell=bash
# Sourced by the server select benches (after bench/lib.sh): one shape of
# rows read through tarnwick-invoke's execute_query, through the engine's
# own client, and through the engine's floor, alternately (bench_runs), our
# answer and the client's checked row for row.
#
# The floor is the same answer streamed to /dev/null by the engine's
# fastest path (PostgreSQL's COPY (...) TO STDOUT, MariaDB's client with
# --quick -N -B): what reading these rows costs at the least, whoever
# reads them. A shape is judged against the client, ours within
# SELECT_CLIENT_TARGET (0.5) times the client's time; where the floor
# itself takes more than that share of the client's time, no reader could
# meet it, and ours is judged against the floor instead, within
# SELECT_FLOOR_TARGET (1.2) times the floor's time.

SELECT_CLIENT_TARGET=0.5
SELECT_FLOOR_TARGET=1.2

# select_shape NAME ROWS MEM_TARGET QUERY DATABASE PEER_FORMAT -- PEER_CMD... --floor FLOOR_CMD...
# Needs INVOKE, RUN (a scratch folder with home/), CONN (the connection's
# JSON, its "id" "b") and RUNS. The peer's output is read as PEER_FORMAT
# (bench/same_rows.py: tsv or csv) and must hold the same ROWS rows as our
# answer; the floor's output goes to /dev/null. The figures are the best
# wall times; with a MEM_TARGET (not "-") our peak memory must also stay
# within that many times the answer's size. Prints the shape's figures and
# sets SHAPE_SUMMARY (the shape's figure, the one it is judged by, and its
# target, for the bench's last line) and SHAPE_OK (ok|short).
select_shape() {
  local name=$1 rows=$2 mem_target=$3 query=$4 database=$5 format=$6
  shift 7
  printf '%s\n%s\n' \
    "{\"id\":1,\"cmd\":\"connect\",\"args\":{\"config\":$CONN}}" \
    "{\"id\":2,\"cmd\":\"execute_query\",\"args\":{\"id\":\"b\",\"query\":\"$query\",\"database\":\"$database\"}}" \
    >"$RUN/$name.in"
  echo "== $name: $rows rows (load $(bench_load))"
  ours=(env HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home" TARNWICK_SECRET_BACKEND=file "$INVOKE")
  ours_in=$RUN/$name.in
  peer=() floor=()
  while (($#)) && [[ $1 != --floor ]]; do peer+=("$1") && shift; done
  (($#)) && shift
  floor=("$@")
  [[ ${#peer[@]} -gt 0 && ${#floor[@]} -gt 0 ]] || { echo "select_shape $name: a client and a floor are needed"; exit 2; }
  floor_out=/dev/null
  bench_runs "$name" "$RUNS" ours peer floor
  local ours_out=$BENCH_WORK/$name.ours peer_out=$BENCH_WORK/$name.peer
  grep -q '"id":2,"ok":' "$ours_out" || { echo "execute_query failed:"; head -c 600 "$ours_out"; exit 1; }
  bench_same_rows "$rows" ours "$ours_out" "$format" "$peer_out" || { echo "$name: the answers differ"; exit 1; }
  local ot pt ft op answer mem="" mem_ok=ok floor_share ratio target against
  ot=$(bench_stat "$name" ours wall best) pt=$(bench_stat "$name" peer wall best) ft=$(bench_stat "$name" floor wall best)
  op=$(bench_stat "$name" ours peak max)
  answer=$(grep '"id":2,"ok":' "$ours_out" | wc -c)
  floor_share=$(bench_ratio "$ft" "$pt")
  if bench_within "$floor_share" "$SELECT_CLIENT_TARGET"; then
    against=client target=$SELECT_CLIENT_TARGET ratio=$(bench_ratio "$ot" "$pt")
  else
    against=floor target=$SELECT_FLOOR_TARGET ratio=$(bench_ratio "$ot" "$ft")
  fi
  SHAPE_OK=$(bench_verdict "$ratio" "$target")
  if [[ $mem_target != - ]]; then
    mem=$(awk -v p="$op" -v a="$answer" 'BEGIN { printf "%.2f", p * 1024 / a }')
    mem_ok=$(bench_verdict "$mem" "$mem_target")
    [[ $mem_ok == ok ]] || SHAPE_OK=short
  fi
  printf '%s: client %s s (cpu %s s, peak %d KiB, output %d bytes), floor %s s (cpu %s s), tarnwick-invoke %s s (cpu %s s, peak %d KiB, answer %d bytes%s)\n' \
    "$name" "$pt" "$(bench_stat "$name" peer cpu best)" "$(bench_stat "$name" peer peak max)" "$(wc -c <"$peer_out")" \
    "$ft" "$(bench_stat "$name" floor cpu best)" "$ot" "$(bench_stat "$name" ours cpu best)" "$op" "$answer" \
    "${mem:+; peak / answer ${mem}x, target ${mem_target}x}"
  echo "$name: ours $(bench_ratio "$ot" "$pt")x the client, $(bench_ratio "$ot" "$ft")x the floor;" \
    "the floor ${floor_share}x the client, so judged against the $against: ${ratio}x (target ${target}x) $SHAPE_OK"
  SHAPE_SUMMARY="$name ${ratio}x the $against (target ${target}x)"
  rm -f "$ours_out" "$peer_out"
}
