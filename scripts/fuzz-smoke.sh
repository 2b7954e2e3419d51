#!/usr/bin/env bash
# Builds the libFuzzer targets of the stream decoders with clang and runs each one briefly, all at
# once. Fails when any fuzzer reports a finding (crash, sanitizer error, leak, timeout).
#
#   scripts/fuzz-smoke.sh            # FUZZ_SECONDS (default 15) per target, FUZZ_BUILD_DIR (default build-fuzz)
#
# The mutations follow a fixed seed (FUZZ_SEED, default 1), so a finding of a run shows again on the
# same commit; FUZZ_SEED=0 takes a random seed for a longer hunt.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${FUZZ_SECONDS:-15}"
seed="${FUZZ_SEED:-1}"
decoders=(ASCIIHexDecode ASCII85Decode RunLengthDecode LZWDecode LZWDecodeNoEarlyChange FlateDecode PredictorDecode XRefRead Tokenizer AttributeCertificate
  Bmp Ico Icns Gif Psd Jpeg Jpeg2000 Tiff CMap Sfnt Cff Content Calculator ColorSpace MsgReader Type1)
# The longest input a target tries. Font programs whose calls multiply and CMaps take tens of KB,
# messages whose streams share their sectors up to a MB, a run-length bitmap whose runs once
# overflowed the column 17 MB, a calculator program past its 65,536 operators 130 KB: smaller inputs
# never show what they cost. The font, colour-space and message targets try such lengths from the
# start (no slow growth from the seeds' sizes); the others keep libFuzzer's own choice (the largest
# seed, at least 4 KB) where no length is given.
declare -A max_len=([CMap]=65536 [Sfnt]=65536 [Cff]=65536 [Type1]=65536 [ColorSpace]=65536
  [Calculator]=262144 [MsgReader]=1200000
  [Bmp]=$((18 << 20)) [Ico]=$((1 << 20)) [Icns]=$((1 << 20)) [Gif]=$((1 << 20)) [Psd]=$((1 << 20))
  [Jpeg]=$((1 << 20)) [Jpeg2000]=$((1 << 20)) [Tiff]=$((1 << 20)))
declare -A len_control=([CMap]=0 [Sfnt]=0 [Cff]=0 [Type1]=0 [ColorSpace]=0 [MsgReader]=0)

