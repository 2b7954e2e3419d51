#!/usr/bin/env bash
# Joins six office documents (.odt, .docx, .rtf, .xlsx, .html, .txt) through the batch command line of
# Tallowin, which converts them through the printer server and its office instance, next to the office
# suite's own batch conversion of the same six in one call (soffice --convert-to pdf) plus qpdf joining
# its PDFs. Both start from a fresh office profile, as a new user's first run does. Prints the wall time
# and peak memory of each (ours: Tallowin's own process; the printer server and its office run apart),
# round by round, then the medians and our ratio.
#
#   bench/office-peers.sh [build folder] [rounds]
#
# The build folder (default: build) must hold bin/Tallowin and bin/vendrel-printer
# (cmake --build <folder> --target tallowin).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
rounds="${2:-3}"
ours=$build/bin/Tallowin
[[ -x $ours && -x $build/bin/vendrel-printer ]] ||
  { echo "build Tallowin first: cmake --build $build --target tallowin" >&2; exit 2; }
for tool in soffice qpdf pdftotext dbus-daemon /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (KV_SETUP_TESTS=1 scripts/setup.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
docs=$work/docs
mkdir -p "$docs"
python3 "$here/tests/Printer/make_documents.py" "$docs" >/dev/null
mv "$docs/document.odt" "$docs/writer.odt"
mv "$docs/document.docx" "$docs/word.docx"
printf '{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard Rich text words.\\par}\n' >"$docs/rich.rtf"
printf 'Plain text words\nsecond line\n' >"$docs/notes.txt"
inputs=(writer.odt word.docx rich.rtf table.xlsx page.html notes.txt)
printf '%s\n' "${inputs[@]}" >"$docs/list.txt"

# Seconds and peak KB of one command, as "seconds kb".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { echo "failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

peer() {
  local round=$1
  rm -rf "$work/peer" && mkdir -p "$work/peer"
  local convert join
  convert=$(cd "$docs" && measure soffice "-env:UserInstallation=file://$work/peer-profile-$round" --headless \
    --norestore --convert-to pdf --outdir "$work/peer" "${inputs[@]}")
  local pdfs=()
  for input in "${inputs[@]}"; do pdfs+=("$work/peer/${input%.*}.pdf"); done
  join=$(measure qpdf --empty --pages "${pdfs[@]}" -- "$work/peer.pdf")
  awk -v a="$convert" -v b="$join" 'BEGIN { split(a, x, " "); split(b, y, " ");
    printf "%.2f %d\n", x[1] + y[1], (x[2] > y[2] ? x[2] : y[2]) }'
}

mine() {
  local round=$1
  mkdir -p "$work/home-$round/config" "$work/home-$round/tmp"
  (cd "$docs" && measure env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u KV_VENDREL_SERVER \
    XDG_CONFIG_HOME="$work/home-$round/config" TMPDIR="$work/home-$round/tmp" \
    "$ours" -Mode Merge -Input list.txt -Output "$work/ours.pdf")
}

# Both joins hold every document's text; the suite's own conversion drops the web page's heading (it
# reads HTML as a web document), ours keeps it.
check() {
  local pdf=$1 text
  text=$(pdftotext "$pdf" -)
  shift
  for words in "Writer body words" "Word body text" "Rich text words" "Quarterly" "Web paragraph words" \
    "Plain text words" "$@"; do
    grep -q "$words" <<<"$text" || { echo "$pdf lacks \"$words\"" >&2; exit 1; }
  done
}

printf '%-6s %12s %10s %12s %10s %7s\n' round "peer s" "peer KB" "ours s" "ours KB" ratio
peer_times=() our_times=()
for ((r = 1; r <= rounds; r++)); do
  read -r ps pk <<<"$(peer "$r")"
  read -r os ok <<<"$(mine "$r")"
  check "$work/peer.pdf"
  check "$work/ours.pdf" "Web Heading"
  peer_times+=("$ps") our_times+=("$os")
  printf '%-6s %12s %10s %12s %10s %7.2f\n' "$r" "$ps" "$pk" "$os" "$ok" "$(awk -v a="$os" -v b="$ps" 'BEGIN { print a / b }')"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
pm=$(median "${peer_times[@]}")
om=$(median "${our_times[@]}")
printf 'median: soffice batch + qpdf %.2f s, Tallowin %.2f s, ratio %.2f (goal: at most 1.5)\n' "$pm" "$om" \
  "$(awk -v a="$om" -v b="$pm" 'BEGIN { print a / b }')"
