"""Compares Type 2 charstrings made from a Type 1 font with the Type 1 outlines, glyph by glyph.

Usage: compare_type2_outlines.py FONT DUMP
FONT is the .t1/.pfb/.pfa file; DUMP has one line per glyph: "G name hexbytes", or is a bare CFF font
(a name ending in ".cff") whose glyphs are compared, with the same glyph names, font name and matrix.
Prints one line per glyph whose outline or width differs and a summary line; exits 1 on a difference.
"""
import sys

from fontTools.pens.recordingPen import DecomposingRecordingPen, RecordingPen
from fontTools.misc.psCharStrings import T2CharString, T2OutlineExtractor
from fontTools.t1Lib import T1Font


def normalise(value):
    # Open and closed paths end alike in both forms; a closing line back to the start is implied.
    ops = []
    for op, args in value:
        if op == "endPath":
            op = "closePath"
        ops.append((op, tuple(tuple(float(c) for c in p) for p in args)))
    return ops


def compare_cff(font, glyphs):
    from fontTools.cffLib import CFFFontSet

    import io

    cff = CFFFontSet()
    with open(sys.argv[2], "rb") as f:
        cff.decompile(io.BytesIO(f.read()), None)
    name = cff.fontNames[0]
    top = cff[name]
    problems = []
    if name != font["FontName"]:
        problems.append(f"font name {name}")
    if list(top.FontMatrix) != list(font["FontMatrix"]):
        problems.append(f"matrix {top.FontMatrix}")
    if sorted(top.CharStrings.keys()) != sorted(glyphs.keys()):
        problems.append("glyph names differ")
    bad = 0
    for glyph in glyphs.keys():
        t1 = DecomposingRecordingPen(glyphs)
        glyphs[glyph].draw(t1)
        t2 = RecordingPen()
        cs = top.CharStrings[glyph]
        cs.draw(t2)
        if normalise(t1.value) != normalise(t2.value) or cs.width != glyphs[glyph].width:
            bad += 1
            print("differs:", glyph)
    for p in problems:
        print(p)
    print(f"{len(glyphs.keys())} glyphs, {bad} differ")
    sys.exit(1 if bad or problems else 0)


def main():
    font = T1Font(sys.argv[1])
    font.parse()
    glyphs = font.getGlyphSet()
    if sys.argv[2].endswith(".cff"):
        compare_cff(font, glyphs)
    bad = 0
    count = 0
    for line in open(sys.argv[2]):
        parts = line.split()
        if not parts or parts[0] != "G":
            continue
        name, code = parts[1], parts[2] if len(parts) > 2 else ""
        count += 1
        t1 = DecomposingRecordingPen(glyphs)
        glyphs[name].draw(t1)
        t2 = RecordingPen()
        extractor = T2OutlineExtractor(t2, [], [], 0, 0)
        cs = T2CharString(bytecode=bytes.fromhex(code))
        extractor.execute(cs)
        t1_width = glyphs[name].width
        if normalise(t1.value) != normalise(t2.value) or extractor.width != t1_width:
            bad += 1
            print("differs:", name, t1_width, extractor.width)
    print(f"{count} glyphs, {bad} differ")
    sys.exit(1 if bad or not count else 0)


main()
