#!/usr/bin/env bash
# A throw-away single-node Slurm cluster for testing the scripts of this folder: its own
# munge key and socket, its own ports and state, everything under one folder.  It touches
# nothing of a Slurm or munge installed on the machine.
#
#   local-cluster.sh start DIR    start munged, slurmctld and slurmd; prints the SLURM_CONF
#                                 line to export.  Exit 77 (with the reason) when Slurm or
#                                 munge is not installed or does not come up.
#   local-cluster.sh wait DIR [SECONDS]   wait until no job is pending or running (default 600 s)
#   local-cluster.sh stop DIR     cancel what is left and stop the three daemons
set -uo pipefail
cmd="${1:-}"
dir="${2:-}"
[[ -n "$cmd" && -n "$dir" ]] || { sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
mkdir -p "$dir"
dir="$(realpath "$dir")"
export SLURM_CONF="$dir/slurm.conf"

skip() { echo "SKIP: $*"; exit 77; }

free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
  return 1
}

stop_pidfile() {
  local f="$1" pid
  [[ -s "$f" ]] || return 0
  pid="$(cat "$f")"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
}

case "$cmd" in
start)
  for p in munged slurmctld slurmd sbatch squeue; do
    command -v "$p" >/dev/null || [[ -x "/usr/sbin/$p" ]] ||
      skip "$p is not installed (Debian packages slurm-wlm and munge, see packages.txt)"
  done
  PATH="$PATH:/usr/sbin"
  mkdir -p -m 0700 "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
  chmod 0755 "$dir" "$dir/munge"   # the socket's folder must be reachable by job users
  key="$dir/munge/munge.key"
  [[ -s "$key" ]] || { head -c 1024 /dev/urandom >"$key"; chmod 0400 "$key"; }
  munged -f --key-file="$key" --socket="$dir/munge/socket" --pid-file="$dir/munge/munged.pid" \
    --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed" ||
    skip "munged did not start (see $dir/munge/munged.log)"
  user="$(id -un)"
  host="$(hostname -s)"
  cpus="$(nproc)"
  ctld_port="$(free_port)" && slurmd_port="$(free_port)" || skip "no free local port"
  cat >"$SLURM_CONF" <<CONF
ClusterName=tarntest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
ReturnToService=2
PlugStackConfig=/dev/null
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  slurmctld -f "$SLURM_CONF" -i || skip "slurmctld did not start (see $dir/log/slurmctld.log)"
  slurmd -f "$SLURM_CONF" || skip "slurmd did not start (see $dir/log/slurmd.log)"
  for _ in $(seq 1 100); do
    state="$(sinfo -h -o %T 2>/dev/null | head -1)"
    [[ "$state" == idle* || "$state" == mixed* ]] && { echo "export SLURM_CONF=$SLURM_CONF"; exit 0; }
    sleep 0.2
  done
  skip "the node did not become idle (state '${state:-none}'; see $dir/log)"
  ;;
wait)
  limit="${3:-600}"
  for _ in $(seq 1 $((limit * 5))); do
    [[ -z "$(squeue -h -o %i 2>/dev/null)" ]] && exit 0
    sleep 0.2
  done
  echo "jobs still queued after $limit s:" >&2
  squeue >&2
  exit 1
  ;;
stop)
  scancel --full --quiet $(squeue -h -o %i 2>/dev/null) 2>/dev/null
  for _ in $(seq 1 50); do [[ -z "$(squeue -h -o %i 2>/dev/null)" ]] && break; sleep 0.2; done
  stop_pidfile "$dir/slurmd.pid"
  stop_pidfile "$dir/slurmctld.pid"
  stop_pidfile "$dir/munge/munged.pid"
  ;;
*)
  echo "local-cluster.sh: start, wait or stop" >&2
  exit 2
  ;;
esac
