#!/usr/bin/env bash
# A new run of a study cut into shards: its own folder, holding everything its shards
# and its merge read, so that a shard done later (a resumed one) is done exactly as the
# others were, whatever happens meanwhile to the list, the options or the clone's build.
#   scripts/study_plan.sh RECIPE OUT_DIR LIST N [TABLE]... [KEY=VALUE]... -- [OPTION]...
# Makes OUT_DIR/run-ID (ID: the date, the time, this host and this script's process; a
# folder that exists already is refused) and prints its path. It holds:
#   list             the run's own copy of LIST (NUL-separated names)
#   reachback-study  the run's own copy of the program ($REACHBACK_STUDY, else the
#                    clone's build/reachback-study, built here first)
#   manifest         run=ID, recipe=RECIPE (the script that runs it: slurm or parallel),
#                    clone=, cwd= (this folder, from which the list's names are
#                    taken), shards=N, files=, tables= (files pooled-lengths
#                    pooled-histogram, then each TABLE asked for: lengths, histogram,
#                    histogram-bits, pooled-histogram-bits), one option= line for each OPTION of
#                    the study, in order, and each KEY=VALUE (the recipe's own
#                    settings, such as its request= lines)
# The OPTIONs are tried on an empty list first, so that a wrong one is refused here, not
# by every shard.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "study_plan.sh: $*" >&2; }
usage="usage: study_plan.sh RECIPE OUT_DIR LIST N [TABLE]... [KEY=VALUE]... -- [OPTION]..."
[ $# -ge 5 ] || { say "$usage"; exit 4; }
recipe=$1 out=$2 list=$3 n=$4
shift 4
# the pooled tables always (kilobytes at any number of files; the picture draws from
# them), the per-file ones where asked
tables="files pooled-lengths pooled-histogram" settings=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case $1 in
    lengths | histogram | histogram-bits | pooled-histogram-bits)
      case " $tables " in *" $1 "*) ;; *) tables="$tables $1" ;; esac ;;
    run=* | recipe=* | clone=* | cwd=* | shards=* | files=* | tables=* | option=*) say "$1: the plan's own key"; exit 4 ;;
    [a-z]*=*) settings+=("$1") ;;
    *) say "no table $1"; exit 4 ;;
  esac
  shift
done
[ $# -gt 0 ] || { say "$usage"; exit 4; }
shift
newline=$'\n'
for word in "$root" "$PWD" "${settings[@]}" "$@"; do
  case $word in *"$newline"*) say "a line end in '$word' cannot go in a manifest"; exit 4 ;; esac
done
[ -r "$list" ] || { say "cannot read the list $list"; exit 1; }
case $n in '' | *[!0-9]* | 0) say "N must be a whole number from 1"; exit 4 ;; esac
# the names in the list, a last one without its NUL included
total=$(tr -cd '\0' < "$list" | wc -c)
if [ -s "$list" ] && [ -n "$(tail -c 1 "$list" | tr -d '\0')" ]; then total=$((total + 1)); fi
[ "$total" -ge "$n" ] || { say "$total files for $n shards: use no more shards than files"; exit 4; }

# ---- the program: built under a lock, so that two runs planned at once never build in
# the same folder at the same time
study=${REACHBACK_STUDY:-}
if [ -z "$study" ]; then
  mkdir -p "$root/build"
  flock "$root/build/.study-build.lock" sh -c \
    'cmake -S "$1" -B "$1/build" -DCMAKE_BUILD_TYPE=Release && cmake --build "$1/build" -j"$(nproc)" --target reachback-study' \
    sh "$root" >&2
  study=$root/build/reachback-study
fi
[ -x "$study" ] || { say "no program at $study"; exit 5; }
"$study" --files0-from=/dev/null --tsv "$@" > /dev/null || { say "the study refuses these options"; exit 4; }

# ---- the run's folder, new
mkdir -p "$out"
id=$(date +%Y%m%d-%H%M%S)-$(uname -n | cut -d . -f 1)-$$
run=$(cd "$out" && pwd)/run-$id
mkdir "$run" 2>/dev/null || { say "cannot make $run (one of that name exists already?)"; exit 1; }
cp "$list" "$run/list" && cp "$study" "$run/reachback-study" ||
  { rm -rf "$run"; say "cannot copy the list and the program into $run"; exit 1; }
"$run/reachback-study" --version > /dev/null 2>&1 || {
  rm -rf "$run"
  say "a program in $out cannot be run (a file system mounted noexec?): choose another OUT_DIR"
  exit 1
}
{
  printf 'run=%s\nrecipe=%s\nclone=%s\ncwd=%s\nshards=%s\nfiles=%s\ntables=%s\n' \
    "$id" "$recipe" "$root" "$PWD" "$n" "$total" "$tables"
  for option in "$@"; do printf 'option=%s\n' "$option"; done
  for setting in "${settings[@]}"; do printf '%s\n' "$setting"; done
} > "$run/manifest.new"
mv "$run/manifest.new" "$run/manifest"
printf '%s\n' "$run"
