#!/usr/bin/env bash
# pevora-slurm's own logic without a cluster: stand-ins for sbatch, scontrol
# and squeue record what the helper asks of Slurm. The real cluster run is
# `make test-slurm`.
#
#   tests/tools/pevora_slurm_test.sh PEVORA-SLURM PEVORA
set -uo pipefail
source "$(dirname "$0")/../support/study_lib.sh"

tool=$(readlink -f "$1") pevora=$(readlink -f "$2")
scratch=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$scratch"' EXIT

# sbatch writes one line per call, its arguments %q-quoted, and answers with
# the next job id; the call numbered STUB_REFUSE is refused.
mkdir "$scratch/stubs"
cat >"$scratch/stubs/sbatch" <<'EOF'
#!/usr/bin/env bash
n=$(($(wc -l <"$STUB_LOG" 2>/dev/null || echo 0) + 1))
printf '%q ' "$@" >>"$STUB_LOG"; echo >>"$STUB_LOG"
[[ $n == "${STUB_REFUSE:-0}" ]] && { echo "sbatch: error: Batch job submission failed: stand-in refusal" >&2; exit 1; }
[[ -n ${STUB_WARN:-} ]] && echo "sbatch: warning: $STUB_WARN" >&2
echo "$((100 + n))"
EOF
cat >"$scratch/stubs/scontrol" <<'EOF'
#!/bin/sh
printf 'ClusterName             = stub\nMaxArraySize            = %s\nMaxJobCount             = 10000\n' "$STUB_MAX"
EOF
cat >"$scratch/stubs/squeue" <<'EOF'
#!/bin/sh
[ -n "$STUB_QUEUED" ] && printf '%s\n' $STUB_QUEUED
exit 0
EOF
chmod +x "$scratch/stubs"/*
: >"$scratch/sbatch.log"
export PATH=$scratch/stubs:$PATH STUB_LOG=$scratch/sbatch.log STUB_MAX=3 STUB_QUEUED=

same_text() {
  [[ $1 == "$2" ]] || { diff <(printf '%s\n' "$2") <(printf '%s\n' "$1") | sed 's/^/  /'; return 1; }
}

# run ARGS...: the helper's output (both streams) in `out`, its status in `rc`.
run() { out=$("$tool" "$@" 2>&1); rc=$?; }

# ---- submitting: the list, the arrays, the arguments handed to sbatch ------
study="$scratch/a %b study"
for name in one two three four five six seven; do
  mkdir -p "$study/$name"
  deck 3 0.01 0.01 0.5 0.5 >"$study/$name/pevora.dat"
done
echo stale >"$study/one/pevora.status"
run submit "$study" --per-task 1 --max-running 2 --pevora "$pevora" -- --time=5 --comment='a b'
check "submit succeeds" test "$rc" -eq 0
check "submit says what it submitted" same_text "$out" "job 101: tasks 0-2, decks 1-3
job 102: tasks 3-5, decks 4-6
job 103: tasks 6-6, decks 7-7
7 decks, 1 to a task: 7 tasks in 3 job arrays (MaxArraySize 3)
logs in $study/pevora-slurm/logs; follow with: pevora-slurm status $(printf %q "$study")"
check "the deck list, sorted" same_text "$(cat "$study/pevora-slurm/decks.txt")" \
  "$(printf '%s\n' five four one seven six three two)"
# jobs.txt: JOB FIRST-TASK TASKS SUBMITTED WHICH, a line for each array.
jobs_without_times() { awk '{ $4 = ($4 ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z$/) ? "T" : "bad time " $4; print }' "$study/pevora-slurm/jobs.txt"; }
check "the job list" same_text "$(jobs_without_times)" "101 0 3 T all
102 3 3 T all
103 6 1 T all"
check "an earlier status is gone" test ! -e "$study/one/pevora.status"
sbatch_call() {
  printf '%q ' --parsable --job-name=pevora --ntasks=1 --cpus-per-task=1 \
    --chdir="$study/pevora-slurm" --output="$scratch/a %%b study/pevora-slurm/logs/%A_%a.log" \
    --array="$1%2" --time=5 --comment='a b' "$tool" task "$study" "$pevora" "$2" 1
}
check "sbatch is called with absolute paths, the log path's % escaped, the options last" \
  same_text "$(cat "$STUB_LOG")" "$(sbatch_call 0-2 0)
$(sbatch_call 0-2 3)
$(sbatch_call 0-0 6)"

: >"$STUB_LOG"
STUB_WARN="stand-in warning" run submit "$study" --per-task 7 --pevora "$pevora"
check "sbatch's warnings are passed on, the job id still read" same_text "$out" \
  "sbatch: warning: stand-in warning
job 101: tasks 0-0, decks 1-7
7 decks, 7 to a task: 1 task in 1 job array (MaxArraySize 3)
logs in $study/pevora-slurm/logs; follow with: pevora-slurm status $(printf %q "$study")"
check "a second submission adds its job to the list" same_text "$(jobs_without_times)" "101 0 3 T all
102 3 3 T all
103 6 1 T all
101 0 1 T all"

# ---- a task, as Slurm would start it ------------------------------------------
(cd "$study/pevora-slurm" &&
  SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_JOB_ID=102 SLURMD_NODENAME=n1 "$tool" task "$study" "$pevora" 3 2 \
    >"$scratch/task.log")
check "task 1 of the array from task 3 at two decks a task runs decks 9 and 10: none" \
  test ! -s "$scratch/task.log"
(cd "$study/pevora-slurm" &&
  SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_JOB_ID=101 "$tool" task "$study" "$pevora" 1 2 >"$scratch/task.log")
check "task 1 of the array from task 1 at two decks a task runs decks 5 and 6" \
  same_text "$(cat "$scratch/task.log")" "0 six
0 three"
check "... recording their statuses" same_text "$(cat "$study/six/pevora.status" "$study/three/pevora.status")" "0
0"
rm -f "$study/two/pevora.dat"
mkdir -p "$study/four/pevora.out"
(cd "$study/pevora-slurm" && SLURM_ARRAY_TASK_ID=0 "$tool" task "$study" "$pevora" 0 7 >"$scratch/task.log")
check "a task ends with the status of its last failing deck" test $? -eq 24
echo "running job 7_3 on n2" >"$study/five/pevora.status"
: >"$study/one/pevora.status"
rm "$study/three/pevora.status"
run status "$study"
check "status counts done, failed, running (an empty file is being written), not yet run" \
  same_text "$out" "study $study: 7 decks
done: 2
failed: 2
  four: 9
  two: 24
running: 2
not yet run: 1
jobs: 101 102 103 101"
check "... and ends with 1" test "$rc" -eq 1

: >"$STUB_LOG"
run submit "$study" --unfinished --per-task 2 --pevora "$pevora"
check "--unfinished submits the decks that did not finish, not those that failed" same_text "$out" \
  "job 101: tasks 0-1, decks 1-3
3 of 7 decks, 2 to a task: 2 tasks in 1 job array (MaxArraySize 3)
logs in $study/pevora-slurm/logs; follow with: pevora-slurm status $(printf %q "$study")"
check "... listing them for the tasks" same_text "$(cat "$study/pevora-slurm/run.txt")" \
  "$(printf '%s\n' five one three)"
check "... and every deck for the summary" same_text "$(cat "$study/pevora-slurm/decks.txt")" \
  "$(printf '%s\n' five four one seven six three two)"
check "... keeping the statuses of the decks done and failed" same_text \
  "$(cat "$study/six/pevora.status" "$study/four/pevora.status" "$study/two/pevora.status")" "0
9
24"
check "... its job added to the list" same_text "$(tail -n 1 "$study/pevora-slurm/jobs.txt" | cut -d ' ' -f 1-3,5)" \
  "101 0 2 unfinished"
for name in five one three; do echo 0 >"$study/$name/pevora.status"; done
: >"$STUB_LOG"
run submit "$study" --unfinished --pevora "$pevora"
check "--unfinished with every deck finished submits nothing, and says what failed" \
  same_text "$rc $out" "0 every deck of $study finished: nothing to run (2 failed decks; --failed runs them again)"
check "... and calls no sbatch" test ! -s "$STUB_LOG"
run submit "$study" --failed --pevora "$pevora"
check "--failed submits the decks that failed" same_text "$(cat "$study/pevora-slurm/run.txt")" \
  "$(printf '%s\n' four two)"
for name in four two; do echo 0 >"$study/$name/pevora.status"; done
run submit "$study" --unfinished --failed --pevora "$pevora"
check "with every deck done, nothing is run" same_text "$rc $out" "0 every deck of $study is done: nothing to run"

# What each option runs again, by the deck's status line (none: no file).
resume=$scratch/resume
resume_cases=(
  "done|0|"
  "not-run|none|unfinished"
  "marker|running job 7_3 on n2|unfinished"
  "cancelled|143 stopped by SIGTERM (job 5_0 on n1 cancelled or out of time)|unfinished"
  "killed|137|unfinished"
  "rt-signal|162|unfinished"
  "locked|30|unfinished"
  "disk-full|38|unfinished"
  "control-break|1|unfinished"
  "-n|1|unfinished"
  "end-of-file|24|failed"
  "no-access|9|failed"
  "not-found|29|failed"
  "read-only|47|failed"
  "syntax|59|failed"
  "bounds|161|failed"
)
for row in "${resume_cases[@]}"; do
  IFS='|' read -r name line _ <<<"$row"
  mkdir -p "$resume/$name"
  deck 3 0.01 0.01 0.5 0.5 >"$resume/$name/pevora.dat"
  [[ $line == none ]] || printf '%s\n' "$line" >"$resume/$name/pevora.status"
done
# A folder named as an option is still a folder.
for name in control-break -n; do
  echo 'pevora: error (200): program aborting due to control-BREAK event' >"$resume/$name/pevora.err"
done
echo 'pevora: severe (24): end-of-file during read, unit 5, file x' >"$resume/end-of-file/pevora.err"
expected_runs() {  # the names whose class is one of $@, sorted as the list is
  local row name class
  for row in "${resume_cases[@]}"; do
    IFS='|' read -r name _ class <<<"$row"
    [[ " $* " == *" $class "* ]] && printf '%s\n' "$name"
  done | LC_ALL=C sort
}
for options in --unfinished --failed "--unfinished --failed"; do
  # shellcheck disable=SC2086
  run submit "$resume" $options --pevora "$pevora"
  check "$options runs again what it should" same_text "$(cat "$resume/pevora-slurm/run.txt")" \
    "$(expected_runs ${options//--/})"
  # The statuses as before, for the next option.
  for row in "${resume_cases[@]}"; do
    IFS='|' read -r name line _ <<<"$row"
    [[ $line == none ]] || printf '%s\n' "$line" >"$resume/$name/pevora.status"
  done
done
check "jobs.txt keeps every submission" same_text \
  "$(cut -d ' ' -f 5 "$resume/pevora-slurm/jobs.txt")" "unfinished
failed
unfinished+failed"

# SIGTERM to the task's shell alone (scancel --batch): the deck under way
# ends as it would, the ones after it stay unrun, the task ends by the signal.
stopped=$scratch/stopped
mkdir -p "$stopped/1-long" "$stopped/2-next" "$stopped/pevora-slurm"
deck 50 0.0001 1.5 1.0 0.5 >"$stopped/1-long/pevora.dat"  # 780,000 records
deck 3 0.01 0.01 0.5 0.5 >"$stopped/2-next/pevora.dat"
printf '%s\n' 1-long 2-next | tee "$stopped/pevora-slurm/decks.txt" >"$stopped/pevora-slurm/run.txt"
(cd "$stopped/1-long" && "$pevora")
mv "$stopped/1-long/pevora.out" "$scratch/long.out"
SLURM_ARRAY_TASK_ID=0 SLURM_ARRAY_JOB_ID=5 SLURMD_NODENAME=n1 \
  "$tool" task "$stopped" "$pevora" 0 2 >"$scratch/task.log" &
task_pid=$!
for ((i = 0; i < 500; i++)); do [[ -s $stopped/1-long/pevora.out ]] && break; sleep 0.01; done
kill -TERM "$task_pid"
wait "$task_pid"
check "a task sent SIGTERM ends by it" test $? -eq 143
check "... after the deck under way, which ends as it would" \
  same_text "$(cat "$stopped/1-long/pevora.status")" 0
check "... with its whole result file" cmp -s "$stopped/1-long/pevora.out" "$scratch/long.out"
check "... and runs none of its other decks" test ! -e "$stopped/2-next/pevora.status"
check "... saying so in its log" same_text "$(cat "$scratch/task.log")" "0 1-long
stopped by SIGTERM; decks left unrun: 1"

# ---- checking the decks before anything is submitted --------------------------
checked="$scratch/checked study"
mkdir -p "$checked/fine" "$checked/half-way" "$checked/nested/bad 59" "$checked/short"
deck 3 0.01 0.01 0.5 0.5 >"$checked/fine/pevora.dat"
deck 24 0.01 0.01 0.5 0.5 >"$checked/half-way/pevora.dat"  # a source half-way, lost
failing_deck 59 >"$checked/nested/bad 59/pevora.dat"
failing_deck 24 >"$checked/short/pevora.dat"
snapshot() { find "$1" -printf '%p %s %T@\n' | LC_ALL=C sort; }
before=$(snapshot "$checked")
: >"$STUB_LOG"
run check "$checked" --pevora "$pevora"
check "check lists the decks that would fail or warn, and ends with 1" same_text \
  "$rc $(grep -E '^(warns|fails|study)' <<<"$out")" "1 warns: half-way
fails: nested/bad 59: status 59
fails: short: status 24
study $checked: 4 decks: 2 would run, 1 of them with warnings; 2 would fail"
check "... with each warning" grep -qx '  source 1 at 0.5 (strength 2) acts on no node: half-way between nodes 12 (x = 0.48) and 13 (x = 0.52) and lost by rounding' <<<"$out"
check "... and where each error arises" grep -qx '  at pevora.dat:4:6, in the group of time (3 values), item end_time' <<<"$out"
check "... leaving every file as it was, writing none" same_text "$(snapshot "$checked")" "$before"
run submit "$checked" --check --pevora "$pevora"
check "submit --check refuses a study with failing decks" same_text "$rc $(tail -n 1 <<<"$out")" \
  "1 pevora-slurm: not submitted: 2 decks of 4 would fail; mend them, or submit without --check"
check "... before anything is written or submitted" same_text "$(snapshot "$checked")$(cat "$STUB_LOG")" "$before"
rm -r "$checked/nested" "$checked/short"
run check "$checked" --pevora "$pevora"
check "a study whose decks would all run checks with 0" same_text "$rc $(tail -n 1 <<<"$out")" \
  "0 study $checked: 2 decks: 2 would run, 1 of them with warnings; 0 would fail"
run submit "$checked" --check --pevora "$pevora"
check "submit --check submits a study with warnings only, saying so" same_text \
  "$rc $(grep -v '^  ' <<<"$out")" "0 warns: half-way
checked 2 decks: none would fail, 1 with warnings
job 101: tasks 0-0, decks 1-2
2 decks, 100 to a task: 1 task in 1 job array (MaxArraySize 3)
logs in $checked/pevora-slurm/logs; follow with: pevora-slurm status $(printf %q "$checked")"

# ---- refusals -------------------------------------------------------------------
STUB_QUEUED='102 101 102' run submit "$study" --pevora "$pevora"
check "a study with queued jobs is not submitted again" same_text "$out" \
  "pevora-slurm: jobs of an earlier submission of this study are still queued: 101 102; wait for them or cancel them"

bad="$scratch/bad names"
mkdir -p "$bad/fine" "$bad/line"$'\n'"break"
touch "$bad/fine/pevora.dat" "$bad/line"$'\n'"break/pevora.dat"
: >"$STUB_LOG"
run submit "$bad" --pevora "$pevora"
check "a folder name with a line break is refused, and named" same_text "$out" \
  "pevora-slurm: folder names holding a line break cannot be listed; rename them:
  line\\x0Abreak"
check "... before anything is written or submitted" test ! -e "$bad/pevora-slurm" -a ! -s "$STUB_LOG"

own="$scratch/own folder"
mkdir -p "$own/case" "$own/pevora-slurm/old case" "$own/pevora-slurm/logs"
touch "$own/case/pevora.dat" "$own/pevora-slurm/old case/pevora.dat"
: >"$STUB_LOG"
run submit "$own" --pevora "$pevora"
check "a deck inside the study's pevora-slurm folder is refused, and named" same_text "$rc $out" \
  "2 pevora-slurm: $own/pevora-slurm is the helper's own folder (its lists and logs), not a deck's; move these decks out of it:
  pevora-slurm/old case"
check "... before anything is written or submitted" \
  test ! -e "$own/pevora-slurm/decks.txt" -a ! -e "$own/pevora-slurm/jobs.txt" -a ! -s "$STUB_LOG"

mkdir -p "$scratch/back\\slash/deck"
touch "$scratch/back\\slash/deck/pevora.dat"
run submit "$scratch/back\\slash" --pevora "$pevora"
check "a study under a path with a backslash is refused" same_text "$out" \
  "pevora-slurm: $scratch/back\\slash: Slurm cannot name a log file under a path holding a backslash; rename the folder"

: >"$STUB_LOG"
STUB_REFUSE=2 run submit "$study" --per-task 1 --pevora "$pevora"
check "a refused array stops the submission and says what was queued" same_text "$out" \
  "job 101: tasks 0-2, decks 1-3
pevora-slurm: sbatch refused the array of tasks 3-5: sbatch: error: Batch job submission failed: stand-in refusal
pevora-slurm: the arrays before it are queued; their jobs are in $study/pevora-slurm/jobs.txt"
check "... with status 1 and the queued array listed" same_text \
  "$rc $(tail -n 1 "$study/pevora-slurm/jobs.txt" | cut -d ' ' -f 1-3)" "1 101 0 3"

# Control bytes of paths stand as \xHH in messages and in the summary.
odd="$scratch/odd"$'\r'"name"
mkdir -p "$odd/deck"$'\x1b'"[31m" "$odd/pevora-slurm"
touch "$odd/deck"$'\x1b'"[31m/pevora.dat"
run status "$odd"
check "a study's path with a control byte is shown escaped" same_text "$out" \
  "pevora-slurm: $scratch/odd\\x0Dname: not submitted yet (no pevora-slurm/decks.txt)"
printf '%s\n' "deck"$'\x1b'"[31m" >"$odd/pevora-slurm/decks.txt"
echo 59 >"$odd/deck"$'\x1b'"[31m/pevora.status"
run status "$odd"
check "... and so is a deck's folder in the summary" same_text "$(sed -n '1p;4p' <<<"$out")" \
  "study $scratch/odd\\x0Dname: 1 deck
  deck\\x1B[31m: 59"

# A re-run that failed before its first record (the deck edited, now with a
# mistake) left the earlier deck's result: status names it. The times are
# set, so that the grain of the file system's clock cannot blur them.
stale="$scratch/stale"
for name in edited kept same; do
  mkdir -p "$stale/$name"
  deck 3 0.01 0.01 0.5 0.5 >"$stale/$name/pevora.dat"
  (cd "$stale/$name" && "$pevora" </dev/null && echo 0 >pevora.status)
done
failing_deck 24 >"$stale/edited/pevora.dat"
(cd "$stale/edited" && { "$pevora" </dev/null 2>pevora.err; echo $? >pevora.status; })
touch -d '2024-01-01 00:00:00' "$stale/edited/pevora.out" "$stale/kept/pevora.dat" \
  "$stale/same/pevora.dat" "$stale/same/pevora.out"
touch -d '2024-01-01 00:00:01' "$stale/edited/pevora.dat" "$stale/kept/pevora.out"
mkdir -p "$stale/pevora-slurm"
printf '%s\n' edited kept same >"$stale/pevora-slurm/decks.txt"
run status "$stale"
check "status names a result older than its deck" same_text "$out" "study $stale: 3 decks
done: 2
failed: 1
  edited: 24
running: 0
not yet run: 0
stale: 1 (its pevora.out is older than its pevora.dat: the result of an earlier deck; pevora-table --skip-failed names it, --skip-stale leaves it out)
  edited
jobs: none"
check "... and ends as before, with 1 for the failed deck" test "$rc" -eq 1
touch -d '2023-12-31 00:00:00' "$stale/kept/pevora.out"
run status "$stale"
check "... and every such result" same_text "$(sed -n '/^stale/,/^jobs/p' <<<"$out")" \
  "stale: 2 (their pevora.out is older than their pevora.dat: results of earlier decks; pevora-table --skip-failed names them, --skip-stale leaves them out)
  edited
  kept
jobs: none"

usage_cases=(
  "2|pevora-slurm: no command given|"
  "2|pevora-slurm: unknown command: run|run"
  "2|pevora-slurm: $scratch/none: not a folder|submit	$scratch/none"
  "2|pevora-slurm: --per-task wants a whole number from 1, not: 0|submit	$study	--per-task	0"
  "2|pevora-slurm: unknown option: --per|submit	$study	--per"
  "2|pevora-slurm: the arrays are the helper's own: give --per-task and --max-running, not --array=1-5|submit	$study	--	--time=5	--array=1-5"
  "1|pevora-slurm: /no/pevora: no pevora program there (use --pevora PATH)|submit	$study	--pevora	/no/pevora"
  "1|pevora-slurm: $scratch/stubs: no folder under it holds a pevora.dat|submit	$scratch/stubs	--pevora	$pevora"
  "1|pevora-slurm: $scratch/stubs: not submitted yet (no pevora-slurm/decks.txt)|status	$scratch/stubs"
  "2|pevora-slurm: check needs a study folder|check"
  "2|pevora-slurm: unknown option: --per-task|check	$study	--per-task	1"
  "1|pevora-slurm: $scratch/stubs: no folder under it holds a pevora.dat|check	$scratch/stubs	--pevora	$pevora"
)
for row in "${usage_cases[@]}"; do
  IFS='|' read -r want_rc want_first args <<<"$row"
  IFS=$'\t' read -r -a argv <<<"$args"
  run "${argv[@]}"
  check "${args//$'\t'/ }: status $want_rc" test "$rc" -eq "$want_rc"
  check "${args//$'\t'/ }: says why" same_text "${out%%$'\n'*}" "$want_first"
done
finish
