#!/usr/bin/env bash
# Benchmark: whole runs beside the plain way, per-phase times, and the study.
#   bench/run.sh [RUNS]       (RUNS: timed runs per input and phase repetitions, default 20)
# Builds Release in build-bench/, makes the inputs there (book1 copied from
# ../shared/data/book1, or $REACHBACK_BOOK1), and prints
#   - for each input the median wall time of whole runs of reachback and, for book1 and
#     heavy, of a plain build of the same program, side by side in one hyperfine run
#     (standard output to /dev/null, standard input empty), the cost per input byte and
#     the peak RSS;
#   - the median time of each phase (Google Benchmark, bench/phases.cpp);
#   - for each input, the run beside its floor: the whole-run time of
#     bench/floor_run.cpp (process start and exit, the first touch of every page the run
#     uses, dmp, unp and the listing's bytes written, and no arithmetic; timed in the same
#     hyperfine run) plus the listing's backward steps at the least time a step's
#     arithmetic takes here (the `step` phase);
#   - reachback-study: 70,000 equal bytes on one thread and on every core, and book1.
# The single-threaded timings run pinned to one core (the last one, or $REACHBACK_BENCH_CPU)
# where taskset is at hand: on a shared virtual machine that keeps them from wandering
# between cores of different load, which spread them by up to 2x.
# It only measures: nothing here passes or fails on the figures. With the default RUNS
# it takes about 5 minutes (twice that on a busy machine) and build-bench/ grows to
# about 400 MB, most of it the 64 MiB input and the runs' files beside it.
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
  if [ "$(id -u)" -ne 0 ]; then echo "bench: please install ${missing[*]} (Debian packages)" >&2; exit 1; fi
  echo "bench: installing ${missing[*]}" >&2
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } >/dev/null 2>&1 ||
    { echo "bench: could not install ${missing[*]}" >&2; exit 1; }
fi

# ---- build
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DREACHBACK_BENCH=ON -DREACHBACK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
exe="$build/reachback"
plain="$build/bench/reachback_plain_run"
floor="$build/bench/reachback_floor_run"
study="$build/reachback-study"

# ---- inputs: one folder each, holding its book1
inputs="$build/inputs"
mkdir -p "$inputs/book1" "$inputs/heavy" "$inputs/text64" "$inputs/equal"
cmp -s "$book1" "$inputs/book1/book1" || cp "$book1" "$inputs/book1/book1"
[ -f "$inputs/heavy/book1" ] || "$build/bench/reachback_make_input" heavy "$inputs/heavy/book1"
[ -f "$inputs/text64/book1" ] ||
  "$build/bench/reachback_make_input" markov "$book1" $((64 << 20)) "$inputs/text64/book1"
[ -f "$inputs/equal/book1" ] || head -c 70000 /dev/zero | tr '\0' 'a' >"$inputs/equal/book1"

# ---- pinning
pin=()
if command -v taskset >/dev/null; then
  cpu=${REACHBACK_BENCH_CPU:-$(($(nproc) - 1))}
  taskset -c "$cpu" true 2>/dev/null && pin=(taskset -c "$cpu")
fi

median_of() {  # CSV of hyperfine, command number (1-based): its median in seconds
  awk -F, -v row=$(($2 + 1)) 'NR == row { print $4 }' "$1"
}
peak_of() {  # the highest of three peak RSS readings, KiB
  local peak=0 kib
  for _ in 1 2 3; do
    kib=$(cd "$2" && /usr/bin/time -f %M "$1" </dev/null 2>&1 >/dev/null | tail -n 1)
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  echo "$peak"
}

