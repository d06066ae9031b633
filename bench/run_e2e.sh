#!/usr/bin/env bash
# End-to-end benchmark: pevora against the floor of its write path.
#
#   bench/run_e2e.sh [--pairs K] [--size small|large|huge|all] [--overview-runs N]
#                    [--pevora PATH]
#
# Builds pevora, the floor (bench/write_floor.cpp) and the timing runner
# (bench/run_timed.cpp) in Release, then for each deck size:
#   1. runs pevora once and checks its result file against the recorded
#      checksum (bench/decks/SHA256SUMS): this file is the reference;
#   2. runs pevora and the floor in turn, K interleaved pairs (default 7), in a
#      scratch folder on the build tree's file system, every result file removed
#      before each run and compared byte for byte with the reference after it;
#   3. prints medians of wall, user and system time, peak resident memory and
#      records per second, the ratios pevora/floor and the user CPU per record
#      above the floor.
# It also times the 550-record example deck (median of N runs, default 50) and,
# when built, the format_field micro-benchmark, and ends with the goals.
# --pevora PATH times another build of pevora (a candidate change) against
# the same floor and the same recorded result files.
#
# Decks (50 interior nodes, 52 records a step):
#   small  1,923 steps      99,996 records    4.7 MB
#   large  96,154 steps  5,000,008 records    235 MB
#   huge   384,616 steps 20,000,032 records   940 MB
#
# Environment: BENCH_BUILD (default <checkout>/build-bench), BENCH_SCRATCH
# (default $BENCH_BUILD/e2e-scratch), BENCH_JOBS (default 4).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
scratch=${BENCH_SCRATCH:-$build/e2e-scratch}
jobs=${BENCH_JOBS:-4}
pairs=7
size=large
overview_runs=50
pevora=

die() { echo "run_e2e: $*" >&2; exit 1; }
source "$here/bench_lib.sh"

while [[ $# -gt 0 ]]; do
  case $1 in
    --pairs) pairs=${2:?}; shift 2 ;;
    --size) size=${2:?}; shift 2 ;;
    --overview-runs) overview_runs=${2:?}; shift 2 ;;
    --pevora) pevora=$(realpath "${2:?}"); shift 2 ;;
    -h|--help) sed -n '2,29p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done
[[ $pairs =~ ^[1-9][0-9]*$ ]] || die "--pairs needs a positive count"
[[ $overview_runs =~ ^[1-9][0-9]*$ ]] || die "--overview-runs needs a positive count"
case $size in
  small|large|huge) sizes=("$size") ;;
  all) sizes=(small large huge) ;;
  *) die "--size is small, large, huge or all" ;;
esac

declare -A expected_records=([small]=99996 [large]=5000008 [huge]=20000032 [overview]=550)

# --- build -----------------------------------------------------------------
targets=(pevora write_floor run_timed)
[[ -f $here/format_field_bench.cpp ]] && targets+=(format_field_bench)
build_release "${targets[@]}"
pevora=${pevora:-$build/pevora}
[[ -x $pevora ]] || die "no program at $pevora"
floor=$build/bench/write_floor
timed=$build/bench/run_timed

# --- helpers ---------------------------------------------------------------

# column $1 (1 wall_us, 2 user_us, 3 sys_us, 4 rss_kib) of file $2, median
col_median() { awk -v c="$1" '{ print $c }' "$2" | median; }

golden_sum() { awk -v f="$1.out" '$2 == f { print $1 }' "$here/decks/SHA256SUMS"; }

