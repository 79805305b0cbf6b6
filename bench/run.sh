#!/usr/bin/env bash
# Benchmark: whole runs beside the plain way, per-phase times, and the study.
#   bench/run.sh [--quick] [RUNS]   (RUNS: timed runs per input and phase repetitions,
#                                    default 20, 5 with --quick)
# --quick is a first look on a small machine, about a minute once built (52 s on four
# CPUs of a shared machine; the first run builds and makes its inputs too, 2 to 3 minutes
# in all): it leaves out the 64 MiB input and the 10,000 small files, times each study
# once, leaves out the busy loop and the 1,000,000 names, and studies the real files only
# once a run without it has copied them.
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
#   - reachback-study on one thread and on every core: book1, 70,000 equal bytes, a
#     corpus of 100 slices of at most 40 KB, its light text slices alone (ten times over),
#     two corpora of many small files that make_input makes (10,000 files of 100 B to
#     20 KB, and 4,000 under 1 KB), 10,000 real files of this machine where it has them
#     (docs, manual pages, headers), and the 64 MiB text; wall time, CPU time and peak RSS,
#     each the median of a few runs;
#   - the study's targets as ratios measured in this one run: its speed-up on the corpora
#     and on the 64 MiB text, the same beside a busy loop on every core, one thread beside
#     the run on the same large file, a pair of 9 and of 16 bits beside the 32-bit pair
#     there, its fixed cost per file beside the bytes of text
#     that cost as much, and the peak memory of 60,000 and 1,000,000 files.
# The single-threaded timings run pinned to one core (the last of the CPUs this script may
# run on, or $REACHBACK_BENCH_CPU) where taskset is at hand: on a shared virtual machine
# that keeps them from wandering between cores of different load, which spread them by up
# to 2x.
# It only measures: nothing here passes or fails on the figures. With the default RUNS
# it takes about 5 minutes (twice that on a busy machine; the first run also copies the
# real files, a few minutes more) and build-bench/ grows to about 400 MB, most of it the
# 64 MiB input and the runs' files beside it.
set -euo pipefail
quick=false
if [ "${1:-}" = --quick ]; then quick=true; shift; fi
if $quick; then runs=${1:-5}; else runs=${1:-20}; fi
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
names=(book1 heavy text64)
$quick && names=(book1 heavy)
mkdir -p "$inputs/book1" "$inputs/heavy" "$inputs/text64" "$inputs/equal" "$inputs/markov"
cmp -s "$book1" "$inputs/book1/book1" || cp "$book1" "$inputs/book1/book1"
[ -f "$inputs/heavy/book1" ] || "$build/bench/reachback_make_input" heavy "$inputs/heavy/book1"
$quick || [ -f "$inputs/text64/book1" ] ||
  "$build/bench/reachback_make_input" markov "$book1" $((64 << 20)) "$inputs/text64/book1"
[ -f "$inputs/equal/book1" ] || head -c 70000 /dev/zero | tr '\0' 'a' >"$inputs/equal/book1"
# the study's corpus: 100 slices cut in turn from text (book1, a Markov text), the heavy
# input and compressed bytes (book1 through gzip -n, the same on any machine with the
# same gzip); equal bytes, whose every slice reaches as far as the cap, are studied alone
[ -f "$inputs/markov/book1" ] || "$build/bench/reachback_make_input" markov "$book1" 1000000 "$inputs/markov/book1"
# the sources of the corpora, the same bytes on every machine with the same gzip
if [ ! -f "$inputs/sources/book1.gz" ]; then
  rm -rf "$inputs/sources"
  mkdir -p "$inputs/sources"
  cp "$book1" "$inputs/sources/book1"
  cp "$inputs/markov/book1" "$inputs/sources/markov"
  cp "$inputs/heavy/book1" "$inputs/sources/heavy"
  gzip -n -9 <"$book1" >"$inputs/sources/book1.gz"
fi
if [ ! -d "$inputs/corpus" ]; then
  rm -rf "$inputs/corpus.new"
  mkdir -p "$inputs/corpus.new"
  (cd "$inputs/sources" && "$build/bench/reachback_make_input" slices "$inputs/corpus.new" 100 book1 markov heavy book1.gz)
  mv "$inputs/corpus.new" "$inputs/corpus"
