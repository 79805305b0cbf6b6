#!/usr/bin/env bash
# The study's Slurm recipe on a real single-node Slurm of the test's own (cluster.sh):
# an array of tasks and its merge give the tables and the picture of one local run byte
# for byte; a task cancelled while it runs makes the merge job end at once, with the
# line that names its shard and the resume command; that command studies the shard and
# merges, to the same bytes. Every wait is bounded; the daemons are stopped by their
# pids and the test's folder removed whatever happens.
#   tests/slurm/study_on_slurm.sh STUDY SCRIPTS_DIR
# Exits 77 (CTest's skip) with the reason where a Slurm cannot be started here.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: study_on_slurm.sh STUDY SCRIPTS_DIR" >&2; exit 4; }
study=$(realpath "$1") scripts=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'bash "$here/cluster.sh" stop "$dir/cluster"; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
status=0
bash "$here/cluster.sh" start "$dir/cluster" $$ || status=$?
[ "$status" -eq 0 ] || { [ "$status" -ne 1 ] || tail -n 20 "$dir"/cluster/*.log >&2; exit "$status"; }
export SLURM_CONF=$dir/cluster/slurm.conf
cd "$dir"

# ---- a corpus of 300 files of 200 B to 4 KB, words picked by a fixed generator
mkdir corpus
awk 'BEGIN {
  split("the of coder state reach window byte model order bits and a to in", word, " ")
  x = 12345
  for (k = 1; k <= 300; k++) {
    file = sprintf("corpus/file %03d.txt", k); size = 200 + (k * 7919) % 3800; text = ""
    while (length(text) < size) { x = (x * 1103515245 + 12345) % 2147483648; text = text word[1 + int(x / 65536) % 14] (x % 7 ? " " : "\n") }
    printf "%s", text > file; close(file)
  }
}'
find corpus -type f -print0 | sort -z > corpus.list
mkdir one
"$study" --files0-from=corpus.list --tsv --pooled-lengths=one/pooled-lengths.tsv \
  --pooled-histogram=one/pooled-histogram.tsv > one/files.tsv
"$study" --draw -o one/study.svg one/files.tsv one/pooled-lengths.tsv one/pooled-histogram.tsv

# a run's jobs, until none is queued (90 s at most)
wait_run() {
  local id
  id=$(sed -n 's/^run=//p' "$1/manifest")
  for _ in $(seq 450); do
    [ -z "$(squeue --noheader --name="reachback-study-$id" --format=%i)" ] && return 0
    sleep 0.2
  done
  squeue >&2
  fail "the jobs of $1 are still queued after 90 s"
}
same_as_one_run() {
  local table
  for table in files.tsv pooled-lengths.tsv pooled-histogram.tsv study.svg; do
    cmp "one/$table" "$1/$table" || fail "$1/$table differs from one run's"
  done
}
# a job's state and exit code while slurmctld still keeps it (MinJobAge: 300 s)
job_end() { scontrol show job "$1" | grep -o -E '(JobState|ExitCode)=[^ ]+' | paste -s -d ' ' -; }

# ---- two arrays with the cluster's defaults into one folder at once, and their merges
export REACHBACK_STUDY=$study
read -r array merge run < <(bash "$scripts/study_slurm.sh" submit 6 corpus.list out) || fail "submit"
read -r other other_merge other_run < <(bash "$scripts/study_slurm.sh" submit 4 corpus.list out) || fail "submit"
wait_run "$run"
wait_run "$other_run"
for job in "$merge" "$other_merge"; do
  [ "$(job_end "$job")" = "JobState=COMPLETED ExitCode=0:0" ] || fail "merge job $job: $(job_end "$job")"
done
same_as_one_run "$run"
same_as_one_run "$other_run"
echo "ok: arrays of 6 and 4 tasks ($array, $other) into one folder, and their merges ($merge, $other_merge), each give one run's tables and picture"

# ---- the merge submitted by hand, as a job of its own
rm "$run"/*.tsv "$run/study.svg"
job=$(sbatch --parsable --output="$dir/by-hand.out" "$scripts/study_merge.sh" "$run")
for _ in $(seq 300); do [ -z "$(squeue --noheader --jobs="$job" --format=%i 2>/dev/null)" ] && break; sleep 0.2; done
[ "$(job_end "$job")" = "JobState=COMPLETED ExitCode=0:0" ] || fail "sbatch study_merge.sh: $(job_end "$job")"
same_as_one_run "$run"
echo "ok: sbatch study_merge.sh RUN_DIR ($job) merges again"

# ---- a task cancelled while it runs: the study of shard 3 waits for the gate, so the
# task is still running when it is cancelled
cat > held-study <<EOF
#!/bin/sh
case "\$*" in
  *shard-3.list*)
    [ -e '$dir/gate' ] || : > '$dir/held'
    for _ in \$(seq 600); do [ -e '$dir/gate' ] && break; sleep 0.1; done ;;
esac
exec '$study' "\$@"
EOF
chmod +x held-study
export REACHBACK_STUDY=$dir/held-study
read -r array merge run < <(bash "$scripts/study_slurm.sh" submit 6 corpus.list out) || fail "submit"
for _ in $(seq 300); do [ -e held ] && break; sleep 0.2; done
[ -e held ] || fail "task ${array}_3 did not start within 60 s"
scancel "${array}_3"
wait_run "$run"
[ "$(job_end "${array}_3")" = "JobState=CANCELLED ExitCode=0:15" ] || fail "task ${array}_3: $(job_end "${array}_3")"
[ "$(job_end "$merge")" = "JobState=FAILED ExitCode=1:0" ] || fail "merge job $merge: $(job_end "$merge")"
id=$(sed -n 's/^run=//p' "$run/manifest")
wanted="study_merge.sh: shard 3 of 6 of run $id is not done; $(printf '%q resume %q' "$scripts/study_slurm.sh" "$run") studies them and merges"
[ "$(cat "$run/slurm-$merge-merge.out")" = "$wanted" ] || fail "the merge job said: $(cat "$run/slurm-$merge-merge.out")"
[ ! -e "$run/files.tsv" ] || fail "a merge without shard 3 left tables"
echo "ok: task ${array}_3 cancelled while it ran; merge job $merge ended with: $wanted"

# ---- the resume: that shard alone, then the merge
: > gate
read -r again merge_again resumed < <(bash "$scripts/study_slurm.sh" resume "$run") || fail "resume"
[ "$resumed" = "$run" ] || fail "resume answered the run $resumed"
wait_run "$run"
[ "$(job_end "$merge_again")" = "JobState=COMPLETED ExitCode=0:0" ] || fail "merge job $merge_again: $(job_end "$merge_again")"
[ "$(ls "$run"/slurm-"$again"_*.out)" = "$run/slurm-${again}_3.out" ] || fail "the resume ran other tasks than 3"
same_as_one_run "$run"
echo "ok: the resume (task ${again}_3, merge $merge_again) gives one run's tables and picture"
