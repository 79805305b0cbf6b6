#!/usr/bin/env bash
# The tables of a study cut into shards, merged into those of one run, and its picture.
#   scripts/study_merge.sh RUN_DIR OUT_DIR [DRAW OPTION]...   (--highlight=NAME...)
# Takes exactly the shards that RUN_DIR/manifest names (1 to N, each done for this run's
# id, each with a row for every file of its shard), refuses any other shard in RUN_DIR,
# and writes OUT_DIR/files.tsv, lengths.tsv, histogram.tsv (and histogram-bits.tsv where
# the run has it) and study.svg: byte for byte what one study of the whole list
# writes. Exits with the highest status of the shards' studies (1 where a file could not
# be studied), or 1 with one line where a shard is missing or does not belong.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
study=${REACHBACK_STUDY:-$root/build/reachback-study}
say() { echo "study_merge.sh: $*" >&2; }
[ $# -ge 2 ] || { say "usage: study_merge.sh RUN_DIR OUT_DIR [DRAW OPTION]..."; exit 4; }
run=$1 out=$2
shift 2
[ -f "$run/manifest" ] || { say "$run holds no manifest: not a run folder"; exit 1; }
field() { sed -n "s/^$1=//p" "$run/manifest"; }
id=$(field run) n=$(field shards) total=$(field files)

# ---- exactly the shards of this run
for done in "$run"/shard-*.done; do
  [ -e "$done" ] || continue
  k=${done##*/shard-}
  k=${k%.done}
  case $k in '' | *[!0-9]*) say "$done does not belong to a run"; exit 1 ;; esac
  [ "$k" -ge 1 ] && [ "$k" -le "$n" ] || { say "$done does not belong to this run of $n shards"; exit 1; }
done
status=0
for k in $(seq 1 "$n"); do
  done="$run/shard-$k.done"
  [ -f "$done" ] || { say "shard $k of $n is not done (no $done)"; exit 1; }
  [ "$(sed -n 's/^run=//p' "$done")" = "$id" ] || { say "$done is of another run than $id"; exit 1; }
  # the files with rows: those with a row for the first pair (every file has one for each)
  rows=$(awk -F '\t' 'NR == 1 { for (i = 1; i <= NF; i++) at[$i] = i; next }
    { p = $at["order"] "/" $at["state_bits"] } NR == 2 { first = p } p == first { n++ } END { print n + 0 }' \
    "$run/shard-$k.files")
  wanted=$(( k * total / n - (k - 1) * total / n ))
  [ "$rows" -eq "$wanted" ] || { say "shard $k holds rows for $rows of its $wanted files"; exit 1; }
  shard=$(sed -n 's/^status=//p' "$done")
  [ "$shard" -gt "$status" ] && status=$shard
done

# ---- the merged tables, each put in place whole, then the picture drawn from them
mkdir -p "$out"
merged=()
for table in $(field tables); do
  shards=()
  for k in $(seq 1 "$n"); do shards+=("$run/shard-$k.$table"); done
  awk 'FNR > 1 || NR == 1' "${shards[@]}" > "$out/$table.tsv.new"
  mv "$out/$table.tsv.new" "$out/$table.tsv"
  merged+=("$out/$table.tsv")
done
"$study" --draw "$@" -o "$out/study.svg" -- "${merged[@]}"
say "merged the $n shards of run $id ($total files) into $out"
exit "$status"
