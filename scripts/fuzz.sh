#!/usr/bin/env bash
# Builds the libFuzzer target with clang and the sanitizers, then fuzzes the in-memory
# pipeline for a bounded time on every core, starting from the seed inputs.
#   scripts/fuzz.sh [SECONDS]        (default 60; FUZZ_JOBS=N for N parallel jobs)
# A finding stops the run with a non-zero status and leaves crash-* in build-fuzz/;
# replay it from the repository root with build-fuzz/reachback_fuzz build-fuzz/crash-...
set -euo pipefail
seconds=${1:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DREACHBACK_FUZZ=ON -DREACHBACK_SANITIZE=ON -DREACHBACK_WERROR=ON -DREACHBACK_TESTS=OFF >/dev/null
cmake --build "$build" --target reachback_fuzz -j"$(nproc)" >/dev/null
mkdir -p "$build/corpus"
cd "$build"
# A small quarantine keeps each job near 80 MB instead of 300: freed blocks are still
# poisoned for a while, so a use after free is still caught.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32}
# -fork: that many fuzzing processes sharing one corpus; the first finding ends them all
./reachback_fuzz -fork="$jobs" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus "$root/tests/fuzz/seeds"
