#!/usr/bin/env bash
# The tables of a study cut into shards, merged into those of one run, and its picture.
#   scripts/study_merge.sh RUN_DIR [DRAW OPTION]...   (--highlight=NAME...)
#   scripts/study_merge.sh --not-done RUN_DIR
# Takes exactly the shards that RUN_DIR/manifest names (1 to N, each done for this run's
# id, each with a row for every file of its shard, all with the same pairs and cap),
# refuses any other shard in RUN_DIR, and writes RUN_DIR/files.tsv, lengths.tsv,
# histogram.tsv (and histogram-bits.tsv where the run has it) and study.svg: byte for
# byte what one study of the whole list writes. Each table is written in a private
# folder of this merge, then renamed into place, so that two merges at once never meet.
# Needs nothing beside RUN_DIR (the run's program is there), so it runs as a job of its
# own. Exits with the highest status of the shards' studies (1 where a file could not be
# studied), or 1 with one line where a shard is missing or does not belong; for shards
# not done, that line names them and the command that studies them and merges.
# With --not-done it merges nothing and prints the shards not done (3,5-7, as Slurm
# writes an array's tasks), or nothing where every one is.
set -euo pipefail
say() { echo "study_merge.sh: $*" >&2; }
list_only=
[ "${1:-}" = --not-done ] && { list_only=1; shift; }
[ $# -ge 1 ] || { say "usage: study_merge.sh RUN_DIR [DRAW OPTION]... | --not-done RUN_DIR"; exit 4; }
run=$1
shift
[ -f "$run/manifest" ] || { say "$run holds no manifest: not a run folder"; exit 1; }
while IFS= read -r line; do
  case $line in
    run=*) id=${line#*=} ;;
    recipe=*) recipe=${line#*=} ;;
    clone=*) clone=${line#*=} ;;
    shards=*) n=${line#*=} ;;
    files=*) total=${line#*=} ;;
    tables=*) tables=${line#*=} ;;
  esac
done < "$run/manifest"

# ---- exactly the shards of this run
for done in "$run"/shard-*.done; do
  [ -e "$done" ] || continue
  k=${done##*/shard-}
  k=${k%.done}
  case $k in '' | *[!0-9]*) say "$done does not belong to a run"; exit 1 ;; esac
  [ "$k" -ge 1 ] && [ "$k" -le "$n" ] || { say "$done does not belong to this run of $n shards"; exit 1; }
done
# the shards not done, as Slurm writes an array's tasks (3,5-7), and the highest status
# of those done
status=0 spans= first= last=
add_span() { spans+=${spans:+,}$first; [ "$last" -eq "$first" ] || spans+=-$last; }
for ((k = 1; k <= n; k++)); do
  done="$run/shard-$k.done"
  if [ -f "$done" ]; then
    while IFS= read -r line; do
      case $line in
        run=*) [ "${line#*=}" = "$id" ] || { say "$done is of another run than $id"; exit 1; } ;;
        status=*) [ "${line#*=}" -le "$status" ] || status=${line#*=} ;;
      esac
    done < "$done"
  elif [ -n "$first" ] && [ "$k" -eq $((last + 1)) ]; then
    last=$k
  else
    [ -z "$first" ] || add_span
    first=$k last=$k
  fi
done
[ -z "$first" ] || add_span
if [ -n "$list_only" ]; then
  [ -z "$spans" ] || printf '%s\n' "$spans"
  exit 0
fi
if [ -n "$spans" ]; then
  case $recipe in
    slurm) resume=$(printf '%q resume %q' "$clone/scripts/study_slurm.sh" "$run") ;;
    *) resume=$(printf '%q --resume %q' "$clone/scripts/study_parallel.sh" "$run") ;;
  esac
  case $spans in *[,-]*) what="shards $spans of $n of run $id are" ;; *) what="shard $spans of $n of run $id is" ;; esac
  say "$what not done; $resume studies them and merges"
  exit 1
fi

# ---- each shard whole, and made with the same pairs and cap as the first one
shards=()
for ((k = 1; k <= n; k++)); do shards+=("$run/shard-$k.files"); done
# for each shard, in one pass: the files with rows (those with a row for the first pair:
# every file has one for each), the pairs of its first file in order, and its caps
k=0
while read -r rows these; do
  k=$((k + 1))
  wanted=$(( k * total / n - (k - 1) * total / n ))
  [ "$rows" -eq "$wanted" ] || { say "shard $k holds rows for $rows of its $wanted files"; exit 1; }
  [ "$k" -gt 1 ] || made=$these
  [ "$these" = "$made" ] || { say "shard $k was studied with other options than shard 1: $these, not $made"; exit 1; }
done < <(awk -F '\t' '
  function shard_done(   c, caps) {
    for (c in cap) caps = caps (caps == "" ? "" : ",") c
    print n + 0, "pairs " pairs " and cap " caps
    n = 0; pairs = ""; first = ""; split("", cap)
  }
  FNR == 1 { if (NR > 1) shard_done(); for (i = 1; i <= NF; i++) at[$i] = i; next }
  { p = $at["order"] "/" $at["state_bits"]; cap[$at["cap"]] = 1 }
  FNR == 2 { first = p }
  p == first { n++ }
  n == 1 { pairs = pairs (pairs == "" ? "" : ",") p }
  END { shard_done() }' "${shards[@]}")
[ "$k" -eq "$n" ] || { say "the shards' tables in $run cannot all be read"; exit 1; }

# ---- the merged tables, each put in place whole, then the picture drawn from them
private=$(mktemp -d "$run/.merge.XXXXXX")
trap 'rm -rf "$private"' EXIT
merged=()
for table in $tables; do
  shards=()
  for ((k = 1; k <= n; k++)); do shards+=("$run/shard-$k.$table"); done
  awk 'FNR > 1 || NR == 1' "${shards[@]}" > "$private/$table.tsv"
  mv "$private/$table.tsv" "$run/$table.tsv"
  merged+=("$run/$table.tsv")
done
"$run/reachback-study" --draw "$@" -o "$run/study.svg" -- "${merged[@]}"
say "merged the $n shards of run $id ($total files) into $run"
exit "$status"
