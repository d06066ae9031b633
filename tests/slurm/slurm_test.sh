#!/usr/bin/env bash
# pevora-slurm and the manual's hand-written job array on a running Slurm
# cluster (tests/slurm/cluster.sh starts one): results and statuses against a
# serial run, the summary, arrays split at MaxArraySize, and a cancelled run.
#
#   tests/slurm/slurm_test.sh PREFIX WORK PAGE
#
# PREFIX holds an installed pevora (bin/pevora, bin/pevora-slurm); WORK is a
# scratch folder this test fills. SLURM_CONF names the cluster.
set -uo pipefail
source "$(dirname "$0")/../support/study_lib.sh"

prefix=$1 work=$2 page=$3
slurm_tool=$prefix/bin/pevora-slurm
pevora=$prefix/bin/pevora
export HOME=$work
mkdir -p "$work"

# wait_jobs IDS...: until none of the jobs is queued or running (at most 5 min).
wait_jobs() {
  local ids i
  ids=$(IFS=,; printf '%s' "$*")
  for ((i = 0; i < 1500; i++)); do
    [[ -z $(squeue -h -o %A -j "$ids" 2>/dev/null) ]] && return 0
    sleep 0.2
  done
  printf '  jobs %s still queued after 5 minutes\n' "$ids"
  return 1
}

# The job ids of every submission of a study, in order; its arrays (job,
# first task, tasks and which decks, without the time of the submission).
study_jobs() { cut -d ' ' -f 1 "$1/pevora-slurm/jobs.txt"; }
study_arrays() { cut -d ' ' -f 1-3,5 "$1/pevora-slurm/jobs.txt"; }

# statuses_match STUDY: every deck's pevora.status is the serial status.
statuses_match() {
  local dir line ok=0
  for dir in "${!serial_status[@]}"; do
    line=$(cat -- "$1/$dir/pevora.status" 2>/dev/null) || line=missing
    [[ $line == "${serial_status[$dir]}" ]] ||
      { printf '  %s: status "%s", serial %s\n' "$dir" "$line" "${serial_status[$dir]}"; ok=1; }
  done
  return "$ok"
}