fi
# the corpora of many small files: 10,000 of 100 B to 20 KB (not with --quick), 4,000
# under 1 KB
many_corpora=(small-files tiny-files)
$quick && many_corpora=(tiny-files)
for many in "${many_corpora[@]}"; do
  if [ ! -d "$inputs/$many" ]; then
    rm -rf "$inputs/$many.new" && mkdir -p "$inputs/$many.new"
    (cd "$inputs/sources" && "$build/bench/reachback_make_input" "$many" "$inputs/$many.new" book1 markov heavy)
    mv "$inputs/$many.new" "$inputs/$many"
  fi
done

# ---- pinning: to the last of the CPUs this script may run on ("0-3,8-11": 11), which
# under taskset, a cpuset or a Slurm allocation need not be $(nproc) - 1
pin=()
if command -v taskset >/dev/null; then
  allowed=$(taskset -pc $$ | sed 's/.*: *//')
  cpu=${REACHBACK_BENCH_CPU:-${allowed##*[,-]}}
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
for name in "${names[@]}"; do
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
for name in "${names[@]}"; do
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
for name in "${names[@]}"; do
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
# wall and CPU seconds and peak RSS (MiB) of a command in a folder: the medians of TIMES runs
measure() {  # TIMES DIR COMMAND...
  local times=$1 dir=$2
  shift 2
  for _ in $(seq "$times"); do
    (cd "$dir" && /usr/bin/time -f '%e %U %S %M' "$@" 2>&1 >/dev/null </dev/null | tail -n 1)
  done | awk '{ wall[NR] = $1; cpu[NR] = $2 + $3; rss[NR] = $4 / 1024 }
    function median(a, n,    i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return a[int((n + 1) / 2)] }
    END { printf "%.3f %.3f %.1f\n", median(wall, NR), median(cpu, NR), median(rss, NR) }'
}
threads=$(nproc)
study_times=$(( runs < 7 ? runs : 7 ))
$quick && study_times=1
label_width=34  # the longest label, "real: 10000 files of this machine", and a blank
corpus=("$inputs"/corpus/*)
corpus=("${corpus[@]##*/}")
light=("$inputs"/corpus/*-book1 "$inputs"/corpus/*-markov)
light=("${light[@]##*/}")
if [ "$study_times" -eq 1 ]; then
  printf '\nreachback-study (one run each; CPU = user + system)\n'
else
  printf '\nreachback-study (median of %d runs; CPU = user + system)\n' "$study_times"
fi
printf '%-*s %8s %10s %9s   %9s %10s %9s %9s %9s\n' "$label_width" input "1 thread" CPU RSS "$threads thr." CPU RSS \
  speed-up "CPU ratio"
study_row() {  # NAME TIMES DIR ARGUMENT...
  local name=$1 times=$2 dir=$3
  shift 3
  read -r w1 c1 r1 < <(measure "$times" "$dir" "${pin[@]}" "$study" --threads 1 "$@")
  read -r wn cn rn < <(measure "$times" "$dir" "$study" --threads "$threads" "$@")
  awk -v n="$name" -v width="$label_width" -v w1="$w1" -v c1="$c1" -v r1="$r1" -v wn="$wn" -v cn="$cn" -v rn="$rn" 'BEGIN {
    printf "%-*s %7.3fs %9.3fs %5.1f MiB  %8.3fs %9.3fs %5.1f MiB %8.1fx %8.2fx\n", width, n, w1, c1, r1, wn, cn, rn,
           w1 / wn, cn / c1 }'
}
study_list() {  # DIR: its files as a --files0-from list, DIR/../NAME.list
  (cd "$1" && find . -type f -print0 | sort -z) >"$1.list"
}
# The study refuses a name given twice: for the same files over and over, FOLDER gets
# links r0 .. r(COUNT-1) to DIR, so that rK/NAME names DIR/NAME under a name of its own
links_to() {  # FOLDER DIR COUNT
  mkdir -p "$1"
  for k in $(seq 0 $(( $3 - 1 ))); do [ -L "$1/r$k" ] || ln -s "$2" "$1/r$k"; done
}
study_row "book1" "$study_times" "$inputs/book1" -- book1
study_row "70,000 equal bytes" "$(( study_times < 5 ? study_times : 5 ))" "$inputs/equal" -- book1
study_row "corpus: ${#corpus[@]} slices" "$study_times" "$inputs/corpus" -- "${corpus[@]}"
# the light slices take some 70 ms on one thread: ten times over in one run, so that the
# 10 ms ticks of the CPU time do not decide the ratio
links_to "$build/corpus-again" "$inputs/corpus" 10
light_ten=()
for k in $(seq 0 9); do light_ten+=("${light[@]/#/r$k/}"); done
study_row "${#light[@]} light slices, 10 times" "$study_times" "$build/corpus-again" -- "${light_ten[@]}"
for many in "${many_corpora[@]}"; do study_list "$inputs/$many"; done
$quick || study_row "small-files: $(tr -cd '\0' <"$inputs/small-files.list" | wc -c) files" "$study_times" \
  "$inputs/small-files" --files0-from="$inputs/small-files.list"
# the tiny files take some 40 ms on every core, four ticks of the clock: ten times over
links_to "$build/tiny-again" "$inputs/tiny-files" 250
for k in $(seq 0 9); do tr '\0' '\n' <"$inputs/tiny-files.list" | sed "s|^|r$k/|" | tr '\n' '\0'; done \
  >"$build/tiny-ten.list"
study_row "tiny-files: $(tr -cd '\0' <"$inputs/tiny-files.list" | wc -c) files, 10 times" "$study_times" \
  "$build/tiny-again" --files0-from="$build/tiny-ten.list"
# the real files are copied once, which takes minutes: --quick uses them only once made
real_tool="$root/../shared/tools/real-corpus"
if [ -x "$real_tool" ] && [ ! -d "$inputs/real" ] && ! $quick; then
  rm -rf "$inputs/real.new"
  "$real_tool" 10000 "$inputs/real.new" >/dev/null 2>&1 && mv "$inputs/real.new" "$inputs/real"
fi
if [ -d "$inputs/real" ]; then
  study_list "$inputs/real"
  study_row "real: $(tr -cd '\0' <"$inputs/real.list" | wc -c) files of this machine" "$study_times" "$inputs/real" \
    --files0-from="$inputs/real.list"
elif [ ! -x "$real_tool" ]; then
  echo "  (no real files: $real_tool is missing)"
elif $quick; then
  echo "  (no real files yet: a run without --quick copies them once, in a few minutes)"
else
  echo "  (no real files: $real_tool failed)"
fi
$quick || study_row "text64" 3 "$inputs/text64" -- book1
read -r run_book1 _ < <(measure "$study_times" "$inputs/book1" "$exe")
echo "  (the run itself on book1: $run_book1 s)"

# ---- the study's targets, as ratios of this run
large=text64
$quick && large=book1
printf '
reachback-study beside its targets
'
# one thread beside the run, on the same large file: a run of each in turn, five times,
# so that a machine whose speed wanders from minute to minute meets both alike; the
# median of the five ratios
pairs=$(for _ in $(seq 5); do
  read -r run_once _ < <(measure 1 "$inputs/$large" "${pin[@]}" "$exe")
  read -r study_once _ < <(measure 1 "$inputs/$large" "${pin[@]}" "$study" --threads 1 book1)
  echo "$run_once $study_once"
done)
read -r run_large study_large ratio_large < <(awk '{ r[NR] = $1; s[NR] = $2; q[NR] = $2 / $1 }
  function median(a, n,    i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((n + 1) / 2)] }
  END { printf "%.3f %.3f %.3f\n", median(r, NR), median(s, NR), median(q, NR) }' <<<"$pairs")
awk -v r="$run_large" -v s="$study_large" -v q="$ratio_large" -v n="$large" 'BEGIN {
  printf "  one thread on %s: %.3f s, the run %.3f s (medians of 5 in turn): %.2fx the run, the median of their ratios (target at most 1.35x)\n", n, s, r, q }'
