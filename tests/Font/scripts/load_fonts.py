"""Reads sfnt fonts the way font tools use them: every table decompiled, the points and bounds of
every glyph computed.

Usage: load_fonts.py FONT...
Prints one line per font: "ok GLYPHS" or "refused" followed by the first complaint.
"""
import sys

from fontTools.ttLib import TTFont

sys.setrecursionlimit(200)

for path in sys.argv[1:]:
    try:
        font = TTFont(path, lazy=False)
        for tag in font.keys():
            font[tag]
        glyf = font["glyf"] if "glyf" in font else None
        order = font.getGlyphOrder()
        for name in order if glyf else []:
            glyf[name].getCoordinates(glyf)
            glyf[name].recalcBounds(glyf)
        print("ok", len(order))
    except BaseException as error:  # a loop of components ends in RecursionError
        print("refused", type(error).__name__, str(error).replace("\n", " ")[:200])
