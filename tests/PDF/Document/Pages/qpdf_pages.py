#!/usr/bin/env python3
"""Page count, boxes and rotation of PDF files as qpdf sees them, for comparison with the page tree.

For every file given: "file NAME", then "skip" when qpdf reports errors or cannot open it, else
"pages N" and one line per page: "page I MB l b r t CB l b r t ROT r". Boxes and rotation follow the
/Parent chain for inherited values and are normalised the way the library reports them: corners
ordered, a media box without area giving the default one, sides at most 14400, a missing or all-zero
crop box giving the media box, a crop box cut to the media box, rotation modulo 360.
"""
import json
import subprocess
import sys

MAX_SIDE = 14400


def resolve(objects, value):
    seen = 0
    while isinstance(value, str) and value.endswith(" R") and seen < 100:
        entry = objects.get("obj:" + value)
        if entry is None:
            return None
        value = entry.get("value", entry.get("stream", {}).get("dict"))
        seen += 1
    return value


def inherited(objects, page, key):
    node = page
    for _ in range(10000):
        if not isinstance(node, dict):
            return None
        if key in node:
            return resolve(objects, node[key])
        node = resolve(objects, node.get("/Parent"))
    return None


def box_values(objects, value):
    if not isinstance(value, list) or len(value) != 4:
        return None
    numbers = [resolve(objects, item) for item in value]
    if not all(isinstance(n, (int, float)) and not isinstance(n, bool) for n in numbers):
        return None
    left, top, right, bottom = numbers
    if right < left:
        left, right = right, left
    if bottom < top:
        top, bottom = bottom, top
    return [left, top, right, bottom]


def limited(low, high):
    if high - low > MAX_SIDE:
        high = low + MAX_SIDE
    return high


def describe(path):
    run = subprocess.run(["qpdf", "--json", "--json-key=pages", "--json-key=qpdf", path],
                         capture_output=True, text=True)
    # 0: fine, 3: warnings only; anything else means qpdf did not open the file cleanly.
    if run.returncode not in (0, 3):
        return ["skip"]
    data = json.loads(run.stdout)
    objects = data["qpdf"][1]
    lines = ["pages %d" % len(data["pages"])]
    for index, entry in enumerate(data["pages"]):
        page = resolve(objects, entry["object"])
        media = box_values(objects, inherited(objects, page, "/MediaBox"))
        if not media or media[2] <= media[0] or media[3] <= media[1]:
            media = [0, 0, 612, 792]
        media[2] = limited(media[0], media[2])
        media[3] = limited(media[1], media[3])
        crop = box_values(objects, inherited(objects, page, "/CropBox")) or [0, 0, 0, 0]
        if all(abs(v) < 0.01 for v in crop):
            crop = list(media)
        else:
            crop = [max(crop[0], media[0]), max(crop[1], media[1]), min(crop[2], media[2]), min(crop[3], media[3])]
        rotate = inherited(objects, page, "/Rotate")
        rotate = int(round(rotate)) % 360 if isinstance(rotate, (int, float)) else 0
        lines.append("page %d MB %s CB %s ROT %d" % (index, " ".join("%.4f" % v for v in media),
                                                      " ".join("%.4f" % v for v in crop), rotate))
    return lines


def main():
    for path in sys.argv[1:]:
        print("file " + path)
        try:
            print("\n".join(describe(path)))
        except (ValueError, KeyError, IndexError, TypeError):
            print("skip")


if __name__ == "__main__":
    main()
