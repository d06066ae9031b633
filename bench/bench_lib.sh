# Shared by the benchmark scripts (sourced, not run): the Release build of
# the targets a script times, and the median it reports. Expects $root,
# $build and $jobs to be set and a die() of the script's own.

# Configures $build from the `bench` preset (Release, benchmarks on, tests
# off) and builds the named targets; the build's output is shown only when
# it fails.
build_release() {
  "$root/tools/prerequisites" bench
  echo "== building Release in $build"
  local log
  log=$(mktemp)
  if ! { cmake -S "$root" --preset bench -B "$build" &&
         cmake --build "$build" -j "$jobs" --target "$@"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    die "build failed"
  fi
  rm -f "$log"
}

# The median of the numbers on standard input, "nan" when there are none.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
