#!/usr/bin/env bash
# Join benchmark: wall time and peak memory of our join next to qpdf, pdfunite and mutool (when
# installed) on the same inputs.
#   bench/join.sh [build folder]        (default: build; needs the target join_bench built)
# Inputs, made with qpdf from corpus files in a private temporary folder:
#   - "many": 2,000 one-page files cut from a long document,
#   - "long": 20 copies of that long document.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
corpus=${KV_CORPUS:-$here/../shared/corpus/pdf}
ours=$build/bench/join_bench
[[ -x $ours ]] || { echo "build join_bench first: cmake --build $build --target join_bench" >&2; exit 2; }
command -v qpdf >/dev/null || { echo "qpdf is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A long document of real pages: plain corpus files joined, repeated to a few hundred pages.
parts=()
for name in page-labels-and-outlines.pdf 11-pages.pdf outlines-with-actions.pdf shared-images.pdf \
            image-streams-small.pdf inline-images.pdf link-annots.pdf fields-two-pages.pdf; do
  [[ -f $corpus/$name ]] && parts+=("$corpus/$name")
done
pages=()
for round in 1 2 3 4; do for p in "${parts[@]}"; do pages+=("$p"); done; done
qpdf --empty --pages "${pages[@]}" -- "$work/long.pdf"
echo "long document: $(qpdf --show-npages "$work/long.pdf") pages, $(stat -c %s "$work/long.pdf") bytes"

mkdir -p "$work/pages" "$work/many"
qpdf --split-pages "$work/long.pdf" "$work/pages/p-%d.pdf"
mapfile -t single < <(ls "$work/pages" | sort -V)
: >"$work/many.txt"
for ((i = 0; i < 2000; i++)); do
  src=${single[$((i % ${#single[@]}))]}
  ln -s "$work/pages/$src" "$work/many/f$i.pdf"
  echo "$work/many/f$i.pdf" >>"$work/many.txt"
done
: >"$work/long.txt"
for ((i = 0; i < 20; i++)); do echo "$work/long.pdf" >>"$work/long.txt"; done

# Runs a command under /usr/bin/time and prints "name  seconds  peak-MB".
measure() {
  local name=$1; shift
  local log=$work/time.log
  if ! /usr/bin/time -v "$@" >/dev/null 2>"$log"; then
    printf '%-10s failed: %s\n' "$name" "$(grep -v '^\s' "$log" | head -3 | tr '\n' ' ')"
    return
  fi
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  printf '%-10s %10s s %8.1f MB\n' "$name" \
    "$(echo "$wall" | awk -F: '{ if (NF == 3) print $1*3600+$2*60+$3; else print $1*60+$2 }')" \
    "$(echo "$rss / 1024" | bc -l)"
}

for set in many long; do
  mapfile -t files <"$work/$set.txt"
  echo "== $set: ${#files[@]} inputs"
  measure ours "$ours" "$work/$set.txt" "$work/ours.pdf"
  pages=()
  for f in "${files[@]}"; do pages+=("$f"); done
  measure qpdf qpdf --empty --pages "${pages[@]}" -- "$work/qpdf.pdf"
  command -v pdfunite >/dev/null && measure pdfunite pdfunite "${files[@]}" "$work/pdfunite.pdf"
  command -v mutool >/dev/null && measure mutool mutool merge -o "$work/mutool.pdf" "${files[@]}"
  [[ -f $work/ours.pdf ]] && echo "ours: $(qpdf --show-npages "$work/ours.pdf") pages" && rm -f "$work/ours.pdf"
done
