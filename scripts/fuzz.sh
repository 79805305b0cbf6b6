#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the sanitizers, then fuzzes them all at
# once for a bounded time, the cores shared out between them, each from its seeds:
#   reachback_fuzz               the run's invariants, on arbitrary input bytes
#   reachback_fuzz_differential  the fast run and study against the plain pipeline
#   reachback_fuzz_readers       the readers of saved runs and saved tables
#   scripts/fuzz.sh [SECONDS]        (default 60; FUZZ_JOBS=N for N parallel jobs in all,
#                                     FUZZ_SEED=N for libFuzzer's random seed, else its own)
# The first two take the sizes that cut the work from an input's first bytes (the fuzz
# build makes them variables), so short inputs meet every cut.
#
# Each target works in build-fuzz/runs/TARGET/, which keeps its corpus from run to run, in
# three steps, each only if the one before found nothing:
#  1. the findings an earlier run left there, each alone in a fresh process: one that
#     passes now moves to passed/, one that still fails is a finding of this run;
#  2. every seed and every input of the corpus, once each, whole: fuzzing in fork mode
#     would skip, in silence, an input it starts from that fails;
#  3. fuzzing for SECONDS, until the first finding.
# The script fails when any step fails or leaves a finding (crash-*, oom-*, timeout-*,
# leak-*) in a run folder; where a step failed and left none, for a fault in one of the
# target's threads, say, it replays each seed and input of the corpus alone and keeps those
# that fail as crash-from-*. It then replays each finding alone in a fresh process and says
# whether it fails there too, and how many seconds into the target's run it was found;
# replay one yourself with
#   build-fuzz/TARGET build-fuzz/runs/TARGET/crash-...
# beside its log (build-fuzz/runs/TARGET/log), which shows the cuts it was made with.
set -euo pipefail
seconds=${1:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
seed=${FUZZ_SEED:-0}  # 0: libFuzzer draws one
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
targets=(reachback_fuzz reachback_fuzz_differential reachback_fuzz_readers)
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DREACHBACK_FUZZ=ON -DREACHBACK_SANITIZE=ON -DREACHBACK_WERROR=ON -DREACHBACK_TESTS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" >/dev/null
# A small quarantine keeps each job near 80 MB instead of 300: freed blocks are still
# poisoned for a while, so a use after free is still caught.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32}
# the same limits for every step, so that what fails in one fails in another
limits=(-timeout=20 -rss_limit_mb=2048)
# Seconds since the epoch, to the microsecond (bash 5), with a point whatever the locale.
[[ -n ${EPOCHREALTIME:-} ]] || { echo "fuzz.sh: needs bash 5 or later" >&2; exit 1; }
now() { local t=$EPOCHREALTIME; echo "${t/[^0-9]/.}"; }

# The findings in the current run folder.
findings() {
  compgen -G 'crash-*' || true
  compgen -G 'oom-*' || true
  compgen -G 'timeout-*' || true
  compgen -G 'leak-*' || true
}

# Runs TARGET on the one input FILE in a fresh process, what it writes going to replayed/
# and its log to replayed.log; succeeds when the input passes.
replay() {  # TARGET FILE
  mkdir -p replayed
  "$build/$1" "${limits[@]}" -artifact_prefix=replayed/ "$2" >replayed.log 2>&1
}

# Runs TARGET on every input in FOLDERS alone, each in a fresh process, and keeps each
# that fails as a finding, crash-from-NAME: a fault in one of the target's own threads
# may end the process before libFuzzer has saved the input it ran.
blame() {  # TARGET FOLDER...
  local target=$1 input
  shift
  while IFS= read -r -d '' input; do
    replay "$target" "$input" || cp "$input" "crash-from-$(basename "$input")"
  done < <(find "$@" -type f -print0)
}

# Steps 1 to 3 for one target, in its run folder; the seconds until they ended go to
# `elapsed` there, however they end, once a failure has left its finding.
fuzz() {  # TARGET SEEDS MAX_LEN JOBS
  local work="$build/runs/$1" start end status=0
  start=$(now)
  mkdir -p "$work/corpus"
  cd "$work"
  rm -rf log elapsed replayed replayed.log
  steps "$@" || status=1
  end=$(now)
  if (( status != 0 )) && [[ -z $(findings) ]]; then
    echo "no finding saved: every seed and input of the corpus replayed alone" >>log
    blame "$1" corpus "$2"
  fi
  awk -v start="$start" -v end="$end" 'BEGIN { printf "%.1f\n", end - start }' >elapsed
  return $status
}

steps() {  # TARGET SEEDS MAX_LEN JOBS
  local target=$1 seeds=$2 max_len=$3 forks=$4 finding
  # 1. an earlier run's findings
  for finding in $(findings); do
    if replay "$target" "$finding"; then
      mkdir -p passed
      mv "$finding" passed/
      echo "$finding from an earlier run passes now: moved to passed/" >>log
    else
      echo "$finding from an earlier run fails again:" >>log
      cat replayed.log >>log
    fi
  done
  [[ -z $(findings) ]] || return 1
  # 2. the seeds and the corpus, whole
  "$build/$target" -runs=0 -seed="$seed" "${limits[@]}" corpus "$seeds" >>log 2>&1 || return 1
  [[ -z $(findings) ]] || return 1
  # 3. -fork: that many fuzzing processes sharing one corpus; the first finding ends them,
  # a run out of memory or time included
  "$build/$target" -fork="$forks" -seed="$seed" -max_total_time="$seconds" -max_len="$max_len" "${limits[@]}" \
    -ignore_ooms=0 -ignore_timeouts=0 -print_final_stats=1 corpus "$seeds" >>log 2>&1 || return 1
  [[ -z $(findings) ]]
}

# What a failed target found, each finding replayed alone in a fresh process.
report() {  # TARGET
  local target=$1 finding
  cd "$build/runs/$target"
  echo "$target: a finding after $(cat elapsed) s (build-fuzz/runs/$target/log):" >&2
  grep -E 'ERROR|invariant|differs|Assertion|SUMMARY|^cuts:|^study:|earlier run' log | head -8 >&2 || true
  for finding in $(findings); do
    if replay "$target" "$finding"; then
      echo "  $finding passes when replayed alone in a fresh process" >&2
    else
      echo "  $finding fails again when replayed alone: build-fuzz/$target build-fuzz/runs/$target/$finding" >&2
    fi
  done
  [[ -n $(findings) ]] || echo "  no input saved fails when replayed alone" >&2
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
  if wait "${pids[$target]}"; then
    echo "$target: $(grep -E '^#[0-9]+: cov' "$build/runs/$target/log" | tail -1)"
  else
    status=1
    report "$target"
  fi
done
exit $status