fuzz_bin="$build_dir/fuzz"
# -O1 and a unity build keep the build short; a finding still reports file and line.
CC=clang CXX=clang++ cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1" \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 \
  -DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target "${decoders[@]/#/fuzz_}" >"$build_dir/build.log" 2>&1 || { tail -n 40 "$build_dir/build.log" >&2; exit 1; }

# Seeds: small valid inputs of each format, mostly cut from the codec test vectors.
fixtures="$here/tests/fixtures/filters"
seeds="$build_dir/seeds"
rm -rf -- "$seeds"
for d in "${decoders[@]}"; do mkdir -p "$seeds/$d" "$build_dir/corpus/$d" "$build_dir/artifacts/$d"; done
head -c 400 "$fixtures/sample.hex" >"$seeds/ASCIIHexDecode/sample"
printf '4a 6\n>' >"$seeds/ASCIIHexDecode/short"
{ head -c 400 "$fixtures/sample.a85"; printf '~>'; } >"$seeds/ASCII85Decode/sample"
printf 'z9jqo^~>' >"$seeds/ASCII85Decode/short"
printf '\xfeA\x01AB\x00A\x80' >"$seeds/RunLengthDecode/short"
head -c 3000 "$fixtures/lzw-ec1.lzw" >"$seeds/LZWDecode/sample"
head -c 3000 "$fixtures/lzw-ec0.lzw" >"$seeds/LZWDecodeNoEarlyChange/sample"
cp "$fixtures/sample.zlib" "$seeds/FlateDecode/sample"
head -c 2000 "$fixtures/truncated.zlib" >"$seeds/FlateDecode/truncated"
printf '\x02\x01\x08\x00\x02\x05\x02\x07\x01\x09\x04\x01\x02' >"$seeds/PredictorDecode/png"
printf '\x00\x03\x10\x01\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c' >"$seeds/PredictorDecode/tiff"
# The tokenizer: a few objects with every kind of token, a stream and a /Length that refers to itself.
printf '%%PDF-1.7\n1 0 obj\n<</Type/Annot/A[1 -2.5 +.5 (s\\(\\)\\101\\\n) <41 4>/N#41 true null 2 0 R]/Length 4>>stream\nDATA\nendstream\nendobj\n2 0 obj 4 endobj\n3 0 obj <</Length 3 0 R>>stream\nX\nendstream endobj\n' >"$seeds/Tokenizer/objects"
# Cross-reference reading: the small files of the PDF corpus (damaged ones included), when it is there.
for f in "$here/../shared/corpus/pdf/"*.pdf; do
  if [ -f "$f" ] && [ "$(stat -c %s "$f")" -le 20000 ]; then cp "$f" "$seeds/XRefRead/"; fi
done
printf '%%PDF-1.4\n1 0 obj\n<<>>\nendobj\nxref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n34\n%%%%EOF\n' >"$seeds/XRefRead/minimal"
# What a few kilobytes expand to: a cross-reference stream of half a million rows, and (found by the
# scan of a file without table) an object stream of megabytes of blanks around its objects.
/usr/bin/python3 - "$seeds/XRefRead" <<'PY'
import sys, zlib
def stream(number, entries, data):
    packed = zlib.compress(data, 9)
    return b'%d 0 obj\n<< %s /Filter /FlateDecode /Length %d >>\nstream\n' % (number, entries, len(packed)) + \
        packed + b'\nendstream\nendobj\n'
head = b'%PDF-1.5\n'
rows = stream(1, b'/Type /XRef /Size 500000 /W [1 4 2] /Root 2 0 R', bytes(7 * 500000))
open(sys.argv[1] + '/xref-rows', 'wb').write(head + rows + b'startxref\n%d\n%%%%EOF\n' % len(head))
objects = [b'<< /Type /Catalog /Pages 3 0 R >>', b'<< /Type /Pages /Kids [] /Count 0 >>']
header, body = b'', b''
for number, text in zip((2, 3), objects):
    header += b'%d %d ' % (number, len(body))
    body += text + b' ' * (2 << 20)
objstm = stream(1, b'/Type /ObjStm /N 2 /First %d' % len(header), header + body)
open(sys.argv[1] + '/objstm-blanks', 'wb').write(head + objstm + b'trailer\n<< /Root 2 0 R >>\n%%EOF\n')
PY

# The CMap parser: a ToUnicode stream, a CID CMap with usecmap, and a few CMaps of poppler-data.
printf '/CIDInit /ProcSet findresource begin 12 dict begin begincmap /WMode 1 def\n1 begincodespacerange <0000> <FFFF> endcodespacerange\n2 beginbfchar <0003> <00660069> <0004> <0041> endbfchar\n2 beginbfrange <0010> <0012> [<0041> <0042> <0043>] <0020> <00FF> <0020> endbfrange\nendcmap end end\n' >"$seeds/CMap/tounicode"
printf '/KSC-EUC-H usecmap\n2 begincidrange <00000000> <7FFFFFFF> 0 <0020> <007E> 231 endcidrange\n1 begincidchar <3042> 843 endcidchar\n' >"$seeds/CMap/usecmap"
for f in Adobe-GB1/GB-EUC-V Adobe-Korea1/KSC-EUC-V; do
  if [ -f "/usr/share/poppler/cMap/$f" ]; then cp "/usr/share/poppler/cMap/$f" "$seeds/CMap/"; fi
done
# Attribute certificates: the fixtures of the signature tests.
cp "$here/tests/fixtures/signatures/"*.der "$seeds/AttributeCertificate/" 2>/dev/null || true
printf '\x30\x03\x02\x01\x01' >"$seeds/AttributeCertificate/tiny"
# Page content: every kind of operand, an inline image, a comment, marked content; calculator programs.
printf 'q 1 0 0 1 72 720 cm BT /F1 12 Tf [(A)-120<4142>] TJ (a\\051) Tj 1 2 (x) " ET Q\n/P <</MCID 2>> BDC EMC [3 2]0 d 0.5/P0 scn %% note\nBI /W 2 /H 1 /BPC 8 /CS /G ID \x80\x81\nEI Q /Im#201 Do\n' >"$seeds/Content/page"
printf '{ 360 mul sin 2 div exch 360 mul sin 2 div add dup 0 gt { 1 } { -1 } ifelse 3 1 roll }' >"$seeds/Calculator/program"
printf '{ dup 0.5 lt { 2 mul } if 1 exch sub dup mul cvi cvr 2 copy atan 4 1 roll 3 index pop }' >"$seeds/Calculator/conditions"

# The image readers: small pictures in each form, made here (no image tools needed).
printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\0\xff\0\0\0\xff\0\0\xff\xff\xff\0\0' >"$seeds/Bmp/rgb24"
printf 'BM\x42\0\0\0\0\0\0\0\x3e\0\0\0\x28\0\0\0\x04\0\0\0\x02\0\0\0\x01\0\x08\0\x01\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0\0\0\xff\0\xff\xff\xff\0\x04\x01\0\x02\x02\x01\0\x01' >"$seeds/Bmp/rle8"
printf 'GIF89a\x02\0\x01\0\x80\0\0\0\0\0\xff\xff\xff\x21\xf9\x04\x01\0\0\x01\0\x2c\0\0\0\0\x02\0\x01\0\0\x02\x02\x44\x01\0\x3b' >"$seeds/Gif/tiny"
{ printf '\0\0\x01\0\x01\0\x02\x02\0\0\x01\0\x20\0\x40\0\0\0\x16\0\0\0'
  printf '\x28\0\0\0\x02\0\0\0\x04\0\0\0\x01\0\x20\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
  printf '\x01\x02\x03\xff\x04\x05\x06\x80\x07\x08\x09\0\x0a\x0b\x0c\xff\0\0\0\0\0\0\0\0'; } >"$seeds/Ico/dib32"
{ printf 'icns\0\0\0\x22it32\0\0\0\x12\0\0\0\0\xff\x01\x80\x02'; printf 't8mk\0\0\0\x08'; } >"$seeds/Icns/it32"
{ printf '8BPS\0\x01\0\0\0\0\0\0\0\x03\0\0\0\x02\0\0\0\x02\0\x08\0\x03\0\0\0\0\0\0\0\0\0\0\0\0'
  printf '\0\0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c'; } >"$seeds/Psd/raw"
{ printf '8BPS\0\x01\0\0\0\0\0\0\0\x03\0\0\0\x02\0\0\0\x02\0\x08\0\x03\0\0\0\0\0\0\0\0\0\0\0\0'
  printf '\0\x01\0\x02\0\x02\0\x02\0\x02\0\x02\0\x02\xff\x10\xff\x20\xff\x30\xff\x40\xff\x50\xff\x60'; } >"$seeds/Psd/rle"
# JPEG, JPEG 2000 and TIFF seeds come from the image tools scripts/setup.sh installs, when present.
if command -v convert >/dev/null; then
  convert -size 24x16 gradient:red-blue "$seeds/g.ppm"
  if command -v cjpeg >/dev/null; then
    cjpeg -outfile "$seeds/Jpeg/baseline" "$seeds/g.ppm"
    cjpeg -progressive -grayscale -outfile "$seeds/Jpeg/progressive" "$seeds/g.ppm"
  fi
  if command -v exiftool >/dev/null && [ -f "$seeds/Jpeg/baseline" ]; then
    cp "$seeds/Jpeg/baseline" "$seeds/exif.jpg"
    exiftool -q -overwrite_original -Orientation#=6 -XResolution=300 -ResolutionUnit=cm -XMP-dc:Title=t "$seeds/exif.jpg"
    mv "$seeds/exif.jpg" "$seeds/Jpeg/exif"
  fi
  if command -v opj_compress >/dev/null; then
    convert "$seeds/g.ppm" "$seeds/g.png"
    opj_compress -i "$seeds/g.png" -o "$seeds/Jpeg2000/g.jp2" -n 3 >/dev/null
    opj_compress -i "$seeds/g.png" -o "$seeds/Jpeg2000/g.j2k" -n 2 -r 10 >/dev/null
  fi
  # Real pictures as other programs write them: run-length and palette bitmaps, an interlaced GIF,
  # an icon, a Photoshop file, a turned TIFF and a JPEG cut short.
  convert "$seeds/g.ppm" -colors 16 -compress RLE "BMP3:$seeds/Bmp/rle-real"
  convert "$seeds/g.ppm" -colors 200 -type Palette "BMP3:$seeds/Bmp/palette-real"
  convert "$seeds/g.ppm" -colors 32 -interlace GIF "GIF:$seeds/Gif/interlaced-real"
  convert "$seeds/g.ppm" -define icon:auto-resize=16 "ICO:$seeds/Ico/real"
  convert "$seeds/g.ppm" "PSD:$seeds/Psd/real"
  if [ -f "$seeds/Jpeg/baseline" ]; then head -c 300 "$seeds/Jpeg/baseline" >"$seeds/Jpeg/cut"; fi
  convert "$seeds/g.ppm" -orient RightTop -compress None "TIFF:$seeds/Tiff/turned"
  convert "$seeds/g.ppm" -compress LZW "TIFF:$seeds/Tiff/lzw"
  convert "$seeds/g.ppm" -monochrome -compress Group4 "TIFF:$seeds/Tiff/g4"
  if command -v tiffcp >/dev/null; then
    tiffcp "$seeds/Tiff/g4" "$seeds/Tiff/g4" "$seeds/Tiff/g4" "$seeds/g4-pages.tif"
    head -c $(( $(stat -c %s "$seeds/g4-pages.tif") * 2 / 3 )) "$seeds/g4-pages.tif" >"$seeds/Tiff/g4-pages-cut"
  fi
  convert "$seeds/g.ppm" "$seeds/g.ppm" -alpha set -compress Zip "$seeds/Tiff/pages.tif" && mv "$seeds/Tiff/pages.tif" "$seeds/Tiff/pages"
fi
printf '\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\x02\0\x76\0\x76\0\0\xff\xd9' >"$seeds/Jpeg/jfif-only"
# Files of a few kilobytes that announce pictures of hundreds of megapixels, and TIFF pages that share
# their data: the readers' bounds refuse them before allocating (a run-length bitmap of ends of lines, a
# GIF screen around a pixel, a PNG whose data are cut short alone and inside both icon formats, 300
# directories on one deflated strip, a fax scan cut after a page).
if command -v python3 >/dev/null; then
  python3 - "$seeds" <<'PY'
import struct, sys, zlib
seeds = sys.argv[1]
def put(name, data):
    open(f"{seeds}/{name}", "wb").write(data)
rle = b"\0\0" * 2000 + b"\0\1"
put("Bmp/rle-screen", b"BM" + struct.pack("<IIIIiiHHIIiiII", 62 + len(rle), 0, 62, 40, 16384, 16384, 1, 8, 1,
                                            len(rle), 0, 0, 2, 0) + b"\0\0\0\0\xff\xff\xff\0" + rle)
put("Gif/screen", b"GIF89a" + struct.pack("<HH", 16384, 16384) + b"\x80\0\0\0\0\0\xff\xff\xff\x21\xfe"
    + (b"\xfa" + b"c" * 250) * 16 + b"\0\x2c\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3b")
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16384, 16384, 8, 3, 0, 0, 0))
       + chunk(b"PLTE", b"\0\0\0\xff\xff\xff") + chunk(b"IDAT", zlib.compress(bytes(3000000), 9)) + chunk(b"IEND", b""))