# The summary `status` must print, built from the serial run.
expected_summary() {
  local root=$1 dir n=0 finished=0 failures=()
  while IFS= read -r dir; do
    n=$((n + 1))
    if [[ ${serial_status[$dir]} == 0 ]]; then finished=$((finished + 1)); else failures+=("  $dir: ${serial_status[$dir]}"); fi
  done < <(deck_folders "$root")
  printf 'study %s: %d decks\ndone: %d\nfailed: %d\n' "$root" "$n" "$finished" "${#failures[@]}"
  ((${#failures[@]} == 0)) || printf '%s\n' "${failures[@]}"
  printf 'running: 0\nnot yet run: 0\n'
  printf 'jobs: %s\n' "$(study_jobs "$root" | paste -s -d ' ')"
}

same_text() {
  [[ $1 == "$2" ]] || { diff <(printf '%s\n' "$2") <(printf '%s\n' "$1") | sed 's/^/  /'; return 1; }
}

# ---- a study of 64 decks, four to a task -----------------------------------
echo "== a study of 64 decks, three failing on purpose, four decks to a task"
study="$work/study A %A"
make_study "$study" 64
cp -a "$study" "$work/serial A"
serial_run "$work/serial A" "$pevora"
out=$("$slurm_tool" submit "$study" --per-task 4 -- --job-name=pevora-a 2>&1)
check "submit succeeds" test $? -eq 0
printf '%s\n' "$out"
mapfile -t jobs < <(study_jobs "$study")
check "one array of 16 tasks" same_text "$(study_arrays "$study")" "${jobs[0]} 0 16 all"
check "the jobs end" wait_jobs "${jobs[@]}"
check "every result file as in the serial run" same_results "$study" "$work/serial A"
check "every status as in the serial run" statuses_match "$study"
check "no folder name was run as a command" test -z "$(find "$work" -name PWNED)"
check "one log per task" test "$(find "$study/pevora-slurm/logs" -name "${jobs[0]}_*.log" | wc -l)" -eq 16
summary=$("$slurm_tool" status "$study")
status=$?
printf '%s\n' "$summary"
check "status names exactly the failures" same_text "$summary" "$(expected_summary "$study")"
check "status ends with 1 while decks failed" test "$status" -eq 1

# A task ends with 0 when all its decks did, otherwise with a failing deck's status.
jobcomp_states() {
  local failing=0 i dir states
  local -a decks
  mapfile -t decks < "$study/pevora-slurm/decks.txt"
  for ((i = 0; i < ${#decks[@]}; i += 4)); do
    for dir in "${decks[@]:i:4}"; do
      [[ ${serial_status[$dir]} == 0 ]] || { failing=$((failing + 1)); break; }
    done
  done
  # The controller logs a job's end as it leaves the queue: give it a moment.
  for ((i = 0; i < 50; i++)); do
    (($(grep -c -F 'Name=pevora-a ' "$PEVORA_SLURM_JOBCOMP") >= 16)) && break
    sleep 0.1
  done
  states=$(grep -F 'Name=pevora-a ' "$PEVORA_SLURM_JOBCOMP" | grep -o 'JobState=[A-Z]*' | sort | uniq -c |
    awk '{ printf "%s%s %s", sep, $2, $1; sep = ", " }')
  same_text "$states" "JobState=COMPLETED $((16 - failing)), JobState=FAILED $failing"
}
check "the cluster records a task as failed exactly when one of its decks failed" jobcomp_states

# ---- more tasks than MaxArraySize --------------------------------------------
max_size=$(scontrol show config | awk '$1 == "MaxArraySize" { print $3 }')
echo "== 41 decks, two to a task: 21 tasks against MaxArraySize $max_size"
study="$work/study B"
mkdir -p "$study"
for ((i = 1; i <= 41; i++)); do
  mkdir -p "$study/deck $i"
  cp "$(dirname "$0")/../../examples/overview/pevora.dat" "$study/deck $i/"
done
out=$("$slurm_tool" submit "$study" --per-task 2 -- --hold 2>&1)
check "submit succeeds" test $? -eq 0
printf '%s\n' "$out"
mapfile -t jobs < <(study_jobs "$study")
check "split into arrays of $max_size tasks and 1" \
  same_text "$(study_arrays "$study")" "${jobs[0]} 0 $max_size all
${jobs[1]} $max_size $((21 - max_size)) all"
again=$("$slurm_tool" submit "$study" 2>&1)
check "a second submit is refused while the first is queued" test $? -eq 1
check "... and says why" same_text "$again" \
  "pevora-slurm: jobs of an earlier submission of this study are still queued: ${jobs[0]} ${jobs[1]}; wait for them or cancel them"
scontrol release "${jobs[@]}"
check "the jobs end" wait_jobs "${jobs[@]}"
every_deck_once() {
  local ran expected
  ran=$(cat "$study"/pevora-slurm/logs/*.log | LC_ALL=C sort)
  expected=$(for ((i = 1; i <= 41; i++)); do echo "0 deck $i"; done | LC_ALL=C sort)
  same_text "$ran" "$expected"
}
check "every deck ran exactly once, with status 0" every_deck_once
all_expected() {
  local i ok=0
  for ((i = 1; i <= 41; i++)); do
    cmp -s "$study/deck $i/pevora.out" "$(dirname "$0")/../../examples/overview/expected.out" ||
      { echo "  deck $i: result differs"; ok=1; }
  done
  return "$ok"
}
check "every result file is the example's" all_expected
"$slurm_tool" status "$study" >/dev/null
check "status ends with 0 when every deck is done" test $? -eq 0

# ---- a cancelled task, a deck error, and resuming ---------------------------
echo "== a long deck cancelled with scancel, a second deck of its task left unrun, a deck error; resumed"
study="$work/study C"
mkdir -p "$study/1-long" "$study/2-after" "$study/3-error"
deck 50 0.0001 6.0 1.0 0.5 >"$study/1-long/pevora.dat"  # 60,000 steps, 3,120,000 records
cp "$(dirname "$0")/../../examples/overview/pevora.dat" "$study/2-after/"
failing_deck 59 >"$study/3-error/pevora.dat"
mkdir -p "$work/serial C"
cp "$study/1-long/pevora.dat" "$work/serial C/"
(cd "$work/serial C" && "$pevora")
full_size=$(stat -c %s "$work/serial C/pevora.out")
"$slurm_tool" submit "$study" --per-task 2 >/dev/null
mapfile -t jobs < <(study_jobs "$study")
first_job=${jobs[0]}
# Task 1 runs the deck error; it ends before the cancel.
for ((i = 0; i < 1000; i++)); do
  size=$(stat -c %s "$study/1-long/pevora.out" 2>/dev/null || echo 0)
  ((size > 1000000)) && [[ $(cat "$study/3-error/pevora.status" 2>/dev/null) == 59 ]] && break
  sleep 0.02
done
scancel "$first_job"
check "the cancelled job ends" wait_jobs "$first_job"
size=$(stat -c %s "$study/1-long/pevora.out" 2>/dev/null || echo 0)
echo "result file: $size of $full_size bytes when cancelled"
check "the run was cut short" test "$size" -gt 0 -a "$size" -lt "$full_size"
check "the result file holds whole records" test $((size % 47)) -eq 0
check "the result file is a prefix of the uninterrupted run's" \
  cmp -s -n "$size" "$study/1-long/pevora.out" "$work/serial C/pevora.out"
check "the status says how the deck ended" same_text "$(cat "$study/1-long/pevora.status")" \
  "143 stopped by SIGTERM (job ${first_job}_0 on localhost cancelled or out of time)"
check "the deck after it was not run" test ! -e "$study/2-after/pevora.status" -a ! -e "$study/2-after/pevora.out"
summary=$("$slurm_tool" status "$study")
printf '%s\n' "$summary"
check "status shows the cancelled deck, the deck error and the unrun one" same_text "$summary" "study $study: 3 decks
done: 0
failed: 2
  1-long: 143 stopped by SIGTERM (job ${first_job}_0 on localhost cancelled or out of time)
  3-error: 59
running: 0
not yet run: 1
jobs: $first_job"

"$slurm_tool" submit "$study" --unfinished --per-task 2 >/dev/null
mapfile -t jobs < <(study_jobs "$study")
check "--unfinished runs the cancelled deck and the unrun one, not the deck error" \
  same_text "$(cat "$study/pevora-slurm/run.txt")" "1-long
2-after"
check "the resumed job ends" wait_jobs "${jobs[@]}"
check "resumed with --unfinished, the long deck's result file is whole" \
  cmp -s "$study/1-long/pevora.out" "$work/serial C/pevora.out"
check "... the deck error keeps its status" same_text "$(cat "$study/3-error/pevora.status")" 59
cp "$(dirname "$0")/../../examples/overview/pevora.dat" "$study/3-error/"  # the deck mended
"$slurm_tool" submit "$study" --failed >/dev/null
mapfile -t jobs < <(study_jobs "$study")
check "--failed runs the deck error again" same_text "$(cat "$study/pevora-slurm/run.txt")" 3-error
check "the job of --failed ends" wait_jobs "${jobs[@]}"
check "jobs.txt keeps every submission, each job's id first" same_text "$(study_arrays "$study")" \
  "$first_job 0 2 all
${jobs[1]} 0 1 unfinished
${jobs[2]} 0 1 failed"
summary=$("$slurm_tool" status "$study")
check "... every deck is done" test $? -eq 0
check "... and status shows the job ids" same_text "$(tail -n 1 <<<"$summary")" \
  "jobs: $first_job ${jobs[1]} ${jobs[2]}"

# ---- the manual's hand-written job array -----------------------------------
echo "== the manual's hand-written job array, as printed"
mkdir -p "$work/by hand"
make_study "$work/by hand/study" 20
cp -a "$work/by hand/study" "$work/serial D"
serial_run "$work/serial D" "$pevora"
script=$(recipe "$page" '#SBATCH')
submit=$(recipe "$page" 'pevora-array.sh')
printf '%s\n' "$script" >"$work/by hand/study/pevora-array.sh"
printf 'in the study folder:\n%s\n' "$submit"
out=$(cd "$work/by hand/study" && PATH=$prefix/bin:$PATH sh -c "$submit" 2>&1)
printf '%s\n' "$out"
job=$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' <<<"$out")
check "the page's sbatch command submits a job" test -n "$job"
check "the job ends" wait_jobs "$job"
check "every result file as in the serial run" same_results "$work/by hand/study" "$work/serial D"
check "every status as in the serial run" statuses_match "$work/by hand/study"
check "no folder name was run as a command" test -z "$(find "$work" -name PWNED)"
finish
