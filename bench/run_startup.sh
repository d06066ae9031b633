#!/usr/bin/env bash
# Start-up benchmark: pevora against the floor on the two smallest decks,
# where starting the process is most of the run, and where its start-up goes.
#
#   bench/run_startup.sh [--rounds R] [--block B] [--pevora PATH]
#
# Builds pevora, the floor (bench/write_floor.cpp, linked as pevora is: a
# static PIE where the toolchain can), the breakdown's programs and the
# timing runner (bench/run_timed.cpp) in Release, as bench/run_e2e.sh does,
# then for the worked example (5 records) and the overview example (550
# records):
#   1. runs pevora once and checks its result file against the example's
#      expected.out, which is also what the floor writes;
#   2. runs pevora and the floor in turn, R rounds (default 200) of B runs
#      each (default 2: short blocks, so that a shared machine's changing load
#      falls on both alike), every result file removed before each run, and
#      checks both result files after every block;
#   3. prints the medians of the wall time of a run, process start and reaping
#      included, and the ratio pevora/floor, with the goal.
# Then, on the worked example, the breakdown: the floor that does nothing,
# the floor, the floor with pevora's signal handlers, and pevora's own image
# stopped after each step of its start (bench/startup_stages.cpp), run in
# turn as above, each with the median wall time, what it adds to the floor,
# its page faults (every one a minor fault: the files are cached) and, with
# strace installed, its system calls.
# --pevora PATH times another build of pevora against the same floor.
#
# Environment: BENCH_BUILD (default <checkout>/build-bench), BENCH_SCRATCH
# (default $BENCH_BUILD/startup-scratch), BENCH_JOBS (default 4).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
scratch=${BENCH_SCRATCH:-$build/startup-scratch}
jobs=${BENCH_JOBS:-4}
rounds=200
block=2
pevora=

die() { echo "run_startup: $*" >&2; exit 1; }
source "$here/bench_lib.sh"

while [[ $# -gt 0 ]]; do
  case $1 in
    --rounds) rounds=${2:?}; shift 2 ;;
    --block) block=${2:?}; shift 2 ;;
    --pevora) pevora=$(realpath "${2:?}"); shift 2 ;;
    -h|--help) sed -n '2,30p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "--rounds needs a positive count"
[[ $block =~ ^[1-9][0-9]*$ ]] || die "--block needs a positive count"

build_release pevora write_floor write_floor_handlers write_floor_empty startup_stages run_timed
pevora=${pevora:-$build/pevora}
[[ -x $pevora ]] || die "no program at $pevora"
floor=$build/bench/write_floor
stages=$build/bench/startup_stages
timed=$build/bench/run_timed


mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
run_dir=$scratch/run
mkdir -p "$run_dir"
trap 'rm -rf "$run_dir"' EXIT

# Runs $3... B times in $run_dir, appends the wall times to $1 and the page
# faults to $1.faults, and checks the exit status of every run and, unless $2
# is "-", the result file of the last against $2.
timed_block() {
  local log=$1 expected=$2; shift 2
  local lines
  lines=$("$timed" -n "$block" -C "$run_dir" -r pevora.out -- "$@")
  awk '$6 != 0 { bad = 1 } END { exit bad }' <<<"$lines" ||
    die "$(basename "$1") ended with a non-zero status"
  [[ $expected == - ]] || cmp -s "$run_dir/pevora.out" "$expected" ||
    die "$(basename "$1") wrote a result file that differs from $expected"
  awk '{ print $1 }' <<<"$lines" >>"$log"
  awk '{ print $5 }' <<<"$lines" >>"$log.faults"
}

