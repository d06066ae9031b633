#!/usr/bin/env bash
# The time march alone: builds bench/march_speed.cpp in Release, as the other
# benchmarks are built, and runs it (it checks its marches against each other
# before it times anything).
#
#   bench/run_march.sh [--rounds R] [--steps K]
#
# Environment: BENCH_BUILD (default <checkout>/build-bench), BENCH_JOBS
# (default 4).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
jobs=${BENCH_JOBS:-4}

die() { echo "run_march: $*" >&2; exit 1; }
source "$here/bench_lib.sh"

case ${1:-} in
  -h|--help) sed -n '2,9p' "${BASH_SOURCE[0]}"; exit 0 ;;
esac
build_release march_speed
exec "$build/bench/march_speed" "$@"
