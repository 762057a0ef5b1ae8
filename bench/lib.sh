# shellcheck shell=bash
# Sourced by every bench/*.sh that sets our program against a peer: the one
# loop that runs the sides alternately as whole processes and times them,
# the statistics over its runs, the ratio every summary line prints (ours
# divided by the peer, so 1.08x means ours took 8 % longer), the programs a
# bench needs (never built here: a bench says what to build first) and the
# throwaway servers a bench starts for itself.
#
# Each side is a bash array named after it holding its command (ours=(...),
# peer=(...), or any other name), with optional companions:
#   <side>_in      a file given on standard input (default /dev/null)
#   <side>_out     where standard output goes (default $BENCH_WORK/<label>.<side>,
#                  kept after the loop for the answers' check)
#   <side>_pipe    a command (a function) standard output is piped into
#                  instead, as the side runs (its CPU is not the side's)
#   <side>_figure  a command given the output file that prints the run's
#                  figure (default: the run's wall seconds)
# Global hooks: BENCH_BEFORE (untimed, before each side's run: side, run)
# and BENCH_AFTER (after it: side, output, run; a failure ends the bench).
# (shellcheck cannot see that the loop reads the sides' arrays by name and
# calls them unused, SC2034.)
# BENCH_RUSAGE=0 times the wall clock only (no /usr/bin/time around the
# process: for runs of a few milliseconds, or a side that is a function of
# the bench, which /usr/bin/time cannot run).

: "${BENCH_WORK:?set BENCH_WORK to a scratch folder before sourcing bench/lib.sh}"

bench_load() { cut -d' ' -f1-3 /proc/loadavg; }
bench_free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# bench_program BUILD NAME TARGET: the path of a program of the build tree
# BUILD; exits saying what to build when it is missing. Benches never start
# a build in the checkout: the tree is the caller's.
bench_program() {
  local build=$1 name=$2 target=$3
  if [[ ! -x $build/$name ]]; then
    echo "no $build/$name: build it first (JOBS=3 scripts/build.sh --no-tests, then" \
      "cmake --build $build --target $target), or give another build folder" >&2
    exit 2
  fi
  echo "$build/$name"
}

