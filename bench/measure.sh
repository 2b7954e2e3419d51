# Shared by the benchmark scripts (sourced; $work is their private temporary folder).
# Runs a command under /usr/bin/time; prints "name seconds MiB" and keeps "seconds KiB" in $work/name.time.
measure() {
  local name=$1; shift
  if ! /usr/bin/time -o "$work/$name.time" -f '%e %M' "$@" >/dev/null 2>"$work/$name.log"; then
    printf '  %-9s failed: %s\n' "$name" "$(head -3 "$work/$name.log" | tr '\n' ' ')"
    rm -f "$work/$name.time"
    return
  fi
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
