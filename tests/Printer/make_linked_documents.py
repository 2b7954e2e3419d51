#!/usr/bin/env python3
"""Writes documents that link content they do not hold into FOLDER/docs, and the local picture they
link to into FOLDER/secret/pic.png (24 x 24, one colour):

    make_linked_documents.py FOLDER SERVER

page.html (the picture by absolute file address, as a form's image button and as a background; a
stylesheet, a picture and a frame from SERVER, an http address), relative.html (the picture by
../secret/pic.png), linked.odt (a draw:image linking the file), linked.docx (an external image
relation), linked.fodt (a flat text document linking it). Each says "Linked words"."""
import os
import struct
import sys
import zipfile
import zlib

out, server = sys.argv[1], sys.argv[2]
docs, secret = os.path.join(out, "docs"), os.path.join(out, "secret")
os.makedirs(docs, exist_ok=True)
os.makedirs(secret, exist_ok=True)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


picture = os.path.join(secret, "pic.png")
rows = b"".join(b"\x00" + b"\x12\x34\x56" * 24 for _ in range(24))
with open(picture, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 24, 24, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))
url = "file://" + picture


def write(name, text):
    with open(os.path.join(docs, name), "w", encoding="utf-8") as f:
        f.write(text)


write("page.html",
      f'<html><head><link rel="stylesheet" href="{server}/style.css">'
      f'<style>@import url({server}/more.css); p {{ background: url({server}/bg.png) }}</style></head>'
      f'<body background="{url}"><p>Linked words</p><img src="{url}" width="64" height="64">'
      f'<img src="{server}/remote.png" width="64" height="64"><iframe src="{server}/frame.html"></iframe>'
      f'<form><input type="image" src="{url}"></form></body></html>')
write("relative.html", '<html><body><p>Linked words</p><img src="../secret/pic.png" width="64" height="64">'
                       '</body></html>')

ODF_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:xlink="http://www.w3.org/1999/xlink" '
          'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"')
frame = (f'<draw:frame svg:width="3cm" svg:height="3cm" text:anchor-type="paragraph"><draw:image '
         f'xlink:href="{url}" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>')
body = f'<office:body><office:text><text:p>Linked words{frame}</text:p></office:text></office:body>'


def write_zip(name, entries, first_stored=None):
    with zipfile.ZipFile(os.path.join(docs, name), "w", zipfile.ZIP_DEFLATED) as z:
        if first_stored:
            z.writestr(zipfile.ZipInfo(first_stored[0]), first_stored[1], zipfile.ZIP_STORED)
        for path, data in entries:
            z.writestr(path, data)


write_zip("linked.odt", [
    ("META-INF/manifest.xml",
     '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
     'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
     '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
     '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
     '</manifest:manifest>'),
    ("content.xml", f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {ODF_NS} '
                    f'office:version="1.2">{body}</office:document-content>'),
], ("mimetype", "application/vnd.oasis.opendocument.text"))

write("linked.fodt", f'<?xml version="1.0" encoding="UTF-8"?><office:document {ODF_NS} office:version="1.2" '
                     f'office:mimetype="application/vnd.oasis.opendocument.text">{body}</office:document>')

W = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
     'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
     'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
     'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"')
drawing = ('<w:r><w:drawing><wp:inline><wp:extent cx="914400" cy="914400"/><wp:docPr id="1" name="P"/>'
           '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>'
           '<pic:nvPicPr><pic:cNvPr id="1" name="P"/><pic:cNvPicPr/></pic:nvPicPr>'
           '<pic:blipFill><a:blip r:link="rIdPicture"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
           '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="914400" cy="914400"/></a:xfrm>'
           '<a:prstGeom prst="rect"/></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>')
RELS = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"'
write_zip("linked.docx", [
    ("[Content_Types].xml",
     '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
     '<Default Extension="xml" ContentType="application/xml"/>'
     '<Override PartName="/word/document.xml" '
     'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'),
    ("_rels/.rels",
     f'<?xml version="1.0" encoding="UTF-8"?><Relationships {RELS}><Relationship Id="rId1" '
     'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
     'Target="word/document.xml"/></Relationships>'),
    ("word/_rels/document.xml.rels",
     f'<?xml version="1.0" encoding="UTF-8"?><Relationships {RELS}><Relationship Id="rIdPicture" '
     'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" '
     f'Target="{url}" TargetMode="External"/></Relationships>'),
    ("word/document.xml",
     f'<?xml version="1.0" encoding="UTF-8"?><w:document {W}><w:body><w:p><w:r><w:t>Linked words</w:t></w:r>'
     f'</w:p><w:p>{drawing}</w:p></w:body></w:document>'),
])
