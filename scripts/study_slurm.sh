#!/usr/bin/env bash
#SBATCH --job-name=reachback-study
# A study cut into the tasks of a Slurm job array, and the job that merges them once
# every task has ended.
#   scripts/study_slurm.sh submit [REQUEST]... [TABLE]... TASKS LIST OUT_DIR [OPTION]...
#       makes the run's folder OUT_DIR/run-ID (study_plan.sh), submits the array of
#       TASKS tasks, task K studying shard K, and the merge job, and prints the array's
#       job id, the merge's and the run's folder, where the shards, the merged tables
#       and the picture go. OPTIONs go to every task's study and are the run's.
#       The run writes the files table and the pooled lengths and histogram, kilobytes
#       at any number of files; each TABLE adds one: the per-file --lengths,
#       --histogram, --histogram-bits (each row of every file: about as large as the
#       corpus), and --pooled-histogram-bits.
#   scripts/study_slurm.sh resume [REQUEST]... RUN_DIR
#       submits the tasks of the shards of that run that are not done (tasks that
#       failed, were cancelled or ran out of time), with the run's options and request
#       (REQUESTs added to it, the last of each kind counting), and a merge job; prints
#       the same three fields, the array as - where every shard is done. Refused while
#       a job of the run is still queued.
#   scripts/study_slurm.sh task RUN_DIR      what each task runs (shard SLURM_ARRAY_TASK_ID,
#                                            on the CPUs Slurm gave it)
#   scripts/study_slurm.sh merge RUN_DIR     what the merge job runs (study_merge.sh)
# REQUEST, what each task asks of Slurm (each also as --NAME VALUE):
#   --cpus-per-task=N  the study's threads (default: the cluster's, most often 1)
#   --mem=SIZE         memory of a task, as sbatch takes it (4000, 4G)
#   --time=TIME        time of a task, as sbatch takes it (30, 2:00:00, 1-0)
#   --partition=NAME   --account=NAME
#   --sbatch=OPTION    any other sbatch option, passed as it is (--sbatch=--qos=long)
# Before anything is submitted, sinfo must show a node of the partition (the default
# one where none is asked) with the CPUs and the memory asked, a partition that lets a
# job take those CPUs and that time, and the cluster must take arrays of that many tasks
# (MaxArraySize, max_array_tasks); else one line says what fits. The merge job asks the
# same partition, account and --sbatch options, and the cluster's default CPUs, memory
# and time. It runs once every task has ended (afterany): where a task failed, it ends
# at once with one line naming the shards not done and the resume command.
# The tasks and the merge find the clone from the run's manifest, not from the copy of
# this script that Slurm runs, and study from the folder submit ran in, whatever folder
# resume runs in. The files of LIST, OUT_DIR and this clone must be on a file system
# that every node sees.
set -euo pipefail
say() { echo "study_slurm.sh: $*" >&2; }
mode=${1:-}
shift || true

# ---- the request, as sbatch options
request=()
take_request() {  # sets rest=() to the words after the request
  while [ $# -gt 0 ]; do
    case $1 in
      --cpus-per-task=* | --mem=* | --time=* | --partition=* | --account=*) request+=("$1"); shift ;;
      --cpus-per-task | --mem | --time | --partition | --account)
        [ $# -ge 2 ] || { say "$1 needs a value"; exit 4; }
        request+=("$1=$2"); shift 2 ;;
      --sbatch=*) request+=("${1#--sbatch=}"); shift ;;
      --sbatch) [ $# -ge 2 ] || { say "$1 needs a value"; exit 4; }; request+=("$2"); shift 2 ;;
      *) break ;;
    esac
  done
  rest=("$@")
}

# the request's value of --NAME (the last one given), or nothing
asked() {
  local word value=
  for word in "${request[@]}"; do case $word in "--$1="*) value=${word#--"$1"=} ;; esac; done
  printf '%s' "$value"
}

