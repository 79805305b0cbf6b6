#!/usr/bin/env bash
# Builds reachback and runs the experiment.
#   scripts/run.sh           copies ../shared/data/book1 (or $REACHBACK_BOOK1) into run/,
#                            runs there with standard input empty, keeps the listing as
#                            run/run.txt and draws run/report.svg; prints the summary
#                            line and the report's table
#   scripts/run.sh FOLDER    runs in FOLDER, which must hold book1; dmp and unp are
#                            written there and the listing goes to standard output
# Everything the script says itself goes to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "run.sh: $*" >&2; }

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$root/build" -j"$(nproc)" --target reachback reachback-report >&2

if [ $# -eq 0 ]; then
  book1=${REACHBACK_BOOK1:-"$root/../shared/data/book1"}
  [ -f "$book1" ] || { say "no book1 at $book1 (set REACHBACK_BOOK1, or give a folder)"; exit 1; }
  run="$root/run"
  mkdir -p "$run"
  rm -f "$run/book1"
  cp "$book1" "$run/book1"
  chmod u+w "$run/book1"
  (cd "$run" && "$root/build/reachback" </dev/null >run.txt)
  grep -m 1 '^CL = ' "$run/run.txt"
  "$root/build/reachback-report" "$run/run.txt" -o "$run/report.svg" | tail -n +2
  say "wrote run/run.txt (the listing), run/dmp, run/unp and run/report.svg in $root"
  exit 0
fi

folder=$(cd "$1" && pwd -P)
shared=$(cd "$root/../shared" 2>/dev/null && pwd -P || true)
if [ -n "$shared" ] && case "$folder/" in "$shared"/*) true ;; *) false ;; esac; then
  say "will not write dmp and unp into $shared; run scripts/run.sh without a folder to use a copy of book1"
  exit 1
fi
if [ ! -t 1 ] && [ -t 0 ]; then
  say "the run pauses after its summary line: press Enter to go on (or give it </dev/null)"
fi
cd "$folder"
exec "$root/build/reachback"
