#!/usr/bin/env bash
# make test-slurm: a real one-node Slurm cluster on this machine for the tests
# of pevora-slurm and the hand-written job array of the manual's page on studies.
#
#   tests/slurm/cluster.sh BUILD-DIR
#
# Installs Debian's Slurm and MUNGE when missing (tools/prerequisites slurm)
# and pevora from BUILD-DIR into a scratch prefix, writes a one-node
# configuration (the node localhost with this machine's CPUs, no cgroups, no
# accounting daemon), starts munged (as the munge user), slurmctld and slurmd
# from a scratch folder, waits for the node to be idle, and runs
# tests/slurm/slurm_test.sh against it. The daemons are stopped by their
# process ids and the scratch folder removed whatever the outcome; every
# process started here carries the scratch folder's name in its environment,
# so none is left behind unnoticed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: cluster.sh BUILD-DIR}" && pwd)

say() { printf 'test-slurm: %s\n' "$*"; }
skip() { say "SKIPPED: $*"; exit 0; }

[[ $(id -u) -eq 0 ]] ||
  skip "needs root: the test cluster runs slurmctld and slurmd as root and munged as the munge user"

# ---- prerequisites ---------------------------------------------------------
command -v apt-get >/dev/null || "$repo/tools/prerequisites" --check slurm >/dev/null 2>&1 ||
  skip "slurmctld, slurmd or munge missing and no apt-get to install them with"
"$repo/tools/prerequisites" slurm || { say "FAILED: cannot install the Slurm packages"; exit 1; }
getent passwd munge >/dev/null || skip "the munge package made no munge user"

# ---- scratch cluster -------------------------------------------------------
scratch=$(mktemp -d /tmp/pevora-slurm-test.XXXXXX)
chmod 755 "$scratch"
export PEVORA_SLURM_TEST_CLUSTER=$scratch  # marks every process started here
export SLURM_CONF=$scratch/slurm.conf
pids=()  # munged, slurmctld, slurmd in start order
test_pid=

# Processes carrying this cluster's mark: the daemons, slurmstepd, the jobs.
marked_processes() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [[ $pid != "$$" && $pid != "$BASHPID" ]] || continue
    if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "PEVORA_SLURM_TEST_CLUSTER=$scratch"; then
      printf '%s\n' "$pid"
    fi
  done
}

stop_pids() {
  local pid left i
  (($#)) || return 0
  kill -TERM "$@" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    left=()
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && left+=("$pid"); done
    ((${#left[@]})) || return 0
    sleep 0.1
  done
  kill -KILL "${left[@]}" 2>/dev/null || true
}

cleanup() {
  local status=$? jobs left
  trap - EXIT
  set +e
  [[ -z $test_pid ]] || stop_pids "$test_pid"
  if ((${#pids[@]} >= 2)) && kill -0 "${pids[1]}" 2>/dev/null; then
    mapfile -t jobs < <(squeue -h -o %A 2>/dev/null)
    if ((${#jobs[@]})); then
      scancel "${jobs[@]}" 2>/dev/null
      for ((i = 0; i < 100; i++)); do
        [[ -z $(squeue -h -o %A 2>/dev/null) ]] && break
        sleep 0.2
      done
    fi
  fi
  local reversed=()
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do reversed+=("${pids[i]}"); done
  for pid in "${reversed[@]}"; do stop_pids "$pid"; done
  wait 2>/dev/null
  mapfile -t left < <(marked_processes)
  if ((${#left[@]})); then
    say "FAILED: processes of the test cluster outlived it, stopping them: ${left[*]}"
    stop_pids "${left[@]}"
    status=1
  fi
  if ((status != 0)) && [[ -d $scratch/log ]]; then
    for log in "$scratch"/log/*.log; do
      say "---- last lines of ${log##*/}"
      tail -n 20 "$log"
    done
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {
  local port
  for ((port = $1; port < $1 + 200; port++)); do
    [[ -z $(ss -Htln "sport = :$port" 2>/dev/null) ]] && { printf '%s\n' "$port"; return; }
  done
  return 1
}
ctld_port=$(free_port 16817)
slurmd_port=$(free_port $((ctld_port + 1)))
max_array_size=${PEVORA_SLURM_MAX_ARRAY:-20}  # lowered, so that arrays split
# Both schedulers run every second, so that on a machine of few CPUs a task
# waiting for one starts as soon as it is free.
schedule_every_second=sched_interval=1,bf_interval=1

mkdir -p "$scratch"/{munge,state,spool,log,prefix}
chown munge:munge "$scratch/munge"
chmod 755 "$scratch/munge"  # munged wants its socket folder open to all
dd if=/dev/urandom of="$scratch/munge/munge.key" bs=1024 count=1 status=none
chown munge:munge "$scratch/munge/munge.key"
chmod 400 "$scratch/munge/munge.key"

cat >"$SLURM_CONF" <<EOF
ClusterName=pevoratest
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$scratch/munge/munge.socket
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$scratch/log/jobcomp.txt
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
MaxArraySize=$max_array_size
SchedulerParameters=$schedule_every_second
MailProg=/bin/true
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF

say "starting munged, slurmctld and slurmd in $scratch"
setpriv --reuid=munge --regid=munge --init-groups -- munged --foreground \
  --socket="$scratch/munge/munge.socket" --key-file="$scratch/munge/munge.key" \
  --pid-file="$scratch/munge/munged.pid" --log-file="$scratch/munge/munged.log" \
  --seed-file="$scratch/munge/munged.seed" </dev/null >"$scratch/log/munged.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do [[ -S $scratch/munge/munge.socket ]] && break; sleep 0.1; done
[[ -S $scratch/munge/munge.socket ]] || { say "FAILED: munged did not start"; cat "$scratch/log/munged.out"; exit 1; }

slurmctld -D -i -f "$SLURM_CONF" </dev/null >"$scratch/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N localhost -f "$SLURM_CONF" </dev/null >"$scratch/log/slurmd.out" 2>&1 &
pids+=($!)

state=
for ((i = 0; i < 300; i++)); do
  state=$(sinfo -h -n localhost -o %t 2>/dev/null || true)
  [[ $state == idle ]] && break
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || { say "FAILED: a daemon ended at start (pid $pid)"; exit 1; }
  done
  sleep 0.2
done
[[ $state == idle ]] || { say "FAILED: the node is not idle after 60 s (state: ${state:-none})"; exit 1; }
say "cluster up: node localhost idle with $(nproc) CPUs, MaxArraySize $max_array_size"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
# In the background, so that a signal to this script is handled at once.
PEVORA_SLURM_JOBCOMP=$scratch/log/jobcomp.txt \
  bash "$here/slurm_test.sh" "$scratch/prefix" "$scratch/work" "$repo/doc/studies.md" &
test_pid=$!
wait "$test_pid"
