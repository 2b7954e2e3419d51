#!/usr/bin/env bash
# Join benchmark: wall time and peak memory of our join next to qpdf, pdfunite and mutool on the same
# inputs, with our ratios to the best peer.
#   bench/join-peers.sh [build folder] [book.pdf]
# The build folder (default: build) must hold bin/Tallowin (cmake --build <folder> --target tallowin; an
# optimised build without sanitizers, e.g. -DCMAKE_BUILD_TYPE=Release). "ours" is the program's batch
# run as a user starts it (no display, settings in a home of its own); when bench/join_bench is built
# too, "engine" is the joining engine alone (KV_JOIN_OPTIONS is passed to it, e.g. --in-memory).
# Without a book, bench/make-book.py writes one: 352 pages of text in two embedded TrueType fonts with
# JPEG and Flate pictures, an outline and a form field. From it, in a private temporary folder:
#   - "tiny": the two example files of the README,
#   - "many": 500, 1,000, 2,000 and 10,000 one-page files (the book cut with qpdf --split-pages, each
#     page used in turn), with a growth table of peak memory over the number of inputs,
#   - "long": 20 copies of the book (files of their own, so that no tool can share their objects),
#   - "same-file": one book of 3,000 pages (bench/make-book.py) listed six times,
#   - "listed": one book of 14 pages (about 1.5 MB) listed 1,000 times, against qpdf alone (which shares
#     a file's objects between its listings too; the others would write it 1,000 times), with the output's
#     size.
# "processor" is the same batch run with the processor engine chosen in the settings (the join written
# once beside the output, checked, and renamed into place). "floor" is the copy floor: the same bytes
# copied into one file and made durable (cat, then sync of that file), as a join leaves its output, which
# no join can beat; "cat" is the copy alone, left in the system's cache. Ours is compared with both.
# Each tool runs KV_BENCH_ROUNDS times (default 3) per set, the tools in turns; the medians are compared,
# each of ours with the fastest and the leanest peer and with qpdf, pdfunite and mutool by name.
# KV_BENCH_SETS runs only the sets it names (tiny, many-500, many-1000, many-2000, many-10000, long,
# same-file, listed).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
ours=$build/bin/Tallowin
engine=$build/bench/join_bench
[[ -x $ours ]] || { echo "build Tallowin first: cmake --build $build --target tallowin" >&2; exit 2; }
for tool in qpdf pdfunite mutool /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (KV_SETUP_TESTS=1 scripts/setup.sh installs it)" >&2; exit 2; }
done