put("Ico/png-screen", b"\0\0\1\0\1\0\0\0\0\0\1\0\x20\0" + struct.pack("<II", len(png), 22) + png)
put("Icns/png-screen", b"icns" + struct.pack(">I", 16 + len(png)) + b"ic10" + struct.pack(">I", 8 + len(png)) + png)
strip = zlib.compress(bytes(4096 * 4096), 9)
tiff = bytearray(b"II*\0" + struct.pack("<I", 8 + len(strip)) + strip)
for page in range(300):
    entries = [(256, 4, 1, 4096), (257, 4, 1, 4096), (258, 3, 1, 8), (259, 3, 1, 8), (262, 3, 1, 1),
               (273, 4, 1, 8), (278, 4, 1, 4096), (279, 4, 1, len(strip))]
    nxt = len(tiff) + 2 + 12 * len(entries) + 4 if page < 299 else 0
    tiff += struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries)
    tiff += struct.pack("<I", nxt)
put("Tiff/shared-strip", bytes(tiff))
try:
    jpeg = bytearray(open(f"{seeds}/Jpeg/baseline", "rb").read())
    frame = jpeg.index(b"\xff\xc0")
    jpeg[frame + 5:frame + 9] = struct.pack(">HH", 16384, 16384)
    put("Jpeg/huge-frame", bytes(jpeg))
