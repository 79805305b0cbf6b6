#!/usr/bin/env bash
# The manifest of a study cut into shards: which run, how many shards, how many files,
# which tables. Every shard and the merge read it; a run folder holds one run only.
#   scripts/study_plan.sh RUN_DIR LIST N ID [histogram] [histogram-bits]
# Writes RUN_DIR/manifest (creating RUN_DIR), or checks that the one there says the same
# (the tasks of a Slurm array each call it), and refuses a run folder of another run.
set -euo pipefail
say() { echo "study_plan.sh: $*" >&2; }
[ $# -ge 4 ] || { say "usage: study_plan.sh RUN_DIR LIST N ID [histogram] [histogram-bits]"; exit 4; }
run=$1 list=$2 n=$3 id=$4
shift 4
# the reach histogram always: the picture draws its medians from it
tables="files lengths histogram"
for table in "$@"; do
  case $table in histogram) ;; histogram-bits) tables="$tables $table" ;; *) say "no table $table"; exit 4 ;; esac
done
[ -r "$list" ] || { say "cannot read the list $list"; exit 1; }
case $n in '' | *[!0-9]* | 0) say "N must be a whole number from 1"; exit 4 ;; esac
# the names in the list, a last one without its NUL included
total=$(tr -cd '\0' < "$list" | wc -c)
if [ -s "$list" ] && [ -n "$(tail -c 1 "$list" | tr -d '\0')" ]; then total=$((total + 1)); fi
[ "$total" -ge "$n" ] || { say "$total files for $n shards: use no more shards than files"; exit 4; }
manifest=$(printf 'run=%s\nshards=%s\nfiles=%s\ntables=%s\n' "$id" "$n" "$total" "$tables")
mkdir -p "$run"
if [ -f "$run/manifest" ]; then
  [ "$(cat "$run/manifest")" = "$manifest" ] || { say "$run holds another run: use a folder of its own"; exit 4; }
  exit 0
fi
printf '%s\n' "$manifest" > "$run/manifest.new.$$"
mv "$run/manifest.new.$$" "$run/manifest"
