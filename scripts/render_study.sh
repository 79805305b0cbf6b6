#!/usr/bin/env bash
# Makes the README's study picture: reachback-study on book1 and on inputs anyone can
# make (the heavy benchmark input, this project's own sources, 70,000 equal bytes), then
# renders the SVG to PNG with rsvg-convert (Debian: librsvg2-bin).
#   scripts/render_study.sh [BOOK1]     (default ../shared/data/book1)
# Writes docs/study.svg, docs/study.png and docs/study.tsv.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
book1=$(realpath "${1:-$root/../shared/data/book1}")
command -v rsvg-convert >/dev/null || { echo "render_study: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target reachback-study >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$book1" "$work/book1"
c++ -O2 -std=c++20 "$root/bench/make_input.cpp" -o "$work/make_input"
"$work/make_input" heavy "$work/heavy"
cat "$root"/src/*/*.h "$root"/src/*/*.cpp >"$work/sources"
head -c 70000 /dev/zero | tr '\0' 'a' >"$work/equal"
mkdir -p "$root/docs"
(cd "$work" && "$root/build/reachback-study" --tsv -o study.svg book1 heavy sources equal >study.tsv)
cp "$work/study.svg" "$work/study.tsv" "$root/docs/"
rsvg-convert -b white -o "$root/docs/study.png" "$root/docs/study.svg"
echo "wrote docs/study.svg, docs/study.png and docs/study.tsv" >&2
