#!/usr/bin/env python3
"""Writes documents that link content they do not hold into FOLDER/docs, the local picture they link
to into FOLDER/secret/pic.png (24 x 24, one colour) and the local text they link to into
FOLDER/secret/marker.txt ("Secretmarker"):

    make_linked_documents.py FOLDER SERVER [SOFFICE]

page.html (the picture by absolute file address, as a form's image button and as a background; a
stylesheet, a picture and a frame from SERVER, an http address), relative.html (the picture by
../secret/pic.png), linked.odt and linked.fodt (a draw:image linking the picture, a section linking the
text), linked.docx (an external image relation, fields including the picture and the text),
linked.rtf (the same fields), linked.fods (a linked picture, a cell referring to the text file, a sheet
linked to it), linked.fodp (a linked picture), notes.txt; with SOFFICE also linked.doc, written by the
office from linked.rtf before the linked files exist. Each says "Linked words"."""
import subprocess
import os
import struct
import sys
import zipfile
import zlib

out, server = sys.argv[1], sys.argv[2]
soffice = sys.argv[3] if len(sys.argv) > 3 else None
docs, secret = os.path.join(out, "docs"), os.path.join(out, "secret")
os.makedirs(docs, exist_ok=True)
os.makedirs(secret, exist_ok=True)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


picture = os.path.join(secret, "pic.png")
marker = os.path.join(secret, "marker.txt")
url, text_url = "file://" + picture, "file://" + marker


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
section = (f'<text:section text:name="Linked"><text:section-source xlink:href="{text_url}" '
           f'xlink:type="simple" text:filter-name="Text"/><text:p>section</text:p></text:section>')
body = (f'<office:body><office:text><text:p>Linked words{frame}</text:p>{section}</office:text>'
        f'</office:body>')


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
     f'</w:p><w:p>{drawing}</w:p>'
     f'<w:p><w:fldSimple w:instr=\'INCLUDEPICTURE "{picture}"\'><w:r><w:t>x</w:t></w:r></w:fldSimple></w:p>'
     f'<w:p><w:fldSimple w:instr=\'INCLUDETEXT "{marker}"\'><w:r><w:t>y</w:t></w:r></w:fldSimple></w:p>'
     f'</w:body></w:document>'),
])


def rtf_path(path):
    return path.replace("\\", "\\\\")


write("linked.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Linked words\\par "
      "{\\field{\\*\\fldinst INCLUDEPICTURE \"%s\"}{\\fldrslt x}}\\par "
      "{\\field{\\*\\fldinst INCLUDEPICTURE \"%s\" \\\\d}{\\fldrslt x}}\\par "
      "{\\field{\\*\\fldinst INCLUDETEXT \"%s\"}{\\fldrslt y}}\\par}"
      % (rtf_path(picture), rtf_path(picture), rtf_path(marker)))

SHEET_NS = (ODF_NS + ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
            'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"')
sheet_frame = frame.replace(' text:anchor-type="paragraph"', "")
write("linked.fods",
      f'<?xml version="1.0" encoding="UTF-8"?><office:document {SHEET_NS} office:version="1.2" '
      f'office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>'
      f'<table:table table:name="One"><table:shapes>{sheet_frame}</table:shapes><table:table-row>'
      f'<table:table-cell office:value-type="string"><text:p>Linked words</text:p></table:table-cell>'
      f'<table:table-cell table:formula="of:=[\'{text_url}\'#$marker.A1]"/></table:table-row></table:table>'
      f'<table:table table:name="Two"><table:table-source xlink:href="{text_url}" xlink:type="simple" '
      f'table:filter-name="Text - txt - csv (StarCalc)" table:mode="copy-all"/><table:table-row>'
      f'<table:table-cell/></table:table-row></table:table></office:spreadsheet></office:body>'
      f'</office:document>')

write("linked.fodp",
      f'<?xml version="1.0" encoding="UTF-8"?><office:document {ODF_NS} '
      f'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.2" '
      f'office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body><office:presentation>'
      f'<draw:page draw:name="One"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="12cm" svg:height="2cm">'
      f'<draw:text-box><text:p>Linked words</text:p></draw:text-box></draw:frame>'
      f'{sheet_frame}</draw:page></office:presentation></office:body></office:document>')

write("notes.txt", f"Linked words\n{url}\n")

# The binary Word file is written by the office itself, while the files it links to do not exist yet,
# so that it holds the links and not what they would load.
if soffice:
    subprocess.run([soffice, "-env:UserInstallation=file://" + os.path.join(out, "maker-profile"), "--headless",
                    "--norestore", "--convert-to", "doc", "--outdir", docs, os.path.join(docs, "linked.rtf")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

rows = b"".join(b"\x00" + b"\x12\x34\x56" * 24 for _ in range(24))
with open(picture, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 24, 24, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))
with open(marker, "w") as f:
    f.write("Secretmarker\n")
