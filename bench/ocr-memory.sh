#!/usr/bin/env bash
# OCR memory benchmark: peak resident memory and wall time of a join of ten camera photos with OCR, the
# way a join from the window runs it (pictures recognised side by side), and the share of the drawn words
# found in the result.
#   bench/ocr-memory.sh [build folder]
# The build folder (default: build) must hold bench/ocr_bench from an optimised build without
# sanitizers (cmake --build <folder> --target ocr_bench). The photos: 4000 x 3000 pixels, JPEG, marked
# 72 dots per inch as cameras mark them (a page of 55 x 41 inches at that resolution), a sheet of
# paper with two lines of large print, shading and noise.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
ours=$build/bench/ocr_bench
[[ -x $ours ]] || { echo "build ocr_bench first: cmake --build $build --target ocr_bench" >&2; exit 2; }
for tool in convert pdftotext /usr/bin/time bc python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (KV_SETUP_TESTS=1 scripts/setup.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

words=()
photos=()
for ((i = 0; i < 10; i++)); do
  first="Photo $i shows the minutes of the meeting"
  second="and the figures of quarter $((i + 1)) signed"
  words+=($first $second)
  convert -seed $((i + 1)) -size 1000x750 plasma:white-lightyellow -resize 4000x3000\! -attenuate 0.2 \
    +noise Gaussian -font "$font" -pointsize 90 -fill black -annotate +300+700 "$first" \
    -annotate +300+1000 "$second" -units PixelsPerInch -density 72 -quality 90 "$work/photo$i.jpg"
  photos+=("$work/photo$i.jpg")
done
echo "10 photos of 4000 x 3000 pixels at 72 dpi, $(du -cb "${photos[@]}" | tail -1 | cut -f1) bytes"

# shellcheck source=bench/measure.sh
source "$here/bench/measure.sh"

measure ocr_join "$ours" "$work/out.pdf" "${photos[@]}"
if [[ -f $work/out.pdf ]]; then
  found=$(pdftotext "$work/out.pdf" - | tr -s ' \n\f' '\n' | sort | uniq -c | awk '{ print $2 " " $1 }' | sort)
  drawn=$(printf '%s\n' "${words[@]}" | sort | uniq -c | awk '{ print $2 " " $1 }' | sort)
  echo "  drawn words found: $(python3 - "$found" "$drawn" <<'PY'
import sys
found = dict(line.split() for line in sys.argv[1].splitlines() if line.strip())
drawn = dict(line.split() for line in sys.argv[2].splitlines() if line.strip())
total = sum(int(n) for n in drawn.values())
hits = sum(min(int(n), int(found.get(w, 0))) for w, n in drawn.items())
print(f"{hits} of {total}")
PY
)"
fi