# ---- whole runs, each beside the plain way and its floor
printf '\n%-8s %12s %10s %10s %8s %12s %10s\n' input bytes "wall (s)" "plain (s)" speed-up "ns / byte" "peak RSS"
for name in book1 heavy text64; do
  dir="$inputs/$name"
  size=$(stat -c %s "$dir/book1")
  listing=$(cd "$dir" && "$exe" </dev/null | wc -c)
  n=$runs
  commands=("$exe </dev/null >/dev/null" "$plain </dev/null >/dev/null")
  # the plain way takes about a minute on text64: that one goes without it
  [ "$name" = text64 ] && { n=$(( runs < 5 ? runs : 5 )); commands=("${commands[0]}"); }
  commands+=("$floor $listing </dev/null >/dev/null")
  (cd "$dir" && "${pin[@]}" hyperfine --style none --warmup 1 --runs "$n" --export-csv "$build/$name.csv" \
     "${commands[@]}" >/dev/null 2>&1)
  median=$(median_of "$build/$name.csv" 1)
  plain_median=$([ ${#commands[@]} -eq 3 ] && median_of "$build/$name.csv" 2 || echo 0)
  median_of "$build/$name.csv" ${#commands[@]} >"$build/$name.floor"
  peak=$(peak_of "$exe" "$dir")
  awk -v name="$name" -v size="$size" -v median="$median" -v plain="$plain_median" -v peak="$peak" 'BEGIN {
    if (plain > 0) printf "%-8s %12d %10.3f %10.3f %7.1fx %12.1f %7.1f MiB\n", name, size, median, plain, plain / median,
           median * 1e9 / size, peak / 1024
    else printf "%-8s %12d %10.3f %10s %8s %12.1f %7.1f MiB\n", name, size, median, "-", "-", median * 1e9 / size, peak / 1024 }'
done

# ---- phases
reps=$(( runs / 4 > 3 ? runs / 4 : 3 ))
for name in book1 heavy text64; do
  printf '\nphases of %s (median of %d repetitions)\n' "$name" "$reps"
  r=$reps
  [ "$name" = text64 ] && r=3
  (cd "$build" && "${pin[@]}" "$build/bench/reachback_phases" --input="$inputs/$name/book1" --benchmark_repetitions="$r" \
     --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true \
     --benchmark_out="$build/$name-phases.json" --benchmark_out_format=json 2>/dev/null) |
    awk '/_median/ && !/^step/ { sub(/_median/, "", $1); printf "  %-13s %10s %s\n", $1, $2, $3 }'
done

# ---- each run beside its floor
printf '\n%-8s %10s %12s %10s %10s %10s %10s %8s\n' input "run (ms)" "touch+write" steps "ns / step" "steps (ms)" "floor (ms)" "run/floor"
for name in book1 heavy text64; do
  # the JSON holds one field a line: the median's name, then its real_time, then counters
  awk -v name="$name" -v run="$(median_of "$build/$name.csv" 1)" -v touch="$(cat "$build/$name.floor")" '
    /"name":/ { current = $2 }
    /"real_time":/ { time = $2 + 0 }
    /"steps":/ {
      if (current ~ /"verification_median"/) steps = $2 + 0
      if (current ~ /"step_median"/) step_ns = time * 1000 / ($2 + 0)  # microseconds an iteration
    }
    END {
      floor = touch * 1000 + steps * step_ns / 1e6
      printf "%-8s %10.1f %12.1f %10.3g %10.2f %10.1f %10.1f %7.2fx\n", name, run * 1000, touch * 1000, steps, step_ns,
             steps * step_ns / 1e6, floor, run * 1000 / floor }' "$build/$name-phases.json"
done

# ---- the study
printf '\nreachback-study\n'
(cd "$inputs/equal" && hyperfine --style none --warmup 1 --runs "$(( runs < 5 ? runs : 5 ))" \
   --export-csv "$build/study-equal.csv" "$study --threads 1 book1" "$study book1" >/dev/null 2>&1)
one=$(median_of "$build/study-equal.csv" 1)
all=$(median_of "$build/study-equal.csv" 2)
(cd "$inputs/book1" && hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$build/study-book1.csv" \
   "$study book1" "$exe </dev/null >/dev/null" >/dev/null 2>&1)
study_book1=$(median_of "$build/study-book1.csv" 1)
run_book1=$(median_of "$build/study-book1.csv" 2)
study_peak=$(cd "$inputs/book1" && /usr/bin/time -f %M "$study" book1 2>&1 >/dev/null | tail -n 1)
awk -v one="$one" -v all="$all" -v threads="$(nproc)" -v sb="$study_book1" -v rb="$run_book1" -v peak="$study_peak" 'BEGIN {
  steps = 540e6  # 70,000 equal bytes at the default cap
  printf "  70,000 equal bytes: %.3f s on 1 thread (%.2f ns a step), %.3f s on %d: %.1fx\n", one, one * 1e9 / steps, all, threads, one / all
  printf "  book1: study %.3f s, run %.3f s (%.2fx the run), study peak RSS %.1f MiB\n", sb, rb, sb / rb, peak / 1024 }'
