#!/usr/bin/env bash
# Makes the README's study pictures from inputs that are the same on every machine:
# book1, and what bench/make_input.cpp makes from it (a Markov text, the heavy input,
# corpora of slices), with 70,000 equal bytes.
#   scripts/render_study.sh [BOOK1]     (default ../shared/data/book1)
# Writes, in docs/:
#   study.svg, study.png, study.tsv      four whole files
#   corpus.svg, corpus.png, corpus.tsv   100 slices of them
#   small-files.svg, small-files.png     10,000 slices of 100 B to 20 KB (make_input small-files)
#   sweep.svg, sweep.png                 the 10,000 slices at orders 0 to 3 and states of
#                                        9 to 64 bits: every width to 16, then 20, 24,
#                                        28, 32, 40, 48, 56 and 64
# The PNGs are rendered with rsvg-convert (Debian: librsvg2-bin). Set CHROMIUM to a
# Chromium binary to also take its screenshots of the pictures (docs/*-chromium.png,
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
c++ -O2 -std=c++20 -I "$root/tests" "$root/bench/make_input.cpp" -o "$work/make_input"
cd "$work"
cp "$book1" book1
./make_input markov book1 1000000 markov
./make_input heavy heavy
head -c 70000 /dev/zero | tr '\0' 'a' >equal
mkdir corpus small-files
./make_input slices corpus 100 book1 markov heavy equal
./make_input small-files small-files book1 markov heavy
mkdir -p "$root/docs"

# The picture, and its PNG (and a Chromium screenshot where asked), into docs/.
publish() {
  local picture=$1
  cp "$picture.svg" "$root/docs/"
  rsvg-convert -b white -o "$root/docs/$picture.png" "$root/docs/$picture.svg"
  if [ -n "${CHROMIUM:-}" ]; then
    local size profile
    size=$(sed -n 's/.*<svg[^>]* width="\([0-9]*\)" height="\([0-9]*\)".*/\1,\2/p' "$picture.svg" | head -1)
    profile=$(mktemp -d)
    "$CHROMIUM" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
      --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars --window-size="$size" \
      --screenshot="$root/docs/$picture-chromium.png" "file://$root/docs/$picture.svg" >/dev/null 2>&1 || true
    rm -rf "$profile"
  fi
}

"$study" --tsv -o study.svg book1 markov heavy equal >study.tsv
(cd corpus && "$study" --tsv -o ../corpus.svg -- * >../corpus.tsv)
(cd small-files && "$study" --tsv -o ../small-files.svg -- * >/dev/null)
cp study.tsv corpus.tsv "$root/docs/"
for picture in study corpus small-files; do publish "$picture"; done
echo "wrote docs/study.*, docs/corpus.* and docs/small-files.*" >&2

# the sweep: 64 pairs of each of the 10,000 files, the narrow widths closer together
if (cd small-files && "$study" --order=0,1,2,3 --state-bits=9,10,11,12,13,14,15,16,20,24,28,32,40,48,56,64 \
  -o ../sweep.svg -- * >/dev/null); then
  publish sweep
  echo "wrote docs/sweep.*" >&2
else
  echo "render_study: the sweep study failed; docs/sweep.* not made" >&2
  exit 1
fi
