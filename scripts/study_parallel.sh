#!/usr/bin/env bash
# A study cut into shards and run by GNU parallel, on this machine or on several, then
# merged into the tables and the picture of one run.
#   scripts/study_parallel.sh [--shards N] [--jobs J] [--sshloginfile FILE]
#                             [--histogram-bits] LIST OUT_DIR [OPTION]...
# LIST holds the files, NUL-separated, in the order wanted in the tables (find ...
# -print0 | sort -z > corpus.list). The run's shards go to OUT_DIR/run-ID (ID: the date,
# the time and this script's process), the merged tables and the picture to OUT_DIR
# (study_merge.sh): files, lengths and the reach histogram, which the picture draws
# from, and with --histogram-bits that of the reach in bits (--histogram is accepted and
# changes nothing). OPTIONs go to every shard's study (--order=0,2 --state-bits=32,64,
# --cap, --positions=DIR ...).
#   --shards N        shards (default: 4 for each job, at most one a file)
#   --jobs J          shards at once on each machine (default: 4); each study then takes
#                     its share of the CPUs, --threads being the CPUs / J
#   --sshloginfile F  run the shards on the machines of F (GNU parallel's format: one
#                     "[N/]host" a line, ":" for this one), which must see this folder,
#                     this clone and the files at the same paths (a shared file system)
# The study is $REACHBACK_STUDY, else build/reachback-study of this clone, built first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "study_parallel.sh: $*" >&2; }
shards= jobs=4 logins= tables=()
while [ $# -gt 0 ]; do
  case $1 in
    --shards) shards=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --sshloginfile) logins=$2; shift 2 ;;
    --histogram | --histogram-bits) tables+=("${1#--}"); shift ;;
    --) shift; break ;;
    -*) say "unknown option $1"; exit 4 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { say "usage: study_parallel.sh [--shards N] [--jobs J] [--sshloginfile F] LIST OUT_DIR [OPTION]..."; exit 4; }
list=$(realpath "$1") out=$(realpath -m "$2")
shift 2
command -v parallel >/dev/null || { say "GNU parallel is missing (Debian: apt-get install parallel)"; exit 5; }
if [ -z "${REACHBACK_STUDY:-}" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >&2
  cmake --build "$root/build" -j"$(nproc)" --target reachback-study >&2
  export REACHBACK_STUDY="$root/build/reachback-study"
fi
files=$(tr -cd '\0' < "$list" | wc -c)
[ -z "$shards" ] && shards=$(( files < 4 * jobs ? (files > 0 ? files : 1) : 4 * jobs ))
id=$(date +%Y%m%d-%H%M%S)-$$
run="$out/run-$id"
"$root/scripts/study_plan.sh" "$run" "$list" "$shards" "$id" "${tables[@]}"
threads=$(( $(nproc) / jobs > 0 ? $(nproc) / jobs : 1 ))
where=()
if [ -n "$logins" ]; then
  where=(--sshloginfile "$logins" --workdir "$PWD" --env REACHBACK_STUDY)
else
  where=(-j "$jobs")
fi
seq 1 "$shards" | parallel --will-cite -q --halt now,fail=1 "${where[@]}" \
  "$root/scripts/study_shard.sh" "$list" "$run" {} --threads "$threads" "$@"
"$root/scripts/study_merge.sh" "$run" "$out"
