#!/usr/bin/env bash
# Makes the README's picture: runs reachback on book1, sums the run up with
# reachback-report and renders the SVG to PNG with rsvg-convert (Debian: librsvg2-bin).
#   scripts/render_report.sh [BOOK1]     (default ../shared/data/book1)
# Writes docs/report-book1.svg and docs/report-book1.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
book1=$(realpath "${1:-$root/../shared/data/book1}")
command -v rsvg-convert >/dev/null || { echo "render_report: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target reachback reachback-report >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$book1" "$work/book1"
(cd "$work" && "$root/build/reachback" </dev/null >run.txt)
mkdir -p "$root/docs"
"$root/build/reachback-report" "$work/run.txt" -o "$root/docs/report-book1.svg"
rsvg-convert -b white -o "$root/docs/report-book1.png" "$root/docs/report-book1.svg"
echo "wrote docs/report-book1.svg and docs/report-book1.png"
