#!/usr/bin/env bash
# Builds the libFuzzer target with clang and the sanitizers, then fuzzes the in-memory
# pipeline for a bounded time, starting from the seed inputs.
#   scripts/fuzz.sh [SECONDS]        (default 60)
# A finding stops the run with a non-zero status and leaves crash-* in build-fuzz/.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DREACHBACK_FUZZ=ON -DREACHBACK_SANITIZE=ON -DREACHBACK_TESTS=OFF >/dev/null
cmake --build "$build" --target reachback_fuzz -j"$(nproc)"
mkdir -p "$build/corpus"
cd "$build"
./reachback_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 corpus "$root/tests/fuzz/seeds"