# a narrow state beside the run's 32 bits, one thread on the same large file, in turn
# five times as above: the median of the ratios, for 9 and 16 bits
for narrow in 9 16; do
  pairs=$(for _ in $(seq 5); do
    read -r wide_once _ < <(measure 1 "$inputs/$large" "${pin[@]}" "$study" --threads 1 book1)
    read -r narrow_once _ < <(measure 1 "$inputs/$large" "${pin[@]}" "$study" --threads 1 --state-bits="$narrow" book1)
    echo "$wide_once $narrow_once"
  done)
  awk -v n="$large" -v bits="$narrow" '{ w[NR] = $1; s[NR] = $2; q[NR] = $2 / $1 }
    function median(a, k,    i, j, t) {
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return a[int((k + 1) / 2)] }
    END { printf "  a %d-bit pair on %s: %.3f s, the 32-bit pair %.3f s (medians of 5 in turn): %.2fx, the median of their ratios (target at most 1x)\n",
                 bits, n, median(s, NR), median(w, NR), median(q, NR) }' <<<"$pairs"
done
# the fixed cost of a file: 10,000 files of 10 bytes, beside the cost of a byte of text
tiny="$inputs/fixed"
if [ ! -d "$tiny" ]; then
  mkdir -p "$tiny.new"
  for k in $(seq 10000); do printf '%09d\n' "$k" >"$tiny.new/$k"; done
  mv "$tiny.new" "$tiny"