# Runs of each tool per set (KV_BENCH_ROUNDS, default 3): their medians are compared.
rounds=${KV_BENCH_ROUNDS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/measure.sh
source "$here/bench/measure.sh"
use_book "${2:-}"

mkdir -p "$work/pages" "$work/many" "$work/out"
qpdf --split-pages "$book" "$work/pages/p-%d.pdf"
mapfile -t single < <(ls "$work/pages" | sort -V)
for ((i = 0; i < 10000; i++)); do
  # Real copies, not links: every input is a file of its own, as in a batch of scanned letters.
  cp "$work/pages/${single[$((i % ${#single[@]}))]}" "$work/many/f$i.pdf"
  echo "$work/many/f$i.pdf"
done >"$work/many.txt"
echo "many: 10000 files, $(du -sb "$work/many" | cut -f1) bytes"
mkdir -p "$work/long"
for ((i = 0; i < 20; i++)); do
  cp "$book" "$work/long/book$i.pdf"
  echo "$work/long/book$i.pdf"
done >"$work/long.txt"
# One long file listed six times: each listing is joined as a document of its own.
python3 "$here/bench/make-book.py" "$work/book3000.pdf" 3000 >/dev/null
echo "same-file: $(qpdf --show-npages "$work/book3000.pdf") pages, $(stat -c %s "$work/book3000.pdf") bytes"
for ((i = 0; i < 6; i++)); do echo "$work/book3000.pdf"; done >"$work/same-file.txt"
python3 "$here/bench/make-book.py" "$work/book14.pdf" 14 >/dev/null
echo "listed: $(qpdf --show-npages "$work/book14.pdf") pages, $(stat -c %s "$work/book14.pdf") bytes"
for ((i = 0; i < 1000; i++)); do echo "$work/book14.pdf"; done >"$work/listed.txt"

# One tool's run of a round. What the one before wrote is flushed first, so that no tool pays for
# another's writing.
turn() {
  sync
  measure_once "$@" || true
}

# Runs ours, the engine (when built) and the peers on the files listed in $work/$1.txt; leaves each
# one's "seconds KiB" in $work/<name>.time and prints our ratios to the best peer.
run_set() {
  local set=$1 round tool
  # KV_BENCH_SETS names the sets to run (e.g. "many-2000 long listed"); all of them without it.
  if [[ -n ${KV_BENCH_SETS:-} && " $KV_BENCH_SETS " != *" $set "* ]]; then
    rm -f "$work"/*.time
    return 0
  fi
  mapfile -t files <"$work/$set.txt"
  echo "== $set: ${#files[@]} inputs (median of $rounds runs each, taken in turns)"
  rm -f "$work"/*.time "$work"/*.runs
  for ((round = 1; round <= rounds; round++)); do
    # Every tool writes a new file: ours would move an output it replaces to the trash.
    rm -f "$work"/out/*.pdf
    turn ours env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" \
      XDG_CONFIG_HOME="$work/home/.config" "$ours" -Mode Merge -Input "$work/$set.txt" -Output "$work/out/ours.pdf"
    turn processor env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$work/processor-home" \
      XDG_CONFIG_HOME="$work/processor-home/.config" "$ours" -Mode Merge -Input "$work/$set.txt" \
      -Output "$work/out/processor.pdf"
    # shellcheck disable=SC2086
    [[ -x $engine ]] && turn engine "$engine" ${KV_JOIN_OPTIONS:-} "$work/$set.txt" "$work/out/engine.pdf"
    turn qpdf qpdf --empty --pages "${files[@]}" -- "$work/out/qpdf.pdf"
    [[ $set == listed ]] && continue
    turn pdfunite pdfunite "${files[@]}" "$work/out/pdfunite.pdf"
    turn mutool mutool merge -o "$work/out/mutool.pdf" "${files[@]}"
    # shellcheck disable=SC2016
    turn floor sh -c 'out=$1; shift; cat "$@" >"$out" && sync "$out"' floor "$work/out/floor.pdf" "${files[@]}"
    # shellcheck disable=SC2016
    turn cat sh -c 'out=$1; shift; cat "$@" >"$out"' cat "$work/out/cat.pdf" "${files[@]}"
  done
  for tool in ours processor engine qpdf pdfunite mutool floor cat; do
    take_median "$tool"
    print_measured "$tool"
  done
  for mine in ours processor; do
    compare "$mine"
  done
  floor_ratio
}

# Prints our time as a multiple of the copy floor's (and of the copy alone), and our peak memory as a
# share of the leanest peer's.
floor_ratio() {
  local mine_wall mine_kib wall cat_wall kib best_kib= peer
  [[ -f $work/ours.time && -f $work/floor.time ]] || return 0
  read -r mine_wall mine_kib <"$work/ours.time"
  read -r wall _ <"$work/floor.time"
  if [[ -f $work/cat.time ]]; then
    read -r cat_wall _ <"$work/cat.time"
    printf '  ours / copy alone (cat, not synced): time %.2f\n' "$(ratio "$mine_wall" "$cat_wall")"
  fi
  for peer in qpdf pdfunite mutool; do
    [[ -f $work/$peer.time ]] || continue
    read -r _ kib <"$work/$peer.time"
    if [[ -z $best_kib ]] || ((kib < best_kib)); then best_kib=$kib; fi
  done
  printf '  ours / copy floor: time %.2f; ours / leanest peer: memory %.2f\n' "$(ratio "$mine_wall" "$wall")" \
    "$(echo "$mine_kib / $best_kib" | bc -l)"
}

# Prints the ratios of one of ours ($1) to the fastest and the leanest peer, and to qpdf, pdfunite and
# mutool, and what it wrote.
compare() {
  local mine=$1 mine_wall mine_kib wall kib peer best_wall= best_kib= best_wall_name= best_kib_name=
  [[ -f $work/$mine.time ]] || return 0
  read -r mine_wall mine_kib <"$work/$mine.time"
  for peer in qpdf pdfunite mutool; do
    [[ -f $work/$peer.time ]] || continue
    read -r wall kib <"$work/$peer.time"
    if [[ -z $best_wall ]] || (($(echo "$wall < $best_wall" | bc))); then best_wall=$wall best_wall_name=$peer; fi
    if [[ -z $best_kib ]] || ((kib < best_kib)); then best_kib=$kib best_kib_name=$peer; fi
  done
  if [[ -n $best_wall ]]; then
    printf '  %s / fastest peer (%s): time %.2f; %s / leanest peer (%s): memory %.2f\n' \
      "$mine" "$best_wall_name" "$(ratio "$mine_wall" "$best_wall")" "$mine" "$best_kib_name" \
      "$(echo "$mine_kib / $best_kib" | bc -l)"
  fi
  for peer in qpdf pdfunite mutool; do
    [[ -f $work/$peer.time ]] || continue
    read -r wall kib <"$work/$peer.time"
    printf '  %s / %s: time %.2f, memory %.2f\n' "$mine" "$peer" "$(ratio "$mine_wall" "$wall")" \
      "$(echo "$mine_kib / $kib" | bc -l)"
  done
  echo "  $mine: $(qpdf --show-npages "$work/out/$mine.pdf") pages, $(stat -c %s "$work/out/$mine.pdf") bytes," \
    "qpdf --check: $(qpdf --check "$work/out/$mine.pdf" >/dev/null 2>&1 && echo clean || echo FAILED)" \
    "(qpdf's: $(stat -c %s "$work/out/qpdf.pdf" 2>/dev/null || echo -) bytes)"
}

# a / b of two times; times below the clock's resolution (0.01 s) count as that resolution.
ratio() {
  echo "a = $1; b = $2; if (a < 0.01) a = 0.01; if (b < 0.01) b = 0.01; a / b" | bc -l
}

# Peak memory in MiB of a tool's last run, or "-".
peak() {
  if [[ -f $work/$1.time ]]; then
    read -r _ kib <"$work/$1.time"
    printf '%.1f' "$(echo "$kib / 1024" | bc -l)"
  else
    printf -- '-'
  fi
}

mkdir -p "$work/home/.config"
# The processor is installed with the printer of its version (here 7.0.3); the settings choose it as the
# join engine.
mkdir -p "$work/processor-home/.config/Korvalen/Sandrel"
printer_class='{FEBFBB3E-96EA-5DEB-A232-E68B53EC46E8}'
printf '[HKEY_CLASSES_ROOT\\CLSID\\%s\\TypeLib]\n@=%s\n' "$printer_class" "$printer_class" \
  >"$work/processor-home/.config/Korvalen/registry.ini"
printf '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\r\n<Sandrel>\r\n  <MergeOptions>\r\n%s\r\n%s\r\n  </MergeOptions>\r\n</Sandrel>\r\n' \
  '    <Engine>meBrisco</Engine>' '    <Action>maNone</Action>' \
  >"$work/processor-home/.config/Korvalen/Sandrel/Tallowin.xml"
printf '%s\n' "$here/examples/first.pdf" "$here/examples/second.pdf" >"$work/tiny.txt"
run_set tiny

growth="inputs      ours processor    engine      qpdf  pdfunite    mutool   (peak MiB)"
for count in 500 1000 2000 10000; do
  head -n "$count" "$work/many.txt" >"$work/many-$count.txt"
  run_set "many-$count"
  growth+=$(printf '\n%6d %9s %9s %9s %9s %9s %9s' "$count" "$(peak ours)" "$(peak processor)" "$(peak engine)" \
    "$(peak qpdf)" "$(peak pdfunite)" "$(peak mutool)")
done
echo "== growth of peak memory with the number of inputs"
echo "$growth"

run_set long
run_set same-file
run_set listed
