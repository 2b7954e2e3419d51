#!/usr/bin/env bash
# The window through a long run: how long, at the longest, it takes to answer (a call queued to it every
# 5 ms, as a click or a repaint comes) while it lists a 3,000-page book twice, joins the 6,000 pages with
# fast web view (linearized) and splits the result in two linearized halves; and how soon Cancel ends a
# join caught at each of its long steps (linearizing, checking the written file, putting the old output in
# the trash) and Close one caught as it linearizes. Of each longest wait, the time the window's thread
# only waited for a processor (a busy machine) is said apart.
#   bench/window-wait.sh [build folder] [book.pdf]
# One command: it configures an optimised build without sanitizers in the build folder (default:
# build-bench) when there is none, and brings what the bench needs up to date there (KV_BENCH_JOBS
# parallel jobs, default: all processors). Without a book, bench/make-book.py writes one of 3,000 pages,
# kept in the build folder for the next run. Run on a quiet machine: the figures are times.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
bench=$build/bench/window_wait_bench
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --parallel "${KV_BENCH_JOBS:-$(nproc)}" --target window_wait_bench tallowin_linearize
book=${2:-$build/window-wait-book3000.pdf}
if [[ ! -f $book ]]; then
  python3 "$here/bench/make-book.py" "$book.part" 3000 >/dev/null
  mv "$book.part" "$book"
fi
echo "book: $(stat -c %s "$book") bytes; listed twice"
"$bench" "$book" 2
