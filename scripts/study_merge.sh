#!/usr/bin/env bash
# The tables of a study cut into shards, merged into those of one run, and its picture.
#   scripts/study_merge.sh RUN_DIR [DRAW OPTION]...   (--highlight=NAME...)
#   scripts/study_merge.sh --not-done RUN_DIR
# Takes exactly the shards that RUN_DIR/manifest names (1 to N, each done for this run's
# id, each with a row for every file of its shard, all with the same pairs and cap),
# refuses any other shard in RUN_DIR, and writes RUN_DIR/files.tsv, pooled-lengths.tsv,
# pooled-histogram.tsv (the shards' rows added up), each other table the run has
# (lengths.tsv, histogram.tsv, histogram-bits.tsv: the shards' rows in turn;
# pooled-histogram-bits.tsv) and study.svg, drawn from the per-file tables where the run
# has them, else the pooled ones: byte for byte what one study of the whole list writes,
# and what --draw makes of its tables. Each table is written in a private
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
# A pooled table's rows, added up key by key (its first columns: the pair, the window
# length, and the reach of a histogram) and put in the order one study writes them: by
# order, state bits, window length, reach. Every number is a sum but a pooled length's
# top_lines and top_file: the most lines of one file, and the first such file (a later
# shard's file takes it only with more lines). A sum stays below 2^53, exact in awk.
pool() {  # pool KEY_COLUMNS FILE...
  local keys=$1
  shift
  awk -F '\t' -v OFS='\t' -v keys="$keys" '
    FNR == 1 { if (NR == 1) { print; for (i = 1; i <= NF; i++) if ($i == "top_lines") top_at = i } next }
    {
      key = $1
      for (i = 2; i <= keys; i++) key = key OFS $i
      if (!(key in seen)) { seen[key] = 1; order[++count] = key }
      sums = top_at ? top_at - 1 : NF
      for (i = keys + 1; i <= sums; i++) sum[key, i] += $i
      if (top_at && $top_at + 0 > top[key] + 0) { top[key] = $top_at; top_file[key] = $(top_at + 1) }
    }
    END {
      for (k = 1; k <= count; k++) {
        key = order[k]
        line = key
        for (i = keys + 1; i <= sums; i++) line = line OFS sprintf("%.0f", sum[key, i])
        if (top_at) line = line OFS top[key] OFS top_file[key]
        print line
      }
    }' "$@" | {
    IFS= read -r header
    printf '%s\n' "$header"
    local by=(-k2,2n -k1,1n -k3,3n)
    [ "$keys" -eq 3 ] || by+=(-k4,4n)
    LC_ALL=C sort -t "$(printf '\t')" "${by[@]}"
  }
}
merged=() drawn=()
for table in $tables; do
  shards=()
  for ((k = 1; k <= n; k++)); do shards+=("$run/shard-$k.$table"); done
  case $table in
    pooled-lengths) pool 3 "${shards[@]}" > "$private/$table.tsv" ;;
    pooled-histogram*) pool 4 "${shards[@]}" > "$private/$table.tsv" ;;
    *) awk 'FNR > 1 || NR == 1' "${shards[@]}" > "$private/$table.tsv" ;;
  esac
  mv "$private/$table.tsv" "$run/$table.tsv"
  merged+=("$table")
done
# the picture from the files table and, of each kind, the per-file table where the run
# has it, else the pooled one
for table in files lengths histogram histogram-bits; do
  case " ${merged[*]} " in
    *" $table "*) drawn+=("$run/$table.tsv") ;;
    *" pooled-$table "*) drawn+=("$run/pooled-$table.tsv") ;;
  esac
done
"$run/reachback-study" --draw "$@" -o "$run/study.svg" -- "${drawn[@]}"
say "merged the $n shards of run $id ($total files) into $run"
exit "$status"
