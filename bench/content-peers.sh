#!/usr/bin/env bash
# Content benchmark: every page's content of a book parsed into operators, written back and saved,
# next to "qpdf --qdf" (which normalises page content the same way) on the same file; wall time and
# peak memory of each, and our ratios.
#   bench/content-peers.sh [build folder] [book.pdf]
# The build folder (default: build) must hold bench/content_bench (cmake --build <folder> --target
# content_bench; an optimised build without sanitizers, e.g. -DCMAKE_BUILD_TYPE=Release). Without a
# book, bench/make-book.py writes one of 350 pages. Each tool runs three times; the fastest run counts.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
ours=$build/bench/content_bench
[[ -x $ours ]] || { echo "build content_bench first: cmake --build $build --target content_bench" >&2; exit 2; }
for tool in qpdf /usr/bin/time bc; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (KV_SETUP_TESTS=1 scripts/setup.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/measure.sh
source "$here/bench/measure.sh"
use_book "${2:-}" 350

best() {
  local name=$1; shift
  local best_wall= best_kib=
  for _ in 1 2 3; do
    measure "$name" "$@"
    [[ -f $work/$name.time ]] || return
    read -r wall kib <"$work/$name.time"
    if [[ -z $best_wall ]] || (($(echo "$wall < $best_wall" | bc))); then best_wall=$wall; fi
    if [[ -z $best_kib ]] || ((kib < best_kib)); then best_kib=$kib; fi
  done
  echo "$best_wall $best_kib" >"$work/$name.best"
}

best ours "$ours" "$book" "$work/ours.pdf"
"$ours" "$book" "$work/ours.pdf" 2>&1 | sed 's/^/  ours: /'
best qpdf qpdf --qdf "$book" "$work/qpdf.pdf"
if [[ -f $work/ours.best && -f $work/qpdf.best ]]; then
  read -r ours_wall ours_kib <"$work/ours.best"
  read -r qpdf_wall qpdf_kib <"$work/qpdf.best"
  printf '  ours / qpdf --qdf: time %.2f, memory %.2f (best of three: %s s vs %s s)\n' \
    "$(echo "$ours_wall / $qpdf_wall" | bc -l)" "$(echo "$ours_kib / $qpdf_kib" | bc -l)" "$ours_wall" "$qpdf_wall"
  echo "  ours: $(qpdf --show-npages "$work/ours.pdf") pages, qpdf --check:" \
    "$(qpdf --check "$work/ours.pdf" >/dev/null 2>&1 && echo clean || echo FAILED)"
fi
