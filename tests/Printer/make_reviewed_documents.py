#!/usr/bin/env python3
"""Writes reviewed documents into the folder given: each holds a comment, tracked changes (an insertion
and a deletion) and, where the format has them, a footnote, besides known body words. Writer kinds:
reviewed.fodt, reviewed.odt, reviewed.docx, reviewed.rtf; a spreadsheet with a cell comment,
reviewed.fods; slides with a comment, reviewed.fodp."""
import sys
import zipfile

out = sys.argv[1]

ODF_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
          'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" '
          'xmlns:officeooo="http://openoffice.org/2009/office" '
          'xmlns:dc="http://purl.org/dc/elements/1.1/" '
          'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"')

ANNOTATION = ('<office:annotation><dc:creator>Reviewer</dc:creator><dc:date>2024-01-02T10:00:00</dc:date>'
              '<text:p>Reviewer remark</text:p></office:annotation>')

WRITER_BODY = (
    '<text:tracked-changes>'
    '<text:changed-region text:id="ct1"><text:insertion><office:change-info><dc:creator>Reviewer</dc:creator>'
    '<dc:date>2024-01-02T10:00:00</dc:date></office:change-info></text:insertion></text:changed-region>'
    '<text:changed-region text:id="ct2"><text:deletion><office:change-info><dc:creator>Reviewer</dc:creator>'
    '<dc:date>2024-01-02T10:00:00</dc:date></office:change-info><text:p>Struck words</text:p></text:deletion>'
    '</text:changed-region></text:tracked-changes>'
    '<text:p>Reviewed body ' + ANNOTATION + 'words<text:note text:id="n1" text:note-class="footnote">'
    '<text:note-citation>1</text:note-citation><text:note-body><text:p>Footnote words</text:p></text:note-body>'
    '</text:note>.</text:p>'
    '<text:p><text:change-start text:change-id="ct1"/>Inserted words<text:change-end text:change-id="ct1"/></text:p>'
    '<text:p><text:change text:change-id="ct2"/>Closing words</text:p>')


def flat(kind, body):
    return (f'<?xml version="1.0" encoding="UTF-8"?><office:document {ODF_NS} office:version="1.2" '
            f'office:mimetype="application/vnd.oasis.opendocument.{kind}"><office:body>{body}</office:body>'
            '</office:document>')


def write(name, text):
    with open(f"{out}/{name}", "w", encoding="utf-8") as f:
        f.write(text)


def write_zip(name, entries, mimetype=None):
    with zipfile.ZipFile(f"{out}/{name}", "w", zipfile.ZIP_DEFLATED) as z:
        if mimetype:
            z.writestr(zipfile.ZipInfo("mimetype"), mimetype, zipfile.ZIP_STORED)
        for path, data in entries:
            z.writestr(path, data)


write("reviewed.fodt", flat("text", "<office:text>" + WRITER_BODY + "</office:text>"))

write_zip("reviewed.odt", [
    ("META-INF/manifest.xml",
     f'<?xml version="1.0" encoding="UTF-8"?><manifest:manifest {ODF_NS} manifest:version="1.2">'
     '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
     '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
     '</manifest:manifest>'),
    ("content.xml",
     f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {ODF_NS} office:version="1.2">'
     '<office:body><office:text>' + WRITER_BODY + '</office:text></office:body></office:document-content>'),
], "application/vnd.oasis.opendocument.text")

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CT = "application/vnd.openxmlformats-officedocument.wordprocessingml."
CHANGE = 'w:author="Reviewer" w:date="2024-01-02T10:00:00Z"'
write_zip("reviewed.docx", [
    ("[Content_Types].xml",
     '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
     '<Default Extension="xml" ContentType="application/xml"/>'
     f'<Override PartName="/word/document.xml" ContentType="{CT}document.main+xml"/>'
     f'<Override PartName="/word/comments.xml" ContentType="{CT}comments+xml"/>'
     f'<Override PartName="/word/footnotes.xml" ContentType="{CT}footnotes+xml"/>'
     '</Types>'),
    ("_rels/.rels",
     '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
     f'<Relationship Id="rId1" Type="{REL}officeDocument" Target="word/document.xml"/></Relationships>'),
    ("word/_rels/document.xml.rels",
     '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
     f'<Relationship Id="rId1" Type="{REL}comments" Target="comments.xml"/>'
     f'<Relationship Id="rId2" Type="{REL}footnotes" Target="footnotes.xml"/></Relationships>'),
    ("word/comments.xml",
     f'<?xml version="1.0" encoding="UTF-8"?><w:comments {W}><w:comment w:id="0" {CHANGE} w:initials="R">'
     '<w:p><w:r><w:t>Reviewer remark</w:t></w:r></w:p></w:comment></w:comments>'),
    ("word/footnotes.xml",
     f'<?xml version="1.0" encoding="UTF-8"?><w:footnotes {W}>'
     '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
     '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>'
     '<w:footnote w:id="1"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> Footnote words</w:t></w:r></w:p></w:footnote>'
     '</w:footnotes>'),
    ("word/document.xml",
     f'<?xml version="1.0" encoding="UTF-8"?><w:document {W} {R}><w:body>'
     '<w:p><w:r><w:t xml:space="preserve">Reviewed body </w:t></w:r><w:commentRangeStart w:id="0"/>'
     '<w:r><w:t>words</w:t></w:r><w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>'
     '<w:r><w:footnoteReference w:id="1"/></w:r><w:r><w:t>.</w:t></w:r></w:p>'
     f'<w:p><w:ins w:id="1" {CHANGE}><w:r><w:t>Inserted words</w:t></w:r></w:ins></w:p>'
     f'<w:p><w:del w:id="2" {CHANGE}><w:r><w:delText xml:space="preserve">Struck words </w:delText></w:r></w:del>'
     '<w:r><w:t>Closing words</w:t></w:r></w:p>'
     '</w:body></w:document>'),
])

write("reviewed.rtf",
      r"{\rtf1\ansi\deff0{\fonttbl{\f0 Times New Roman;}}{\*\revtbl{Unknown;}{Reviewer;}}" "\n"
      r"\pard Reviewed body {\*\atnid R}{\*\atnauthor Reviewer}\chatn{\*\annotation\pard Reviewer remark}words"
      r"{\super\chftn}{\footnote\pard{\super\chftn} Footnote words}.\par" "\n"
      r"\pard{\revised\revauth1 Inserted words}\par" "\n"
      r"\pard{\deleted\revauthdel1 Struck words }Closing words\par" "\n"
      "}\n")

write("reviewed.fods", flat("spreadsheet",
      '<office:spreadsheet><table:table table:name="Sheet1"><table:table-row>'
      '<table:table-cell office:value-type="string">' + ANNOTATION + '<text:p>Reviewed body words</text:p>'
      '</table:table-cell></table:table-row><table:table-row><table:table-cell office:value-type="string">'
      '<text:p>Closing words</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>'))

write("reviewed.fodp", flat("presentation",
      '<office:presentation><draw:page draw:name="page1"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" '
      'svg:height="4cm"><draw:text-box><text:p>Reviewed body words</text:p><text:p>Closing words</text:p>'
      '</draw:text-box></draw:frame><officeooo:annotation svg:x="1cm" svg:y="1cm"><dc:creator>Reviewer</dc:creator>'
      '<dc:date>2024-01-02T10:00:00</dc:date><text:p>Reviewer remark</text:p></officeooo:annotation></draw:page>'
      '</office:presentation>'))
