"""Compares the code-to-glyph map of Type 1 programs with that of CFF fonts made from them.

Usage: compare_encodings.py LIST
LIST has one line per font: the Type 1 file (.t1/.pfb/.pfa), a tab, the CFF file. Prints one line per
font, "ok NAME CODES" or "differ NAME" followed by the codes whose glyphs differ.
"""
import io
import sys

from fontTools.cffLib import CFFFontSet
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.t1Lib import T1Font


def code_map(encoding, glyph_names):
    if encoding == "StandardEncoding":
        encoding = StandardEncoding
    return {code: name for code, name in enumerate(encoding) if name != ".notdef" and name in glyph_names}


for line in open(sys.argv[1]):
    if not line.strip():
        continue
    type1_path, cff_path = line.rstrip("\n").split("\t")
    t1 = T1Font(type1_path)
    t1.parse()
    expected = code_map(t1.font["Encoding"], t1.font["CharStrings"].keys())
    cff = CFFFontSet()
    with open(cff_path, "rb") as f:
        cff.decompile(io.BytesIO(f.read()), None)
    top = cff[cff.fontNames[0]]
    got = code_map(top.Encoding, top.CharStrings.keys())
    name = type1_path.rsplit("/", 1)[-1]
    if got == expected:
        print(f"ok {name} {len(expected)}")
    else:
        codes = sorted(set(expected) | set(got))
        diff = [f"{c}:{expected.get(c)}/{got.get(c)}" for c in codes if expected.get(c) != got.get(c)]
        print(f"differ {name} {len(diff)} " + " ".join(diff[:20]))
