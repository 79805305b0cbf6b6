#!/usr/bin/env bash
# Builds reachback (Release) and runs the experiment in FOLDER, which must hold book1.
# The run writes dmp and unp there and its listing to standard output.
#   scripts/run.sh FOLDER [> run.txt]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:?usage: scripts/run.sh FOLDER}
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$root/build" -j"$(nproc)" >&2
cd "$folder"
exec "$root/build/reachback"
