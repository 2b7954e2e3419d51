#!/usr/bin/env bash
# OCR benchmark: ten scanned-looking pages (300 dpi, slightly turned, with noise) joined with OCR by our
# engine and by ocrmypdf on the same pictures; prints both wall times, the share of the drawn words
# each finds in its output (pdftotext) and how many drawn lines it gives whole, with our ratios.
#   bench/ocr-peers.sh [build folder]
# The build folder (default: build) must hold bench/ocr_bench from an optimised build without
# sanitizers (cmake --build <folder> --target ocr_bench).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
ours=$build/bench/ocr_bench
[[ -x $ours ]] || { echo "build ocr_bench first: cmake --build $build --target ocr_bench" >&2; exit 2; }
for tool in convert img2pdf ocrmypdf pdftotext python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (KV_SETUP_TESTS=1 scripts/setup.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
font=/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf
[[ -f $font ]] || font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# The pages and the words drawn on them.
python3 - "$work" "$font" <<'PY'
import random, subprocess, sys
work, font = sys.argv[1], sys.argv[2]
vocabulary = ("the of and to in is was for that with as on by at from his her which this be are had "
              "not but have were one all been their has more when there can other into time only new "
              "some could these two may first then any like now over such our man even most made after "
              "also did many before must through back years where much your way well down should because "
              "each just those people how too little state good very make world still own see men work "
              "long here get both between life being under never day same another know while last might "
              "great old year off come since against right three small does house place part found").split()
rng = random.Random(42)
truth = []
lines = []
for page in range(10):
    argv = ["convert", "-size", "2480x3508", "xc:white", "-font", font, "-pointsize", "44", "-fill", "black"]
    for line in range(36):
        words = [rng.choice(vocabulary) for _ in range(rng.randint(9, 12))]
        words[0] = words[0].capitalize()
        truth += words
        lines.append(" ".join(words))
        argv += ["-annotate", "+200+%d" % (260 + line * 88), " ".join(words)]
    angle = rng.uniform(-1.2, 1.2)
    argv += ["-background", "white", "-rotate", "%.2f" % angle, "-gravity", "center", "-extent", "2480x3508",
             "-attenuate", "0.25", "+noise", "Gaussian", "-blur", "0x0.7", "-colorspace", "Gray", "-depth", "8", "-alpha", "off",
             "-units", "PixelsPerInch", "-density", "300", "%s/page%02d.png" % (work, page)]
    subprocess.run(argv, check=True)
open(work + "/truth.txt", "w").write(" ".join(truth))
open(work + "/lines.txt", "w").write("\n".join(lines))
PY

pages=("$work"/page*.png)
start=$(date +%s%N)
"$ours" "$work/ours.pdf" "${pages[@]}" >/dev/null
ours_ms=$((($(date +%s%N) - start) / 1000000))

img2pdf "${pages[@]}" -o "$work/images.pdf"
start=$(date +%s%N)
ocrmypdf -q -l eng --output-type pdf "$work/images.pdf" "$work/ocrmypdf.pdf"
peer_ms=$((($(date +%s%N) - start) / 1000000))

pdftotext "$work/ours.pdf" "$work/ours.txt"
pdftotext "$work/ocrmypdf.pdf" "$work/ocrmypdf.txt"
python3 - "$work" "$ours_ms" "$peer_ms" <<'PY'
import collections, re, sys
work, ours_time, peer_time = sys.argv[1], int(sys.argv[2]) / 1000, int(sys.argv[3]) / 1000
def words(text):
    return collections.Counter(w for w in re.findall(r"[a-z]+", text.lower()))
truth = words(open(work + "/truth.txt").read())
total = sum(truth.values())
def share(name):
    found = words(open(work + "/" + name + ".txt", errors="replace").read())
    return sum(min(n, found[w]) for w, n in truth.items()) / total
drawn_lines = open(work + "/lines.txt").read().split("\n")
def whole_lines(name):
    # A drawn line counts when one line of the text holds it as a phrase (blanks collapsed).
    found = [" ".join(line.split()) for line in open(work + "/" + name + ".txt", errors="replace").read().splitlines()]
    return sum(1 for line in drawn_lines if any(line in text for text in found))
ours, peer = share("ours"), share("ocrmypdf")
ours_lines, peer_lines = whole_lines("ours"), whole_lines("ocrmypdf")
print("pages: 10 at 300 dpi, %d words in %d lines drawn" % (total, len(drawn_lines)))
print("ours:     %7.2f s  words found %6.2f %%  whole lines %d" % (ours_time, 100 * ours, ours_lines))
print("ocrmypdf: %7.2f s  words found %6.2f %%  whole lines %d" % (peer_time, 100 * peer, peer_lines))
print("ratio ours/ocrmypdf: time %.2f, words %.3f, lines %.3f" % (ours_time / peer_time, ours / peer if peer else float("nan"),
      ours_lines / peer_lines if peer_lines else float("nan")))
PY
