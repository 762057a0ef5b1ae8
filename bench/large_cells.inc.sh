# Sourced by the server select benches: the shapes read through
# tarnwick-invoke and through the engine's own client, alternately, and the
# helpers they share.

peak_kb() { grep 'Maximum resident set size' "$1" | awk '{print $NF}'; }
wall_s() {  # elapsed "h:mm:ss" or "m:ss.ss" to seconds
  grep 'Elapsed (wall clock)' "$1" | awk '{print $NF}' | awk -F: '{ if (NF==3) print $1*3600+$2*60+$3; else print $1*60+$2 }'
}
best() { python3 -c "import sys; print(min(float(x) for x in sys.argv[1:]))" "$@"; }

# The wide shape: ROWS rows x 10 columns, each row's text column holding
# "name-<n>", the best of TRIES runs of each side; the ratio's target is
# 0.7x and the peak memory's MEM_TARGET times the answer.
#   wide_shape ROWS MEM_TARGET QUERY DATABASE LABEL -- PEER_CMD...
# needs INVOKE, RUN, CONN and TRIES as large_cell_shape does. Prints the
# figures and sets WIDE_RATIO and WIDE_OK (ok|short).
wide_shape() {
  local rows=$1 mem_target=$2 query=$3 database=$4 label=$5
  shift 6
  printf '%s\n%s\n' \
    "{\"id\":1,\"cmd\":\"connect\",\"args\":{\"config\":$CONN}}" \
    "{\"id\":2,\"cmd\":\"execute_query\",\"args\":{\"id\":\"b\",\"query\":\"$query\",\"database\":\"$database\"}}" \
    >"$RUN/select.in"
  echo "== wide: $rows rows x 10 columns (load $(uptime | sed 's/.*load average: //'))"
  local cts=() its=() cm=0 im=0 try
  for try in $(seq 1 "$TRIES"); do
    echo "== $label ($try/$TRIES)"
    /usr/bin/time -v -o "$RUN/client.time" "$@" >"$RUN/client.out"
    cts+=("$(wall_s "$RUN/client.time")"); cm=$(peak_kb "$RUN/client.time")
    echo "== tarnwick-invoke execute_query ($try/$TRIES)"
    HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home" TARNWICK_SECRET_BACKEND=file \
      /usr/bin/time -v -o "$RUN/invoke.time" "$INVOKE" <"$RUN/select.in" >"$RUN/invoke.out"
    its+=("$(wall_s "$RUN/invoke.time")"); im=$(peak_kb "$RUN/invoke.time")
  done
  grep -q '"id":2,"ok":' "$RUN/invoke.out" || { echo "execute_query failed:"; head -c 600 "$RUN/invoke.out"; exit 1; }
  local answer got ct it mem
  answer=$(grep '"id":2,"ok":' "$RUN/invoke.out" | wc -c)
  got=$(grep -o '"name-[0-9]*"' "$RUN/invoke.out" | wc -l)
  [ "$got" -eq "$rows" ] || { echo "expected $rows rows, found $got"; exit 1; }
  ct=$(best "${cts[@]}"); it=$(best "${its[@]}")
  WIDE_RATIO=$(python3 -c "print(f'{max($it,0.01)/max($ct,0.01):.2f}')")
  mem=$(python3 -c "print(f'{$im*1024/$answer:.2f}')")
  printf '%-15s: %6.2f s  peak %7d KiB  output %d bytes\n' "$label" "$ct" "$cm" "$(wc -c <"$RUN/client.out")"
  printf 'tarnwick-invoke: %6.2f s  peak %7d KiB  answer %d bytes (peak / answer = %sx, target %sx)\n' \
    "$it" "$im" "$answer" "$mem" "$mem_target"
  WIDE_OK=$(python3 -c "print('ok' if $WIDE_RATIO <= 0.7 and $mem <= $mem_target else 'short')")
  echo "wide: ${WIDE_RATIO}x (target 0.7x) $WIDE_OK"
  rm -f "$RUN/client.out" "$RUN/invoke.out"
}

