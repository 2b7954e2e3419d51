#!/usr/bin/env python3
"""Writes small office documents and an XPS file into the folder given: document.odt,
document.docx, table.xlsx, page.xps, page.html with a picture of its own (and slides.fodp, which the
test turns into slides.pptx).
Each holds two headings (or pages) and known words, so bookmarks and text can be checked."""
import base64
import struct
import sys
import zipfile
import zlib

out = sys.argv[1]


def write_zip(name, entries, first_stored=None):
    with zipfile.ZipFile(f"{out}/{name}", "w", zipfile.ZIP_DEFLATED) as z:
        if first_stored:
            z.writestr(zipfile.ZipInfo(first_stored[0]), first_stored[1], zipfile.ZIP_STORED)
        for path, data in entries:
            z.writestr(path, data)


ODF_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
          'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" '
          'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"')

write_zip("document.odt", [
    ("META-INF/manifest.xml",
     f'<?xml version="1.0" encoding="UTF-8"?><manifest:manifest {ODF_NS} manifest:version="1.2">'
     '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
     '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
     '</manifest:manifest>'),
    ("content.xml",
     f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {ODF_NS} office:version="1.2">'
     '<office:body><office:text>'
     '<text:h text:outline-level="1">Odt First Chapter</text:h><text:p>Writer body words.</text:p>'
     '<text:h text:outline-level="1">Odt Second Chapter</text:h><text:p>More body words.</text:p>'
     '</office:text></office:body></office:document-content>'),
], ("mimetype", "application/vnd.oasis.opendocument.text"))

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
def heading(text):
    return f'<w:p><w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:r><w:t>{text}</w:t></w:r></w:p>'
def para(text):
    return f'<w:p><w:r><w:t>{text}</w:t></w:r></w:p>'

write_zip("document.docx", [
    ("[Content_Types].xml",
     '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
     '<Default Extension="xml" ContentType="application/xml"/>'
     '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
     '</Types>'),
    ("_rels/.rels",
     '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
     '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
     '</Relationships>'),
    ("word/document.xml",
     f'<?xml version="1.0" encoding="UTF-8"?><w:document {W}><w:body>'
     + heading("Docx First Heading") + para("Word body text.")
     + heading("Docx Second Heading") + para("Closing text.")
     + '</w:body></w:document>'),
])

write_zip("table.xlsx", [
    ("[Content_Types].xml",
     '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
     '<Default Extension="xml" ContentType="application/xml"/>'
     '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
     '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
     '</Types>'),
    ("_rels/.rels",
     '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
     '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
     '</Relationships>'),
    ("xl/workbook.xml",
     '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
     '<sheets><sheet name="Sales" sheetId="1" r:id="rId1"/></sheets></workbook>'),
    ("xl/_rels/workbook.xml.rels",
     '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
     '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
     '</Relationships>'),
    ("xl/worksheets/sheet1.xml",
     '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
     '<row r="1"><c r="A1" t="inlineStr"><is><t>Quarterly</t></is></c><c r="B1"><v>1234</v></c></row>'
     '</sheetData></worksheet>'),
])

with open(f"{out}/slides.fodp", "w", encoding="utf-8") as f:
    f.write(f'<?xml version="1.0" encoding="UTF-8"?><office:document {ODF_NS} office:version="1.2" '
            'office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body><office:presentation>')
    for n, word in ((1, "Opening"), (2, "Closing")):
        f.write(f'<draw:page draw:name="Slide {n}"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" '
                f'svg:height="3cm"><draw:text-box><text:p>{word} slide words</text:p></draw:text-box>'
                '</draw:frame></draw:page>')
    f.write('</office:presentation></office:body></office:document>')

# XPS: one fixed page with a glyph run in an installed TrueType font packed into the document.
font = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
with open(font, "rb") as f:
    font_data = f.read()
write_zip("page.xps", [
    ("[Content_Types].xml",
     '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
     '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
     '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
     '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
     '<Default Extension="ttf" ContentType="application/vnd.ms-opentype"/>'
     '</Types>'),
    ("_rels/.rels",
     '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
     '<Relationship Id="R1" Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation" Target="/FixedDocSeq.fdseq"/>'
     '</Relationships>'),
    ("FixedDocSeq.fdseq",
     '<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06">'
     '<DocumentReference Source="/Documents/1/FixedDoc.fdoc"/></FixedDocumentSequence>'),
    ("Documents/1/FixedDoc.fdoc",
     '<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06">'
     '<PageContent Source="/Documents/1/Pages/1.fpage"/></FixedDocument>'),
    ("Documents/1/Pages/1.fpage",
     '<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="816" Height="1056" xml:lang="en-US">'
     '<Glyphs FontUri="/Resources/font.ttf" FontRenderingEmSize="24" OriginX="96" OriginY="120" '
     'Fill="#FF000000" UnicodeString="Fixed page words"/></FixedPage>'),
    ("Resources/font.ttf", font_data),
])

# A web page: a heading, a paragraph and a picture (a 16 x 16 red PNG) that the page holds itself (a
# picture beside it would be linked content, which conversions do not load).
def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

rows = b"".join(b"\x00" + b"\xff\x00\x00" * 16 for _ in range(16))
dot = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
       + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))
with open(f"{out}/page.html", "w", encoding="utf-8") as f:
    f.write('<html><head><title>Web Title</title></head><body><h1>Web Heading</h1>'
            '<p>Web paragraph words</p><p><img src="data:image/png;base64,' + base64.b64encode(dot).decode()
            + '" width="64" height="64" alt="dot"></p></body></html>')
