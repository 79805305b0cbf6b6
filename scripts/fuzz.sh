#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the sanitizers, then fuzzes them all at
# once for a bounded time, the cores shared out between them, each from its seeds:
#   reachback_fuzz               the run's invariants, on arbitrary input bytes
#   reachback_fuzz_differential  the fast run and study against the plain pipeline
#   reachback_fuzz_readers       the readers of saved runs and saved tables
#   scripts/fuzz.sh [SECONDS]        (default 60; FUZZ_JOBS=N for N parallel jobs in all)
# The first two take the sizes that cut the work from an input's first bytes (the fuzz
# build makes them variables), so short inputs meet every cut. A finding stops that
# target with a non-zero status and leaves crash-* (or oom-*, timeout-*) in
# build-fuzz/runs/TARGET/, beside its log and the cuts it was made with; replay it with
# build-fuzz/TARGET build-fuzz/runs/TARGET/crash-...
set -euo pipefail
seconds=${1:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
targets=(reachback_fuzz reachback_fuzz_differential reachback_fuzz_readers)
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DREACHBACK_FUZZ=ON -DREACHBACK_SANITIZE=ON -DREACHBACK_WERROR=ON -DREACHBACK_TESTS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >/dev/null
# A small quarantine keeps each job near 80 MB instead of 300: freed blocks are still
# poisoned for a while, so a use after free is still caught.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32}

fuzz() {  # TARGET SEEDS MAX_LEN JOBS
  local target=$1 seeds=$2 max_len=$3 forks=$4
  local work="$build/runs/$target"
  mkdir -p "$work/corpus"
  cd "$work"
  # -fork: that many fuzzing processes sharing one corpus; the first finding ends them,
  # a run out of memory or time included
  "$build/$target" -fork="$forks" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
    -rss_limit_mb=2048 -ignore_ooms=0 -ignore_timeouts=0 -print_final_stats=1 corpus "$seeds" >"$work/log" 2>&1
}
share=$(( jobs / 3 > 0 ? jobs / 3 : 1 ))
declare -A pids
fuzz reachback_fuzz "$root/tests/fuzz/seeds" 65536 "$share" & pids[reachback_fuzz]=$!
# the plain pipeline and study are slow beside the fast ones: inputs of a few hundred
# bytes, which meet every cut at the sizes they choose, and past 512 positions the wraps
# of the verification's ring and of the study's rings of records
fuzz reachback_fuzz_differential "$root/tests/fuzz/seeds" 768 "$share" & pids[reachback_fuzz_differential]=$!
fuzz reachback_fuzz_readers "$root/tests/fuzz/readers" 65536 "$share" & pids[reachback_fuzz_readers]=$!
status=0
for target in "${targets[@]}"; do
  log="$build/runs/$target/log"
  if wait "${pids[$target]}"; then
    echo "$target: $(grep -E '^#[0-9]+: cov' "$log" | tail -1)"
  else
    status=1
    echo "$target: a finding (build-fuzz/runs/$target/log):" >&2
    grep -E 'ERROR|invariant|differs|Assertion|SUMMARY|^cuts:|^study:' "$log" | head -6 >&2 || true
  fi
done
exit $status
