#!/usr/bin/env bash
#SBATCH --job-name=reachback-study
#SBATCH --cpus-per-task=16
# A study cut into the tasks of a Slurm job array, and the job that merges them once
# every task has succeeded.
#   scripts/study_slurm.sh submit TASKS [--histogram-bits] LIST OUT_DIR [OPTION]...
#       submits the array of TASKS tasks (each on its --cpus-per-task) and the merge job
#       (afterok), and prints the two job ids; the run's shards go to OUT_DIR/run-JOBID,
#       the merged tables and the picture to OUT_DIR
#   scripts/study_slurm.sh task [--histogram-bits] LIST OUT_DIR [OPTION]...
#       what each task runs: shard SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN + 1 of
#       SLURM_ARRAY_TASK_COUNT, of the run SLURM_ARRAY_JOB_ID, on the CPUs Slurm gave it
# Every task gets floor(n/N) or ceil(n/N) of the n files, none empty (TASKS <= n), and
# succeeds once all its rows are written, so that the merge runs; the merge takes the
# shards of this run only (study_merge.sh).
# LIST and OUT_DIR must be on a file system that every node sees, and so must this
# clone, whose build/reachback-study is built by submit (or $REACHBACK_STUDY).
set -euo pipefail
say() { echo "study_slurm.sh: $*" >&2; }
# under sbatch the script runs from a spool copy: this clone is where it was submitted
root=${REACHBACK_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
mode=${1:-}
shift || true
case $mode in
  submit)
    [ $# -ge 3 ] || { say "usage: study_slurm.sh submit TASKS [--histogram-bits] LIST OUT_DIR [OPTION]..."; exit 4; }
    tasks=$1
    shift
    if [ -z "${REACHBACK_STUDY:-}" ]; then
      cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >&2
      cmake --build "$root/build" -j"$(nproc)" --target reachback-study >&2
      export REACHBACK_STUDY="$root/build/reachback-study"
    fi
    export REACHBACK_ROOT="$root"
    args=()
    while [ $# -gt 0 ] && [ "${1#--histogram}" != "$1" ]; do args+=("$1"); shift; done
    [ $# -ge 2 ] || { say "submit needs LIST and OUT_DIR"; exit 4; }
    list=$(realpath "$1") out=$(realpath -m "$2")
    shift 2
    mkdir -p "$out"
    array=$(sbatch --parsable --export=ALL --array="1-$tasks" --output="$out/slurm-%A_%a.out" \
      "$root/scripts/study_slurm.sh" task "${args[@]}" "$list" "$out" "$@")
    array=${array%%;*}
    merge=$(sbatch --parsable --export=ALL --dependency="afterok:$array" --output="$out/slurm-%j-merge.out" \
      "$root/scripts/study_merge.sh" "$out/run-$array" "$out")
    echo "$array ${merge%%;*}"
    ;;
  task)
    tables=()
    while [ $# -gt 0 ] && [ "${1#--histogram}" != "$1" ]; do tables+=("${1#--}"); shift; done
    [ $# -ge 2 ] || { say "usage: study_slurm.sh task [--histogram-bits] LIST OUT_DIR [OPTION]..."; exit 4; }
    : "${SLURM_ARRAY_JOB_ID:?not a task of a Slurm array}" "${SLURM_ARRAY_TASK_ID:?}" "${SLURM_ARRAY_TASK_COUNT:?}"
    list=$1 out=$2
    shift 2
    run="$out/run-$SLURM_ARRAY_JOB_ID"
    "$root/scripts/study_plan.sh" "$run" "$list" "$SLURM_ARRAY_TASK_COUNT" "$SLURM_ARRAY_JOB_ID" "${tables[@]}"
    k=$(( SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-1} + 1 ))
    threads=${SLURM_CPUS_PER_TASK:-$(nproc)}
    exec "$root/scripts/study_shard.sh" "$list" "$run" "$k" --threads "$threads" "$@"
    ;;
  *)
    say "usage: study_slurm.sh submit TASKS ... | task ... (see the top of this script)"
    exit 4
    ;;
esac
