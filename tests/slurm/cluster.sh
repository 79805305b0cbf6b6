#!/usr/bin/env bash
# A single-node Slurm of its own in one folder, for a test: munged with a key of its own
# (mungekey), slurmctld and slurmd on free loopback ports, the node as `slurmd -C`
# reports this machine, and every state, spool, log and pid file inside the folder, so
# that two of these at once, and the machine's own Slurm if it has one, never meet.
#   tests/slurm/cluster.sh start DIR [WATCHED_PID] [SLURM.CONF LINE]...
#       DIR must be new or empty; writes DIR/slurm.conf, starts the three daemons, each
#       in the foreground (its pid in DIR/NAME.pid), and waits until the node takes
#       jobs. The lines go at the end of slurm.conf (EnforcePartLimits=ALL,
#       MaxArraySize=5). A guard stops the daemons once WATCHED_PID (default: the
#       caller) has ended, even killed by a signal.
#       Exits 77 with one line where this cannot run here (Slurm or munge not
#       installed, or not root: slurmd starts each job as its user), 1 where the
#       daemons do not come up (their logs are in DIR).
#   tests/slurm/cluster.sh stop DIR
#       stops the daemons by their pids, then the guard, and waits for each to end.
# Clients find the cluster by SLURM_CONF=DIR/slurm.conf.
set -euo pipefail
say() { echo "cluster.sh: $*" >&2; }
PATH=$PATH:/usr/sbin:/sbin  # where Debian puts the daemons, not on every user's PATH

# ---- stopping: by the pids in DIR, the daemons first, then the guard
# whether PID runs: a daemon whose starter has ended is reaped by another process, so
# that it may stay a zombie for a while after it has ended
running() { case $(ps -o stat= -p "$1") in '' | Z*) return 1 ;; esac; }
stop_pid() {
  kill -TERM "$1" 2>/dev/null || true
  # 10 s, then KILL: a test must not hang on a daemon that will not stop
  for _ in $(seq 100); do running "$1" || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
}
stop() {
  local dir=$1 name
  # jobs still running first (a test that failed half-way): their steps would outlive
  # slurmd, which leaves them running when it stops
  if [ -f "$dir/slurmctld.pid" ] && [ -f "$dir/slurm.conf" ]; then
    export SLURM_CONF="$dir/slurm.conf"
    scancel --user="$(id -un)" 2>/dev/null || true
    for _ in $(seq 100); do
      [ -z "$(squeue --noheader --format=%i 2>/dev/null)" ] && break  # a job ending shows as CG
      sleep 0.1
    done
  fi
  for name in slurmd slurmctld munged guard; do
    [ -f "$dir/$name.pid" ] || continue
    stop_pid "$(cat "$dir/$name.pid")"
    rm -f "$dir/$name.pid"
  done
}

# a TCP port of the loopback that nothing listens on now (another process may still take
# it before the daemon binds it: start then tries other ports)
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

start() {
  local dir=$1 watched=${2:-$PPID} tool name try
  shift $(($# >= 2 ? 2 : 1))
  for tool in munged mungekey slurmctld slurmd sinfo python3 ps; do
    command -v "$tool" >/dev/null || { say "skipped: no $tool here (Debian: apt-get install slurm-wlm munge)"; exit 77; }
  done
  [ "$(id -u)" -eq 0 ] || { say "skipped: needs root, as slurmd starts each job as its user"; exit 77; }
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # a socket's path holds at most 107 bytes
  [ ${#dir} -le 80 ] || { say "$dir is too long a path for munge's socket"; exit 1; }
  mkdir -m 700 "$dir/munge" "$dir/ctld" "$dir/spool"

  # ---- munge: a key and a socket of this cluster only
  mungekey --create --keyfile="$dir/munge/munge.key" >/dev/null
  munged --foreground --force --socket="$dir/munge/socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munge/munged.pidfile" --seed-file="$dir/munge/seed" --log-file="$dir/munged.log" \
    </dev/null >>"$dir/munged.log" 2>&1 &
  echo $! >"$dir/munged.pid"

  # ---- the guard: stops the daemons once the watched process has ended
  (
    while kill -0 "$watched" 2>/dev/null; do sleep 1; done
    for name in slurmd slurmctld munged; do
      [ -f "$dir/$name.pid" ] && kill -TERM "$(cat "$dir/$name.pid")" 2>/dev/null || true
    done
  ) </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/guard.pid"
  for _ in $(seq 50); do [ -S "$dir/munge/socket" ] && break; sleep 0.1; done
  [ -S "$dir/munge/socket" ] || { say "munged did not start; its log is $dir/munged.log"; exit 1; }

  # ---- the two Slurm daemons, tried on other ports where one was taken meanwhile
  for try in 1 2 3; do
    if slurm_daemons "$dir" "$@"; then return 0; fi
    grep -qs 'Address already in use' "$dir/slurmctld.log" "$dir/slurmd.log" || break
    for name in slurmd slurmctld; do
      stop_pid "$(cat "$dir/$name.pid")"
      rm -f "$dir/$name.pid"
    done
    mv "$dir/slurmctld.log" "$dir/slurmctld.log.$try"
    mv "$dir/slurmd.log" "$dir/slurmd.log.$try"
  done
  say "the node does not take jobs after 30 s; logs in $dir"
  exit 1
}

# slurm.conf for this machine's node (as slurmd -C sees it, under a name of our own) on
# two free ports, then slurmctld and slurmd, each in the foreground so that $! is its
# pid; true once the node is idle (30 s at most), false where a daemon ended
slurm_daemons() {
  local dir=$1 name="rb$$" node ctld_port slurmd_port line state=
  shift
  node=$(slurmd -C | sed -n "s/^NodeName=[^ ]* /NodeName=$name NodeAddr=127.0.0.1 NodeHostname=localhost /p")
  [ -n "$node" ] || { say "slurmd -C printed no node line"; exit 1; }
  ctld_port=$(free_port) slurmd_port=$(free_port)
  {
    cat <<CONF
ClusterName=$name
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
StateSaveLocation=$dir/ctld
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pidfile
SlurmdPidFile=$dir/slurmd.pidfile
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
SchedulerParameters=sched_interval=1
$node
PartitionName=main Nodes=$name Default=YES MaxTime=INFINITE State=UP
CONF
    for line in "$@"; do printf '%s\n' "$line"; done
  } >"$dir/slurm.conf"
  export SLURM_CONF="$dir/slurm.conf"
  slurmctld -D -i -f "$SLURM_CONF" </dev/null >>"$dir/slurmctld.log" 2>&1 &
  echo $! >"$dir/slurmctld.pid"
  slurmd -D -N "$name" -f "$SLURM_CONF" </dev/null >>"$dir/slurmd.log" 2>&1 &
  echo $! >"$dir/slurmd.pid"
  for _ in $(seq 150); do
    running "$(cat "$dir/slurmctld.pid")" && running "$(cat "$dir/slurmd.pid")" || return 1
    state=$(sinfo --noheader --nodes="$name" --format=%t 2>/dev/null || true)
    [ "$state" = idle ] && return 0
    sleep 0.2
  done
  return 1
}

case ${1:-} in
  start) [ $# -ge 2 ] || { say "usage: cluster.sh start DIR [WATCHED_PID] [LINE]..."; exit 4; }; shift; start "$@" ;;
  stop) [ $# -eq 2 ] || { say "usage: cluster.sh stop DIR"; exit 4; }; stop "$2" ;;
  *) say "usage: cluster.sh start DIR [WATCHED_PID] [LINE]... | stop DIR"; exit 4 ;;
esac
