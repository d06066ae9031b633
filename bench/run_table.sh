#!/usr/bin/env bash
# Benchmark of pevora-table: megabytes of result file converted per second,
# against `cat` of the same file as the floor, and peak memory.
#
#   bench/run_table.sh [--rounds K] [--steps S]
#
# Builds pevora, pevora-table and the timing runner (bench/run_timed.cpp) in
# Release, runs a 50-node deck of S steps (default 500,000: 26,000,000 records,
# 1.22 GB) in a scratch folder, checks pevora-table's table of the file's
# first 100,000 records against a conversion written in awk, then times K
# interleaved rounds (default 5) of
#   cat FILE > /dev/null                        the floor: reading the file
#   pevora-table FILE > /dev/null               one row per record
#   pevora-table --wide FILE > /dev/null        one row per step
#   pevora-table -o table.csv FILE              the table written to disk
# and prints medians of wall time, MB/s (10^6 bytes of result file per
# second), the ratio of wall times to cat's, and peak resident memory.
# The file is read from the page cache (an untimed cat warms it first), so
# the floor is memory bandwidth and the ratios show the converter's own cost.
# The scratch folder, with the result file and the table, is removed at the end.
#
# Environment: BENCH_BUILD (default <checkout>/build-bench), BENCH_SCRATCH
# (default $BENCH_BUILD/table-scratch), BENCH_JOBS (default 4).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
scratch=${BENCH_SCRATCH:-$build/table-scratch}
jobs=${BENCH_JOBS:-4}
rounds=5
steps=500000

die() { echo "run_table: $*" >&2; exit 1; }
source "$here/bench_lib.sh"

while [[ $# -gt 0 ]]; do
  case $1 in
    --rounds) rounds=${2:?}; shift 2 ;;
    --steps) steps=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,24p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "--rounds needs a positive count"
[[ $steps =~ ^[1-9][0-9]*$ ]] || die "--steps needs a positive count"

build_release pevora pevora-table run_timed
table=$build/pevora-table
timed=$build/bench/run_timed

mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
trap 'rm -rf "$scratch"' EXIT
records=$(( steps * 52 ))
bytes=$(( records * 47 ))
avail=$(df --output=avail -B1 "$scratch" | tail -1)
(( avail > bytes * 2 + (512 << 20) )) ||
  die "not enough space in $scratch: need $(( (bytes * 2) >> 20 )) MiB plus margin, have $(( avail >> 20 )) MiB"

# --- the result file ---------------------------------------------------------
echo "== running a 50-node deck of $steps steps ($records records, $bytes bytes)"
# The end time is reached by repeated addition of the time step: half a step
# short of steps * 0.00001, so that the run takes exactly `steps` steps.
end_time=$(awk -v s="$steps" 'BEGIN { printf "%.10f", (s - 0.5) * 0.00001 }')
cat >"$scratch/pevora.dat" <<EOF
rod: length, diffusivity, decay, rate factor, interior nodes
1.0 0.1 0.1 1.0 50
time step, end time, theta
0.00001 $end_time 0.5
number of sources
2
source position and strength
0.5 2.0
0.25 1.0
point loss position and coefficient
0.75 5.0
EOF
(cd "$scratch" && "$build/pevora") || die "pevora failed"
file=$scratch/pevora.out
[[ $(stat -c %s "$file") == "$bytes" ]] || die "the run wrote $(stat -c %s "$file") bytes, expected $bytes"

# --- check before timing ---------------------------------------------------------
echo "== checking the table of the first 100,000 records against awk"
head -c $(( 100000 * 47 )) "$file" >"$scratch/sample.out"
"$table" "$scratch/sample.out" >"$scratch/sample.csv"
awk 'BEGIN { print "time,x,u" }
  { sub(/\r$/, "")
    n = split("", f)
    for (i = 0; i < 3; ++i) {
      t = substr($0, 2 + 15 * i, 14); sub(/^ /, "", t)
      if (t ~ /^NaN/) t = "nan"; else if (t ~ /^Infinity/) t = "inf"; else if (t ~ /^-Infinity/) t = "-inf"
      else if (substr(t, length(t) - 3, 1) != "E") t = substr(t, 1, length(t) - 4) "E" substr(t, length(t) - 3)
      sub(/ +$/, "", t)
      f[i] = t
    }
    print f[0] "," f[1] "," f[2] }' "$scratch/sample.out" >"$scratch/sample.awk.csv"
cmp -s "$scratch/sample.csv" "$scratch/sample.awk.csv" || die "pevora-table's table differs from awk's"
rm -f "$scratch"/sample.*
lines=$("$table" "$file" | wc -l)
[[ $lines == $(( records + 1 )) ]] || die "the table has $lines lines, expected $(( records + 1 ))"
lines=$("$table" --wide "$file" | wc -l)
[[ $lines == $(( steps + 1 )) ]] || die "the wide table has $lines lines, expected $(( steps + 1 ))"

# --- timing ----------------------------------------------------------------------
cat "$file" >/dev/null
for name in cat long wide disk; do : >"$scratch/$name.log"; done
run() {  # log, program and arguments
  local log=$1; shift
  local line
  line=$("$timed" -C "$scratch" -- "$@" 2>/dev/null | tail -1)
  [[ ${line##* } == 0 ]] || die "$* ended with status ${line##* }"
  echo "$line" >>"$scratch/$log.log"
}
echo "== $rounds rounds"
for ((r = 1; r <= rounds; ++r)); do
  # run_timed prints its line on the standard output it shares with the
  # program, so the programs' own output goes to /dev/null in a wrapper that
  # execs them (the times and the memory are then the program's own).
  for name in cat long wide disk; do
    case $name in
      cat)  set -- sh -c 'exec cat "$1" >/dev/null' sh "$file" ;;
      long) set -- sh -c 'exec "$0" "$1" >/dev/null' "$table" "$file" ;;
      wide) set -- sh -c 'exec "$0" --wide "$1" >/dev/null' "$table" "$file" ;;
      disk) set -- "$table" -o "$scratch/table.csv" "$file" ;;
    esac
    run "$name" "$@"
  done
  rm -f "$scratch/table.csv"
done

col_median() { awk -v c="$1" '{ print $c }' "$scratch/$2.log" | median; }

cat_wall=$(col_median 1 cat)
printf "%-28s %10s %10s %10s %10s %10s\n" "" "wall ms" "user ms" "MB/s" "vs cat" "RSS KiB"
for name in cat long wide disk; do
  case $name in
    cat) label="cat FILE" ;;
    long) label="pevora-table FILE" ;;
    wide) label="pevora-table --wide FILE" ;;
    disk) label="pevora-table -o table.csv" ;;
  esac
  awk -v l="$label" -v w="$(col_median 1 $name)" -v u="$(col_median 2 $name)" \
      -v m="$(col_median 4 $name)" -v b="$bytes" -v c="$cat_wall" 'BEGIN {
    printf "%-28s %10.0f %10.0f %10.0f %10.2f %10d\n", l, w/1e3, u/1e3, b/w, w/c, m }'
done
echo "goal: pevora-table converts at least 100 MB/s; memory does not grow with the file"
