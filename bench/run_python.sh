#!/usr/bin/env bash
# Benchmark of the Python package: an in-process run per record kept against
# running pevora and reading its file, run()'s node-steps per second on one
# core against run_batch's lanes (with the machine's vector width),
# run_many's scaling with threads (the one-thread baseline in every round),
# pevora.read's throughput, and the numpy user's peers (a loop of
# scipy.linalg.solve_banded, numpy.loadtxt on pevora-table's table).
#
#   bench/run_python.sh [--rounds K] [--quick]
#
# Builds pevora, pevora-table and the package in Release, then runs
# bench/python_bench.py with the package's interpreter (PYTHON, else
# /usr/bin/python3) on the large bench deck (--quick: the small one, one
# round, as CI runs it). Prints medians of K rounds (default 5) and ratios.
#
# Environment: BENCH_BUILD (default <checkout>/build-bench), BENCH_JOBS
# (default 4), PYTHON.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
jobs=${BENCH_JOBS:-4}
python=${PYTHON:-/usr/bin/python3}

die() { echo "run_python: $*" >&2; exit 1; }
source "$here/bench_lib.sh"

args=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --rounds) args+=(--rounds "${2:?}"); shift 2 ;;
    --quick) args+=(--quick); shift ;;
    -h|--help) sed -n '2,17p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done

build_release pevora pevora-table _pevora
[[ -d $build/python/pevora ]] || die "the Python package was left out of $build (see its CMake output)"
PYTHONPATH=$build/python "$python" "$here/python_bench.py" --build "$build" \
  --decks "$here/decks" "${args[@]}"
