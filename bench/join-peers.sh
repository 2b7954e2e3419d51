#!/usr/bin/env bash
# Join benchmark: wall time and peak memory of our join next to qpdf, pdfunite and mutool on the same
# inputs, with our ratios to the best peer.
#   bench/join-peers.sh [build folder] [book.pdf]
# The build folder (default: build) must hold bench/join_bench (cmake --build <folder> --target
# join_bench; an optimised build without sanitizers, e.g. -DCMAKE_BUILD_TYPE=Release). Without a
# book, bench/make-book.py writes one: 352 pages of text in two embedded TrueType fonts with JPEG and
# Flate pictures, an outline and a form field. From it, in a private temporary folder:
#   - "many": 2,000 one-page files (the book cut with qpdf --split-pages, each page used in turn),
#   - "long": 20 copies of the book (files of their own, so that no tool can share their objects).
# KV_JOIN_OPTIONS is passed to join_bench (for example --in-memory).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
ours=$build/bench/join_bench
[[ -x $ours ]] || { echo "build join_bench first: cmake --build $build --target join_bench" >&2; exit 2; }
for tool in qpdf pdfunite mutool /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (KV_SETUP_TESTS=1 scripts/setup.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/measure.sh
source "$here/bench/measure.sh"
use_book "${2:-}"

mkdir -p "$work/pages" "$work/many" "$work/out"
qpdf --split-pages "$book" "$work/pages/p-%d.pdf"
mapfile -t single < <(ls "$work/pages" | sort -V)
for ((i = 0; i < 2000; i++)); do
  # Real copies, not links: every input is a file of its own, as in a batch of scanned letters.
  cp "$work/pages/${single[$((i % ${#single[@]}))]}" "$work/many/f$i.pdf"
  echo "$work/many/f$i.pdf"
done >"$work/many.txt"
echo "many: 2000 files, $(du -sb "$work/many" | cut -f1) bytes"
mkdir -p "$work/long"
for ((i = 0; i < 20; i++)); do
  cp "$book" "$work/long/book$i.pdf"
  echo "$work/long/book$i.pdf"
done >"$work/long.txt"

for set in many long; do
  mapfile -t files <"$work/$set.txt"
  echo "== $set: ${#files[@]} inputs"
  # shellcheck disable=SC2086
  measure ours "$ours" ${KV_JOIN_OPTIONS:-} "$work/$set.txt" "$work/out/ours.pdf"
  measure qpdf qpdf --empty --pages "${files[@]}" -- "$work/out/qpdf.pdf"
  measure pdfunite pdfunite "${files[@]}" "$work/out/pdfunite.pdf"
  measure mutool mutool merge -o "$work/out/mutool.pdf" "${files[@]}"
  if [[ -f $work/ours.time ]]; then
    read -r ours_wall ours_kib <"$work/ours.time"
    best_wall= best_kib= best_wall_name= best_kib_name=
    for peer in qpdf pdfunite mutool; do
      [[ -f $work/$peer.time ]] || continue
      read -r wall kib <"$work/$peer.time"
      if [[ -z $best_wall ]] || (($(echo "$wall < $best_wall" | bc))); then best_wall=$wall best_wall_name=$peer; fi
      if [[ -z $best_kib ]] || ((kib < best_kib)); then best_kib=$kib best_kib_name=$peer; fi
    done
    if [[ -n $best_wall ]]; then
      printf '  ours / fastest peer (%s): time %.2f; ours / leanest peer (%s): memory %.2f\n' \
        "$best_wall_name" "$(echo "$ours_wall / $best_wall" | bc -l)" \
        "$best_kib_name" "$(echo "$ours_kib / $best_kib" | bc -l)"
    fi
    echo "  ours: $(qpdf --show-npages "$work/out/ours.pdf") pages, $(stat -c %s "$work/out/ours.pdf") bytes," \
      "qpdf --check: $(qpdf --check "$work/out/ours.pdf" >/dev/null 2>&1 && echo clean || echo FAILED)"
  fi
  rm -f "$work"/*.time "$work"/out/*.pdf
done
