#!/usr/bin/env bash
# Builds reachback, reachback-report and reachback-study, and runs the experiment.
#   scripts/run.sh           copies ../shared/data/book1 (or $REACHBACK_BOOK1) into run/,
#                            runs there with standard input empty, keeps the listing as
#                            run/run.txt and draws run/report.svg; prints the summary
#                            line and the report's table
#   scripts/run.sh FOLDER    runs in FOLDER, which must hold book1; dmp and unp are
#                            written there and the listing goes to standard output. It
#                            refuses a FOLDER inside ../shared, and a dmp or unp in FOLDER
#                            that leads into ../shared through a link.
# $REACHBACK_SHARED names the shared folder (default ../shared); $REACHBACK_BIN names a
# folder of programs already built, used as they are (default: build/, built first).
# Every path, given or in a variable, may be relative to the current folder. All is
# checked before anything starts: a missing book1, FOLDER or program of $REACHBACK_BIN, or
# a FOLDER it refuses, stops the script with one line and status 1 before any build, run
# or prompt (status 4 for more than one argument). Everything the script says itself goes
# to standard error.
set -euo pipefail
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "run.sh: $*" >&2; }

# ---- what the run needs, every path made absolute while the current folder is the caller's
[ $# -le 1 ] || { say "usage: scripts/run.sh [FOLDER]"; exit 4; }
if [ $# -eq 0 ]; then
  book1=$(realpath -m -- "${REACHBACK_BOOK1:-$root/../shared/data/book1}")
  [ -f "$book1" ] || { say "no book1 at $book1 (set REACHBACK_BOOK1, or give a folder)"; exit 1; }
  programs=(reachback reachback-report)
else
  [ -d "$1" ] || { say "no folder $1"; exit 1; }
  folder=$(cd -- "$1" && pwd -P)
  programs=(reachback)
  shared=$(cd "${REACHBACK_SHARED:-$root/../shared}" 2>/dev/null && pwd -P || true)
  inside_shared() { [ -n "$shared" ] && case "$1/" in "$shared"/*) true ;; *) false ;; esac; }
  if inside_shared "$folder"; then
    say "will not write dmp and unp into $shared; run scripts/run.sh without a folder to use a copy of book1"
    exit 1
  fi
  # where each output leads, links followed as far as they go, whether or not its file exists
  for output in dmp unp; do
    if inside_shared "$(realpath -m -- "$folder/$output")"; then
      say "$folder/$output leads into $shared; will not write there"
      exit 1
    fi
  done
fi
if [ -n "${REACHBACK_BIN:-}" ]; then
  [ -d "$REACHBACK_BIN" ] || { say "no folder $REACHBACK_BIN (REACHBACK_BIN)"; exit 1; }
  bin=$(cd -- "$REACHBACK_BIN" && pwd)
  for program in "${programs[@]}"; do
    [ -f "$bin/$program" ] && [ -x "$bin/$program" ] ||
      { say "no program $program in $bin (REACHBACK_BIN): build it, or leave REACHBACK_BIN unset to build build/"; exit 1; }
  done
else
  bin="$root/build"
  cmake -S "$root" -B "$bin" -DCMAKE_BUILD_TYPE=Release >&2
  cmake --build "$bin" -j"$(nproc)" --target reachback reachback-report reachback-study >&2
fi

if [ $# -eq 0 ]; then
  run="$root/run"
  mkdir -p "$run"
  rm -f "$run/book1"
  cp "$book1" "$run/book1"
  chmod u+w "$run/book1"
  (cd "$run" && "$bin/reachback" </dev/null >run.txt)
  grep -m 1 '^CL = ' "$run/run.txt"
  "$bin/reachback-report" "$run/run.txt" -o "$run/report.svg" | tail -n +2
  say "wrote run/run.txt (the listing), run/dmp, run/unp and run/report.svg in $root"
  exit 0
fi

if [ ! -t 1 ] && [ -t 0 ]; then
  say "the run pauses after its summary line: press Enter to go on (or give it </dev/null)"
fi
cd "$folder"
exec "$bin/reachback"
