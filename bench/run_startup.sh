#!/usr/bin/env bash
# Start-up benchmark: pevora against the floor on the two smallest decks,
# where starting the process is most of the run.
#
#   bench/run_startup.sh [--rounds R] [--block B] [--pevora PATH]
#
# Builds pevora, the floor (bench/write_floor.cpp) and the timing runner
# (bench/run_timed.cpp) in Release, as bench/run_e2e.sh does, then for the
# worked example (5 records) and the overview example (550 records):
#   1. runs pevora once and checks its result file against the example's
#      expected.out, which is also what the floor writes;
#   2. runs pevora and the floor in turn, R rounds (default 40) of B runs each
#      (default 10), every result file removed before each run, and checks
#      both result files after every block;
#   3. prints the medians of the wall time of a run, process start and reaping
#      included, and the ratio pevora/floor, with the goal.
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
rounds=40
block=10
pevora=

die() { echo "run_startup: $*" >&2; exit 1; }
source "$here/bench_lib.sh"

while [[ $# -gt 0 ]]; do
  case $1 in
    --rounds) rounds=${2:?}; shift 2 ;;
    --block) block=${2:?}; shift 2 ;;
    --pevora) pevora=$(realpath "${2:?}"); shift 2 ;;
    -h|--help) sed -n '2,20p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "--rounds needs a positive count"
[[ $block =~ ^[1-9][0-9]*$ ]] || die "--block needs a positive count"

build_release pevora write_floor run_timed
pevora=${pevora:-$build/pevora}
[[ -x $pevora ]] || die "no program at $pevora"
floor=$build/bench/write_floor
timed=$build/bench/run_timed


mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
run_dir=$scratch/run
mkdir -p "$run_dir"
trap 'rm -rf "$run_dir"' EXIT

# Runs $2... B times in $run_dir, appends the wall times to $1 and checks the
# exit status of every run and the result file of the last.
timed_block() {
  local log=$1; shift
  local lines
  lines=$("$timed" -n "$block" -C "$run_dir" -r pevora.out -- "$@")
  awk '$5 != 0 { bad = 1 } END { exit bad }' <<<"$lines" ||
    die "$(basename "$1") ended with a non-zero status"
  cmp -s "$run_dir/pevora.out" "$reference" ||
    die "$(basename "$1") wrote a result file that differs from $reference"
  awk '{ print $1 }' <<<"$lines" >>"$log"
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
  timed_block /dev/null "$pevora"
  timed_block /dev/null "$floor" "$reference"
  for ((r = 1; r <= rounds; ++r)); do
    timed_block "$plog" "$pevora"
    timed_block "$flog" "$floor" "$reference"
  done
  pw=$(median <"$plog") fw=$(median <"$flog")
  ratio[$example]=$(awk -v p="$pw" -v f="$fw" 'BEGIN { printf "%.3f", p/f }')
  printf "%-9s %4d records: pevora %7.1f us, floor %7.1f us, ratio %s (medians of %d runs)\n" \
    "$example" "$records" "$pw" "$fw" "${ratio[$example]}" $(( rounds * block ))
done

echo "== goals"
for example in worked overview; do
  verdict=$(awk -v v="${ratio[$example]}" 'BEGIN { print (v <= 1.05 ? "met" : "NOT met") }')
  printf "%-52s %-10s goal <= 1.05      %s\n" "wall pevora/floor, $example deck, start-up included" \
    "${ratio[$example]}" "$verdict"
done
