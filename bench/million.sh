#!/usr/bin/env bash
# The study at a million files: the figures of a corpus of N small real files (default
# 1,000,000), beside their targets.
#   bench/million.sh [N]
# Builds Release in build-bench/ (as bench/run.sh does), makes the files there once
# (bench/make_files.py: build-bench/files-N, about 5 GB at a million; remove it when
# done) and prints, for the study on every core:
#   - the first row: seconds until the first row under the header, warm (the names in
#     the cache) and, as root, cold (after sync; echo 3 > /proc/sys/vm/drop_caches);
#     target: under 1 s at any list length;
#   - the whole study with the pooled tables and the picture (--tsv --pooled-lengths
#     --pooled-histogram -o): wall time and peak memory;
#   - each table's size, whole and per file, and the picture's size; the per-file
#     tables (--lengths, --histogram) measured on the first 10,000 files only and given
#     per file, since at a million they are tens of gigabytes; target: the pooled
#     tables kilobytes, whatever N;
#   - --draw of the files table and the pooled tables: wall time and peak memory;
#     target: well under a minute;
#   - the pandas recipe of docs/corpus.md on the files table and the pooled tables: its
#     peak memory (where Debian's python3 has pandas); target: a laptop's (a few GB).
# It only measures; each figure is of one run, on a machine that may be shared.
set -euo pipefail
count=${1:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREACHBACK_BENCH=ON -DREACHBACK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target reachback-study >/dev/null
study="$build/reachback-study"
measure="$root/bench/measure.py"
files="$build/files-$count"
if [ ! -d "$files" ]; then
  rm -rf "$files.new"
  python3 "$root/bench/make_files.py" "$count" "$files.new" >&2
  mv "$files.new" "$files"
fi
out="$build/million-out"
rm -rf "$out" && mkdir -p "$out"
(cd "$files" && find . -type f -print0 | LC_ALL=C sort -z) > "$out/list"
bytes=$(du -sb "$files" | cut -f1)
printf 'bench/million.sh: %s files, %s bytes, %s CPUs\n\n' "$count" "$bytes" "$(nproc)"
cd "$files"
pooled=(--pooled-lengths="$out/pooled-lengths.tsv" --pooled-histogram="$out/pooled-histogram.tsv")

row() { printf '%-44s %14s   %s\n' "$1" "$2" "$3"; }
row "figure" "measured" "target"
# ---- the first row
read -r _ _ warm < <(python3 "$measure" --stop-after-first-row -- "$study" --files0-from="$out/list" --tsv)
row "first row, warm (s)" "$warm" "< 1"
if [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
  sync && echo 3 > /proc/sys/vm/drop_caches
  read -r _ _ cold < <(python3 "$measure" --stop-after-first-row -- "$study" --files0-from="$out/list" --tsv)
  row "first row, cold (s)" "$cold" "< 1"
else
  row "first row, cold (s)" "-" "< 1 (as root only)"
fi
# ---- the whole study, pooled
read -r wall peak _ < <(python3 "$measure" -- sh -c '"$0" --files0-from="$1" --tsv "$2" "$3" -o "$4/study.svg" > "$4/files.tsv"' \
  "$study" "$out/list" "${pooled[@]}" "$out")
row "study, pooled tables and -o: wall (s)" "$wall" ""
row "study, pooled tables and -o: peak (MiB)" "$((peak / 1024))" ""
size() { stat -c %s "$1"; }
for table in files.tsv pooled-lengths.tsv pooled-histogram.tsv study.svg; do
  row "$table (bytes)" "$(size "$out/$table")" \
    "$(case $table in pooled-*) echo "kilobytes" ;; study.svg) echo "holds at any N" ;; esac)"
done
row "files.tsv per file (bytes)" "$(( $(size "$out/files.tsv") / count ))" ""
# ---- the per-file tables, per file, from the first 10,000 files
head -z -n 10000 "$out/list" > "$out/list-10000"
"$study" --files0-from="$out/list-10000" --tsv --lengths="$out/lengths-10000.tsv" \
  --histogram="$out/histogram-10000.tsv" > /dev/null
sample=$(tr -cd '\0' < "$out/list-10000" | wc -c)
for table in lengths histogram; do
  per=$(( $(size "$out/$table-10000.tsv") / sample ))
  row "$table.tsv per file (bytes; at N: MB)" "$per" "$(( per * count / 1000000 )) MB at $count files"
done
# ---- the picture from the tables
read -r wall peak _ < <(python3 "$measure" -- "$study" --draw -o "$out/drawn.svg" "$out/files.tsv" \
  "$out/pooled-lengths.tsv" "$out/pooled-histogram.tsv")
row "--draw of files and pooled tables: wall (s)" "$wall" "well under 60"
row "--draw: peak (MiB)" "$((peak / 1024))" ""
# ---- pandas
if /usr/bin/python3 -c 'import pandas' 2>/dev/null; then
  # the recipe as docs/corpus.md gives it, on the three tables
  read -r wall peak _ < <(python3 "$measure" -- /usr/bin/python3 -c '
import re, sys
docs = open(sys.argv[1]).read()
exec(re.search(r"<!-- recipe: pandas -->\s*```python\n(.*?)```", docs, re.S).group(1))
tables = [read_table(path) for path in sys.argv[2:]]
print(*(len(t) for t in tables), file=sys.stderr)' "$root/docs/corpus.md" "$out/files.tsv" \
    "$out/pooled-lengths.tsv" "$out/pooled-histogram.tsv")
  row "pandas: files and pooled tables, peak (MiB)" "$((peak / 1024))" "a laptop's"
  row "pandas: wall (s)" "$wall" ""
else
  row "pandas: files and pooled tables, peak (MiB)" "-" "(no pandas in Debian's python3)"
fi