# a time as sbatch and sinfo write it (30, 10:00, 2:00:00, 1-0, 1-12:30:00), in seconds;
# "infinite" where there is no limit
seconds_of() {
  local t=$1 d=0 h=0 m=0 s=0
  case $t in infinite | INFINITE | UNLIMITED | unlimited) echo infinite; return ;; esac
  if [[ $t =~ ^([0-9]+)-([0-9]+)(:([0-9]+)(:([0-9]+))?)?$ ]]; then
    d=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} m=${BASH_REMATCH[4]:-0} s=${BASH_REMATCH[6]:-0}
  elif [[ $t =~ ^([0-9]+)(:([0-9]+)(:([0-9]+))?)?$ ]]; then
    if [ -n "${BASH_REMATCH[5]}" ]; then h=${BASH_REMATCH[1]} m=${BASH_REMATCH[3]} s=${BASH_REMATCH[5]}
    else m=${BASH_REMATCH[1]} s=${BASH_REMATCH[3]:-0}; fi
  else
    return 1
  fi
  echo $(( ((10#$d * 24 + 10#$h) * 60 + 10#$m) * 60 + 10#$s ))
}

# a size as sbatch takes it (4000, 4000M, 4G, 1t: megabytes where no unit), in megabytes
megabytes_of() {
  [[ $1 =~ ^([0-9]+)([KMGTkmgt]?)$ ]] || return 1
  local v=$((10#${BASH_REMATCH[1]}))
  case ${BASH_REMATCH[2]} in
    [Kk]) echo $(( (v + 1023) / 1024 )) ;;
    [Gg]) echo $(( v * 1024 )) ;;
    [Tt]) echo $(( v * 1024 * 1024 )) ;;
    *) echo "$v" ;;
  esac
}

# ---- whether the cluster can ever run a task of the request: one line and exit 4 if not
check_request() {
  local cpus mem time partition nodes most what limit_cpus limit_time
  cpus=$(asked cpus-per-task) mem=$(asked mem) time=$(asked time) partition=$(asked partition)
  if [ -n "$cpus" ] && ! [[ $cpus =~ ^[1-9][0-9]*$ ]]; then say "--cpus-per-task=$cpus: a whole number from 1 is needed"; exit 4; fi
  if [ -n "$mem" ]; then mem=$(megabytes_of "$mem") || { say "--mem=$(asked mem): a size such as 4000, 4000M or 4G is needed"; exit 4; }; fi
  if [ -n "$time" ]; then time=$(seconds_of "$time") || { say "--time=$(asked time): a time such as 30, 2:00:00 or 1-0 is needed"; exit 4; }; fi
  if [ -n "$partition" ]; then
    nodes=$(sinfo --noheader --Node --partition="$partition" --format='%c %m')
    [ -n "$nodes" ] || { say "the cluster has no partition $partition (sinfo lists those it has)"; exit 4; }
  else
    partition=$(sinfo --noheader --format=%P | sed -n 's/\*$//p' | head -n 1)
    [ -n "$partition" ] || { say "the cluster has no default partition: ask --partition=NAME"; exit 4; }
    nodes=$(sinfo --noheader --Node --partition="$partition" --format='%c %m')
  fi
  # CPUs and memory: on one node; memory 0 asks for a whole node's
  cpus=${cpus:-1} mem=${mem:-0}
  if ! awk -v c="$cpus" -v m="$mem" '$1 + 0 >= c && $2 + 0 >= m { found = 1 } END { exit !found }' <<<"$nodes"; then
    most=$(awk '$1 + 0 > c { c = $1 + 0 } END { print c }' <<<"$nodes")
    if [ "$most" -lt "$cpus" ]; then
      say "no node of partition $partition has $cpus CPUs (the most is $most): ask --cpus-per-task=$most or fewer"
    else
      most=$(awk -v c="$cpus" '$1 + 0 >= c && $2 + 0 > m { m = $2 + 0 } END { print m }' <<<"$nodes")
      [ "$cpus" -eq 1 ] && what= || what=" with $cpus CPUs"
      say "no node of partition $partition$what has $mem MB of memory (the most is $most MB): ask --mem=${most}M or less"
    fi
    exit 4
  fi
  # the partition's own limits: the CPUs a job may take of a node, and the time
  read -r limit_cpus limit_time < <(sinfo --noheader --partition="$partition" --format='%B %l' | head -n 1)
  if [ "$limit_cpus" != UNLIMITED ] && [ "$cpus" -gt "$limit_cpus" ]; then
    say "partition $partition gives a job at most $limit_cpus CPUs of a node: ask --cpus-per-task=$limit_cpus or fewer"
    exit 4
  fi
  if [ -n "$time" ] && [ "$(seconds_of "$limit_time")" != infinite ] && [ "$time" -gt "$(seconds_of "$limit_time")" ]; then
    say "partition $partition runs a job for at most $limit_time: ask --time=$limit_time or less"
    exit 4
  fi
}

# ---- whether the cluster takes an array of COUNT tasks whose last is LAST: one line if not
check_array() {
  local count=$1 last=$2 config size tasks
  config=$(scontrol show config)
  size=$(sed -n 's/^MaxArraySize *= *//p' <<<"$config")
  tasks=$(sed -n 's/^SchedulerParameters *= *//p' <<<"$config" | tr ',' '\n' | sed -n 's/^max_array_tasks=//p')
  [ -n "$size" ] || size=1001  # Slurm's default
  [ "$size" -gt 0 ] || { say "this cluster runs no job arrays (MaxArraySize=0)"; exit 4; }
  if [ "$last" -ge "$size" ]; then
    say "this cluster's arrays end at task $((size - 1)) (MaxArraySize=$size), and task K studies shard K: ask $((size - 1)) tasks or fewer"
    exit 4
  fi
  if [ -n "$tasks" ] && [ "$count" -gt "$tasks" ]; then
    say "this cluster takes at most $tasks tasks in an array (max_array_tasks): ask $tasks tasks or fewer"
    exit 4
  fi
}

# ---- the array of the shards SPAN (3,5-7) of the run, and its merge: prints the two ids
submit_jobs() {
  local run=$1 span=$2 id array=- merge word merge_request=()
  id=$(sed -n 's/^run=//p' "$run/manifest")
  for word in "${request[@]}"; do
    case $word in --cpus-per-task=* | --mem=* | --time=*) ;; *) merge_request+=("$word") ;; esac
  done
  local dependency=()
  if [ -n "$span" ]; then
    array=$(sbatch --parsable "${request[@]}" --job-name="reachback-study-$id" --array="$span" \
      --output="$run/slurm-%A_%a.out" "$root/scripts/study_slurm.sh" task "$run") || return 1
    array=${array%%;*}
    dependency=(--dependency="afterany:$array")
  fi
  merge=$(sbatch --parsable "${merge_request[@]}" --job-name="reachback-study-$id" "${dependency[@]}" \
    --output="$run/slurm-%j-merge.out" "$root/scripts/study_slurm.sh" merge "$run") || {
    say "the array is job $array, but its merge job was refused; once the tasks have ended, resume merges"
    exit 1
  }
  echo "$array ${merge%%;*} $run"
}

