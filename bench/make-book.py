#!/usr/bin/env python3
"""Writes a book-like PDF for the join benchmark: pages of text set in two embedded TrueType fonts,
JPEG photos shared between pages, a Flate-compressed picture on every fourth page, an outline of
chapters and sections, and a text field on the first page.

    make-book.py <output.pdf> [pages] [font folder]

The JPEG photos are rendered with pdftoppm (poppler-utils); without it they are left out. Only the
Python standard library is used.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

WORDS = ("the of and to in a is that for it as was with be by on not he this are or his from at which "
         "but have an they you were her she there been one all we their has would when if so no will "
         "more about what up out into them some could him time these two may first then do any like my "
         "now over such our man me even most made after also did many before must through back years "
         "where much your way well down should because each just those people how too little state "
         "good very make world still own see men work long get here between both life being under "
         "never day same another know while last might us great old year off come since against go "
         "came right used take three").split()


def ttf_metrics(data):
    """Units per em, and the advance width of each character 32..255 (WinAnsi as Latin-1) from the
    font's Windows Unicode cmap (format 4) and its hmtx table."""
    num_tables = struct.unpack(">H", data[4:6])[0]
    tables = {}
    for i in range(num_tables):
        tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        tables[tag.decode("latin-1")] = (offset, length)
    head = tables["head"][0]
    units = struct.unpack(">H", data[head + 18:head + 20])[0]
    hhea = tables["hhea"][0]
    metrics_count = struct.unpack(">H", data[hhea + 34:hhea + 36])[0]
    hmtx = tables["hmtx"][0]
    cmap = tables["cmap"][0]
    sub = None
    for i in range(struct.unpack(">H", data[cmap + 2:cmap + 4])[0]):
        platform, encoding, offset = struct.unpack(">HHI", data[cmap + 4 + 8 * i:cmap + 12 + 8 * i])
        if platform == 3 and encoding == 1:
            sub = cmap + offset
    segs = struct.unpack(">H", data[sub + 6:sub + 8])[0] // 2
    ends = struct.unpack(">%dH" % segs, data[sub + 14:sub + 14 + 2 * segs])
    starts_at = sub + 16 + 2 * segs
    starts = struct.unpack(">%dH" % segs, data[starts_at:starts_at + 2 * segs])
    deltas = struct.unpack(">%dh" % segs, data[starts_at + 2 * segs:starts_at + 4 * segs])
    range_at = starts_at + 4 * segs
    ranges = struct.unpack(">%dH" % segs, data[range_at:range_at + 2 * segs])

    def glyph(code):
        for s in range(segs):
            if starts[s] <= code <= ends[s]:
                if ranges[s] == 0:
                    return (code + deltas[s]) & 0xFFFF
                at = range_at + 2 * s + ranges[s] + 2 * (code - starts[s])
                g = struct.unpack(">H", data[at:at + 2])[0]
                return (g + deltas[s]) & 0xFFFF if g else 0
        return 0

    def advance(g):
        g = min(g, metrics_count - 1)
        return struct.unpack(">H", data[hmtx + 4 * g:hmtx + 4 * g + 2])[0]

    glyphs = [glyph(c) for c in range(32, 256)]
    return units, [advance(g) * 1000 // units for g in glyphs], glyphs


KEEP_TABLES = (b"OS/2", b"cmap", b"cvt ", b"fpgm", b"glyf", b"head", b"hhea", b"hmtx", b"loca", b"maxp",
               b"name", b"prep")


def ttf_subset(data, codes):
    """The font with only the glyphs of the given characters (and their components) left in glyf and
    without the layout tables, as a book's producer embeds its fonts. Glyph numbers stay the same."""
    num_tables = struct.unpack(">H", data[4:6])[0]
    tables = {}
    for i in range(num_tables):
        tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        tables[tag] = data[offset:offset + length]
    head = tables[b"head"]
    long_loca = struct.unpack(">h", head[50:52])[0] == 1
    glyph_count = struct.unpack(">H", tables[b"maxp"][4:6])[0]
    loca = tables[b"loca"]
    if long_loca:
        offsets = struct.unpack(">%dI" % (glyph_count + 1), loca[:4 * (glyph_count + 1)])
    else:
        offsets = [2 * o for o in struct.unpack(">%dH" % (glyph_count + 1), loca[:2 * (glyph_count + 1)])]
    glyf = tables[b"glyf"]
    wanted = {0} | {g for g in codes if 0 < g < glyph_count}
    pending = list(wanted)
    while pending:
        g = pending.pop()
        body = glyf[offsets[g]:offsets[g + 1]]
        if len(body) < 10 or struct.unpack(">h", body[:2])[0] >= 0:
            continue
        at = 10
        while True:
            flags, component = struct.unpack(">HH", body[at:at + 4])
            if component not in wanted and component < glyph_count:
                wanted.add(component)
                pending.append(component)
            at += 4 + (4 if flags & 1 else 2)
            at += 8 if flags & 0x80 else 4 if flags & 0x40 else 2 if flags & 8 else 0
            if not flags & 0x20:
                break
    new_glyf = bytearray()
    new_offsets = []
    for g in range(glyph_count):
        new_offsets.append(len(new_glyf))
        if g in wanted:
            new_glyf += glyf[offsets[g]:offsets[g + 1]]
            new_glyf += bytes(-len(new_glyf) % 4)
    new_offsets.append(len(new_glyf))
    tables[b"glyf"] = bytes(new_glyf)
    tables[b"loca"] = struct.pack(">%dI" % len(new_offsets), *new_offsets)
    tables[b"head"] = head[:8] + bytes(4) + head[12:50] + struct.pack(">h", 1) + head[52:]
    kept = sorted(t for t in tables if t in KEEP_TABLES)
    out = bytearray(data[:4] + struct.pack(">HHHH", len(kept), 0, 0, 0))
    at = 12 + 16 * len(kept)
    bodies = bytearray()
    for tag in kept:
        body = tables[tag]
        checksum = sum(struct.unpack(">%dI" % ((len(body) + 3) // 4), body + bytes(-len(body) % 4))) & 0xFFFFFFFF
        out += struct.pack(">4sIII", tag, checksum, at + len(bodies), len(body))
        bodies += body + bytes(-len(body) % 4)
    return bytes(out + bodies)


class Writer:
    def __init__(self):
        self.objects = []

    def reserve(self):
        self.objects.append(None)
        return len(self.objects)

    def set(self, number, body):
        self.objects[number - 1] = body if isinstance(body, bytes) else body.encode("latin-1")

    def add(self, body):
        number = self.reserve()
        self.set(number, body)
        return number

    def stream(self, dictionary, data, compress=True):
        if compress:
            data = zlib.compress(data, 6)
            dictionary += " /Filter /FlateDecode"
        return self.add(("<< %s /Length %d >>\nstream\n" % (dictionary, len(data))).encode("latin-1")
                        + data + b"\nendstream")

    def write(self, path, root, info):
        out = bytearray(b"%PDF-1.6\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for number, body in enumerate(self.objects, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(self.objects) + 1)
        for offset in offsets:
            out += b"%010d 00000 n\r\n" % offset
        out += (b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n"
                % (len(self.objects) + 1, root, info, xref))
        with open(path, "wb") as f:
            f.write(out)


def pdf_text(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def make_photos(count):
    """JPEG photos: smooth colour fields with noise, drawn as a Flate image on a one-page PDF that
    pdftoppm renders to JPEG (poppler-utils is all it needs)."""
    pdftoppm = shutil.which("pdftoppm")
    if not pdftoppm:
        return []
    photos = []
    rng = random.Random(17)
    width, height = 480, 320
    with tempfile.TemporaryDirectory() as folder:
        for i in range(count):
            a, b, c = rng.random() * 6, rng.random() * 6, rng.random() * 6
            noise = os.urandom(width * height)
            pixels = bytearray(width * height * 3)
            at = 0
            for row in range(height):
                for col in range(width):
                    n = noise[row * width + col] >> 4
                    pixels[at] = (int(a * col + 40 * ((row * b) % 5)) + n) & 255
                    pixels[at + 1] = (int(b * row + c * col) + n) & 255
                    pixels[at + 2] = (int(c * (row + col)) // 2 + n) & 255
                    at += 3
            w = Writer()
            image = w.stream("/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                             "/BitsPerComponent 8" % (width, height), bytes(pixels))
            content = w.stream("", b"q %d 0 0 %d 0 0 cm /I Do Q" % (width, height))
            pages = w.reserve()
            page = w.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /I %d 0 R "
                         ">> >> /Contents %d 0 R >>" % (pages, width, height, image, content))
            w.set(pages, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
            root = w.add("<< /Type /Catalog /Pages %d 0 R >>" % pages)
            info = w.add("<< >>")
            source = os.path.join(folder, "p%d.pdf" % i)
            w.write(source, root, info)
            subprocess.run([pdftoppm, "-r", "72", "-jpeg", "-jpegopt", "quality=80", "-singlefile", source,
                            os.path.join(folder, "p%d" % i)], check=True)
            with open(os.path.join(folder, "p%d.jpg" % i), "rb") as f:
                photos.append(f.read())
    return photos


def sibling_links(items, i):
    """/Prev and /Next of the i-th outline item of a level (each item's first element is its number)."""
    links = ""
    if i > 0:
        links += " /Prev %d 0 R" % items[i - 1][0]
    if i + 1 < len(items):
        links += " /Next %d 0 R" % items[i + 1][0]
    return links


def main():
    output = sys.argv[1]
    page_count = int(sys.argv[2]) if len(sys.argv) > 2 else 352
    font_folder = sys.argv[3] if len(sys.argv) > 3 else "/usr/share/fonts/truetype/dejavu"
    rng = random.Random(4711)
    w = Writer()

    fonts = {}
    for key, name in (("F1", "DejaVuSerif"), ("F2", "DejaVuSans-Bold")):
        with open(os.path.join(font_folder, name + ".ttf"), "rb") as f:
            data = f.read()
        _, widths, glyphs = ttf_metrics(data)
        data = ttf_subset(data, glyphs)
        program = w.stream("/Length1 %d" % len(data), data)
        descriptor = w.add("<< /Type /FontDescriptor /FontName /%s /Flags 32 /FontBBox [-1021 -463 1793 1232] "
                           "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 "
                           "/FontFile2 %d 0 R >>" % (name, program))
        fonts[key] = (w.add("<< /Type /Font /Subtype /TrueType /BaseFont /%s /FirstChar 32 /LastChar 255 "
                            "/Widths [%s] /Encoding /WinAnsiEncoding /FontDescriptor %d 0 R >>"
                            % (name, " ".join(map(str, widths)), descriptor)), widths)

    photos = [w.stream("/Type /XObject /Subtype /Image /Width 480 /Height 320 /ColorSpace /DeviceRGB "
                       "/BitsPerComponent 8 /Filter /DCTDecode", jpeg, compress=False)
              for jpeg in make_photos(24)]

    pages_ref = w.reserve()
    page_refs = []
    field_ref = None
    for index in range(page_count):
        resources = "/Font << /F1 %d 0 R /F2 %d 0 R >>" % (fonts["F1"][0], fonts["F2"][0])
        ops = ["BT /F2 16 Tf 72 780 Td %s Tj ET" % pdf_text("Chapter %d, page %d" % (index // 16 + 1, index + 1))]
        y = 750
        xobjects = []
        if photos and index % 2 == 0:
            xobjects.append("/Im1 %d 0 R" % photos[index % len(photos)])
            ops.append("q 240 0 0 160 300 560 cm /Im1 Do Q")
        if index % 4 == 1:
            # A picture of its own: a gradient with noise, compressed with Flate.
            width, height = 192, 128
            noise = os.urandom(width * height * 3) if index % 8 == 1 else bytes(width * height * 3)
            pixels = bytearray(noise)
            for row in range(height):
                base = row * width * 3
                for col in range(0, width * 3, 3):
                    pixels[base + col] = (pixels[base + col] >> 3) + col // 3
                    pixels[base + col + 1] = (pixels[base + col + 1] >> 3) + row
                    pixels[base + col + 2] = (pixels[base + col + 2] >> 3) + 96
            picture = w.stream("/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                               "/BitsPerComponent 8" % (width, height), bytes(pixels))
            xobjects.append("/Im2 %d 0 R" % picture)
            ops.append("q 192 0 0 128 72 560 cm /Im2 Do Q")
        if xobjects:
            resources += " /XObject << %s >>" % " ".join(xobjects)
        ops.append("BT /F1 10.5 Tf 13 TL 72 %d Td" % (y if not xobjects else 540))
        for _ in range(30 if not xobjects else 18):
            line = " ".join(rng.choice(WORDS) for _ in range(12))
            ops.append("%s '" % pdf_text(line.capitalize() + "."))
        ops.append("ET")
        content = w.stream("", "\n".join(ops).encode("latin-1"))
        page = w.reserve()
        annots = ""
        if index == 0:
            appearance = w.stream("/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << "
                                  "/F2 %d 0 R >> >>" % fonts["F2"][0],
                                  b"/Tx BMC q BT /F2 11 Tf 2 6 Td (Reader) Tj ET Q EMC")
            field_ref = w.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (reader) /V (Reader) "
                              "/DA (/F2 11 Tf 0 g) /Rect [72 60 272 80] /F 4 /P %d 0 R "
                              "/AP << /N %d 0 R >> >>" % (page, appearance))
            annots = " /Annots [%d 0 R]" % field_ref
        w.set(page, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources << %s >> "
                    "/Contents %d 0 R%s >>" % (pages_ref, resources, content, annots))
        page_refs.append(page)
    w.set(pages_ref, "<< /Type /Pages /Kids [%s] /Count %d >>"
          % (" ".join("%d 0 R" % p for p in page_refs), len(page_refs)))

    # Outline: a chapter per 16 pages, a section per 4 pages inside it.
    outlines = w.reserve()
    chapters = []
    for start in range(0, page_count, 16):
        chapter = w.reserve()
        sections = [(w.reserve(), s) for s in range(start, min(start + 16, page_count), 4)]
        for i, (section, s) in enumerate(sections):
            w.set(section, "<< /Title %s /Parent %d 0 R /Dest [%d 0 R /XYZ 72 800 0]%s >>"
                  % (pdf_text("Section %d.%d" % (start // 16 + 1, i + 1)), chapter, page_refs[s],
                     sibling_links(sections, i)))
        chapters.append((chapter, start, sections))
    for i, (chapter, start, sections) in enumerate(chapters):
        links = sibling_links(chapters, i)
        w.set(chapter, "<< /Title %s /Parent %d 0 R /Dest [%d 0 R /Fit] /First %d 0 R /Last %d 0 R /Count -%d%s >>"
              % (pdf_text("Chapter %d" % (start // 16 + 1)), outlines, page_refs[start], sections[0][0],
                 sections[-1][0], len(sections), links))
    w.set(outlines, "<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>"
          % (chapters[0][0], chapters[-1][0], len(chapters)))
    acroform = w.add("<< /Fields [%d 0 R] /DA (/F2 11 Tf 0 g) /DR << /Font << /F2 %d 0 R >> >> >>"
                     % (field_ref, fonts["F2"][0]))
    root = w.add("<< /Type /Catalog /Pages %d 0 R /Outlines %d 0 R /PageMode /UseOutlines /AcroForm %d 0 R >>"
                 % (pages_ref, outlines, acroform))
    info = w.add("<< /Title (Join benchmark book) /Producer (make-book.py) >>")
    w.write(output, root, info)


if __name__ == "__main__":
    main()
