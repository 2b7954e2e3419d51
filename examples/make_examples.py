#!/usr/bin/env python3
"""Writes the two small example PDFs beside this script: first.pdf (1 page) and second.pdf (2 pages).

Each page shows one line of text in Helvetica. The cross-reference offsets are computed, so the files
are valid for any PDF reader; run again to recreate them.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def make_pdf(texts):
    pages = len(texts)
    # Objects: 1 catalog, 2 page tree, 3 font, then per page its page object and content stream.
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages)) + b"] /Count %d >>" % pages,
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    for i, text in enumerate(texts):
        content = b"BT /F1 24 Tf 72 720 Td (" + text.encode("ascii") + b") Tj ET"
        objects.append(
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
            b"/Contents %d 0 R >>" % (5 + 2 * i))
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def main():
    for name, texts in (("first.pdf", ["First example, page 1"]),
                        ("second.pdf", ["Second example, page 1", "Second example, page 2"])):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(make_pdf(texts))


if __name__ == "__main__":
    main()