echo "== pevora: $pevora ($(file -b "$pevora" | cut -d, -f1-2,4))"
echo "== floor: $floor ($(file -b "$floor" | cut -d, -f1-2,4))"
echo "== $rounds rounds of $block runs each, interleaved"
declare -A ratio
for example in worked overview; do
  reference=$root/examples/$example/expected.out
  records=$(( $(stat -c %s "$reference") / 47 ))
  cp "$root/examples/$example/pevora.dat" "$run_dir/pevora.dat"
  plog=$scratch/$example.pevora.log flog=$scratch/$example.floor.log
  : >"$plog"; : >"$flog"
  timed_block "$scratch/warm.log" "$reference" "$pevora"
  timed_block "$scratch/warm.log" "$reference" "$floor" "$reference"
  for ((r = 1; r <= rounds; ++r)); do
    timed_block "$plog" "$reference" "$pevora"
    timed_block "$flog" "$reference" "$floor" "$reference"
  done
  pw=$(median <"$plog") fw=$(median <"$flog")
  ratio[$example]=$(awk -v p="$pw" -v f="$fw" 'BEGIN { printf "%.3f", p/f }')
  printf "%-9s %4d records: pevora %7.1f us, floor %7.1f us, ratio %s (medians of %d runs)\n" \
    "$example" "$records" "$pw" "$fw" "${ratio[$example]}" $(( rounds * block ))
done

# The breakdown, on the worked example: label, the result file to check (or
# -), the command.
reference=$root/examples/worked/expected.out
cp "$root/examples/worked/pevora.dat" "$run_dir/pevora.dat"
labels=() expects=() commands=()
step() { labels+=("$1"); expects+=("$2"); commands+=("$3"); }
step "floor, nothing done (the C library's start and end)" - "$build/bench/write_floor_empty"
step "floor: the two files and the records" "$reference" "$floor $reference"
step "floor + pevora's signal handlers" "$reference" "$build/bench/write_floor_handlers $reference"
step "pevora's image, nothing done" - "$stages 0"
step "  + its signal handlers" - "$stages 1"
step "  + streams, fault stack, entry options, floating point" - "$stages 2"
step "  + deck and result file connected" - "$stages 3"
step "  + deck read, model set up" - "$stages 4"
step "  + the records: pevora's whole run" "$reference" "$stages 5"
step "pevora" "$reference" "$pevora"
count=${#labels[@]}
for ((i = 0; i < count; ++i)); do
  : >"$scratch/stage$i.log"; : >"$scratch/stage$i.log.faults"
  # shellcheck disable=SC2086  # the commands are words of this script's own
  timed_block "$scratch/warm.log" "${expects[i]}" ${commands[i]}
done
for ((r = 1; r <= rounds; ++r)); do
  for ((i = 0; i < count; ++i)); do
    # shellcheck disable=SC2086
    timed_block "$scratch/stage$i.log" "${expects[i]}" ${commands[i]}
  done
done
have_strace=0
command -v strace >/dev/null && have_strace=1
# System calls of one run of $@ in $run_dir, "-" without strace.
system_calls() {
  ((have_strace)) || { echo -; return; }
  rm -f "$run_dir/pevora.out"
  (cd "$run_dir" && strace -f -c -o "$scratch/strace.txt" "$@" >/dev/null 2>&1) || { echo -; return; }
  awk '$NF == "total" { print $4 }' "$scratch/strace.txt"
}
floor_wall=$(median <"$scratch/stage1.log")
echo "== where the start-up goes, worked deck (medians of $(( rounds * block )) runs each, interleaved)"
printf "%-56s %9s %8s %7s %7s\n" "" "wall us" "+floor" "faults" "calls"
for ((i = 0; i < count; ++i)); do
  w=$(median <"$scratch/stage$i.log")
  f=$(median <"$scratch/stage$i.log.faults")
  # shellcheck disable=SC2086
  c=$(system_calls ${commands[i]})
  printf "%-56s %9.1f %+8.1f %7.0f %7s\n" "${labels[i]}" "$w" "$(awk -v w="$w" -v f="$floor_wall" 'BEGIN { print w - f }')" "$f" "$c"
done
((have_strace)) || echo "(no strace on PATH: system calls not counted)"

# What the handlers alone cost the floor: with them kept, pevora cannot come
# nearer the floor than this.
handlers_ratio=$(awk -v h="$(median <"$scratch/stage2.log")" -v f="$floor_wall" 'BEGIN { printf "%.3f", h/f }')
echo "the floor with pevora's signal handlers is $handlers_ratio times the floor: their calls alone"

echo "== goals"
for example in worked overview; do
  verdict=$(awk -v v="${ratio[$example]}" 'BEGIN { print (v <= 1.05 ? "met" : "NOT met: see the breakdown") }')
  printf "%-52s %-10s goal <= 1.05      %s\n" "wall pevora/floor, $example deck, start-up included" \
    "${ratio[$example]}" "$verdict"
done
