#!/usr/bin/env bash
# The one-machine recipes for a study, run exactly as printed (the text is
# taken from the page given: the manual's on studies, or the README) on a
# small study with awkward folder names:
# every result file must match a serial run's and every recorded status the
# serial status.
#
#   tests/e2e/readme_recipes_test.sh xargs|parallel PEVORA-BIN-DIR PAGE
#
# Exits 77 (skipped) when GNU parallel is not installed.
set -uo pipefail
source "$(dirname "$0")/../support/study_lib.sh"

which=$1 bin=$(cd "$2" && pwd) page=$3
if [[ $which == parallel ]] && ! parallel --version 2>/dev/null | grep -q 'GNU parallel'; then
  echo "SKIPPED: GNU parallel is not installed (Debian: apt-get install parallel)"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch PATH=$bin:$PATH  # parallel keeps its files under HOME

make_study "$scratch/run/study" 20
cp -a "$scratch/run/study" "$scratch/serial"
serial_run "$scratch/serial" "$bin/pevora"

text=$(recipe "$page" "$which" "find study") || exit 1
[[ -n $text ]] || { echo "FAILED: no $which recipe in $page"; exit 1; }
printf 'the recipe, as the page prints it:\n%s\n' "$text"
# The order the recipe's own find lists the folders in (the job log's order).
order=$(cd "$scratch/run" && find study -name pevora.dat -printf '%h\n')
(cd "$scratch/run" && sh -c "$text")
status=$?
# xargs ends with the status of `printf`; parallel with the number of failed runs.
expected=0
if [[ $which == parallel ]]; then
  for s in "${serial_status[@]}"; do ((s == 0)) || expected=$((expected + 1)); done
fi
check "the recipe ends with $expected (it ended with $status)" test "$status" -eq "$expected"
check "every result file as in the serial run" same_results "$scratch/run/study" "$scratch/serial"
check "no folder name was run as a command" test -z "$(find "$scratch" -name PWNED)"

statuses_match() {
  local line status dir n=0 ok=0
  if [[ $which == xargs ]]; then
    while IFS= read -r line; do
      status=${line%% *} dir=${line#* }
      dir=${dir#study/}
      n=$((n + 1))
      [[ ${serial_status[$dir]-none} == "$status" ]] ||
        { printf '  %s: status %s, serial %s\n' "$dir" "$status" "${serial_status[$dir]-none}"; ok=1; }
    done <"$scratch/run/statuses.txt"
  else
    local -a dirs
    mapfile -t dirs <<<"$order"
    # Seq Host Starttime JobRuntime Send Receive Exitval Signal Command; Seq
    # counts the input lines from 1.
    while IFS=$'\t' read -r seq _ _ _ _ _ status _; do
      [[ $seq =~ ^[0-9]+$ ]] || continue
      dir=${dirs[seq - 1]#study/}
      n=$((n + 1))
      [[ ${serial_status[$dir]-none} == "$status" ]] ||
        { printf '  %s: status %s, serial %s\n' "$dir" "$status" "${serial_status[$dir]-none}"; ok=1; }
    done <"$scratch/run/pevora-jobs.log"
  fi
  ((n == ${#serial_status[@]})) || { printf '  %d statuses for %d decks\n' "$n" "${#serial_status[@]}"; ok=1; }
  return "$ok"
}
check "every deck's status as in the serial run" statuses_match

# The page's table of the study, its failed cases (empty result files) left out.
table_text=$(recipe "$page" "study.csv" "pevora-table --skip-failed")
[[ -n $table_text ]] || { echo "FAILED: no study table recipe in $page"; exit 1; }
printf 'the table recipe, as the page prints it:\n%s\n' "$table_text"
(cd "$scratch/run" && sh -c "$table_text" 2>"$scratch/table.err")
status=$?
check "the table recipe ends with 0 (it ended with $status)" test "$status" -eq 0
check "... warning of the failed cases" grep -q 'left out: it is empty' "$scratch/table.err"
expected_table() {
  cd "$scratch/run" && sh -c 'set --; for f in study/*/pevora.out; do [ -s "$f" ] && set -- "$@" "$f"; done
    pevora-table "$@"'
}
check "... and the table of the cases that ran" cmp -s <(expected_table) "$scratch/run/study.csv"

# A case's deck edited, now with a mistake: the recipe runs the study again,
# the case fails before its first record and keeps the earlier result. Its
# times are set, so that the clock's grain cannot blur them.
edited=study/case-014
failing_deck 59 >"$scratch/run/$edited/pevora.dat"
(cd "$scratch/run" && sh -c "$text" >/dev/null 2>&1)
touch -d '2024-01-01 00:00:00' "$scratch/run/$edited/pevora.out"
touch -d '2024-01-01 00:00:01' "$scratch/run/$edited/pevora.dat"
(cd "$scratch/run" && sh -c "$table_text" 2>"$scratch/table.err")
check "the table recipe names the earlier deck's result it keeps" grep -qxF \
  "pevora-table: $edited/pevora.out: older than its folder's pevora.dat: the result of an earlier deck, kept (--skip-stale leaves it out)" \
  "$scratch/table.err"
stale_text=$(recipe "$page" "study.csv" "pevora-table --skip-failed --skip-stale")
[[ -n $stale_text ]] || { echo "FAILED: no --skip-stale recipe in $page"; exit 1; }
printf 'the recipe without stale results, as the page prints it:\n%s\n' "$stale_text"
(cd "$scratch/run" && sh -c "$stale_text" 2>"$scratch/table.err")
status=$?
check "the recipe without stale results ends with 0 (it ended with $status)" test "$status" -eq 0
check "... leaving that result out, named" grep -qxF \
  "pevora-table: $edited/pevora.out: left out: older than its folder's pevora.dat: the result of an earlier deck" \
  "$scratch/table.err"
fresh_table() {
  cd "$scratch/run" && sh -c 'set --; for f in study/*/pevora.out; do
      [ -s "$f" ] && [ "$f" != "$0/pevora.out" ] && set -- "$@" "$f"; done
    pevora-table "$@"' "$edited"
}
check "... and the table of the others" cmp -s <(fresh_table) "$scratch/run/study.csv"
finish