need_slurm() {
  local tool
  for tool in sbatch sinfo squeue scontrol; do
    command -v "$tool" >/dev/null || { say "no $tool here: run this where Slurm's commands are"; exit 5; }
  done
}

case $mode in
  submit)
    root=$(cd "$(dirname "$0")/.." && pwd)
    tables=()
    take_request "$@"
    set -- "${rest[@]}"
    while [ $# -gt 0 ]; do
      case $1 in --lengths | --histogram | --histogram-bits | --pooled-histogram-bits) ;; *) break ;; esac
      tables+=("${1#--}")
      shift
      take_request "$@"
      set -- "${rest[@]}"
    done
    [ $# -ge 3 ] || { say "usage: study_slurm.sh submit [REQUEST]... [TABLE]... TASKS LIST OUT_DIR [OPTION]..."; exit 4; }
    tasks=$1 list=$2 out=$3
    shift 3
    case $tasks in '' | *[!0-9]* | 0*) say "TASKS must be a whole number from 1"; exit 4 ;; esac
    need_slurm
    check_array "$tasks" "$tasks"
    check_request
    settings=()
    for word in "${request[@]}"; do settings+=("request=$word"); done
    run=$("$root/scripts/study_plan.sh" slurm "$out" "$list" "$tasks" "${tables[@]}" "${settings[@]}" -- "$@")
    submit_jobs "$run" "1-$tasks" || { rm -rf "$run"; say "the array was refused; nothing was submitted"; exit 1; }
    ;;
  resume)
    root=$(cd "$(dirname "$0")/.." && pwd)
    take_request "$@"
    set -- "${rest[@]}"
    [ $# -eq 1 ] || { say "usage: study_slurm.sh resume [REQUEST]... RUN_DIR"; exit 4; }
    [ -f "$1/manifest" ] || { say "$1 holds no manifest: not a run folder"; exit 4; }
    run=$(cd "$1" && pwd)
    [ "$(sed -n 's/^recipe=//p' "$run/manifest")" = slurm ] || { say "$run is not a run of this script"; exit 4; }
    mapfile -t recorded < <(sed -n 's/^request=//p' "$run/manifest")
    request=("${recorded[@]}" "${request[@]}")
    need_slurm
    id=$(sed -n 's/^run=//p' "$run/manifest")
    queued=$(squeue --noheader --user="$(id -un)" --name="reachback-study-$id" --format=%i | paste -s -d ' ' -)
    [ -z "$queued" ] || { say "jobs of this run are still queued ($queued): resume once they have ended, or scancel them"; exit 4; }
    span=$("$root/scripts/study_merge.sh" --not-done "$run")
    if [ -n "$span" ]; then
      count=0 last=0
      for part in ${span//,/ }; do
        a=${part%-*} b=${part#*-}
        count=$((count + b - a + 1)) last=$b
      done
      check_array "$count" "$last"
    fi
    check_request
    submit_jobs "$run" "$span" || { say "the array was refused"; exit 1; }
    ;;
  task | merge)
    [ $# -eq 1 ] || { say "usage: study_slurm.sh $mode RUN_DIR"; exit 4; }
    run=$1
    [ -f "$run/manifest" ] || { say "$run holds no manifest: not a run folder"; exit 4; }
    # under sbatch this runs from Slurm's copy of the script: the clone is the manifest's
    while IFS= read -r line; do case $line in clone=*) clone=${line#*=} ;; esac; done < "$run/manifest"
    if [ "$mode" = merge ]; then exec "$clone/scripts/study_merge.sh" "$run"; fi
    : "${SLURM_ARRAY_TASK_ID:?not a task of a Slurm array}"
    threads=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-$(nproc)}}
    exec "$clone/scripts/study_shard.sh" "$run" "$SLURM_ARRAY_TASK_ID" --threads="$threads"
    ;;
  -h | --help)
    sed -n '3,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0"
    ;;
  *)
    say "usage: study_slurm.sh submit ... | resume ... | task RUN_DIR | merge RUN_DIR (see --help)"
    exit 4
    ;;
esac