except (OSError, ValueError):
    pass
PY
fi
printf 'II*\0\x08\0\0\0\x01\0\0\x01\x03\0\x01\0\0\0\x02\0\0\0\0\0\0\0' >"$seeds/Tiff/header"

# The sfnt reader: a small font cut from DejaVu Sans (a few glyphs, a nested composite among them).
cp "$here/tests/fixtures/fonts/dejavu-cut.ttf" "$seeds/Sfnt/"
# The CFF reader: small CFF programs written by the CFF tests (a name-keyed font with subroutines and
# a custom encoding, a CID-keyed font with three font DICTs), and the CFF program of a real font cut
# to the capital letters (by fontTools, when installed).
cp "$here/tests/fixtures/fonts/"*.cff "$seeds/Cff/"
sans_otf=/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf
if [ -f "$sans_otf" ] && /usr/bin/python3 -c 'import fontTools' 2>/dev/null; then
  /usr/bin/python3 - "$sans_otf" "$seeds/Cff/nimbus-capitals.cff" <<'PY'
import sys
from fontTools import subset
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
cut = subset.Subsetter()
cut.populate(unicodes=range(0x41, 0x5B))
cut.subset(font)
open(sys.argv[2], 'wb').write(font.getTableData('CFF '))
PY
fi

# The message reader: a small message with subject, body and two attachments, and a real message with
# attachments from the corpus, when it is there.
cp "$here/tests/fixtures/msg/seed.msg" "$here/tests/fixtures/msg/hostile-names.msg" "$seeds/MsgReader/"
if [ -f "$here/../shared/corpus/msg/attachmentFiles.msg" ]; then
  cp "$here/../shared/corpus/msg/attachmentFiles.msg" "$seeds/MsgReader/"
