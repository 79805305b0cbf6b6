#!/usr/bin/env bash
# A study cut into shards and run by GNU parallel, on this machine or on several, then
# merged into the tables and the picture of one run.
#   scripts/study_parallel.sh [--shards N] [--jobs J] [--sshloginfile FILE]
#                             [TABLE]... LIST OUT_DIR [OPTION]...
#   scripts/study_parallel.sh [--jobs J] [--sshloginfile FILE] --resume RUN_DIR
# LIST holds the files, NUL-separated, in the order wanted in the tables (find ...
# -print0 | sort -z > corpus.list). The run gets a folder of its own, OUT_DIR/run-ID
# (study_plan.sh), whose path is printed first; its shards go there, and so do the
# merged tables and the picture (study_merge.sh): files, and the pooled lengths and
# reach histogram (summed over the files: kilobytes at any number of them), which the
# picture draws from. Each TABLE adds one: the per-file --lengths, --histogram and
# --histogram-bits (each row of every file: about as large as the corpus; the picture
# then draws from these), and --pooled-histogram-bits. OPTIONs go to every shard's
# study (--order=0,2 --state-bits=32,64, --cap, --positions=DIR ...) and are the run's.
#   --shards N        shards (default: 4 for each job, at most one a file)
#   --jobs J          shards at once on each machine (default: 4); each study then takes
#                     its share of the CPUs, --threads being the CPUs / J
#   --sshloginfile F  run the shards on the machines of F (GNU parallel's format: one
#                     "[N/]host" a line, ":" for this one), which must see this folder,
#                     this clone and the files at the same paths (a shared file system)
#   --resume RUN_DIR  study the shards of that run that are not done (a run stopped, or
#                     one of whose shards failed), with the run's own options, and merge
# Where a shard fails, the others are stopped and the merge names those not done.
# The study is $REACHBACK_STUDY, else build/reachback-study of this clone, built first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "study_parallel.sh: $*" >&2; }
shards= jobs=4 logins= resume= tables=()
while [ $# -gt 0 ]; do
  case $1 in
    --shards) shards=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --sshloginfile) logins=$2; shift 2 ;;
    --resume) resume=$2; shift 2 ;;
    --lengths | --histogram | --histogram-bits | --pooled-histogram-bits) tables+=("${1#--}"); shift ;;
    -h | --help) sed -n '2,/^set -e/{/^set -e/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) say "unknown option $1"; exit 4 ;;
    *) break ;;
  esac
done
command -v parallel >/dev/null || { say "GNU parallel is missing (Debian: apt-get install parallel)"; exit 5; }
if [ -n "$resume" ]; then
  [ $# -eq 0 ] || { say "--resume takes the run's own list and options, no others"; exit 4; }
  [ -f "$resume/manifest" ] || { say "$resume holds no manifest: not a run folder"; exit 4; }
  run=$(cd "$resume" && pwd)
  span=$("$root/scripts/study_merge.sh" --not-done "$run")
  todo=$(for part in ${span//,/ }; do seq "${part%-*}" "${part#*-}"; done)
else
  [ $# -ge 2 ] || { say "usage: study_parallel.sh [--shards N] [--jobs J] [--sshloginfile F] LIST OUT_DIR [OPTION]..."; exit 4; }
  list=$1 out=$2
  shift 2
  files=$(tr -cd '\0' < "$list" | wc -c)
  [ -z "$shards" ] && shards=$(( files < 4 * jobs ? (files > 0 ? files : 1) : 4 * jobs ))
  run=$("$root/scripts/study_plan.sh" parallel "$out" "$list" "$shards" "${tables[@]}" -- "$@")
  todo=$(seq 1 "$shards")
fi
printf '%s\n' "$run"
threads=$(( $(nproc) / jobs > 0 ? $(nproc) / jobs : 1 ))
where=()
if [ -n "$logins" ]; then
  where=(--sshloginfile "$logins" --workdir "$PWD")
else
  where=(-j "$jobs")
fi
# a shard that fails stops the others; the merge then names every shard not done
if [ -n "$todo" ]; then
  printf '%s\n' $todo | parallel --will-cite -q --halt now,fail=1 "${where[@]}" \
    "$root/scripts/study_shard.sh" "$run" {} --threads="$threads" || true
fi
exec "$root/scripts/study_merge.sh" "$run"
