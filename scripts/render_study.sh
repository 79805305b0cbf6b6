#!/usr/bin/env bash
# Makes the README's study pictures from inputs that are the same on every machine:
# book1, and what bench/make_input.cpp makes from it (a Markov text, the heavy input,
# a corpus of slices), with 70,000 equal bytes.
#   scripts/render_study.sh [BOOK1]     (default ../shared/data/book1)
# Writes, in docs/:
#   study.svg, study.png, study.tsv      four whole files
#   corpus.svg, corpus.png, corpus.tsv   100 slices of them
# The PNGs are rendered with rsvg-convert (Debian: librsvg2-bin). Set CHROMIUM to a
# Chromium binary to also take its screenshots of both pictures (docs/*-chromium.png,
# not kept in git), to compare the two renderers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
book1=$(realpath "${1:-$root/../shared/data/book1}")
command -v rsvg-convert >/dev/null || { echo "render_study: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target reachback-study >/dev/null
study="$root/build/reachback-study"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++20 "$root/bench/make_input.cpp" -o "$work/make_input"
cd "$work"
cp "$book1" book1
./make_input markov book1 1000000 markov
./make_input heavy heavy
head -c 70000 /dev/zero | tr '\0' 'a' >equal
mkdir corpus
./make_input slices corpus 100 book1 markov heavy equal
mkdir -p "$root/docs"
"$study" --tsv --lengths study-lengths.tsv -o study.svg book1 markov heavy equal >study.tsv
(cd corpus && "$study" --tsv --lengths ../corpus-lengths.tsv -o ../corpus.svg -- * >../corpus.tsv)
for picture in study corpus; do
  cp "$picture.svg" "$picture.tsv" "$root/docs/"
  rsvg-convert -b white -o "$root/docs/$picture.png" "$root/docs/$picture.svg"
  if [ -n "${CHROMIUM:-}" ]; then
    size=$(sed -n 's/.*<svg[^>]* width="\([0-9]*\)" height="\([0-9]*\)".*/\1,\2/p' "$picture.svg" | head -1)
    "$CHROMIUM" --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size="$size" \
      --screenshot="$root/docs/$picture-chromium.png" "file://$root/docs/$picture.svg" >/dev/null 2>&1
  fi
done
echo "wrote docs/study.* and docs/corpus.*" >&2