fi

# Type 1 programs: the smallest font of the URW set when installed, and a hand-written program.
if [ -f /usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1 ]; then
  cp /usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1 "$seeds/Type1/symbols.t1"
fi
printf '%%!FontType1\n/F 9 dict dup begin /FontName /F def /FontType 1 def /PaintType 0 def /Encoding StandardEncoding def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox {0 0 500 500} def end /F exch definefont pop\n/RD {string currentfile exch readstring pop} def 0 1 3 {pop} for mark currentfile closefile\n' >"$seeds/Type1/program"

# Small inputs whose work once grew out of all proportion to their size: a name table whose thousands of
# records point at one string, Type 1 programs whose steps each copy, look up or read much, a CMap that
# uses one CMap a thousand times, a CFF CharStrings INDEX claiming more entries than its bytes hold, a
# Flate bomb, a calculator program of too many operators, and colour spaces whose tint transforms list
# their subfunctions again and again or whose lookup table inflates to megabytes.
/usr/bin/python3 - "$seeds" "$here/tests/fixtures/fonts/dejavu-cut.ttf" <<'PY'
import os, struct, sys, zlib
seeds, font = sys.argv[1], sys.argv[2]
def write(path, data):
    with open(os.path.join(seeds, path), 'wb') as out:
        out.write(data if isinstance(data, bytes) else data.encode('latin-1'))
def stream(number, dictionary, data):
    return b'%d 0 obj\n<< %s /Length %d >>\nstream\n' % (number, dictionary, len(data)) + data + b'\nendstream\nendobj\n'

# Sfnt: the cut DejaVu font with its name table replaced by 3,000 records of one 8 KB string.
with open(font, 'rb') as f:
    data = f.read()
count = struct.unpack('>H', data[4:6])[0]
tables = {}
for i in range(count):
    tag, _, offset, length = struct.unpack('>4sIII', data[12 + 16 * i:28 + 16 * i])
    tables[tag] = data[offset:offset + length]
records = 3000
name = struct.pack('>HHH', 0, records, 6 + 12 * records)
name += b''.join(struct.pack('>HHHHHH', 3, 1, 0x409, i, 8192, 0) for i in range(records))
tables[b'name'] = name + b'\0A' * 4096
head = struct.pack('>IHHHH', 0x00010000, len(tables), 0, 0, 0)
body, directory = b'', b''
offset = 12 + 16 * len(tables)
for tag in sorted(tables):
    table = tables[tag]
    directory += struct.pack('>4sIII', tag, 0, offset + len(body), len(table))
    body += table + b'\0' * (-len(table) % 4)
write('Sfnt/shared-names', head + directory + body)

# Type 1 programs.
write('Type1/integer-keys', '%!\n/d 10 dict def d begin 0 1 250000 {dup def} for end\n')
write('Type1/putinterval', '%!\n/A 65535 array def 0 1 2000000 {pop A 0 A putinterval} for\n')
write('Type1/readstring', '%!\n/s 65535 string def 0 1 2000000 {pop currentfile s readstring pop pop} for\n')
long_name = 'n' * 30000
write('Type1/long-name', '%!\n/' + long_name + ' 1 def 0 1 2000000 {pop ' + long_name + ' pop} for\n')