# One large-cell shape.
#   large_cell_shape NAME ROWS TARGET QUERY DATABASE -- PEER_CMD...
# needs INVOKE, RUN (a scratch folder with home/), CONN (the connection's
# JSON, its "id" "b") and TRIES. The peer writes one line a row (a header
# line first when PEER_HEADER=1), the row's id, a separator (PEER_SEP) and
# the cell; bytes as "\x..." or "0x..." digits. Both answers must hold ROWS
# rows and the same first and last rows. Prints the shape's figures and
# sets SHAPE_RATIO and SHAPE_OK (ok|short).
large_cell_shape() {
  local name=$1 rows=$2 target=$3 query=$4 database=$5
  shift 6
  printf '%s\n%s\n' \
    "{\"id\":1,\"cmd\":\"connect\",\"args\":{\"config\":$CONN}}" \
    "{\"id\":2,\"cmd\":\"execute_query\",\"args\":{\"id\":\"b\",\"query\":\"$query\",\"database\":\"$database\"}}" \
    >"$RUN/shape.in"
  echo "== $name: $rows rows (load $(uptime | sed 's/.*load average: //'))"
  local try ct it best_c="" best_i=""
  for try in $(seq 1 "$TRIES"); do
    /usr/bin/time -v -o "$RUN/client.time" "$@" >"$RUN/shape.peer"
    ct=$(wall_s "$RUN/client.time")
    HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home" TARNWICK_SECRET_BACKEND=file \
      /usr/bin/time -v -o "$RUN/invoke.time" "$INVOKE" <"$RUN/shape.in" >"$RUN/shape.ours"
    it=$(wall_s "$RUN/invoke.time")
    echo "run $try  peer ${ct}s peak $(($(peak_kb "$RUN/client.time") / 1024)) MiB  tarnwick-invoke ${it}s peak $(($(peak_kb "$RUN/invoke.time") / 1024)) MiB"
    if [ -z "$best_c" ] || python3 -c "import sys; sys.exit(not $ct < $best_c)"; then best_c=$ct; fi
    if [ -z "$best_i" ] || python3 -c "import sys; sys.exit(not $it < $best_i)"; then best_i=$it; fi
  done
  python3 - "$RUN/shape.ours" "$RUN/shape.peer" "$rows" "${PEER_SEP:-,}" "${PEER_HEADER:-0}" <<'PY' || { echo "$name: the answers differ"; exit 1; }
import json, sys
ours_path, peer_path, rows, sep, header = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5] == "1"
ours = None
with open(ours_path, encoding="utf-8") as f:
    for line in f:
        if line.startswith('{"id":2,"ok":'):
            ours = [list(r.values()) for r in json.loads(line)["ok"]["rows"]]
if ours is None:
    sys.exit("execute_query failed")
with open(peer_path, encoding="utf-8") as f:
    peer = f.read().split("\n")
if peer and peer[-1] == "":
    peer.pop()
if header:
    peer = peer[1:]
def norm_ours(r):
    return [str(r[0]), r[1][2:] if r[1].startswith("0x") else r[1]]
def norm_peer(line):
    i, cell = line.split(sep, 1)
    return [i, cell[2:] if cell.startswith(("\\x", "0x")) else cell]
if len(ours) != rows or len(peer) != rows:
    sys.exit(f"rows: ours {len(ours)}, peer {len(peer)}, expected {rows}")
for k in (0, rows - 1):
    a, b = norm_ours(ours[k]), norm_peer(peer[k])
    if [a[0], a[1].lower()] != [b[0], b[1].lower()]:
        sys.exit(f"row {k}: ours {str(a)[:120]}, peer {str(b)[:120]}")
PY
  SHAPE_RATIO=$(python3 -c "print(f'{max($best_i,0.01)/max($best_c,0.01):.2f}')")
  SHAPE_OK=$(python3 -c "print('ok' if $SHAPE_RATIO <= $target else 'short')")
  echo "$name: peer ${best_c}s, tarnwick-invoke ${best_i}s = ${SHAPE_RATIO}x (target ${target}x) $SHAPE_OK"
  rm -f "$RUN/shape.ours" "$RUN/shape.peer"
}
