#!/usr/bin/env bash
# One shard of a study cut into shards: shard K of the N of the run in RUN_DIR.
#   scripts/study_shard.sh LIST RUN_DIR K [OPTION]...
# Names floor((K-1) n / N) + 1 .. floor(K n / N) of the n names in the NUL-separated LIST
# (so every shard holds floor(n/N) or ceil(n/N) names, none empty since n >= N) are
# studied with the OPTIONs (--order, --state-bits, --cap, --threads, --positions=DIR...)
# into RUN_DIR/shard-K.list, shard-K.files and a shard-K.TABLE for each other table of
# the manifest, and, last, shard-K.done: the run's id and the study's exit status.
# It exits 0 once every row of the shard is written, also when some files could not be
# studied (their rows say why, shard-K.done keeps the status for the merge), so that a
# job that waits for the shards to succeed (Slurm's afterok) runs.
# The study is $REACHBACK_STUDY, else build/reachback-study of this clone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
study=${REACHBACK_STUDY:-$root/build/reachback-study}
say() { echo "study_shard.sh: $*" >&2; }
[ $# -ge 3 ] || { say "usage: study_shard.sh LIST RUN_DIR K [OPTION]..."; exit 4; }
list=$1 run=$2 k=$3
shift 3
[ -x "$study" ] || { say "no program at $study: build it first (scripts/run.sh does)"; exit 5; }
[ -f "$run/manifest" ] || { say "$run holds no manifest: not a run folder"; exit 4; }
field() { sed -n "s/^$1=//p" "$run/manifest"; }
id=$(field run) n=$(field shards) total=$(field files)
case $k in '' | *[!0-9]*) say "K must be a whole number"; exit 4 ;; esac
[ "$k" -ge 1 ] && [ "$k" -le "$n" ] || { say "the run has no shard $k, but 1 to $n"; exit 4; }

# ---- this shard's names
first=$(( (k - 1) * total / n ))  # names before this shard
last=$(( k * total / n ))
# head first: tail reads all that head writes, so no writer of the pipe is cut off (a tail
# cut off by head on a long list dies of SIGPIPE, which pipefail makes the shard's failure)
head -z -n "$last" "$list" | tail -z -n +$((first + 1)) > "$run/shard-$k.list"

# ---- the study
tables=()
for table in $(field tables); do
  [ "$table" = files ] || tables+=("--$table=$run/shard-$k.$table")
done
status=0
"$study" --files0-from="$run/shard-$k.list" --tsv "${tables[@]}" "$@" > "$run/shard-$k.files" || status=$?
# the files with rows: those with a row for the first pair (every file has one for each)
rows=$(awk -F '\t' 'NR == 1 { for (i = 1; i <= NF; i++) at[$i] = i; next }
    { p = $at["order"] "/" $at["state_bits"] } NR == 2 { first = p } p == first { n++ } END { print n + 0 }' \
  "$run/shard-$k.files")
if [ "$rows" -ne $((last - first)) ]; then
  say "shard $k of $n: rows for $rows of its $((last - first)) files (exit status $status)"
  exit $(( status == 0 ? 1 : status ))
fi
printf 'run=%s\nstatus=%s\n' "$id" "$status" > "$run/shard-$k.done.new"
mv "$run/shard-$k.done.new" "$run/shard-$k.done"