# CMaps: one used CMap a thousand times.
write('CMap/usecmap-repeated', '/Identity-H usecmap\n' * 1000 + '1 begincidchar <0003> 7 endcidchar\n')

# CFF: a CharStrings INDEX of 65,535 entries in a font of 112 bytes.
cff = bytes([1, 0, 4, 1, 0, 1, 1, 1, 2, 70, 0, 1, 1, 1, 7, 29, 0, 0, 0, 25, 17, 0, 0, 0, 0,
             0xFF, 0xFF, 1, 1, 2, 14])
write('Cff/charstrings-count', cff + bytes(112 - len(cff)))

# Flate: 4 MB of zeros in 4 KB, grown from a first block of 16 KB.
write('FlateDecode/bomb', zlib.compress(bytes(4 << 20), 9))

# Calculator: more operators and numbers than a program may hold.
write('Calculator/too-long', '{ ' + '1 ' * 66000 + '}')

# Colour spaces: a Separation whose tint transform lists the next stitching function three times,
# fourteen deep; an Indexed table of 16 MB in 16 KB; DeviceN with a calculator tint over an ICC base
# (sound, and without /N); an ICC space whose alternate has more components than the profile.
objects = b'1 0 obj\n[/Separation /Spot /DeviceGray 2 0 R]\nendobj\n'
for n in range(2, 16):
    nxt = b'%d 0 R ' % (n + 1)
    objects += b'%d 0 obj\n<< /FunctionType 3 /Domain [0 1] /Bounds [0.3 0.6] /Encode [0 1 0 1 0 1] ' \
               b'/Functions [%s%s%s] >>\nendobj\n' % (n, nxt, nxt, nxt)
objects += b'16 0 obj\n<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>\nendobj\n'
write('ColorSpace/shared-tints', objects)
write('ColorSpace/indexed-bomb', b'1 0 obj\n[/Indexed /DeviceRGB 255 2 0 R]\nendobj\n' +
      stream(2, b'/Filter /FlateDecode', zlib.compress(bytes(16 << 20), 9)))
write('ColorSpace/devicen-icc', b'1 0 obj\n[/DeviceN [/A /B] [/ICCBased 3 0 R] 2 0 R]\nendobj\n' +
      stream(2, b'/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]', b'{ 2 copy add }') +
      stream(3, b'/N 3', b'\0' * 200))
# The same over an ICC stream without /N, and an ICC stream whose alternate has other components.
write('ColorSpace/devicen-icc-without-n', b'1 0 obj\n[/DeviceN [/A /B] [/ICCBased 3 0 R] 2 0 R]\nendobj\n' +
      stream(2, b'/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]', b'{ 2 copy add }') +
      stream(3, b'', b'\0' * 200))
write('ColorSpace/icc-wider-alternate', b'1 0 obj\n[/ICCBased 3 0 R]\nendobj\n' +
      stream(3, b'/N 1 /Alternate /DeviceCMYK', b'\0' * 200))
PY

# Every target runs at once, many to a core on a small machine: a unit that takes seconds under the
# instrumentation there (a deflate bomb parsed, a large picture decoded) is no hang. A real hang
# still stops at the time-out.
pids=()
for d in "${decoders[@]}"; do
  "$fuzz_bin/fuzz_$d" "$build_dir/corpus/$d" "$seeds/$d" -max_total_time="$seconds" -seed="$seed" -timeout=60 \
    ${max_len[$d]:+-max_len=${max_len[$d]}} ${len_control[$d]:+-len_control=${len_control[$d]}} \
    -rss_limit_mb=2048 -artifact_prefix="$build_dir/artifacts/$d/" -print_final_stats=1 \
    >"$build_dir/artifacts/$d/log.txt" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!decoders[@]}"; do
  d="${decoders[$i]}"
  if wait "${pids[$i]}"; then
    echo "fuzz_$d: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build_dir/artifacts/$d/log.txt" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz_$d: FINDING, see $build_dir/artifacts/$d/" >&2
    tail -n 30 "$build_dir/artifacts/$d/log.txt" >&2
    failed=1
  fi
done
exit "$failed"