# Runs $@ once in $run_dir with a fresh pevora.out; appends the timing line to
# the file named by $log and checks exit status and output.
timed_run() {
  local log=$1; shift
  local line
  line=$("$timed" -C "$run_dir" -r pevora.out -- "$@")
  local status=${line##* }
  [[ $status == 0 ]] || die "$(basename "$1") ended with status $status"
  cmp -s "$run_dir/pevora.out" "$reference" || die "$(basename "$1") wrote a result file that differs from the reference"
  echo "$line" >>"$log"
}

check_space() {
  local bytes=$1
  local avail
  avail=$(df --output=avail -B1 "$scratch" | tail -1)
  (( avail > bytes * 2 + (256 << 20) )) ||
    die "not enough space in $scratch: need $(( (bytes * 2) >> 20 )) MiB plus margin, have $(( avail >> 20 )) MiB"
}

# Produces $reference for deck $1: one pevora run, checked against the
# recorded checksum and the expected number of records.
make_reference() {
  local deck=$1
  cp "$2" "$run_dir/pevora.dat"
  rm -f "$run_dir/pevora.out"
  local line
  line=$("$timed" -C "$run_dir" -- "$pevora")
  [[ ${line##* } == 0 ]] || die "pevora ended with status ${line##* } on the $deck deck"
  local records=$(( $(stat -c %s "$run_dir/pevora.out") / 47 ))
  [[ $records == "${expected_records[$deck]}" ]] ||
    die "$deck deck wrote $records records, expected ${expected_records[$deck]} (stopped early?)"
  local sum want
  sum=$(sha256sum "$run_dir/pevora.out" | cut -d' ' -f1)
  want=$(golden_sum "$deck")
  [[ -n $want ]] || die "no recorded checksum for $deck.out in bench/decks/SHA256SUMS"
  [[ $sum == "$want" ]] || die "$deck deck: pevora's result file differs from the recorded one (sha256 $sum)"
  mv "$run_dir/pevora.out" "$reference"
}

declare -A result   # result[<deck>.<quantity>]

bench_deck() {
  local deck=$1 file=$here/decks/$1.dat
  local records=${expected_records[$deck]}
  check_space $(( records * 47 ))
  echo "== $deck deck: $records records, $pairs pairs"
  make_reference "$deck" "$file"
  local plog=$scratch/$deck.pevora.log flog=$scratch/$deck.floor.log
  : >"$plog"; : >"$flog"
  # One untimed floor run warms its path and proves it writes the same bytes.
  timed_run /dev/null "$floor" "$reference"
  for ((p = 1; p <= pairs; ++p)); do
    timed_run "$plog" "$pevora"
    timed_run "$flog" "$floor" "$reference"
  done
  rm -f "$run_dir/pevora.out" "$reference"

  local who log
  for who in pevora floor; do
    [[ $who == pevora ]] && log=$plog || log=$flog
    result[$deck.$who.wall]=$(col_median 1 "$log")
    result[$deck.$who.user]=$(col_median 2 "$log")
    result[$deck.$who.sys]=$(col_median 3 "$log")
    result[$deck.$who.rss]=$(col_median 4 "$log")
  done
  awk -v r="$records" \
      -v pw="${result[$deck.pevora.wall]}" -v pu="${result[$deck.pevora.user]}" \
      -v ps="${result[$deck.pevora.sys]}" -v pr="${result[$deck.pevora.rss]}" \
      -v fw="${result[$deck.floor.wall]}" -v fu="${result[$deck.floor.user]}" \
      -v fs="${result[$deck.floor.sys]}" -v fr="${result[$deck.floor.rss]}" 'BEGIN {
    printf "%-8s %10s %10s %10s %10s %14s\n", "", "wall ms", "user ms", "sys ms", "RSS KiB", "records/s"
    printf "%-8s %10.1f %10.1f %10.1f %10d %14.0f\n", "pevora", pw/1e3, pu/1e3, ps/1e3, pr, r/(pw/1e6)
    printf "%-8s %10.1f %10.1f %10.1f %10d %14.0f\n", "floor", fw/1e3, fu/1e3, fs/1e3, fr, r/(fw/1e6)
    printf "%-8s %10.3f %10s %10.3f\n", "ratio", pw/fw, (fu > 0 ? sprintf("%.2f", pu/fu) : "-"), (fs > 0 ? ps/fs : 0)
    printf "user above floor: %.1f ns/record; wall above floor: %.1f ns/record\n",
      (pu-fu)*1e3/r, (pw-fw)*1e3/r }'
}

bench_overview() {
  local deck=overview
  echo "== overview deck: ${expected_records[$deck]} records, $overview_runs runs each"
  make_reference overview "$root/examples/overview/pevora.dat"
  local plog=$scratch/overview.pevora.log flog=$scratch/overview.floor.log
  : >"$plog"; : >"$flog"
  for ((p = 1; p <= overview_runs; ++p)); do
    timed_run "$plog" "$pevora"
    timed_run "$flog" "$floor" "$reference"
  done
  rm -f "$run_dir/pevora.out" "$reference"
  result[overview.pevora.wall]=$(col_median 1 "$plog")
  result[overview.floor.wall]=$(col_median 1 "$flog")
  result[overview.pevora.rss]=$(col_median 4 "$plog")
  printf "pevora wall %.3f ms, floor wall %.3f ms (medians; includes starting the process)\n" \
    "$(awk -v w="${result[overview.pevora.wall]}" 'BEGIN { print w/1e3 }')" \
    "$(awk -v w="${result[overview.floor.wall]}" 'BEGIN { print w/1e3 }')"
}

# Peak memory of the small deck, for comparison with the larger ones.
small_rss() {
  [[ -n ${result[small.pevora.rss]:-} ]] && return
  local log=$scratch/small.rss.log
  : >"$log"
  cp "$here/decks/small.dat" "$run_dir/pevora.dat"
  local i line
  for i in 1 2 3; do
    line=$("$timed" -C "$run_dir" -r pevora.out -- "$pevora")
    [[ ${line##* } == 0 ]] || die "pevora ended with status ${line##* } on the small deck"
    echo "$line" >>"$log"
  done
  rm -f "$run_dir/pevora.out"
  result[small.pevora.rss]=$(col_median 4 "$log")
}

# --- run -------------------------------------------------------------------
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
run_dir=$scratch/run
reference=$scratch/reference.out
mkdir -p "$run_dir"
trap 'rm -f "$run_dir/pevora.out" "$reference"' EXIT

echo "== pevora: $pevora"
echo "== machine: $(nproc) cores, $(uname -sr), $(df --output=source,fstype -h "$scratch" | tail -1 | tr -s ' ')"
for deck in "${sizes[@]}"; do bench_deck "$deck"; done
bench_overview
small_rss

ff_line="not built (bench/format_field_bench.cpp missing)"
if [[ -x $build/bench/format_field_bench ]]; then
  echo "== format_field micro-benchmark"
  "$build/bench/format_field_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null >"$scratch/format_field.csv" ||
    die "format_field_bench failed"
  # name, iterations, real_time, cpu_time, time_unit, bytes_per_second, items_per_second, ...
  awk -F, 'NR > 1 && $1 ~ /_median"?$/ {
    ns = $4; if ($5 == "us") ns *= 1e3; else if ($5 == "ms") ns *= 1e6
    per = ($7 != "" ? sprintf("%.1f ns/value", 1e9 / $7) : "")
    printf "  %-60s %10.1f ns/iter  %s\n", $1, ns, per }' "$scratch/format_field.csv"
  ff_line="see the rows above (goal applies to the typical-value rows)"
fi

# --- goals -----------------------------------------------------------------
echo "== goals"
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "NOT met") }'; }
if [[ -n ${result[large.pevora.wall]:-} ]]; then
  ratio=$(awk -v p="${result[large.pevora.wall]}" -v f="${result[large.floor.wall]}" 'BEGIN { printf "%.3f", p/f }')
  above=$(awk -v p="${result[large.pevora.user]}" -v f="${result[large.floor.user]}" \
              -v r="${expected_records[large]}" 'BEGIN { printf "%.1f", (p-f)*1e3/r }')
  printf "%-52s %-22s goal <= 1.10      %s\n" "wall pevora/floor, 5 M records" "$ratio" "$(verdict "$ratio" 1.10)"
  printf "%-52s %-22s goal <= 30        %s\n" "user CPU above floor, ns/record, 5 M records" "$above" "$(verdict "$above" 30)"
else
  echo "wall ratio and user CPU per record on 5 M records: not measured (use --size large or all)"
fi
for deck in small huge large; do
  [[ -n ${result[$deck.pevora.rss]:-} ]] || continue
  printf "%-52s %-22s goal <= 4096      %s\n" "peak RSS KiB, ${expected_records[$deck]} records" \
    "${result[$deck.pevora.rss]}" "$(verdict "${result[$deck.pevora.rss]}" 4096)"
done
if [[ -n ${result[huge.pevora.rss]:-} ]]; then
  same=$(( result[huge.pevora.rss] - result[small.pevora.rss] ))
  printf "%-52s %-22s goal: the same\n" "peak RSS KiB growth, 100 k -> 20 M records" "$same"
fi
ow=$(awk -v w="${result[overview.pevora.wall]}" 'BEGIN { printf "%.3f", w/1e3 }')
printf "%-52s %-22s goal < 3          %s\n" "wall ms, 550-record example deck" "$ow" "$(verdict "$ow" 2.999999)"
printf "%-52s %-22s goal <= 25\n" "format_field ns/value, typical values" "$ff_line"