# bench_runs LABEL RUNS SIDE...: RUNS rounds; in each, every side runs once,
# a whole process each. The side that goes first moves on by one each round
# (round 1 in the order given, round 2 from the second side on, and so on):
# whatever a run leaves warm for the next (the server's buffers, the page
# cache) falls to every side alike. Appends one line per run to
# $BENCH_WORK/LABEL.SIDE.runs, in round order: "<figure> <wall s> <cpu s>
# <peak KiB>" (cpu and peak 0 under BENCH_RUSAGE=0) and prints each round,
# its sides in the order they ran.
bench_runs() {
  local label=$1 runs=$2 run side at
  shift 2
  local sides=("$@")
  for side in "${sides[@]}"; do : >"$BENCH_WORK/$label.$side.runs"; done
  for ((run = 1; run <= runs; run++)); do
    local line="$label run $run/$runs:" order=()
    for ((at = 0; at < ${#sides[@]}; at++)); do order+=("${sides[(at + run - 1) % ${#sides[@]}]}"); done
    for side in "${order[@]}"; do
      [[ -z ${BENCH_BEFORE:-} ]] || "$BENCH_BEFORE" "$side" "$run"
      local -n cmd=$side
      local in_var=${side}_in out_var=${side}_out pipe_var=${side}_pipe figure_var=${side}_figure
      local in=${!in_var:-/dev/null} out=${!out_var:-$BENCH_WORK/$label.$side} pipe=${!pipe_var:-}
      local times=$BENCH_WORK/$label.$side.time t0 t1 wall cpu=0 peak=0 figure
      local timer=()
      [[ ${BENCH_RUSAGE:-1} == 0 ]] || timer=(/usr/bin/time -f '%U %S %M' -o "$times")
      t0=$(date +%s%N)
      if [[ -n $pipe ]]; then
        "${timer[@]}" "${cmd[@]}" <"$in" | "$pipe"
      else
        "${timer[@]}" "${cmd[@]}" <"$in" >"$out"
      fi
      t1=$(date +%s%N)
      unset -n cmd
      wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
      if [[ ${BENCH_RUSAGE:-1} != 0 ]]; then
        read -r cpu peak < <(awk 'END { printf "%.2f %d\n", $1 + $2, $3 }' "$times")
      fi
      figure=$wall
      [[ -z ${!figure_var:-} ]] || figure=$("${!figure_var}" "$out")
      echo "$figure $wall $cpu $peak" >>"$BENCH_WORK/$label.$side.runs"
      [[ -z ${BENCH_AFTER:-} ]] || "$BENCH_AFTER" "$side" "$out" "$run"
      line+="  $side ${figure}"
      [[ ${BENCH_RUSAGE:-1} == 0 ]] || line+=" (cpu ${cpu} s, peak $((peak / 1024)) MiB)"
    done
    echo "$line  load $(cut -d' ' -f1 /proc/loadavg)"
  done
}

# bench_pair LABEL RUNS: bench_runs with the sides ours and peer.
bench_pair() { bench_runs "$1" "$2" ours peer; }

# bench_stat LABEL SIDE FIELD STAT: FIELD is figure, wall, cpu or peak; STAT
# is best (smallest), median, max or last; empty when no run measured it.
bench_stat() {
  local file=$BENCH_WORK/$1.$2.runs col
  case $3 in figure) col=1 ;; wall) col=2 ;; cpu) col=3 ;; peak) col=4 ;; *) echo "bench_stat: field $3?" >&2; exit 2 ;; esac
  # A figure "-" is a run that measured nothing (a side may print that).
  case $4 in
    best) awk -v c="$col" '$c != "-" { print $c }' "$file" | sort -g | head -1 ;;
    max) awk -v c="$col" '$c != "-" { print $c }' "$file" | sort -g | tail -1 ;;
    last) tail -1 "$file" | awk -v c="$col" '{ print $c }' ;;
    median) awk -v c="$col" '$c != "-" { print $c }' "$file" | sort -g |
      awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m }' ;;
    *) echo "bench_stat: statistic $4?" >&2; exit 2 ;;
  esac
}

# bench_ratio OURS PEER: ours divided by the peer, two decimals (a peer
# figure under 10 ms counts as 10 ms).
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b < 0.01) b = 0.01; printf "%.2f", a / b }'; }
# bench_within VALUE LIMIT: true when VALUE <= LIMIT.
bench_within() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
# bench_verdict VALUE LIMIT: "ok" or "short".
bench_verdict() { if bench_within "$1" "$2"; then echo ok; else echo short; fi; }

# bench_same_rows ARGS...: bench/same_rows.py (both answers, row for row).
bench_same_rows() { python3 "$(dirname "${BASH_SOURCE[0]}")/same_rows.py" "$@"; }

# bench_start_server NAME DIR: starts scripts/test-servers/NAME.start.sh on a
# free port with its data in DIR and exports the TARNWICK_TEST_* lines it
# prints; false (with its message) when the server cannot start (not
# installed). The caller stops it with bench_stop_server NAME DIR.
bench_start_server() {
  local root out
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if ! out=$(bash "$root/scripts/test-servers/$1.start.sh" "$2" "$(bench_free_port)" 2>&1); then
    echo "$1: $(head -3 <<<"$out")"
    return 1
  fi
  eval "$(grep '^TARNWICK_TEST_[A-Z_]*=' <<<"$out" | sed 's/^/export /')"
}
bench_stop_server() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  bash "$root/scripts/test-servers/$1.stop.sh" "$2" >/dev/null 2>&1 || true
}
