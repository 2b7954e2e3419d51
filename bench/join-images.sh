#!/usr/bin/env bash
# Image join benchmark: wall time and peak memory of our batch program next to img2pdf on the same
# pictures, with our ratios to it.
#   bench/join-images.sh [build folder]
# The build folder (default: build) must hold bin/Tallowin (cmake --build <folder> --target
# tallowin; an optimised build without sanitizers, e.g. -DCMAKE_BUILD_TYPE=Release). In a private
# temporary folder it makes:
#   - "jpeg": 200 camera-sized JPEG files (4000 x 3000 pixels, four different photographs' worth of
#     noise and shading, each input a file of its own),
#   - "png": 200 PNG files of 1600 x 1200 pixels in 8-bit RGB (a screenshot-like picture),
#   - "tiff": one TIFF file of 60 pages, A4 colour scans at 150 dpi (1240 x 1754 pixels, Deflate),
#   - "bilevel": one TIFF file of 60 pages, A4 black-and-white scans at 300 dpi (2480 x 3508 pixels,
#     CCITT Group 4, some 60 KB a page: lines of text and a little speckle).
# Both tools embed the pictures without loss: the JPEG data as they are, the PNG and colour TIFF pixels
# Flate-encoded, the black-and-white pages at one bit a pixel (their Group 4 data as they are).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
ours=$build/bin/Tallowin
[[ -x $ours ]] || { echo "build Tallowin first: cmake --build $build --target tallowin" >&2; exit 2; }
for tool in img2pdf convert tiffcp pdfinfo pdfimages /usr/bin/time bc; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (KV_SETUP_TESTS=1 scripts/setup.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/jpeg" "$work/png" "$work/tiff" "$work/bilevel" "$work/out" "$work/home"

for ((k = 0; k < 4; k++)); do
  convert -seed $((k + 1)) -size 1000x750 plasma:fractal -resize 4000x3000 -attenuate 0.4 +noise Gaussian \
    -quality 90 "$work/cam$k.jpg"
done
for ((i = 0; i < 200; i++)); do
  cp "$work/cam$((i % 4)).jpg" "$work/jpeg/photo$i.jpg"
  echo "$work/jpeg/photo$i.jpg"
done >"$work/jpeg.txt"
convert -size 1600x1200 gradient:white-skyblue -fill navy -draw "rectangle 100,100 700,500" \
  -fill darkred -draw "circle 1200,600 1200,900" -pointsize 28 -fill black \
  -annotate +100+700 "Quarterly figures: revenue, costs and the outlook for the next year" \
  -depth 8 -alpha off "PNG24:$work/screen.png"
for ((i = 0; i < 200; i++)); do
  cp "$work/screen.png" "$work/png/screen$i.png"
  echo "$work/png/screen$i.png"
done >"$work/png.txt"
# Four scanned-looking pages (shading, noise and lines of text), fifteen times over in one file.
for ((k = 0; k < 4; k++)); do
  convert -seed $((k + 7)) -size 310x438 plasma:white-lightyellow -resize 1240x1754\! -attenuate 0.03 \
    +noise Gaussian -fill black -pointsize 22 \
    -annotate +120+200 "Page $k: the minutes of the meeting, the figures of the quarter and the plan" \
    -annotate +120+260 "for the coming year, signed and scanned at one hundred and fifty dots per inch" \
    -depth 8 -alpha off -compress zip "$work/scan$k.tif"
done
pages=()
for ((i = 0; i < 60; i++)); do pages+=("$work/scan$((i % 4)).tif"); done
tiffcp "${pages[@]}" "$work/tiff/scans.tif"
echo "$work/tiff/scans.tif" >"$work/tiff.txt"
# Four pages of text as a black-and-white scanner gives them, fifteen times over in one file.
for ((k = 0; k < 4; k++)); do
  lines=()
  for ((i = 1; i <= 60; i++)); do
    lines+=(-annotate "+150+$((150 + i * 52))" "Page $k, line $i: the minutes of the meeting, the figures of the quarter")
  done
  convert -seed $((k + 11)) -size 2480x3508 xc:white -fill black -pointsize 40 "${lines[@]}" \
    -attenuate 0.004 +noise Impulse -monochrome -density 300 -units PixelsPerInch -compress Group4 "$work/bw$k.tif"
done
pages=()
for ((i = 0; i < 60; i++)); do pages+=("$work/bw$((i % 4)).tif"); done
tiffcp "${pages[@]}" "$work/bilevel/scans.tif"
echo "$work/bilevel/scans.tif" >"$work/bilevel.txt"
echo "jpeg: 200 files, $(du -sb "$work/jpeg" | cut -f1) bytes; png: 200 files, $(du -sb "$work/png" | cut -f1) bytes;" \
  "tiff: 1 file of 60 pages, $(stat -c %s "$work/tiff/scans.tif") bytes;" \
  "bilevel: 1 file of 60 pages, $(stat -c %s "$work/bilevel/scans.tif") bytes"

# shellcheck source=bench/measure.sh
source "$here/bench/measure.sh"

# How the pictures of a file are stored: "count x encoding/colour/bits".
encodings() {
  pdfimages -list "$1" | awk 'NR > 2 { print $9 "/" $6 "/" $8 }' | sort | uniq -c | awk '{ printf "%s x %s  ", $1, $2 }'
}

for set in jpeg png tiff bilevel; do
  mapfile -t files <"$work/$set.txt"
  echo "== $set: ${#files[@]} inputs"
  # A batch run as a user would start it: no display, settings in a home of its own.
  measure ours env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" \
    XDG_CONFIG_HOME="$work/home/.config" "$ours" -Mode Merge -Input "$work/$set.txt" -Output "$work/out/ours.pdf"
  measure img2pdf img2pdf "${files[@]}" -o "$work/out/img2pdf.pdf"
  if [[ -f $work/ours.time && -f $work/img2pdf.time ]]; then
    read -r ours_wall ours_kib <"$work/ours.time"
    read -r peer_wall peer_kib <"$work/img2pdf.time"
    printf '  ours / img2pdf: time %.2f, memory %.2f' "$(echo "$ours_wall / $peer_wall" | bc -l)" \
      "$(echo "$ours_kib / $peer_kib" | bc -l)"
    if [[ -f $work/out/ours.pdf && -f $work/out/img2pdf.pdf ]]; then
      printf ', size %.2f' "$(echo "$(stat -c %s "$work/out/ours.pdf") / $(stat -c %s "$work/out/img2pdf.pdf")" | bc -l)"
    fi
    printf '\n'
  fi
  for tool in ours img2pdf; do
    [[ -f $work/out/$tool.pdf ]] || continue
    echo "  $tool: $(pdfinfo "$work/out/$tool.pdf" | awk '/^Pages:/ { print $2 }') pages," \
      "$(stat -c %s "$work/out/$tool.pdf") bytes, images: $(encodings "$work/out/$tool.pdf")"
  done
  rm -f "$work"/*.time "$work"/out/*.pdf
done