fi
study_list "$tiny"
read -r fixed _ < <(measure 5 "$tiny" "${pin[@]}" "$study" --threads 1 --files0-from="$tiny.list")
size_large=$(stat -c %s "$inputs/$large/book1")
awk -v f="$fixed" -v s="$study_large" -v b="$size_large" 'BEGIN {
  per_file = f / 10000 * 1e6; per_byte = s / b * 1e9
  printf "  a file costs %.1f us, what %.0f bytes of text cost (%.1f ns a byte; target at most 400 bytes)\n",
         per_file, per_file * 1000 / per_byte, per_byte }'
# every core busy with a loop of its own: the speed-up may fall, but no member waits for
# a preempted one
if ! $quick; then
  busy=()
  for _ in $(seq "$threads"); do (while :; do :; done) & busy+=($!); done
  trap 'kill "${busy[@]}" 2>/dev/null' EXIT  # also when the script is stopped before the kill below
  read -r loaded _ < <(measure 3 "$inputs/small-files" "$study" --threads "$threads" --files0-from="$inputs/small-files.list")
  kill "${busy[@]}" 2>/dev/null; wait "${busy[@]}" 2>/dev/null || true
  trap - EXIT
  read -r alone_small _ < <(measure 3 "$inputs/small-files" "${pin[@]}" "$study" --threads 1 --files0-from="$inputs/small-files.list")
  awk -v l="$loaded" -v a="$alone_small" -v t="$threads" 'BEGIN {
    printf "  small-files beside a busy loop on every core: %.3f s, %.1fx one thread alone\n", l, a / l }'
fi
# memory: the tiny files over and over, 60,000 and 1,000,000 names of them (60,000 with
# --quick)
counts=(60000 1000000)
$quick && counts=(60000)
for count in "${counts[@]}"; do
  list="$build/names-$count.list"
  [ -f "$list" ] || for k in $(seq 0 $(( count / 4000 - 1 ))); do
    tr '\0' '\n' <"$inputs/tiny-files.list" | sed "s|^|r$k/|" | tr '\n' '\0'
  done >"$list"
  read -r _ _ rss < <(measure 1 "$build/tiny-again" "$study" --threads "$threads" --files0-from="$list")
  awk -v c="$count" -v r="$rss" 'BEGIN {
    printf "  %d files: peak RSS %.1f MiB, %.2f KiB a file (target: 150 MB for 60,000, 1 GB for 1,000,000)\n",
           c, r, r * 1024 / c }'
done
