#!/usr/bin/env bash
# One shard of a study cut into shards: shard K of the N of the run in RUN_DIR
# (study_plan.sh made it).
#   scripts/study_shard.sh RUN_DIR K [--threads=T]
# Names floor((K-1) n / N) + 1 .. floor(K n / N) of the n names in the run's list (so
# every shard holds floor(n/N) or ceil(n/N) names, none empty since n >= N) are studied,
# from the folder the run was planned in (its names may be relative to it), by the run's
# program with the run's options (its manifest's option= lines: a shard takes no others,
# so that every shard of a run, a redone one too, counts the same way) into
# RUN_DIR/shard-K.list, shard-K.files and a shard-K.TABLE for each other table of
# the manifest, and, last, shard-K.done: the run's id and the study's exit status. A
# shard done before is undone first, so that a redo stopped half-way is not done.
# It exits 0 once every row of the shard is written, also when some files could not be
# studied (their rows say why, shard-K.done keeps the status for the merge).
set -euo pipefail
say() { echo "study_shard.sh: $*" >&2; }
usage="usage: study_shard.sh RUN_DIR K [--threads=T]"
[ $# -ge 2 ] || { say "$usage"; exit 4; }
run=$1 k=$2
shift 2
threads=()
case $# in
  0) ;;
  1) case $1 in --threads=*) threads=("$1") ;; *) say "$usage"; exit 4 ;; esac ;;
  2) [ "$1" = --threads ] || { say "$usage"; exit 4; }; threads=("--threads=$2") ;;
  *) say "$usage"; exit 4 ;;
esac
[ -f "$run/manifest" ] || { say "$run holds no manifest: not a run folder"; exit 4; }
options=()
while IFS= read -r line; do
  case $line in
    run=*) id=${line#*=} ;;
    cwd=*) cwd=${line#*=} ;;
    shards=*) n=${line#*=} ;;
    files=*) total=${line#*=} ;;
    tables=*) tables=${line#*=} ;;
    option=*) options+=("${line#*=}") ;;
  esac
done < "$run/manifest"
case $k in '' | *[!0-9]*) say "K must be a whole number"; exit 4 ;; esac
[ "$k" -ge 1 ] && [ "$k" -le "$n" ] || { say "the run has no shard $k, but 1 to $n"; exit 4; }
run=$(cd "$run" && pwd)
rm -f "$run/shard-$k.done"
cd "$cwd"

# ---- this shard's names
first=$(( (k - 1) * total / n ))  # names before this shard
last=$(( k * total / n ))
# head first: tail reads all that head writes, so no writer of the pipe is cut off (a tail
# cut off by head on a long list dies of SIGPIPE, which pipefail makes the shard's failure)
head -z -n "$last" "$run/list" | tail -z -n +$((first + 1)) > "$run/shard-$k.list"

# ---- the study
outputs=()
for table in $tables; do
  [ "$table" = files ] || outputs+=("--$table=$run/shard-$k.$table")
done
status=0
"$run/reachback-study" --files0-from="$run/shard-$k.list" --tsv "${outputs[@]}" "${threads[@]}" "${options[@]}" \
  > "$run/shard-$k.files" || status=$?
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
