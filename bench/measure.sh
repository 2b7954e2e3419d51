# Shared by the benchmark scripts (sourced; $work is their private temporary folder).
# Runs a command under /usr/bin/time; prints "name seconds MiB" and keeps "seconds KiB" in $work/name.time.
measure() {
  local name=$1; shift
  measure_once "$name" "$@" || return 0
  print_measured "$name"
}

# Runs a command under /usr/bin/time without printing; keeps "seconds KiB" in $work/name.time and adds
# them to $work/name.runs. A failed run prints its error and leaves no .time file.
measure_once() {
  local name=$1; shift
  if ! /usr/bin/time -o "$work/$name.time" -f '%e %M' "$@" >/dev/null 2>"$work/$name.log"; then
    printf '  %-9s failed: %s\n' "$name" "$(head -3 "$work/$name.log" | tr '\n' ' ')"
    rm -f "$work/$name.time"
    return 1
  fi
  cat "$work/$name.time" >>"$work/$name.runs"
}

# The median of the runs kept in $work/name.runs (time and peak memory each) becomes $work/name.time;
# the runs are forgotten. On a machine shared with other work, one run of each tool can be off by a
# third: the median of a few runs, taken in turns, keeps the ratios steady.
take_median() {
  local name=$1
  [[ -s $work/$name.runs ]] || { rm -f "$work/$name.time"; return; }
  python3 - "$work/$name.runs" >"$work/$name.time" <<'PY'
import statistics, sys
runs = [line.split() for line in open(sys.argv[1]) if line.strip()]
print(statistics.median_low(float(r[0]) for r in runs), statistics.median_low(int(r[1]) for r in runs))
PY
  rm -f "$work/$name.runs"
}

# Prints "name seconds MiB" of $work/name.time.
print_measured() {
  local name=$1
  [[ -f $work/$name.time ]] || return 0
  read -r wall kib <"$work/$name.time"
  printf '  %-9s %8.2f s %8.1f MiB\n' "$name" "$wall" "$(echo "$kib / 1024" | bc -l)"
}

# Sets $book to the file given, or writes a book of the given number of pages (default 352) with
# bench/make-book.py into $work; prints its size.
use_book() {
  book=${1:-}
  if [[ -z $book ]]; then
    book=$work/book.pdf
    python3 "$here/bench/make-book.py" "$book" ${2:-}
  fi
  echo "book: $(qpdf --show-npages "$book") pages, $(stat -c %s "$book") bytes"
}
