#!/usr/bin/env bash
# Benchmark: whole runs and per-phase times on three inputs.
#   bench/run.sh [RUNS]       (RUNS: timed runs per small input, default 20)
# Builds Release in build-bench/, makes the inputs there (book1 copied from
# ../shared/data/book1, or $REACHBACK_BOOK1), and prints
#   - the median wall time (hyperfine) and the peak RSS (/usr/bin/time) of whole runs,
#     with standard output sent to /dev/null and standard input empty;
#   - the median time of each phase (Google Benchmark, bench/phases.cpp).
# It only measures: nothing here passes or fails on the figures.
set -euo pipefail
runs=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
book1=${REACHBACK_BOOK1:-"$root/../shared/data/book1"}
[ -f "$book1" ] || { echo "bench: no book1 at $book1 (set REACHBACK_BOOK1)" >&2; exit 1; }

# ---- tools
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then echo "bench: please install ${missing[*]}" >&2; exit 1; fi
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# ---- build
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREACHBACK_BENCH=ON -DREACHBACK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
exe="$build/reachback"

# ---- inputs: one folder each, holding its book1
inputs="$build/inputs"
mkdir -p "$inputs/book1" "$inputs/heavy" "$inputs/text64"
cmp -s "$book1" "$inputs/book1/book1" || cp "$book1" "$inputs/book1/book1"
[ -f "$inputs/heavy/book1" ] || "$build/bench/reachback_make_input" heavy "$inputs/heavy/book1"
[ -f "$inputs/text64/book1" ] ||
  "$build/bench/reachback_make_input" markov "$book1" $((64 << 20)) "$inputs/text64/book1"

# ---- whole runs
printf '\n%-8s %12s %10s %12s %10s\n' input bytes "wall (s)" "ns / byte" "peak RSS"
for name in book1 heavy text64; do
  dir="$inputs/$name"
  size=$(stat -c %s "$dir/book1")
  n=$runs
  [ "$name" = text64 ] && n=$(( runs < 5 ? runs : 5 ))
  (cd "$dir" && hyperfine --style none --warmup 1 --runs "$n" --export-csv "$build/$name.csv" \
     "$exe </dev/null >/dev/null" >/dev/null 2>&1)
  median=$(awk -F, 'NR == 2 { print $4 }' "$build/$name.csv")
  peak=0
  for _ in 1 2 3; do
    kib=$(cd "$dir" && /usr/bin/time -f %M "$exe" </dev/null 2>&1 >/dev/null | tail -n 1)
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  awk -v name="$name" -v size="$size" -v median="$median" -v peak="$peak" 'BEGIN {
    printf "%-8s %12d %10.3f %12.1f %7.1f MiB\n", name, size, median, median * 1e9 / size, peak / 1024 }'
done

# ---- phases
for name in book1 heavy text64; do
  printf '\nphases of %s (median of repetitions)\n' "$name"
  reps=5
  [ "$name" = text64 ] && reps=3
  (cd "$build" && "$build/bench/reachback_phases" --input="$inputs/$name/book1" \
     --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true 2>/dev/null) |
    awk '/_median/ { sub(/_median/, "", $1); printf "  %-13s %10s %s\n", $1, $2, $3 }'
done
